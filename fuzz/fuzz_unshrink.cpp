// Unshrink on arbitrary data. Spelling every string through its prefix
// chain (the fast paths off) must give the same result and bytes as copying
// strings from their last occurrence.
#include "fuzz_common.h"

namespace {
int run_unshrink(const uint8_t *data, size_t size, bool fast, std::vector<uch> &out) {
    FuzzRun run(data, size, 256 << 10);
    decompress_fast_paths = fast;
    int r = unshrink(&G.work);
    decompress_fast_paths = 1;
    out.assign(run.output, run.output + G.work.out.count);
    return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::vector<uch> out, careful;
    int r = run_unshrink(data, size, true, out);
    if (r != 0 && r != 2 && r != RC_DISK) abort();
    if (run_unshrink(data, size, false, careful) != r || careful != out) abort();
    return 0;
}
