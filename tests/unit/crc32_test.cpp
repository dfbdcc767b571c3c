/*
 * Compares crc32 with a bit-by-bit reference and with known values, over different lengths,
 * alignments, start values and splits of the data. The fixture runs globalsCtor before each test
 * and free_crc_table after it, so that no test leans on a table left by another.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <vector>
#include "pelko.h"

namespace {

// The running value is inverted on the way in and again on the way out, so a result can be passed
// back as crc to go on with the next bytes.
uint32_t bitwise_crc(uint32_t crc, const uch *p, size_t n) {
    uint32_t c = ~crc;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

class Crc32Test : public ::testing::Test {
   protected:
    void SetUp() override { globalsCtor(); }
    void TearDown() override { free_crc_table(); }
};

TEST_F(Crc32Test, CheckValueOfTheDigits) {
    const uch digits[] = "123456789";
    EXPECT_EQ(crc32(0, digits, 9), 0xCBF43926u);
}

TEST_F(Crc32Test, ZeroLengthKeepsTheRunningValueAndNullBufferGivesZero) {
    const uch b[1] = {0};
    EXPECT_EQ(crc32(0x12345678u, b, 0), 0x12345678u);
    EXPECT_EQ(crc32(0x12345678u, nullptr, 100), 0u);
    // A null buffer counts before the length: even with length 0 the result is 0, not the start
    // value.
    EXPECT_EQ(crc32(0xFFFFFFFFu, nullptr, 0), 0u);
}

TEST_F(Crc32Test, MatchesTheBitwiseDefinitionForEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    std::vector<uch> data(4096 + 64);
    for (auto &b : data) b = (uch)rng();
    // Offsets 0 to 16 cover every position within 16 bytes. The farthest read ends at 16 + 4096 =
    // 4112, inside the 4160 bytes of data.
    for (size_t offset = 0; offset < 17; offset++)
        for (size_t len : {0,   1,   7,   8,   15,  16,  17,  31,   32,   33,   100,
                           255, 256, 257, 271, 319, 320, 333, 1000, 1023, 4095, 4096}) {
            uint32_t start = (uint32_t)rng();
            ASSERT_EQ(crc32(start, data.data() + offset, len),
                      bitwise_crc(start, data.data() + offset, len))
                << "offset " << offset << " length " << len;
        }
}

TEST_F(Crc32Test, SplitBuffersGiveTheSameValueAsOneCall) {
    std::vector<uch> data(70000);
    // Without i >> 8 the pattern would repeat every 256 bytes.
    for (size_t i = 0; i < data.size(); i++) data[i] = (uch)(i * 31 + (i >> 8));
    uint32_t whole = crc32(0, data.data(), data.size());
    for (size_t cut : {0, 1, 5, 16, 65536, 69999, 70000}) {
        uint32_t part = crc32(0, data.data(), cut);
        EXPECT_EQ(crc32(part, data.data() + cut, data.size() - cut), whole) << cut;
    }
}

TEST_F(Crc32Test, TableIsTheClassicOneAndSurvivesFreeingTwice) {
    const uint32_t *t = get_crc_table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[1], 0x77073096u);
    EXPECT_EQ(t[255], 0x2D02EF8Du);
    free_crc_table();
    free_crc_table();
    const uint32_t *again = get_crc_table();
    ASSERT_NE(again, nullptr);
    // Index 128 is a lone bit 7: seven shifts bring it down to 1, and the eighth leaves just the
    // polynomial.
    EXPECT_EQ(again[128], 0xEDB88320u);
    const uch digits[] = "123456789";
    EXPECT_EQ(crc32(0, digits, 9), 0xCBF43926u);
}

}  // namespace
