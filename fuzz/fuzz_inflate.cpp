// Inflate on arbitrary data. The first byte selects Deflate64 (bit 0) and
// quiet mode (bits 1 and 2 both set). Inflate runs straight into the
// target and through the window handed on into it, each with the normal
// paths and with the careful byte-wise path alone. Both paths must give the
// same result and bytes; the two forms the same result and bytes whenever
// one succeeds; the reference decoder over the HuftEntry tables
// (huft_reference.h) the same result and notes, and on success the same
// bytes, wherever its output fits the target; and where zlib decodes a
// plain Deflate stream completely, inflate must give the same bytes.
#include "fuzz_common.h"
#include "huft_reference.h"

#ifdef FUZZ_WITH_ZLIB
int zlib_reference(const uint8_t *in, size_t in_size, uint8_t *out, size_t space, size_t *produced);
#endif

namespace {
const size_t SPACE = 1 << 20;

int quiet_sink(Globals *, const uch *, unsigned long, int) { return 0; }
bool d_tree_note, l_tree_note;
int note_sink(Globals *, const uch *text, unsigned long length, int) {
    if (length >= 19 && memcmp(text, "(incomplete d-tree)", 19) == 0) d_tree_note = true;
    if (length >= 19 && memcmp(text, "(incomplete l-tree)", 19) == 0) l_tree_note = true;
    return 0;
}

int run_inflate(const uint8_t *data, size_t size, bool fast, bool into_target,
                std::vector<uch> &out) {
    FuzzRun run(data + 1, size - 1, SPACE);
    G.opt_quiet = (data[0] & 6) == 6;
    d_tree_note = l_tree_note = false;
    G.message_sink = G.opt_quiet ? quiet_sink : note_sink;
    decompress_fast_paths = fast;
    decompress_into_target = into_target;
    int r = inflate(&G.work, data[0] & 1);
    decompress_fast_paths = 1;
    decompress_into_target = 1;
    out.assign(run.output, run.output + G.work.out.count);
    return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static std::vector<uch> out, careful, windowed, windowed_careful;
    int r = run_inflate(data, size, true, true, out);
    if (r != 0 && r != 1 && r != 2 && r != RC_DISK) abort();
    bool refused_d_tree = d_tree_note, refused_l_tree = l_tree_note;
    // The reference is slow: it follows streams whose output stays short.
    static huft_reference::Decoder ref;
    ref.start(data + 1, size - 1, data[0] & 1, 1 << 16);
    int rr = ref.run();
    if (rr != huft_reference::Decoder::RESULT_LIMIT) {
        if (r != rr || (r == 0 && out != ref.out)) abort();
        bool quiet = (data[0] & 6) == 6;
        if (!quiet && (refused_d_tree != ref.d_tree_note || refused_l_tree != ref.l_tree_note))
            abort();
    }
    if (run_inflate(data, size, false, true, careful) != r || careful != out) abort();
    int rw = run_inflate(data, size, true, false, windowed);
    if (run_inflate(data, size, false, false, windowed_careful) != rw ||
        windowed_careful != windowed)
        abort();
    if ((r == 0 || rw == 0) && (r != rw || windowed != out)) abort();

#ifdef FUZZ_WITH_ZLIB
    if (!(data[0] & 1)) {
        static std::vector<uch> reference(SPACE);
        size_t zsize = 0;
        bool complete =
            zlib_reference(data + 1, size - 1, reference.data(), reference.size(), &zsize);
        // zlib accepts length codes with no distance code at all as long
        // as no match occurs; inflate refuses that block outright.
        bool excused = r == 1 && (refused_d_tree || (data[0] & 6) == 6);
        if (complete && !excused &&
            (r != 0 || out.size() != zsize ||
             (zsize && memcmp(out.data(), reference.data(), zsize) != 0)))
            abort();
    }
#endif
    return 0;
}
