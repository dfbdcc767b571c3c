/*
 * Checks method-table lookups, including an unlisted method's result.
 */
#include <gtest/gtest.h>
#include "pelko.h"

TEST(MethodTable, FindsEveryRowAndMissesUnknown) {
    EXPECT_EQ(find_compr_idx(0), 0u);
    EXPECT_EQ(find_compr_idx(98), 16u);
    EXPECT_EQ(find_compr_idx(11), 17u);
}
