// The archive input buffer, string fields, field readers and name filtering.
#pragma once
#include "front/globals.h"

int open_input_file();
unsigned readbuf(char *destination, unsigned count);
int readbyte();
int seek_zipf(zoff_t offset);
void defer_leftover_input();
void undefer_input();
int do_string(unsigned length, int mode);
ush makeword(const uch *p);
uint64_t makelong(const uch *p);
uint64_t makeint64(const uch *p);
// prefix: FZOFFT_FMT (-1) for "8", FZOFFT_HEX_WID (-2) for ".8", or a text.
#define FZOFFT_FMT ((const char *)(intptr_t)-1)
#define FZOFFT_HEX_WID ((const char *)(intptr_t)-2)
char *fzofft(zoff_t value, const char *prefix, const char *suffix);
char *str2oem(char *destination, const char *source);
// name with its control characters made visible, written into area (size
// bytes, always terminated); returns area. A null name gives "".
char *fnfilter(const char *name, uch *area, size_t size);
// name as fnfilter shows it, in the first name area of window: for a "%s"
// of a message. The result lasts until the next call.
char *shown(const char *name);
// The advice printed with seek and central-directory errors.
const char *seek_advice_text();

extern const uch *oem2iso;
extern const uch *iso2oem;

// do_string modes
enum { SKIP = 0, DISPLAY = 1, DS_FN = 2, EXTRA_FIELD = 3, FILENOTE = 4, DISPL_8 = 5, DS_FN_L = 6 };

// The next byte of the current member's compressed data, or -1 at its end.
static inline int next_byte() {
    return G.input_count-- > 0 ? *G.input_ptr++ : readbyte();
}
