// Explode on arbitrary data. The first byte gives the general-purpose flags
// (bit 1: 8 KiB dictionary, bit 2: literal tree), the next two the
// uncompressed size in units of 4 bytes.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    FuzzRun run(data + 3, size - 3, 2 << 20);
    G.local_header.general_flags = data[0] & 6;
    G.local_header.uncompressed_size = ((uint64_t)data[1] | (uint64_t)data[2] << 8) * 4;
    G.local_header.compressed_size = size - 3;
    int r = explode();
    if (r < 0 || (r > 5 && r != RC_DISK)) abort();
    if (r == 0 && G.out_count < G.local_header.uncompressed_size) abort();
    return 0;
}
