// Decompressor throughput in memory: inflate, explode and unshrink over
// streams prepared by bench/inflate/prepare_streams.py (set
// PELKO_BENCH_STREAMS to its output directory). Each stream file holds a
// 16-byte header (method, flags, uncompressed size) and the raw stream.
// With libdeflate at hand, each Deflate stream is also decoded by
// libdeflate's in-memory decompressor, as the peer of the same run.
#include <benchmark/benchmark.h>
#ifdef PELKO_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "pelko.h"

namespace {

// Times the decoders on streams held fully in memory. At start-up the stream files are read once
// into a static list, and benchmarks are registered with pointers into that list, so it must not
// change afterwards. run_stream points the global G at the input and an output array, picks the
// decoder by method and checks its result and byte count; the libdeflate run makes the same check
// on Deflate streams.
struct Stream {
    std::string name;
    unsigned method = 0, flags = 0;
    uint64_t size = 0;
    std::vector<uch> data;
};

std::vector<Stream> load_streams() {
    std::vector<Stream> streams;
    const char *dir = getenv("PELKO_BENCH_STREAMS");
    if (!dir) return streams;
    DIR *d = opendir(dir);
    if (!d) return streams;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 5 || name.substr(name.size() - 4) != ".raw") continue;
        FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "rb");
        if (!f) continue;
        Stream s;
        s.name = name.substr(0, name.size() - 4);
        uch head[16];
        // A file shorter than its header is left out of the list.
        if (fread(head, 1, 16, f) == 16) {
            s.method = head[0];
            s.flags = head[1];
            // The eight bytes from offset 8 are copied as they stand, so they must be in the
            // machine's own byte order.
            memcpy(&s.size, head + 8, 8);
            uch buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                s.data.insert(s.data.end(), buf, buf + n);
            streams.push_back(std::move(s));
        }
        fclose(f);
    }
    closedir(d);
    return streams;
}

int discard_sink(Globals *, const uch *, unsigned long, int) { return 0; }

void run_stream(benchmark::State &state, const Stream *s) {
    // The 70000 spare bytes count in mem_space too, so a decoder that produces somewhat too much
    // has room for it and is then caught by the count.
    std::vector<uch> target(s->size + 70000);
    globalsCtor();
    G.work.dec.window = (uch *)calloc(WINDOW_ALLOCATION, 1);
    G.work.out.buffer = (uch *)calloc(OUT_BUFFER_SIZE + 1, 1);
    G.message_sink = discard_sink;
    for (auto _ : state) {
        // Decoding uses up the input and output state, so it is set again for each iteration,
        // along with the shrink fields.
        G.work.in.ptr = const_cast<uch *>(s->data.data());
        G.work.in.count = (int)s->data.size();
        G.work.in.compressed_unread = 0;
        G.work.in_memory = 1;
        G.work.out.mem_target = target.data();
        G.work.out.mem_space = target.size();
        G.work.out.count = 0;
        G.work.dec.shrink_bits = 0;
        G.work.dec.shrink_bit_count = 0;
        G.work.dec.shrink_eof = 0;
        G.work.m.local.general_flags = (ush)s->flags;
        G.work.m.local.uncompressed_size = s->size;
        G.work.m.local.compressed_size = s->data.size();
        // Method 1 is Shrink, 6 is Implode and 9 is Deflate64; any other value goes to inflate as
        // plain Deflate.
        int r = s->method == 1   ? unshrink(&G.work)
                : s->method == 6 ? explode(&G.work)
                                 : inflate(&G.work, s->method == 9);
        if (r != 0 || G.work.out.count != s->size) {
            state.SkipWithError("decompression failed");
            break;
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s->size);
    inflate_free(&G.work);
    free(G.work.dec.window);
    free(G.work.out.buffer);
    // G outlives the benchmark, so it must not keep the freed pointers.
    G.work.dec.window = G.work.out.buffer = nullptr;
}

#ifdef PELKO_BENCH_LIBDEFLATE
void run_libdeflate(benchmark::State &state, const Stream *s) {
    std::vector<uch> target(s->size);
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        size_t produced = 0;
        if (libdeflate_deflate_decompress(d, s->data.data(), s->data.size(), target.data(),
                                          target.size(), &produced) != LIBDEFLATE_SUCCESS ||
            produced != s->size) {
            state.SkipWithError("libdeflate failed");
            break;
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s->size);
    libdeflate_free_decompressor(d);
}
#endif

const std::vector<Stream> &streams() {
    static std::vector<Stream> all = load_streams();
    return all;
}

int register_all() {
    for (const Stream &s : streams()) {
        benchmark::RegisterBenchmark(("decompress/" + s.name).c_str(), run_stream, &s)
            ->Unit(benchmark::kMillisecond);
#ifdef PELKO_BENCH_LIBDEFLATE
        // libdeflate decodes Deflate but not Deflate64, so method 9 gets no peer.
        if (s.method == 8)
            benchmark::RegisterBenchmark(("libdeflate/" + s.name).c_str(), run_libdeflate, &s)
                ->Unit(benchmark::kMillisecond);
#endif
    }
    return 0;
}

// The initializer registers the benchmarks before main can run them.
int registered = register_all();

}  // namespace
