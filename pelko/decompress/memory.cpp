// In-memory output of the decompressors: appends to the target buffer set up
// by the caller (mem_target, mem_space), counting the bytes in out_count.
// Bytes a decompressor wrote into the target itself are only counted.
#include "pelko.h"

#include <cstring>

int memflush(MemberWork *w, const uch *bytes, uint64_t count) {
    MemberOutput &out = w->out;
    if (count > out.mem_space) return RC_DISK;
    if (count && bytes != out.mem_target) memcpy(out.mem_target, bytes, count);
    out.mem_target += count;
    out.mem_space -= count;
    out.count += count;
    return 0;
}
