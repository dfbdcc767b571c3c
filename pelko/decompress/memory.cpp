// In-memory output of the decompressors.
#include "pelko.h"

int memflush(const uch *, uint64_t) { return RC_DISK; }
