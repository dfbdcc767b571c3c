// Explode on arbitrary data. The first byte gives the general-purpose flags
// (bit 1: 8 KiB dictionary, bit 2: literal tree), the next two the
// uncompressed size in units of 2 bytes. The careful byte-wise path alone
// must give the same result, bytes and consumed count as the normal run.
#include "fuzz_common.h"

namespace {
int run_explode(const uint8_t *data, size_t size, bool fast, std::vector<uch> &out, zoff_t &used) {
    FuzzRun run(data + 3, size - 3, 2 << 20);
    G.work.m.local.general_flags = data[0] & 6;
    G.work.m.local.uncompressed_size = ((uint64_t)data[1] | (uint64_t)data[2] << 8) * 2;
    G.work.m.local.compressed_size = size - 3;
    decompress_fast_paths = fast;
    int r = explode(&G.work);
    decompress_fast_paths = 1;
    if (r == 0 && G.work.out.count < G.work.m.local.uncompressed_size) abort();
    out.assign(run.output, run.output + G.work.out.count);
    used = G.work.dec.used_compressed;
    return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    static std::vector<uch> out, careful;
    zoff_t used = 0, used_careful = 0;
    int r = run_explode(data, size, true, out, used);
    if (r < 0 || (r > 5 && r != RC_DISK)) abort();
    if (run_explode(data, size, false, careful, used_careful) != r || careful != out) abort();
    if (r == 5 && used != used_careful) abort();
    return 0;
}
