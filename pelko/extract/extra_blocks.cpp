// Compressed extra-field blocks.
#include "pelko.h"

int memextract(uch *, uint64_t, const uch *, uint64_t) { return RC_ERR; }
