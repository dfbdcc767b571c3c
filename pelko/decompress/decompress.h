// Inflate (Deflate and Deflate64), explode and unshrink.
#pragma once
#include "front/globals.h"

int inflate(int is_deflate64);
int inflate_free();
int inflate_codes(HuftEntry *tl, HuftEntry *td, int bl, int bd);
int explode();
int unshrink();

// Returns 1 for an incomplete code whose table the caller must still free, 2 for invalid lengths,
// 3 when memory runs out; lookup_bits comes back as the width used, 0 without codes.
int huft_build(const unsigned *lengths, unsigned n, unsigned s, const ush *bases,
               const uch *extra, HuftEntry **table, int *lookup_bits);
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
