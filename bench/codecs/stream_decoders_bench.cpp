// The library-backed decoders and AES over 30 MiB of text, each beside its
// peer measured in the same run: the same library driven straight over a
// buffer in memory (for AES: Nettle's own counter mode with HMAC-SHA1).
// A decoder's ratio is its time over its peer's: what reading through the
// input buffer, the window and flush (test mode: CRC-32 only) costs.
// Peak RSS: run one benchmark alone under /usr/bin/time -v, e.g.
//   stream_decoders_bench --benchmark_filter=Pelko/xz
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "pelko.h"
#include "extract/aes.h"
#ifdef PELKO_HAVE_BZIP2
#include <bzlib.h>
#endif
#ifdef PELKO_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef PELKO_HAVE_ZSTD
#include <zstd.h>
#endif
#ifdef PELKO_HAVE_AES
#include <nettle/aes.h>
#include <nettle/ctr.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
// Nettle names its old AES calls by macros; pelko's aes_decrypt is the one meant here.
#undef aes_decrypt
#endif

// Times each decoder against a direct library loop over the same data. The text is built once from
// a fixed seed; each codec's stream is made from it by a command-line tool, once, and kept in a
// function-local static that the codec's two benchmarks share. Pelko's decoders read that stream
// from a memory-backed file through the global G, and their CRC is checked against the text's,
// while the library loops decode in 64 KiB pieces and keep just a running CRC. Rates count
// uncompressed bytes, so they compare across codecs.
typedef std::vector<uch> Bytes;

namespace {

const size_t TEXT_SIZE = 30u << 20;

const Bytes &text() {
    static Bytes t;
    if (t.empty()) {
        static const char *words[] = {"the",   "archive", "member",   "window", "stream",
                                      "pelko", "of",      "and",      "data",   "block",
                                      "match", "length",  "distance", "code"};
        std::mt19937 rng(1);
        std::string s;
        while (s.size() < TEXT_SIZE) {
            s += words[rng() % 14];
            s += rng() % 12 == 0 ? ".\n" : " ";
            if (rng() % 7 == 0) s += std::to_string(rng() % 100000) + " ";
        }
        // The loop stops a little past TEXT_SIZE; the cut makes the length exactly 31457280 bytes,
        // the uncompressed size that pelko_decode declares.
        s.resize(TEXT_SIZE);
        t.assign(s.begin(), s.end());
    }
    return t;
}

Bytes read_all(const std::string &path) {
    Bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return b;
    uch buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

// The text through a tool command over {in} and {out}.
Bytes compressed(const char *command) {
    std::string in = "/tmp/pelko-bench-in", out = "/tmp/pelko-bench-out";
    FILE *f = fopen(in.c_str(), "wb");
    fwrite(text().data(), 1, text().size(), f);
    fclose(f);
    std::string cmd = command;
    for (size_t p; (p = cmd.find("{in}")) != std::string::npos;) cmd.replace(p, 4, in);
    for (size_t p; (p = cmd.find("{out}")) != std::string::npos;) cmd.replace(p, 5, out);
    // A command that exits with anything but 0 gives an empty stream, which pelko_bench reports.
    Bytes b = system(cmd.c_str()) == 0 ? read_all(out) : Bytes();
    unlink(in.c_str());
    unlink(out.c_str());
    return b;
}

// The stream as one member of an archive file, decoded in test mode.
int pelko_decode(int (*decoder)(MemberWork *), const Bytes &stream, unsigned flags) {
    // The window, the file and the address of the stream last written outlive the call, so
    // repeated decodes of one stream skip that setup. Streams are told apart by address alone:
    // pass an object that stays alive and unchanged.
    static uch *window = (uch *)calloc(WINDOW_ALLOCATION, 1);
    static int fd = -1;
    static const Bytes *written = nullptr;
    if (written != &stream) {
        if (fd >= 0) close(fd);
        fd = memfd_create("archive", 0);
        if (write(fd, stream.data(), stream.size()) != (ssize_t)stream.size()) return -1;
        written = &stream;
    }
    globalsCtor();
    G.work.dec.window = window;
    G.work.in.buffer = new_input_buffer();
    G.opt_test = 1;
    G.opt_quiet = 1;
    G.current_entry = &G.entry_batch[0];
    G.archive_fd = fd;
    G.work.in.buffer_start = -1;
    seek_block(0);
    // The file holds the bare stream from offset 0 with no local header, so the fields a header
    // would give are filled in by hand.
    G.work.m.local.uncompressed_size = TEXT_SIZE;
    G.work.m.local.compressed_size = stream.size();
    G.work.m.local.general_flags = (ush)flags;
    G.work.in.compressed_unread = (zoff_t)stream.size();
    defer_leftover_input(&G.work.in);
    int r = decoder(&G.work);
    free_input_buffer(G.work.in.buffer);
    G.work.in.buffer = nullptr;
    return r;
}

void pelko_bench(benchmark::State &state, int (*decoder)(MemberWork *), const Bytes &stream,
                 unsigned flags) {
    if (stream.empty()) {
        state.SkipWithError("the tool did not make the stream");
        return;
    }
    for (auto _ : state) {
        if (pelko_decode(decoder, stream, flags) != 0) state.SkipWithError("decode failed");
        // Test mode leaves no output to compare, so the CRC-32 has to show that the whole text was
        // decoded.
        if ((uint32_t)G.work.out.crc != crc32(0, text().data(), text().size()))
            state.SkipWithError("wrong CRC");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)TEXT_SIZE);
}

}  // namespace

