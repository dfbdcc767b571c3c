// Helpers shared by the decompressors of this directory: the window's
// output and match copies (window_io.cpp), and the word-wide bit reader and
// copy of their fast loops.
#pragma once
#include "front/globals.h"

#include <cstring>

// Hand count bytes of window (or another buffer) to the output: the output
// sink normally, the in-memory target while in_memory is set. The sink's
// result, unchanged.
int flush_window(MemberWork *w, uch *buffer, unsigned count, int from_unshrink);

// Bytes from `from` on up to end, from behind out: where the two overlap,
// the pattern of period (out - from) repeats, doubling with every block
// copy, always taken from the same start.
void copy_repeating(uch *out, const uch *from, const uch *end);

// Copy a match of len bytes from dist bytes back, in window runs, flushing
// the window whenever the position reaches its end. While the flag that
// zeros_before_start points to (the pointer may be null) is set, bytes from
// before the start of the output read as zeros; the first full flush clears
// it. The position must lie inside the window (below its end, not in the
// slop behind it); else nothing is copied and the result is 1.
int copy_match(MemberWork *w, uch *window, unsigned &pos, unsigned dist, unsigned len,
               bool *zeros_before_start);

inline uint64_t load64le(const uch *p) {
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void store64(uch *p, uint64_t v) { memcpy(p, &v, 8); }

// The bit reader of the fast loops: a refill loads one little-endian word
// from the input buffer and keeps the whole bytes of it that fit; the bits
// above the count are the following stream bits or zeros, never anything
// else. The count is bitcount's low six bits (0 to 63): inflate's fast loop
// takes whole table entries off bitcount, whose higher bits leave only
// garbage above those six.
struct FastBits {
    uint64_t bitbuf;
    unsigned bitcount;
    const uch *in;
};

const unsigned REFILL_LOAD_BYTES = 8;   // bytes one refill reads
const unsigned REFILL_MAX_ADVANCE = 7;  // bytes it may move the input on
const unsigned REFILL_MIN_BITS = 56;    // bits it leaves in the buffer

inline unsigned bit_count(const FastBits &s) { return s.bitcount & 63; }

// A shift takes its count's low six bits, which are the bit count.
inline void refill(FastBits &s) {
    s.bitbuf |= load64le(s.in) << bit_count(s);
    s.in += (~s.bitcount & 63) >> 3;  // (63 - count) / 8 whole bytes
    s.bitcount |= REFILL_MIN_BITS;
}

inline unsigned peek_bits(const FastBits &s, unsigned n) {
    return (unsigned)s.bitbuf & ((1u << n) - 1);
}

inline void consume(FastBits &s, unsigned n) {
    s.bitbuf >>= n;
    s.bitcount -= n;
}

// Hand the bytes the fast loop took back to the input buffer's counters,
// and drop the bits it read ahead.
inline void settle_fast_bits(MemberInput *in, const FastBits &s, const uch *in_start,
                             uint64_t &bitbuf, int &bitcount) {
    in->count -= (int)(s.in - in_start);
    in->ptr = (uch *)s.in;
    bitbuf = s.bitbuf & (((uint64_t)1 << bit_count(s)) - 1);
    bitcount = (int)bit_count(s);
}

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
