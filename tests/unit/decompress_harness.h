// Test support for the decompressors: run one in memory over a buffer, write
// bit streams by hand, and call the test-side encoders and Python's zlib.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_fixture.h"

typedef std::vector<uch> Bytes;

// Run state for one in-memory decompression: the whole compressed stream in
// the input buffer, output collected by memflush.
struct MemoryRun {
    Bytes input;
    Bytes output;
    uch *window = nullptr;
    uch *out_buffer = nullptr;

    explicit MemoryRun(size_t output_space = 1 << 20) : output(output_space) {
        globalsCtor();
        G.work.dec.window = window = (uch *)calloc(WINDOW_ALLOCATION, 1);
        G.work.out.buffer = out_buffer = (uch *)calloc(OUT_BUFFER_SIZE + 1, 1);
        G.opt_quiet = 1;
    }
    ~MemoryRun() {
        inflate_free(&G.work);
        unshrink_free(&G.work);
        free(G.work.out.buffer2);
        G.work.out.buffer2 = nullptr;
        free(window);
        free(out_buffer);
        G.work.dec.window = nullptr;
        G.work.out.buffer = nullptr;
    }
    void start(const Bytes &stream) {
        input = stream;
        G.work.in.ptr = input.data();
        G.work.in.count = (int)input.size();
        G.work.in.compressed_unread = 0;
        G.work.in_memory = 1;
        G.work.out.mem_target = output.data();
        G.work.out.mem_space = output.size();
        G.work.out.count = 0;
    }
    Bytes produced() const {
        return Bytes(output.begin(), output.begin() + (long)G.work.out.count);
    }
};

// Inflate in memory twice: straight into the target (where it holds a
// window) and through the window handed on into it. Both must give the same
// result and, on success, the same bytes. out gets the bytes the window
// handed on (on a failure, the full windows before it).
inline int inflate_bytes(const Bytes &stream, Bytes &out, int deflate64 = 0,
                         size_t space = 1 << 20) {
    int results[2];
    Bytes outputs[2];
    for (int through_window = 0; through_window < 2; through_window++) {
        decompress_into_target = !through_window;
        MemoryRun run(space);
        run.start(stream);
        results[through_window] = inflate(current_work(), deflate64);
        outputs[through_window] = run.produced();
    }
    decompress_into_target = 1;
    EXPECT_EQ(results[0], results[1]) << "into the target, and through the window";
    if (results[0] == 0 && results[1] == 0) {
        EXPECT_TRUE(outputs[0] == outputs[1]) << "into the target, and through the window";
    }
    out = outputs[1];
    return results[1];
}

// Bits written from bit 0 upwards, as the decompressors read them.
struct BitWriter {
    Bytes bytes;
    uint64_t acc = 0;
    int n = 0;
    void put(uint64_t value, int bits) {
        for (int i = 0; i < bits; i++) {
            acc |= ((value >> i) & 1) << n;
            if (++n == 8) {
                bytes.push_back((uch)acc);
                acc = 0;
                n = 0;
            }
        }
    }
    // A Huffman code, most significant bit first.
    void code(unsigned value, int bits) {
        for (int i = bits - 1; i >= 0; i--) put((value >> i) & 1, 1);
    }
    Bytes finish() {
        Bytes b = bytes;
        if (n) b.push_back((uch)acc);
        return b;
    }
};

// Fixed-code symbols of Deflate.
inline void fixed_symbol(BitWriter &w, unsigned sym) {
    if (sym < 144)
        w.code(0x30 + sym, 8);
    else if (sym < 256)
        w.code(0x190 + sym - 144, 9);
    else if (sym < 280)
        w.code(sym - 256, 7);
    else
        w.code(0xc0 + sym - 280, 8);
}
inline void fixed_distance(BitWriter &w, unsigned code) { w.code(code, 5); }

// The kinds of data the round-trip suites feed their encoders with.
enum CorpusKind {
    CORPUS_TEXT,
    CORPUS_RANDOM,
    CORPUS_ZEROS,
    CORPUS_SMALL_ALPHABET,   // random bytes of a few values
    CORPUS_ZEROS_THEN_TEXT,  // a run of zeros in front of text
    CORPUS_LONG_RUNS,        // runs longer than the longest match
    CORPUS_MIXED,            // text and random data in turn, past one window
};

inline Bytes random_bytes(size_t n, unsigned seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &c : b) c = (uch)(rng() % alphabet);
    return b;
}

// Text-like data: words from a small vocabulary with some numbers.
inline Bytes text_bytes(size_t n, unsigned seed) {
    static const char *words[] = {"the",      "archive", "member", "window",  "inflate", "pelko",
                                  "of",       "and",     "data",   "block",   "match",   "length",
                                  "distance", "literal", "table",  "Huffman", "code",    "stream",
                                  "byte",     "bits",    "a",      "to",      "is",      "in"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % (sizeof words / sizeof *words)];
        unsigned r = rng() % 16;
        s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
        if (r == 2) s += std::to_string(rng() % 100000) + " ";
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

inline bool write_file(const std::string &path, const Bytes &b) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

inline Bytes read_file(const std::string &path) {
    Bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return b;
    uch buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

inline bool have_program(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// The test tree's support directory, where the Python encoders live.
inline std::string support_dir() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../support";
}

// Run a shell command with {in} and {out} replaced by temporary files that
// hold the input and receive the output. False when the command fails.
inline bool filter(const std::string &command, const Bytes &in, Bytes &out) {
    std::string ip = temp_file("pelko-unit-in"), op = temp_file("pelko-unit-out");
    write_file(ip, in);
    std::string cmd = command;
    for (size_t p; (p = cmd.find("{in}")) != std::string::npos;) cmd.replace(p, 4, ip);
    for (size_t p; (p = cmd.find("{out}")) != std::string::npos;) cmd.replace(p, 5, op);
    int rc = system(cmd.c_str());
    out = read_file(op);
    unlink(ip.c_str());
    unlink(op.c_str());
    return rc == 0;
}

// Raw Deflate from Python's zlib.
inline bool zlib_deflate(const Bytes &in, Bytes &out, int level, int strategy = 0) {
    char cmd[512];
    snprintf(cmd, sizeof cmd,
             "python3 -c \"import zlib,sys; d=open(sys.argv[1],'rb').read(); "
             "c=zlib.compressobj(%d, zlib.DEFLATED, -15, 9, %d); "
             "open(sys.argv[2],'wb').write(c.compress(d)+c.flush())\" {in} {out}",
             level, strategy);
    return filter(cmd, in, out);
}