#ifdef PELKO_HAVE_BZIP2
// The static runs the tool at first use and keeps one address, which pelko_decode relies on to
// reuse its file.
static const Bytes &bzip2_stream() {
    static Bytes s = compressed("bzip2 -9 -c {in} > {out}");
    return s;
}
static void BM_Pelko_bzip2(benchmark::State &state) {
    pelko_bench(state, unbzip2, bzip2_stream(), 0);
}
static void BM_Library_bzip2(benchmark::State &state) {
    const Bytes &in = bzip2_stream();
    uch out[65536];
    for (auto _ : state) {
        bz_stream s{};
        BZ2_bzDecompressInit(&s, 0, 0);
        s.next_in = (char *)in.data();
        s.avail_in = (unsigned)in.size();
        uint32_t crc = 0;
        int r;
        do {
            s.next_out = (char *)out;
            s.avail_out = sizeof out;
            r = BZ2_bzDecompress(&s);
            // Only the bytes this call wrote count: sizeof out less the room left. The 30 MiB text
            // fills the buffer 480 times.
            crc = crc32(crc, out, sizeof out - s.avail_out);
        } while (r == BZ_OK);
        BZ2_bzDecompressEnd(&s);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)TEXT_SIZE);
}
BENCHMARK(BM_Pelko_bzip2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_bzip2)->Unit(benchmark::kMillisecond);
#endif

#ifdef PELKO_HAVE_LZMA
static const Bytes &xz_stream() {
    static Bytes s = compressed("xz -6 -c {in} > {out}");
    return s;
}
// The member data of Python's zipfile (end marker, flag bit 1).
static const Bytes &zip_lzma_stream() {
    // The script builds a ZIP in memory and cuts out the member's data. The local header has 30
    // fixed bytes, with the compressed size at 18 and the lengths of name and extra field at 26
    // and 28; for the name m and no extra field the data starts at 30 + 1 + 0 = 31. BytesIO can
    // seek, so zipfile goes back and fills in the size that is read here.
    static Bytes s = compressed(
        "python3 -c \"import io,struct,sys,zipfile; b=io.BytesIO(); "
        "z=zipfile.ZipFile(b,'w',zipfile.ZIP_LZMA); z.writestr('m',open(sys.argv[1],'rb').read()); "
        "z.close(); d=b.getvalue(); n,e=struct.unpack('<HH',d[26:30]); "
        "c=struct.unpack('<I',d[18:22])[0]; "
        "open(sys.argv[2],'wb').write(d[30+n+e:30+n+e+c])\" {in} {out}");
    return s;
}
static void library_lzma(benchmark::State &state, const Bytes &in, bool xz) {
    uch out[65536];
    for (auto _ : state) {
        lzma_stream s = LZMA_STREAM_INIT;
        lzma_options_lzma o{};
        // The filter points at o, so the properties put into o below reach lzma_raw_decoder;
        // LZMA_VLI_UNKNOWN ends the list.
        lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (xz) {
            if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK)
                state.SkipWithError("no decoder");
            s.next_in = in.data();
            s.avail_in = in.size();
        } else {
            // ZIP puts two version bytes and a two-byte properties size ahead of the five property
            // bytes, so the properties start at 4 and the raw LZMA data at 9.
            const uch *p = in.data() + 4;
            o.dict_size = makelong(p + 1);
            // One byte packs the three as (pb * 5 + lp) * 9 + lc: 93 gives lc = 93 % 9 = 3, lp =
            // 10 % 5 = 0 and pb = 93 / 45 = 2.
            o.lc = p[0] % 9, o.lp = p[0] / 9 % 5, o.pb = p[0] / 45;
            if (lzma_raw_decoder(&s, f) != LZMA_OK) state.SkipWithError("no decoder");
            s.next_in = in.data() + 9;
            s.avail_in = in.size() - 9;
        }
        uint32_t crc = 0;
        lzma_ret r;
        do {
            s.next_out = out;
            s.avail_out = sizeof out;
            r = lzma_code(&s, LZMA_FINISH);
            crc = crc32(crc, out, sizeof out - s.avail_out);
        } while (r == LZMA_OK);
        lzma_end(&s);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)TEXT_SIZE);
}
static void BM_Pelko_lzma(benchmark::State &state) {
    pelko_bench(state, unlzma, zip_lzma_stream(), 2);
}
static void BM_Library_lzma(benchmark::State &state) {
    library_lzma(state, zip_lzma_stream(), false);
}
static void BM_Pelko_xz(benchmark::State &state) { pelko_bench(state, unxz, xz_stream(), 0); }
static void BM_Library_xz(benchmark::State &state) { library_lzma(state, xz_stream(), true); }
BENCHMARK(BM_Pelko_lzma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_lzma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pelko_xz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_xz)->Unit(benchmark::kMillisecond);
#endif

