// CRC-32.
#include "pelko.h"

const uint32_t *get_crc_table() { return nullptr; }
void free_crc_table() {}
uint32_t crc32(uint32_t, const uch *, uint64_t) { return 0; }
