// Inflate (Deflate and Deflate64), explode and unshrink.
#pragma once
#include "front/globals.h"

// The decompressors read the member's data through the input buffer and
// write through the window to flush (memflush while w->in_memory). Each
// returns
// 0 at the end of good data; 1 or 2 for damaged data (explode also 4, for
// bad tree data); 3 (unshrink: 6) out of memory; or the output sink's own
// non-zero result (50 and above), unchanged. Each works in the member's
// record w alone: its input, decoder state and output.
int inflate(MemberWork *w, int is_deflate64);
// Builds the tables every inflate shares (the fixed codes) and asks the
// processor which build of the fast loop fits: once, before any worker
// starts. inflate_free releases what inflate keeps in w between members.
void inflate_prepare();
void inflate_free(MemberWork *w);
int explode(MemberWork *w);
int unshrink(MemberWork *w);
// Releases the tables unshrink keeps in w.
void unshrink_free(MemberWork *w);

// Non-zero (the default) lets inflate and explode use their fast loops
// while input and window room allow; the tests turn them off to check that
// the careful byte-wise paths give the same results.
extern int decompress_fast_paths;
// Non-zero (the default) lets inflate decode straight into an in-memory
// target that holds at least a window; the tests turn it off to check that
// the window handed on into the target gives the same results.
extern int decompress_into_target;
// Non-zero (the default) lets inflate run the build of its fast loop for the
// processor's extensions where it has them; the tests turn it off to check
// the plain build.
extern int decompress_processor_builds;

// The op codes of a HuftEntry (front/globals.h): 0 to HUFT_MAX_EXTRA extra
// bits after a length or distance base; end of block; a literal or plain
// value; a link to a next-level table indexed by (op & HUFT_LINK_BITS) more
// bits, for ops above HUFT_LITERAL; an invalid code. HUFT_INVALID also
// marks the invalid codes in the extra-bits tables of the Deflate variants.
enum : unsigned {
    HUFT_MAX_EXTRA = 16,
    HUFT_END_OF_BLOCK = 31,
    HUFT_LITERAL = 32,
    HUFT_LINK_BITS = 31,
    HUFT_INVALID = 99,
};

// The decoding tables of the n code lengths (the first s codes are plain
// values, the rest take bases and extra): 0, or 1 for an incomplete code
// (the tables are still built); 2 for bad lengths and 3 without memory, with
// *table null. The caller owns *table and frees it with huft_free.
int huft_build(const unsigned *lengths, unsigned n, unsigned s, const ush *bases, const uch *extra,
               HuftEntry **table, int *lookup_bits);
// huft_build's result for the n code lengths without building the tables
// (never 3); *no_codes is set when every length is 0 (then the lookup bits
// huft_build gives back are 0).
int huft_check(const unsigned *lengths, unsigned n, int *no_codes);
// The walk over the codes of a set in canonical order, shared by the table
// builders: the next code of k bits after code, both with their bits in
// reverse order (the order the stream sends them in; the last code of a
// complete set is followed by 0), and the tables of the open levels that
// this code has left closed (their bits below base[level] no longer match
// pattern[level]); covered takes the bits of the last closed.
inline unsigned next_reversed_code(unsigned code, unsigned k) {
    unsigned bit = 1u << (k - 1);
    while (code & bit) {
        code ^= bit;
        bit >>= 1;
    }
    return code ^ bit;
}
inline void close_left_levels(unsigned code, const unsigned *base, const unsigned *pattern,
                              int *level, unsigned *covered) {
    while (*level > 0 && (code & ((1u << base[*level]) - 1)) != pattern[*level]) {
        *covered = base[*level];
        --*level;
    }
}

// Frees every table of one build from its first-level table (null: none);
// always 0.
int huft_free(HuftEntry *table);
extern const unsigned mask_bits[17];

// The constant tables of the two Deflate variants.
extern const ush length_base_deflate[31];
// Entry 28 is base 3 with 16 extra bits, not Deflate's fixed 258.
extern const ush length_base_deflate64[31];
extern const uch length_extra_deflate[31];
extern const uch length_extra_deflate64[31];
extern const ush distance_base[32];
extern const uch distance_extra_deflate[32];
extern const uch distance_extra_deflate64[32];
extern const unsigned code_length_order[19];

// The decompressors of the methods read through a library, each present when
// its library is. They read the member's data through the input buffer and
// write through a window to flush (memflush while w->in_memory) as inflate does,
// with the member's uncompressed size (w->m.local) as the most they may
// give. Each returns 0 at the end of good data; 2 for damaged data (corrupt
// or truncated, bytes after the end of the stream, or more output than the
// member's size); 3 out of memory; DECOMPRESS_OVER_LIMIT when the stream asks
// for a larger dictionary or window than allowed; or the output sink's own
// non-zero result (50 and above), unchanged.
enum { DECOMPRESS_OVER_LIMIT = 7 };
// The largest LZMA or xz dictionary and Zstandard window accepted.
const uint64_t LZMA_DICTIONARY_LIMIT = (uint64_t)256 << 20;
const int ZSTD_WINDOW_LOG_LIMIT = 27;
#ifdef PELKO_HAVE_BZIP2
int unbzip2(MemberWork *w);
#endif
#ifdef PELKO_HAVE_LZMA
// LZMA in its ZIP form: 2 version bytes, the 2-byte length of the properties,
// the 5 properties bytes, then the raw LZMA data, which ends with an end
// marker when general-purpose bit 1 is set and else at the member's size.
// A dictionary larger than the member is cut to the member's size, so only
// a member that needs more than LZMA_DICTIONARY_LIMIT is refused.
int unlzma(MemberWork *w);
// An xz stream (concatenated streams and stream padding allowed).
int unxz(MemberWork *w);
#endif
#ifdef PELKO_HAVE_ZSTD
// Zstandard frames (concatenated and skippable frames allowed).
int unzstd(MemberWork *w);
#endif
