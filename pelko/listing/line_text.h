// Listing lines built without printf: a listing prints a line per member,
// and for a million members the format interpreter would be a fifth of the
// run. Each put_ appends to a bounded line and never writes past its end;
// the results are those of the printf conversions named beside them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct LineText {
    char *at;
    char *end;  // one past the last byte that may be written
};

inline LineText line_text(char *buffer, size_t size) { return {buffer, buffer + size}; }

inline size_t line_length(const LineText &line, const char *buffer) {
    return (size_t)(line.at - buffer);
}

inline void put_char(LineText &line, char c) {
    if (line.at < line.end) *line.at++ = c;
}

inline void put_blanks(LineText &line, long count) {
    for (; count > 0; count--) put_char(line, ' ');
}

// %s
inline void put_text(LineText &line, const char *text) {
    while (*text) put_char(line, *text++);
}

// %-Ns: the text, then blanks up to width columns.
inline void put_text_left(LineText &line, const char *text, int width) {
    put_text(line, text);
    put_blanks(line, width - (long)strlen(text));
}

// %Ns: blanks up to width columns, then the text.
inline void put_text_right(LineText &line, const char *text, int width) {
    put_blanks(line, width - (long)strlen(text));
    put_text(line, text);
}

// %Nlu with pad ' ', %0Nlu with pad '0'.
inline void put_unsigned(LineText &line, uint64_t value, int width = 0, char pad = ' ') {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = n; i < width; i++) put_char(line, pad);
    while (n > 0) put_char(line, digits[--n]);
}

// %02u:%02u
inline void put_hour_minute(LineText &line, unsigned hour, unsigned minute) {
    put_unsigned(line, hour, 2, '0');
    put_char(line, ':');
    put_unsigned(line, minute, 2, '0');
}

// %Nd
inline void put_signed(LineText &line, int64_t value, int width = 0) {
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    int n = 1;
    for (uint64_t v = magnitude; v >= 10; v /= 10) n++;
    put_blanks(line, width - n - (value < 0));
    if (value < 0) put_char(line, '-');
    put_unsigned(line, magnitude);
}

// %08lx
inline void put_hex8(LineText &line, uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) put_char(line, digits[(value >> shift) & 15]);
}
