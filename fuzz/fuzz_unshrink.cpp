// Unshrink on arbitrary data.
#include "fuzz_common.h"

// Aborts when unshrink returns anything but 0, 2 or RC_DISK, whatever the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzRun run(data, size, 1 << 20);
    int r = unshrink();
    if (r != 0 && r != 2 && r != RC_DISK) abort();
    return 0;
}
