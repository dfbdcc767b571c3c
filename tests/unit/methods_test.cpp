// The method table: rows, names, what this build reads, the version
// ceiling, and the judgement of the decoders' raw results.
#include "pelko.h"
#include "extract/aes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MethodTable, EveryRowIsFoundByItsNumberAndUnknownNumbersAreNot) {
    // The search must give back the row it started from, so two rows with the same number would
    // fail here as well.
    for (unsigned row = 0; row < NUM_METHODS; row++)
        EXPECT_EQ(find_compr_idx(method_table[row].number), row);
    // A number that is not in the table yields NUM_METHODS, one past the last row, so a caller has
    // to compare before using the result as an index. method_row turns that case into a null
    // pointer. 65535 is the largest value the 16-bit header field can hold.
    for (unsigned unknown : {11u, 13u, 16u, 94u, 96u, 100u, 65535u}) {
        EXPECT_EQ(find_compr_idx(unknown), (unsigned)NUM_METHODS) << unknown;
        EXPECT_EQ(method_row(unknown), nullptr);
        EXPECT_FALSE(method_supported(unknown));
    }
}

// States the expected support from the build macros alone, so that the table is checked against
// something other than itself. Methods 14 and 95 share one macro; the five at the end need none.
bool built_with(unsigned method) {
    switch (method) {
#ifdef PELKO_HAVE_BZIP2
    case 12: return true;
#endif
#ifdef PELKO_HAVE_LZMA
    case 14:
    case 95: return true;
#endif
#ifdef PELKO_HAVE_ZSTD
    case 93: return true;
#endif
#ifdef PELKO_HAVE_AES
    case 99: return true;
#endif
    case 0:
    case 1:
    case 6:
    case 8:
    case 9: return true;
    default: return false;
    }
}

TEST(MethodTable, SupportedMethodsAreThoseOfTheBuildAndSetTheVersionCeiling) {
    // 45 is the floor without optional decoders, and only supported rows can raise it. With bzip2
    // and AES alone the rows give 46 and 51, so the ceiling is 51.
    unsigned highest = 45;
    for (const MethodRow &row : method_table) {
        EXPECT_EQ(method_supported(row.number) != 0, built_with(row.number)) << row.number;
        if (built_with(row.number) && row.version > highest) highest = row.version;
    }
    EXPECT_EQ(highest_supported_version(), highest);
    // These rows exist with their versions even where the decoder is not built in, so the pointers
    // can be used without a check.
    EXPECT_EQ(method_row(12)->version, 46u);
    EXPECT_EQ(method_row(99)->version, 51u);
    for (unsigned m : {14u, 93u, 95u}) EXPECT_EQ(method_row(m)->version, 63u);
#if defined(PELKO_HAVE_LZMA) || defined(PELKO_HAVE_ZSTD)
    EXPECT_EQ(highest_supported_version(), 63u);
#endif
#if !defined(PELKO_HAVE_LZMA) && !defined(PELKO_HAVE_ZSTD) && !defined(PELKO_HAVE_AES) && \
    !defined(PELKO_HAVE_BZIP2)
    EXPECT_EQ(highest_supported_version(), 45u);
#endif
}

TEST(MethodTable, RawResultsOfEachDecoderAreJudgedByItsRow) {
    // The same raw number means different things to different decoders, which is why the method
    // goes along with it. 3 is lack of memory for method 8 but damage for method 1, and 7 is an
    // exceeded limit for 12, 93 and 95 but damage for 8.
    struct Case {
        unsigned method;
        int raw;
        DecodeResult result;
    };
    const Case cases[] = {
        {8, 0, DECODE_OK},
        {8, 1, DECODE_DAMAGED},
        {8, 2, DECODE_DAMAGED},
        {8, 3, DECODE_NO_MEMORY},
        {1, 3, DECODE_DAMAGED},  // unshrink's no-memory result is 6
        {1, 6, DECODE_NO_MEMORY},
        {6, 4, DECODE_DAMAGED},
        {6, 5, DECODE_OUT_OF_STEP},
        {8, 5, DECODE_DAMAGED},
        {12, 7, DECODE_OVER_LIMIT},
        {95, 7, DECODE_OVER_LIMIT},
        {93, 7, DECODE_OVER_LIMIT},
        {8, 7, DECODE_DAMAGED},
        {93, 2, DECODE_DAMAGED},
        {93, 3, DECODE_NO_MEMORY},
        {14, FLUSH_BEYOND_SIZE, DECODE_BEYOND_SIZE},
        {0, RC_DISK, DECODE_OUTPUT_FAILED},
        {0, RC_EOF, DECODE_OUTPUT_FAILED},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode_result(method_row(c.method), c.raw), c.result)
            << "method " << c.method << " raw " << c.raw;
    // Damage, an exceeded limit and output beyond the declared size share one exit level; lack of
    // memory has its own.
    EXPECT_EQ(decode_results[DECODE_DAMAGED].level, RC_ERR);
    EXPECT_EQ(decode_results[DECODE_NO_MEMORY].level, RC_MEM3);
    EXPECT_EQ(decode_results[DECODE_OVER_LIMIT].level, RC_ERR);
    EXPECT_EQ(decode_results[DECODE_BEYOND_SIZE].level, RC_ERR);
}

