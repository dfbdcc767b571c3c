// Inflate (Deflate and Deflate64), explode and unshrink.
#pragma once
#include "front/globals.h"

int inflate(int is_deflate64);
int inflate_free();
int inflate_codes(HuftEntry *tl, HuftEntry *td, int bl, int bd);
int explode();
int unshrink();

// Non-zero (the default) lets inflate and explode use their fast loops
// while input and window room allow; the tests turn them off to check that
// the careful byte-wise paths give the same results.
extern int decompress_fast_paths;

// The op codes of a HuftEntry: 0 to HUFT_MAX_EXTRA extra bits after a length
// or distance base; end of block; a literal or plain value; a link to a
// next-level table indexed by (op & HUFT_LINK_BITS) more bits, for ops above
// HUFT_LITERAL; an invalid code.
enum : unsigned {
    HUFT_MAX_EXTRA = 16,
    HUFT_END_OF_BLOCK = 31,
    HUFT_LITERAL = 32,
    HUFT_LINK_BITS = 31,
    HUFT_INVALID = 99,
};

int huft_build(const unsigned *lengths, unsigned n, unsigned s, const ush *bases,
               const uch *extra, HuftEntry **table, int *lookup_bits);
int huft_free(HuftEntry *table);
extern const unsigned mask_bits[17];

// The constant tables of the two Deflate variants.
extern const ush length_base_deflate[31];
extern const ush length_base_deflate64[31];
extern const uch length_extra_deflate[31];
extern const uch length_extra_deflate64[31];
extern const ush distance_base[32];
extern const uch distance_extra_deflate[32];
extern const uch distance_extra_deflate64[32];
extern const unsigned code_length_order[19];
