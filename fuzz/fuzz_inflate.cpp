// Inflate on arbitrary data. The first byte selects Deflate64 (bit 0) and
// quiet mode (bits 1 and 2 both set). Where zlib decodes a plain Deflate
// stream completely, inflate must give the same bytes.
#include "fuzz_common.h"

#ifdef FUZZ_WITH_ZLIB
int zlib_reference(const uint8_t *in, size_t in_size, uint8_t *out, size_t space, size_t *produced);
#endif

namespace {
const size_t SPACE = 1 << 20;

int quiet_sink(Globals *, const uch *, unsigned long, int) { return 0; }
bool d_tree_note;
int note_sink(Globals *, const uch *text, unsigned long length, int) {
    if (length >= 19 && memcmp(text, "(incomplete d-tree)", 19) == 0) d_tree_note = true;
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int deflate64 = data[0] & 1;
    FuzzRun run(data + 1, size - 1, SPACE);
    G.opt_quiet = (data[0] & 6) == 6;
    d_tree_note = false;
    G.message_sink = G.opt_quiet ? quiet_sink : note_sink;
    int r = inflate(deflate64);
    if (r != 0 && r != 1 && r != 2 && r != RC_DISK) abort();
    size_t produced = G.out_count;

#ifdef FUZZ_WITH_ZLIB
    if (!deflate64) {
        static std::vector<uch> out(SPACE);
        size_t zsize = 0;
        bool complete = zlib_reference(data + 1, size - 1, out.data(), out.size(), &zsize);
        // zlib accepts length codes with no distance code at all as long
        // as no match occurs; inflate refuses that block outright.
        bool excused = r == 1 && (d_tree_note || G.opt_quiet);
        if (complete && !excused &&
            (r != 0 || produced != zsize || memcmp(run.output, out.data(), zsize) != 0))
            abort();
    }
#endif
    return 0;
}
