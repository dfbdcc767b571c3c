// In-memory output of the decompressors: appends to the target buffer set up
// by the caller (mem_target, mem_space), counting the bytes in out_count.
// Bytes a decompressor wrote into the target itself are only counted.
#include "pelko.h"

#include <cstring>

int memflush(const uch *bytes, uint64_t count) {
    if (count > G.mem_space) return RC_DISK;
    if (count && bytes != G.mem_target) memcpy(G.mem_target, bytes, count);
    G.mem_target += count;
    G.mem_space -= count;
    G.out_count += count;
    return 0;
}
