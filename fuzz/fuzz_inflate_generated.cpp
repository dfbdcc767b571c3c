// Inflate on streams the generator of deflate_generator.h writes from the
// fuzzer's bytes: Deflate and Deflate64, stored, fixed-code and
// dynamic-code blocks, long matches and far distances around the window's
// end and its slop. The generator knows the bytes each stream decodes to;
// inflate must succeed and give exactly them, straight into the target and
// through the window handed on into it, each with the normal paths and with
// the careful byte-wise path alone. Plain Deflate streams whose distances
// stay inside the output are also checked against zlib, which keeps the
// generator honest.
#include "deflate_generator.h"
#include "fuzz_common.h"

#ifdef FUZZ_WITH_ZLIB
int zlib_reference(const uint8_t *in, size_t in_size, uint8_t *out, size_t space, size_t *produced);
#endif

namespace {
int quiet_sink(Globals *, const uch *, unsigned long, int) { return 0; }

void check_inflate(const std::vector<uint8_t> &stream, const std::vector<uint8_t> &expect,
                   bool deflate64, size_t space, bool fast, bool into_target) {
    static std::vector<uch> out;
    FuzzRun run(stream.data(), stream.size(), space);
    G.message_sink = quiet_sink;
    decompress_fast_paths = fast;
    decompress_into_target = into_target;
    int r = inflate(&G.work, deflate64);
    decompress_fast_paths = 1;
    decompress_into_target = 1;
    if (r != 0 || G.work.out.count != expect.size() ||
        (expect.size() && memcmp(run.output, expect.data(), expect.size()) != 0))
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    deflate_generator::Generator g{};
    g.in = deflate_generator::Source{data, size};
    g.run();
    size_t space = g.expect.size() + deflate_generator::target_slack(data, size);
    for (int into_target = 0; into_target < 2; into_target++)
        for (int fast = 0; fast < 2; fast++)
            check_inflate(g.out.bytes, g.expect, g.deflate64, space, fast, into_target);

#ifdef FUZZ_WITH_ZLIB
    if (!g.deflate64 && !g.before_start) {
        static std::vector<uch> reference;
        reference.resize(g.expect.size() + 1);
        size_t zsize = 0;
        if (!zlib_reference(g.out.bytes.data(), g.out.bytes.size(), reference.data(),
                            reference.size(), &zsize) ||
            zsize != g.expect.size() ||
            (zsize && memcmp(reference.data(), g.expect.data(), zsize) != 0))
            abort();
    }
#endif
    return 0;
}
