// Character sets of names and text: the locale's, UTF-8 sequences, and the
// ISO 8859-1 conversions.
#include "host/charset.h"

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <langinfo.h>

static int utf8_answer = -1;

// The locale name that decides the character set: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty. Its codeset (after the '.',
// up to an '@') names UTF-8 when it reads "UTF-8" or "utf8" in any case.
// This holds even where that locale is not installed and setlocale fails:
// the user has said the terminal and the names are UTF-8.
int locale_name_is_utf8(const char *name) {
    if (!name) return 0;
    const char *dot = strchr(name, '.');
    if (!dot) return 0;
    const char *codeset = dot + 1;
    const char *at = strchr(codeset, '@');
    size_t length = at ? (size_t)(at - codeset) : strlen(codeset);
    return (length == 5 && strncasecmp(codeset, "UTF-8", 5) == 0) ||
           (length == 4 && strncasecmp(codeset, "utf8", 4) == 0);
}

static const char *deciding_locale_name() {
    static const char *const variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char *variable : variables) {
        const char *value = getenv(variable);
        if (value && *value) return value;
    }
    return nullptr;
}

int host_is_utf8() {
    if (utf8_answer >= 0) return utf8_answer;
    // Only the character set is wanted: the C library keeps working in the
    // "C" locale, so nothing else in the program changes with the locale.
    // The name is copied because the next setlocale call may overwrite it;
    // one too long to copy is the "C" the program runs in anyway.
    const char *current = setlocale(LC_CTYPE, nullptr);
    char saved[256] = "C";
    if (current && strlen(current) < sizeof saved) snprintf(saved, sizeof saved, "%s", current);
    utf8_answer = 0;
    if (setlocale(LC_CTYPE, "")) {
        const char *codeset = nl_langinfo(CODESET);
        utf8_answer = codeset && (strcmp(codeset, "UTF-8") == 0 || strcmp(codeset, "utf8") == 0);
    }
    if (!utf8_answer && locale_name_is_utf8(deciding_locale_name())) utf8_answer = 1;
    setlocale(LC_CTYPE, saved);
    return utf8_answer;
}

void set_host_utf8(int utf8) { utf8_answer = utf8 < 0 ? -1 : utf8 != 0; }

size_t utf8_sequence(const unsigned char *p, size_t available, uint32_t *code) {
    if (available == 0) return 0;
    unsigned char c = p[0];
    size_t length;
    uint32_t value, minimum;
    if (c < 0x80) {
        if (code) *code = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        length = 2, value = c & 0x1F, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, value = c & 0x0F, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, value = c & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (available < length) return 0;
    for (size_t i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values beyond U+10FFFF are no text.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
    if (code) *code = value;
    return length;
}

int is_utf8_text(const char *text) {
    const unsigned char *p = (const unsigned char *)text;
    size_t left = strlen(text);
    while (left > 0) {
        // Runs of ASCII, the usual name, need no decoding: eight bytes at a
        // time, then one.
        if (left >= 8) {
            uint64_t word;
            memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                p += 8;
                left -= 8;
                continue;
            }
        }
        if (*p < 0x80) {
            p++;
            left--;
            continue;
        }
        size_t n = utf8_sequence(p, left, nullptr);
        if (n == 0) return 0;
        p += n;
        left -= n;
    }
    return 1;
}

void latin1_to_utf8(char *destination, size_t capacity, const char *source) {
    if (capacity == 0) return;
    // A character that does not fit whole ends the text: a cut never falls
    // inside one.
    size_t n = 0;
    for (const unsigned char *s = (const unsigned char *)source; *s; s++) {
        if (*s < 0x80) {
            if (n + 1 > capacity - 1) break;
            destination[n++] = (char)*s;
        } else {
            if (n + 2 > capacity - 1) break;
            destination[n++] = (char)(0xC0 | *s >> 6);
            destination[n++] = (char)(0x80 | (*s & 0x3F));
        }
    }
    destination[n] = 0;
}

int utf8_to_latin1(char *destination, size_t capacity, const char *source) {
    if (capacity == 0) return 0;
    const unsigned char *p = (const unsigned char *)source;
    size_t left = strlen(source), out = 0;
    while (left > 0) {
        uint32_t code;
        size_t n = utf8_sequence(p, left, &code);
        if (n == 0 || code > 0xFF || out + 1 >= capacity) {
            destination[0] = 0;
            return 0;
        }
        destination[out++] = (char)code;
        p += n;
        left -= n;
    }
    destination[out] = 0;
    return 1;
}

void c1_visible(uint32_t code, unsigned char *out) {
    out[0] = '^';
    out[1] = '[';
    out[2] = (unsigned char)(code - 0x40);
}
