// The archive input buffer and string fields.
#include "pelko.h"
#include <cstring>

const uch *oem2iso = nullptr;
const uch *iso2oem = nullptr;
int open_input_file() { return 1; }
unsigned readbuf(char *, unsigned) { return 0; }
int readbyte() { return -1; }
int seek_zipf(zoff_t) { return RC_EOF; }
void defer_leftover_input() {}
void undefer_input() {}
int do_string(unsigned, int) { return 0; }
ush makeword(const uch *p) { return (ush)(p[0] | p[1] << 8); }
uint64_t makelong(const uch *p) { return (uint64_t)p[0] | (uint64_t)p[1] << 8 | (uint64_t)p[2] << 16 | (uint64_t)p[3] << 24; }
uint64_t makeint64(const uch *p) { return (p[4] | p[5] | p[6] | p[7]) ? 0xFFFFFFFFu : makelong(p); }
char *fzofft(zoff_t value, const char *, const char *) { G.number_index = (G.number_index + 1) % 4; snprintf(G.number_buffers[G.number_index], 24, "%lld", (long long)value); return G.number_buffers[G.number_index]; }
char *str2oem(char *d, const char *s) { return strcpy(d, s); }
char *fnfilter(const char *name, uch *area, size_t size) { snprintf((char *)area, size, "%s", name); return (char *)area; }