#ifdef PELKO_HAVE_ZSTD
static const Bytes &zstd_stream() {
    static Bytes s = compressed("zstd -q -3 -c {in} > {out}");
    return s;
}
static void BM_Pelko_zstd(benchmark::State &state) { pelko_bench(state, unzstd, zstd_stream(), 0); }
static void BM_Library_zstd(benchmark::State &state) {
    const Bytes &in = zstd_stream();
    uch out[65536];
    // One context serves all iterations, so its allocation is not timed; the session reset in the
    // loop makes it ready for a new frame.
    ZSTD_DCtx *z = ZSTD_createDCtx();
    for (auto _ : state) {
        ZSTD_DCtx_reset(z, ZSTD_reset_session_only);
        ZSTD_inBuffer ib = {in.data(), in.size(), 0};
        uint32_t crc = 0;
        size_t r;
        do {
            ZSTD_outBuffer ob = {out, sizeof out, 0};
            // Returns 0 once the frame is decoded and flushed, else a hint or an error code. ib
            // keeps its position between calls, while ob starts afresh.
            r = ZSTD_decompressStream(z, &ob, &ib);
            crc = crc32(crc, out, ob.pos);
        } while (r != 0 && !ZSTD_isError(r));
        benchmark::DoNotOptimize(crc);
    }
    ZSTD_freeDCtx(z);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)TEXT_SIZE);
}
BENCHMARK(BM_Pelko_zstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_zstd)->Unit(benchmark::kMillisecond);
#endif

#ifdef PELKO_HAVE_AES
// Decryption and authentication of 30 MiB in the input's 8 KiB blocks.
static void BM_Pelko_aes256(benchmark::State &state) {
    // A copy, since aes_decrypt works in place; later iterations decrypt what the last one left,
    // and only the amount of data matters.
    Bytes data = text();
    const uch salt[16] = {1, 2, 3}, verifier[2] = {0, 0};
    uch code[AES_CODE_LENGTH] = {0};
    for (auto _ : state) {
        AesDecryptor d;
        // The verifier rarely fits: decrypt with the keys anyway when not.
        if (aes_start(&d, 3, salt, verifier, "password", 8) == 1) {
            // The 66 bytes are 64 of key material and then the two verifier bytes, so keys + 64
            // gives the second aes_start the verifier that belongs to this password and salt.
            uch keys[66];
            pbkdf2_hmac_sha1(8, (const uint8_t *)"password", 1000, 16, salt, 66, keys);
            aes_start(&d, 3, salt, keys + 64, "password", 8);
        }
        for (size_t at = 0; at < data.size(); at += INPUT_BUFFER_SIZE)
            aes_decrypt(&d, data.data() + at,
                        std::min((size_t)INPUT_BUFFER_SIZE, data.size() - at));
        benchmark::DoNotOptimize(aes_finish(&d, code));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)TEXT_SIZE);
}
static void BM_Library_aes256_ctr_hmac(benchmark::State &state) {
    Bytes data = text();
    uch key[32] = {1}, iv[16] = {0}, mac[20];
    for (auto _ : state) {
        aes256_ctx c;
        aes256_set_encrypt_key(&c, key);
        hmac_sha1_ctx m;
        hmac_sha1_set_key(&m, sizeof key, key);
        for (size_t at = 0; at < data.size(); at += INPUT_BUFFER_SIZE) {
            size_t n = std::min((size_t)INPUT_BUFFER_SIZE, data.size() - at);
            // The HMAC covers the encrypted bytes, so it must come before ctr_crypt overwrites
            // them in place.
            hmac_sha1_update(&m, n, data.data() + at);
            // Counter mode runs the cipher's encrypt direction both ways, hence the encrypt key
            // alone. ctr_crypt advances iv, so the pieces share one keystream; that needs every
            // piece but the last to be a multiple of 16 bytes, and 8192 is 512 blocks.
            ctr_crypt(&c, (nettle_cipher_func *)aes256_encrypt, AES_BLOCK_SIZE, iv, n,
                      data.data() + at, data.data() + at);
        }
        hmac_sha1_digest(&m, sizeof mac, mac);
        benchmark::DoNotOptimize(mac[0]);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)TEXT_SIZE);
}
BENCHMARK(BM_Pelko_aes256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_aes256_ctr_hmac)->Unit(benchmark::kMillisecond);
#endif
