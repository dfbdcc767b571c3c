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
    ExtraBlocks blocks =
        extra_blocks(c.field.empty() ? nullptr : field.get(), (unsigned)c.field.size());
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
    {"one block",
     {0x55, 0x54, 2, 0, 0xAA, 0xBB},
     {{EXTRA_BLOCK, 0x5455, 2, 2, 4}, {EXTRA_END, 0, 0, 0, 0}}},
    {"an empty block",
     {0x01, 0x00, 0, 0},
     {{EXTRA_BLOCK, 0x0001, 0, 0, 4}, {EXTRA_END, 0, 0, 0, 0}}},
    {"two blocks",
     {0x01, 0x00, 1, 0, 0x11, 0x75, 0x70, 2, 0, 0x22, 0x33},
     {{EXTRA_BLOCK, 0x0001, 1, 1, 4}, {EXTRA_BLOCK, 0x7075, 2, 2, 9}, {EXTRA_END, 0, 0, 0, 0}}},
    {"a block and three stray bytes",
     {0x0C, 0x00, 1, 0, 0x11, 0x01, 0x02, 0x03},
     {{EXTRA_BLOCK, 0x000C, 1, 1, 4}, {EXTRA_END, 0, 0, 0, 0}}},
    {"a block longer than the field",
     {0x49, 0x4D, 9, 0, 0x01, 0x02},
     {{EXTRA_OVERRUN, 0x4D49, 9, 2, 4}, {EXTRA_END, 0, 0, 0, 0}}},
    {"a header and no data left for its length",
     {0x6E, 0x75, 0xFF, 0xFF},
     {{EXTRA_OVERRUN, 0x756E, 0xFFFF, 0, 4}, {EXTRA_END, 0, 0, 0, 0}}},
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

namespace {

// The field reader that headers and blocks are decoded through: fields in
// order, little-endian, and a field that does not fit reads as 0 without
// taking the bytes that are left.
TEST(FieldReader, ReadsInOrderAndStopsShortAtTheEnd) {
    const uch bytes[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC};
    std::unique_ptr<uch[]> exact(new uch[sizeof bytes]);
    std::copy(bytes, bytes + sizeof bytes, exact.get());
    FieldReader r = field_reader(exact.get(), sizeof bytes);
    EXPECT_EQ(read_u8(&r), 0x01u);
    EXPECT_EQ(read_u16(&r), 0x1234u);
    EXPECT_EQ(read_u32(&r), 0x12345678u);
    EXPECT_FALSE(r.short_read);
    EXPECT_EQ(read_u32(&r), 0u) << "three bytes left: a 4-byte field does not fit";
    EXPECT_TRUE(r.short_read);
    EXPECT_EQ(r.left, 3u) << "the bytes left stay for a smaller field";
    EXPECT_EQ(read_u16(&r), 0xBBAAu);
    EXPECT_EQ(read_u8(&r), 0xCCu);
    EXPECT_EQ(read_u8(&r), 0u);
    EXPECT_EQ(r.left, 0u);
}

TEST(FieldReader, ReadsAllSixtyFourBits) {
    const uch bytes[] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    FieldReader r = field_reader(bytes, sizeof bytes);
    EXPECT_EQ(read_u64(&r), 0x0102030405060708ull);
    EXPECT_FALSE(r.short_read);
    EXPECT_EQ(read_u64(&r), 0u);
    EXPECT_TRUE(r.short_read);
}

}  // namespace
