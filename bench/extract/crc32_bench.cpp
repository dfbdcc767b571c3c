// CRC-32 throughput over buffers of the sizes the output sink sees.
#include <benchmark/benchmark.h>
#include <vector>
#include "pelko.h"

// Measures the crc32 call at four buffer sizes, a plain table loop over 64 KiB, and the
// decryption's key update in rounds of 4096 bytes. In the two CRC benchmarks each pass starts from
// the last one's result, so the passes form a chain and none can be skipped.
static void BM_Crc32(benchmark::State &state) {
    std::vector<uch> data((size_t)state.range(0));
    for (size_t i = 0; i < data.size(); i++) data[i] = (uch)(i * 131 + 7);
    get_crc_table();
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = crc32(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Crc32)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// The one-lookup-per-byte loop over the same table, for comparison.
static void BM_Crc32OneByteAtATime(benchmark::State &state) {
    std::vector<uch> data((size_t)state.range(0));
    for (size_t i = 0; i < data.size(); i++) data[i] = (uch)(i * 131 + 7);
    const uint32_t *t = get_crc_table();
    uint32_t crc = 0;
    for (auto _ : state) {
        // The value is held inverted between bytes, so a finished CRC is inverted on entry and
        // again on exit, which lets the next pass carry on from it.
        uint32_t c = ~crc;
        for (uch b : data) c = t[(c ^ b) & 0xFF] ^ (c >> 8);
        crc = ~c;
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Crc32OneByteAtATime)->Arg(65536);

// The decryption's key update goes through the classic table byte by byte.
static void BM_KeyUpdate(benchmark::State &state) {
    // The key functions go through this table, so it is set before init_keys.
    G.crc_table = get_crc_table();
    uint32_t test_keys[3];
    init_keys(test_keys, "password");
    int b = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4096; i++) {
            int p = (i ^ decrypt_byte(test_keys)) & 0xFF;
            update_keys(test_keys, p);
            b += p;
        }
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 4096);
}
BENCHMARK(BM_KeyUpdate);
