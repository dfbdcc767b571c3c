// The character set of names and text on this host: UTF-8 when the locale
// says so, otherwise ISO 8859-1 as on AROS.
#pragma once
#include <cstddef>
#include <cstdint>

// 1 when the locale's character set (LC_CTYPE from the environment) is UTF-8,
// or when the locale named by LC_ALL, LC_CTYPE or LANG has a UTF-8 codeset
// even though it is not installed.
// Asked once; the program's own locale is left as it was.
int host_is_utf8();
// 1 when a locale name such as "de_DE.utf8" or "en_US.UTF-8@euro" names
// the UTF-8 codeset.
int locale_name_is_utf8(const char *name);
// Test seam: 1 or 0 fixes the answer, -1 asks the locale again.
void set_host_utf8(int utf8);

// Length (1 to 4) of the well-formed UTF-8 sequence at p, reading at most
// available bytes, with its code point in *code; 0 when p starts none
// (plain ASCII counts as a sequence of 1).
size_t utf8_sequence(const unsigned char *p, size_t available, uint32_t *code);
int is_utf8_text(const char *text);

// ISO 8859-1 text to UTF-8 into destination (capacity bytes, always
// terminated); cut before a character that would not fit.
void latin1_to_utf8(char *destination, size_t capacity, const char *source);
// UTF-8 text to ISO 8859-1; 0 (destination empty) when a character has no
// ISO 8859-1 form or the text is not UTF-8.
int utf8_to_latin1(char *destination, size_t capacity, const char *source);

// The visible form of a C1 control (0x80 to 0x9F): ESC, shown as "^[", and
// the character that stands for it after ESC.
enum { C1_VISIBLE_BYTES = 3 };
void c1_visible(uint32_t code, unsigned char *out);
