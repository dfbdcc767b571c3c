// Helpers shared by the decompressors of this directory.
#pragma once
#include "front/globals.h"

#include <cstring>

// Hand count bytes of window (or another buffer) to the output: the output
// sink normally, the in-memory target while in_memory is set.
int flush_window(uch *buffer, unsigned count, int from_unshrink);

// Copy a match of len bytes from dist bytes back, in window runs, flushing
// the window whenever the position reaches its end. While the flag that
// zeros_before_start points to (the pointer may be null) is set, bytes from
// before the start of the output read as zeros; the first full flush clears
// it.
int copy_match(uch *window, unsigned &pos, unsigned dist, unsigned len, bool *zeros_before_start);

inline uint64_t load64le(const uch *p) {
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void store64(uch *p, uint64_t v) { memcpy(p, &v, 8); }

// Copy of a match that lies wholly inside the window behind pos, with at
// least len + 8 bytes of room from pos on. It copies a word at a time; the
// bytes the last word overruns are put back, since they still hold history
// that later matches may reach.
inline void copy_match_fast(uch *window, unsigned pos, unsigned dist, unsigned len) {
    uch *out = window + pos;
    const uch *from = out - dist;
    uch *end = out + len;
    uint64_t saved;
    memcpy(&saved, end, 8);
    if (dist >= 8) {
        do {
            uint64_t w;
            memcpy(&w, from, 8);
            memcpy(out, &w, 8);
            out += 8;
            from += 8;
        } while (out < end);
    } else if (dist == 1) {
        memset(out, *from, len);
    } else {
        do {
            *out++ = *from++;
        } while (out < end);
    }
    memcpy(end, &saved, 8);
}
