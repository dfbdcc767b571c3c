// Huffman decoding tables shared by inflate and explode.
#include "pelko.h"

const unsigned mask_bits[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f, 0x003f, 0x007f, 0x00ff, 0x01ff, 0x03ff, 0x07ff, 0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};
int huft_build(const unsigned *, unsigned, unsigned, const ush *, const uch *, HuftEntry **table, int *) { *table = nullptr; return 3; }
int huft_free(HuftEntry *) { return 0; }