std::string aes_block(unsigned version, unsigned strength, unsigned method) {
    // Tag 0x9901 and length 7, low byte first, then version, the letters AE, strength and the
    // wrapped method. aes_block(2, 3, 8) is 01 99 07 00 02 00 41 45 03 08 00. Building from a list
    // keeps the zero bytes, which a C string would cut off.
    std::string b = {'\x01',
                     '\x99',
                     7,
                     0,
                     (char)version,
                     0,
                     'A',
                     'E',
                     (char)strength,
                     (char)(method & 0xFF),
                     (char)(method >> 8)};
    return b;
}

TEST(MethodTable, AesMembersAreJudgedByTheirRealMethod) {
    struct Case {
        std::string extra;
        bool supported;
        // The method number to report for the member. It is the wrapped one only when AES is built
        // in and the wrapped method is what fails; otherwise it stays 99.
        unsigned shown;
    };
    // An empty block with tag 1, put in front so that the AES block has to be found by walking the
    // field.
    const std::string zip64 = {'\x01', 0, 0, 0};
    const Case cases[] = {
        {aes_block(2, 3, 8), built_with(99), 99},
        {zip64 + aes_block(1, 1, 0), built_with(99), 99},
        {aes_block(2, 3, 12), built_with(99) && built_with(12),
         built_with(99) && !built_with(12) ? 12u : 99u},
        {aes_block(2, 3, 98), false, built_with(99) ? 98u : 99u},
        // An AES block may not wrap AES.
        {aes_block(2, 3, 99), false, 99},
        {aes_block(3, 3, 8), false, 99},
        {aes_block(2, 4, 8), false, 99},
        {"", false, 99},
    };
    for (const Case &c : cases) {
        unsigned shown = 0;
        EXPECT_EQ(member_method_supported(99, (const uch *)c.extra.data(), (unsigned)c.extra.size(),
                                          &shown) != 0,
                  c.supported)
            << c.extra.size();
        EXPECT_EQ(shown, c.shown);
    }
    unsigned shown = 0;
    // Without an extra field the wrapped method is unknown, so 99 is refused even in a build with
    // AES.
    EXPECT_EQ(member_method_supported(99, nullptr, 0, &shown), 0);
    EXPECT_EQ(member_method_supported(8, nullptr, 0, &shown), 1);
    EXPECT_EQ(shown, 8u);
    EXPECT_EQ(member_method_supported(98, nullptr, 0, &shown), 0);

    AesExtra aes;
    std::string b = aes_block(1, 2, 14);
    EXPECT_EQ(real_method(99, (const uch *)b.data(), (unsigned)b.size(), &aes), 14u);
    EXPECT_EQ(aes.strength, 2u);
    EXPECT_EQ(aes.vendor_version, 1u);
    // With no block to read, the method comes back unchanged and the strength left by the call
    // before is reset to 0.
    EXPECT_EQ(real_method(99, nullptr, 0, &aes), 99u);
    EXPECT_EQ(aes.strength, 0u);
    // For other methods an AES block is ignored, and the result structure may be null.
    EXPECT_EQ(real_method(8, (const uch *)b.data(), (unsigned)b.size(), nullptr), 8u);
}

}  // namespace
