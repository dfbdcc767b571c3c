// The listing's printf-free conversions give exactly the printf results.
#include <gtest/gtest.h>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include "listing/line_text.h"

namespace {

// Lets a put function write into a fresh line and returns just the characters written. A room
// below 64 makes the line end early; it must never exceed the 64 bytes of buffer.
template <typename Put>
std::string built(Put put, size_t room = 64) {
    char buffer[64];
    LineText line = line_text(buffer, room);
    put(line);
    return std::string(buffer, line_length(line, buffer));
}

// Declared apart from its definition to carry the format attribute, with which the compiler checks
// the arguments against the format.
std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *format, ...) {
    char buffer[64];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    return buffer;
}

TEST(LineTextTest, NumbersAsPrintfWritesThem) {
    // 99999999 just fills the width of 8 and 100000000 exceeds it, so padding must stop without
    // cutting digits.
    const uint64_t values[] = {0, 7, 42, 99999999, 100000000, 4294967295u, UINT64_MAX};
    for (uint64_t v : values) {
        EXPECT_EQ(built([&](LineText &l) { put_unsigned(l, v); }), printed("%" PRIu64, v));
        EXPECT_EQ(built([&](LineText &l) { put_unsigned(l, v, 8); }), printed("%8" PRIu64, v));
        EXPECT_EQ(built([&](LineText &l) { put_unsigned(l, v, 2, '0'); }),
                  printed("%02" PRIu64, v));
        EXPECT_EQ(built([&](LineText &l) { put_hex8(l, (uint32_t)v); }),
                  printed("%08" PRIx32, (uint32_t)v));
    }
    // At width 3, -3 is padded to " -3", -10 fits exactly and -100 overruns. INT64_MIN has no
    // positive int64_t counterpart, so plain negation would overflow.
    const int64_t signed_values[] = {0, 5, -3, -10, 100, -100, INT64_MIN, INT64_MAX};
    for (int64_t v : signed_values)
        EXPECT_EQ(built([&](LineText &l) { put_signed(l, v, 3); }), printed("%3" PRId64, v));
}

TEST(LineTextTest, TextPaddedAsPrintfPadsIt) {
    for (const char *t : {"", "Defl:N", "Stored!", "Unk:013"}) {
        EXPECT_EQ(built([&](LineText &l) { put_text_left(l, t, 7); }), printed("%-7s", t));
        EXPECT_EQ(built([&](LineText &l) { put_text_right(l, t, 4); }), printed("%4s", t));
    }
}

TEST(LineTextTest, NothingIsWrittenPastTheEnd) {
    // The full text would be "   123456789"; five bytes of room keep the three pad spaces and two
    // digits.
    EXPECT_EQ(built([](LineText &l) { put_unsigned(l, 123456789, 12); }, 5), "   12");
    EXPECT_EQ(built(
                  [](LineText &l) {
                      put_text(l, "abcdef");
                      put_char(l, 'g');
                  },
                  3),
              "abc");
}

}  // namespace
