// Inflate (Deflate and Deflate64), explode and unshrink.
#pragma once
#include "front/globals.h"

int inflate(int is_deflate64);
int inflate_free();
int explode();
int unshrink();

int huft_build(const unsigned *lengths, unsigned n, unsigned s, const ush *bases,
               const uch *extra, HuftEntry **table, int *lookup_bits);
int huft_free(HuftEntry *table);
extern const unsigned mask_bits[17];
