// The bounded walk over the blocks of an extra field: every block it hands
// out lies inside the field, and a block that runs past the end is told
// apart from the end itself.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pelko.h"

namespace {

// One step the walk should take: its result and, for a block, what it says.
struct Step {
    int result;
    unsigned tag, length, available, offset;  // offset: of the data in the field
};

struct WalkCase {
    const char *what;
    std::vector<uch> field;
    std::vector<Step> steps;  // up to and including the first EXTRA_END
};

void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.what; }

class ExtraFieldWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ExtraFieldWalk, StaysInsideTheField) {
    const WalkCase &c = GetParam();
    // An allocation of exactly the field's size, so that the sanitizer build
    // catches any byte read past its end.
    std::unique_ptr<uch[]> field(new uch[c.field.size() ? c.field.size() : 1]);
    std::copy(c.field.begin(), c.field.end(), field.get());
    ExtraBlocks blocks = extra_blocks(c.field.empty() ? nullptr : field.get(), (unsigned)c.field.size());
    for (size_t i = 0; i < c.steps.size(); i++) {
        const Step &want = c.steps[i];
        ExtraBlock b = {0, 0, 0, nullptr};
        ASSERT_EQ(next_extra_block(&blocks, &b), want.result) << c.what << ", step " << i;
        if (want.result == EXTRA_END) continue;
        EXPECT_EQ(b.tag, want.tag) << c.what;
        EXPECT_EQ(b.length, want.length) << c.what;
        EXPECT_EQ(b.available, want.available) << c.what;
        EXPECT_EQ(b.data, field.get() + want.offset) << c.what;
        EXPECT_LE(want.offset + b.available, c.field.size()) << c.what;
    }
    ExtraBlock b;
    EXPECT_EQ(next_extra_block(&blocks, &b), EXTRA_END) << c.what << ": the end stays the end";
}

const WalkCase walk_cases[] = {
    {"no field", {}, {{EXTRA_END, 0, 0, 0, 0}}},
    {"three bytes, too few for a header", {0x55, 0x54, 0x01}, {{EXTRA_END, 0, 0, 0, 0}}},
    {"one block", {0x55, 0x54, 2, 0, 0xAA, 0xBB}, {{EXTRA_BLOCK, 0x5455, 2, 2, 4}, {EXTRA_END, 0, 0, 0, 0}}},
    {"an empty block", {0x01, 0x00, 0, 0}, {{EXTRA_BLOCK, 0x0001, 0, 0, 4}, {EXTRA_END, 0, 0, 0, 0}}},
    {"two blocks",
     {0x01, 0x00, 1, 0, 0x11, 0x75, 0x70, 2, 0, 0x22, 0x33},
     {{EXTRA_BLOCK, 0x0001, 1, 1, 4}, {EXTRA_BLOCK, 0x7075, 2, 2, 9}, {EXTRA_END, 0, 0, 0, 0}}},
    {"a block and three stray bytes",
     {0x0C, 0x00, 1, 0, 0x11, 0x01, 0x02, 0x03},
     {{EXTRA_BLOCK, 0x000C, 1, 1, 4}, {EXTRA_END, 0, 0, 0, 0}}},
    {"a block longer than the field", {0x49, 0x4D, 9, 0, 0x01, 0x02}, {{EXTRA_OVERRUN, 0x4D49, 9, 2, 4}, {EXTRA_END, 0, 0, 0, 0}}},
    {"a header and no data left for its length", {0x6E, 0x75, 0xFF, 0xFF}, {{EXTRA_OVERRUN, 0x756E, 0xFFFF, 0, 4}, {EXTRA_END, 0, 0, 0, 0}}},
    {"a whole block before one that runs over",
     {0x01, 0x00, 0, 0, 0x53, 0x44, 5, 0, 0xEE},
     {{EXTRA_BLOCK, 0x0001, 0, 0, 4}, {EXTRA_OVERRUN, 0x4453, 5, 1, 8}, {EXTRA_END, 0, 0, 0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExtraFieldWalk, ::testing::ValuesIn(walk_cases),
                         [](const ::testing::TestParamInfo<WalkCase> &info) {
                             std::string name;
                             for (const char *p = info.param.what; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

}  // namespace
