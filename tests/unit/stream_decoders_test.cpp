// The decoders of bzip2, LZMA (ZIP form), xz and Zstandard: streams made by
// the real tools decode byte-exact in memory and from an archive's blocks;
// damaged, truncated, over-long streams, bytes behind the stream, and
// streams asking for more memory than allowed give their results.
#include "decompress_harness.h"

#if defined(PELKO_HAVE_BZIP2) || defined(PELKO_HAVE_LZMA) || defined(PELKO_HAVE_ZSTD)
#include <algorithm>
#include <sys/mman.h>

#ifdef PELKO_HAVE_LZMA
#include <lzma.h>
#endif

namespace {

enum Codec { BZIP2, ZIP_LZMA, XZ, ZSTD };

struct CodecCase {
    const char *name;
    Codec codec;
};

bool built_in(Codec c) {
    switch (c) {
#ifdef PELKO_HAVE_BZIP2
    case BZIP2: return true;
#endif
#ifdef PELKO_HAVE_LZMA
    case ZIP_LZMA:
    case XZ: return true;
#endif
#ifdef PELKO_HAVE_ZSTD
    case ZSTD: return true;
#endif
    default: return false;
    }
}

int decode(Codec c) {
    switch (c) {
#ifdef PELKO_HAVE_BZIP2
    case BZIP2: return unbzip2(current_work());
#endif
#ifdef PELKO_HAVE_LZMA
    case ZIP_LZMA: return unlzma(current_work());
    case XZ: return unxz(current_work());
#endif
#ifdef PELKO_HAVE_ZSTD
    case ZSTD: return unzstd(current_work());
#endif
    default: return -1;
    }
}

// The tool that makes the stream, as a command over {in} and {out}.
const char *encoder(Codec c) {
    switch (c) {
    case BZIP2: return "bzip2 -c {in} > {out}";
    case XZ: return "xz -c {in} > {out}";
    case ZSTD: return "zstd -q -c {in} > {out}";
    // Python's zipfile writes the member; its data are taken out again.
    case ZIP_LZMA:
        return "python3 -c \"import io,struct,sys,zipfile; b=io.BytesIO(); "
               "z=zipfile.ZipFile(b,'w',zipfile.ZIP_LZMA); "
               "z.writestr('m',open(sys.argv[1],'rb').read()); "
               "z.close(); d=b.getvalue(); n,e=struct.unpack('<HH',d[26:30]); "
               "c=struct.unpack('<I',d[18:22])[0]; "
               "open(sys.argv[2],'wb').write(d[30+n+e:30+n+e+c])\" {in} {out}";
    }
    return "false";
}

const char *tool_of(Codec c) {
    switch (c) {
    case BZIP2: return "bzip2";
    case XZ: return "xz";
    case ZSTD: return "zstd";
    default: return "python3";
    }
}

// Python's zipfile sets bit 1 for the end marker it writes.
unsigned flags_of(Codec c) { return c == ZIP_LZMA ? 2 : 0; }

bool encode(Codec c, const Bytes &plain, Bytes &stream) {
    return filter(encoder(c), plain, stream);
}

// One decode in memory through the harness: the result, the output in out.
int decode_in_memory(Codec c, const Bytes &stream, uint64_t size, Bytes &out, unsigned flags,
                     size_t space = 1 << 20) {
    MemoryRun run(space);
    G.local_header.uncompressed_size = size;
    G.local_header.general_flags = (ush)flags;
    run.start(stream);
    int r = decode(c);
    out = run.produced();
    return r;
}

class StreamDecoders : public ::testing::TestWithParam<CodecCase> {
   protected:
    Codec codec;
    void SetUp() override {
        codec = GetParam().codec;
        if (!built_in(codec)) GTEST_SKIP() << "built without this method's library";
        if (!have_program(tool_of(codec))) GTEST_SKIP() << tool_of(codec) << " not installed";
    }
    int run(const Bytes &stream, uint64_t size, Bytes &out, size_t space = 1 << 20) {
        return decode_in_memory(codec, stream, size, out, flags_of(codec), space);
    }
    Bytes made(const Bytes &plain) {
        Bytes stream;
        EXPECT_TRUE(encode(codec, plain, stream)) << encoder(codec);
        return stream;
    }
};

// The member's stream inside an archive file, read block by block through
// the input buffer with the member's size as the fence, and decoded in test
// mode through flush. Bytes stand in front of the member and a central
// header signature behind it, which the decoder must leave where it is.
struct ArchiveRun {
    uch *window;
    explicit ArchiveRun() {
        globalsCtor();
        G.work.dec.window = window = (uch *)calloc(WINDOW_ALLOCATION, 1);
        G.work.in.buffer = new_input_buffer();
        G.opt_test = 1;
        G.opt_quiet = 1;
        G.current_entry = &G.entry_batch[0];
        G.archive_fd = -1;
    }
    ~ArchiveRun() {
        if (G.archive_fd >= 0) close(G.archive_fd);
        free_input_buffer(G.work.in.buffer);
        G.work.in.buffer = nullptr;
        free(window);
        G.work.dec.window = nullptr;
    }
    // The result; *after holds the 4 bytes read after the decoder ended.
    int decode(Codec c, const Bytes &stream, uint64_t size, unsigned flags, std::string *after) {
        static const char behind[] = "PK\1\2 and the rest of the directory";
        Bytes file(5000 + stream.size() + sizeof behind, 'x');
        if (!stream.empty()) memcpy(&file[5000], stream.data(), stream.size());
        memcpy(&file[5000 + stream.size()], behind, sizeof behind);
        G.archive_fd = memfd_create("archive", 0);
        EXPECT_GE(G.archive_fd, 0);
        EXPECT_EQ(write(G.archive_fd, file.data(), file.size()), (ssize_t)file.size());
        G.work.in.buffer_start = -1;
        EXPECT_EQ(seek_block(5000), 0);
        G.local_header.uncompressed_size = size;
        G.local_header.compressed_size = stream.size();
        G.local_header.general_flags = (ush)flags;
        G.work.in.compressed_unread = (zoff_t)stream.size();
        G.work.out.crc = 0;
        defer_leftover_input(&G.work.in);
        int r = ::decode(c);
        undefer_input(&G.work.in);
        char next[4] = {0};
        readbuf(next, 4);
        after->assign(next, 4);
        return r;
    }
};

const CodecCase codecs[] = {{"bzip2", BZIP2}, {"lzma", ZIP_LZMA}, {"xz", XZ}, {"zstd", ZSTD}};

INSTANTIATE_TEST_SUITE_P(Codecs, StreamDecoders, ::testing::ValuesIn(codecs),
                         [](const ::testing::TestParamInfo<CodecCase> &i) {
                             return std::string(i.param.name);
                         });

// Empty, short, incompressible, and several MiB of text: many windows'
// worth of output, handed on in window-sized pieces.
TEST_P(StreamDecoders, ToolStreamsDecodeByteExact) {
    struct Input {
        const char *what;
        Bytes data;
    } inputs[] = {
        {"empty", Bytes()},
        {"one byte", Bytes(1, 'a')},
        {"short text", text_bytes(3000, 1)},
        {"random", random_bytes(200000, 2)},
        {"4 MiB of text", text_bytes(4 << 20, 3)},
        {"runs", Bytes(3 << 20, 'z')},
    };
    for (const Input &in : inputs) {
        SCOPED_TRACE(in.what);
        Bytes stream = made(in.data), out;
        EXPECT_EQ(run(stream, in.data.size(), out, in.data.size() + 1), 0);
        EXPECT_TRUE(out == in.data) << "got " << out.size() << " bytes of " << in.data.size();
    }
}

TEST_P(StreamDecoders, ArchiveMembersReadThroughTheBlocksStopAtTheirEnd) {
    for (size_t n : {(size_t)0, (size_t)100, (size_t)(1 << 20) + 17}) {
        SCOPED_TRACE(n);
        Bytes plain = text_bytes(n, 4);
        Bytes stream = made(plain);
        ArchiveRun archive;
        std::string after;
        EXPECT_EQ(archive.decode(codec, stream, plain.size(), flags_of(codec), &after), 0);
        EXPECT_EQ((uint32_t)G.work.out.crc, crc32(0, plain.data(), plain.size()));
        EXPECT_EQ(after, std::string("PK\1\2", 4)) << "the input stands after the member";
    }
}

TEST_P(StreamDecoders, TruncatedStreamsAreDamaged) {
    Bytes plain = text_bytes(300000, 5);
    Bytes stream = made(plain);
    for (size_t keep : {(size_t)0, (size_t)3, stream.size() / 2, stream.size() - 1}) {
        SCOPED_TRACE(keep);
        Bytes cut(stream.begin(), stream.begin() + (long)keep), out;
        EXPECT_EQ(run(cut, plain.size(), out, plain.size()), 2);
        // The same from an archive, where the fence ends the data.
        ArchiveRun archive;
        std::string after;
        EXPECT_EQ(archive.decode(codec, cut, plain.size(), flags_of(codec), &after), 2);
    }
}

TEST_P(StreamDecoders, BytesBehindTheStreamAreDamage) {
    Bytes plain = text_bytes(50000, 6);
    Bytes stream = made(plain), out;
    for (const char *tail : {"x", "garbage behind the stream", "\x42\x5a\x68"}) {
        SCOPED_TRACE(tail);
        Bytes longer = stream;
        longer.insert(longer.end(), tail, tail + strlen(tail));
        EXPECT_EQ(run(longer, plain.size(), out, plain.size()), 2);
    }
}

// More output than the member's size is damage; the output stops there.
TEST_P(StreamDecoders, OutputBeyondTheMembersSizeIsDamaged) {
    Bytes plain = text_bytes(200000, 7);
    Bytes stream = made(plain), out;
    for (uint64_t size : {(uint64_t)0, (uint64_t)1, (uint64_t)(plain.size() - 1)}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(run(stream, size, out, plain.size()), 2);
        EXPECT_LE(out.size(), size);
    }
}

// Flipped bytes all over the stream: never a hang, a crash or output past
// the member's size. bzip2, xz and Zstandard carry checks of their own and
// must find every one; LZMA has none, and a flip it does not notice is left
// to the member's CRC.
TEST_P(StreamDecoders, CorruptStreamsAreDamaged) {
    Bytes plain = text_bytes(100000, 8);
    Bytes stream = made(plain), out;
    std::mt19937 rng(9);
    for (int i = 0; i < 40; i++) {
        Bytes bad = stream;
        size_t at = rng() % bad.size();
        bad[at] ^= (uch)(1 + rng() % 255);
        SCOPED_TRACE(at);
        int r = run(bad, plain.size(), out, plain.size());
        if (codec == ZIP_LZMA) {
            EXPECT_TRUE(r == 2 || (r == 0 && out.size() == plain.size())) << r;
        } else {
            EXPECT_EQ(r, 2);
        }
        EXPECT_LE(out.size(), plain.size());
    }
}

// A sink that refuses (here: no room left in memory) has its result passed on.
TEST_P(StreamDecoders, TheSinksResultIsPassedOn) {
    Bytes plain = text_bytes(300000, 10);
    Bytes stream = made(plain), out;
    EXPECT_EQ(run(stream, plain.size(), out, 100000), RC_DISK);
}

// Members made by 7-Zip's ZIP writer.
TEST(StreamDecoders7zip, SevenZipMembersDecode) {
    if (!have_program("7zz")) GTEST_SKIP() << "7zz not installed";
    struct {
        const char *method;
        Codec codec;
        unsigned zip_method;
    } cases[] = {{"BZip2", BZIP2, 12}, {"LZMA", ZIP_LZMA, 14}};
    Bytes plain = text_bytes(700000, 11);
    for (auto &c : cases) {
        if (!built_in(c.codec)) continue;
        SCOPED_TRACE(c.method);
        std::string dir = temp_dir("pelko-7z");
        write_file(dir + "/m.txt", plain);
        std::string cmd =
            "cd " + dir + " && 7zz a -tzip -mm=" + c.method + " a.zip m.txt >/dev/null";
        ASSERT_EQ(system(cmd.c_str()), 0);
        Bytes zip = read_file(dir + "/a.zip");
        system(("rm -rf " + dir).c_str());
        ASSERT_GT(zip.size(), 30u);
        EXPECT_EQ(makeword(&zip[8]), c.zip_method);
        unsigned flags = makeword(&zip[6]);
        uint64_t csize = makelong(&zip[18]);
        size_t data = 30 + makeword(&zip[26]) + makeword(&zip[28]);
        ASSERT_LE(data + csize, zip.size());
        Bytes stream(zip.begin() + (long)data, zip.begin() + (long)(data + csize)), out;
        EXPECT_EQ(decode_in_memory(c.codec, stream, plain.size(), out, flags, plain.size()), 0);
        EXPECT_TRUE(out == plain);
    }
}

#ifdef PELKO_HAVE_LZMA
// Raw LZMA1 from liblzma's encoder, with or without the end marker, behind
// the ZIP form's header.
Bytes zip_lzma(const Bytes &plain, bool end_marker, uint32_t dictionary = 1 << 16) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = dictionary;
    options.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
    Bytes out(plain.size() + plain.size() / 2 + 1024);
    s.next_in = plain.data();
    s.avail_in = plain.size();
    s.next_out = out.data() + 9;
    s.avail_out = out.size() - 9;
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    uch header[9] = {9, 4, 5, 0, (uch)((2 * 5 + 0) * 9 + 3)};
    for (int i = 0; i < 4; i++) header[5 + i] = (uch)(dictionary >> (8 * i));
    memcpy(out.data(), header, 9);
    return out;
}

// Flag bit 1 allows the end marker after the member's size; without it
// the data end at the size and a marker is damage.
TEST(ZipLzma, EndMarkerFollowsFlagBitOne) {
    Bytes plain = text_bytes(150000, 12), out;
    struct {
        bool marker;
        unsigned flags;
        int result;
    } cases[] = {{true, 2, 0}, {false, 0, 0}, {false, 2, 0}, {true, 0, 2}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.marker ? "marker" : "no marker") + (c.flags ? ", bit 1" : ""));
        Bytes stream = zip_lzma(plain, c.marker);
        EXPECT_EQ(decode_in_memory(ZIP_LZMA, stream, plain.size(), out, c.flags, plain.size()),
                  c.result);
        if (c.result == 0) {
            EXPECT_TRUE(out == plain);
        }
    }
}

TEST(ZipLzma, BadHeadersAreDamaged) {
    Bytes plain = text_bytes(1000, 13), out;
    Bytes good = zip_lzma(plain, true);
    Bytes short_header(good.begin(), good.begin() + 6);
    Bytes long_properties = good;
    long_properties[2] = 6;
    Bytes bad_lclppb = good;
    bad_lclppb[4] = 225;
    Bytes too_wide = good;
    too_wide[4] = (0 * 5 + 1) * 9 + 4;  // lc 4 with lp 1: more than 4 bits of context
    for (const Bytes *b : {&short_header, &long_properties, &bad_lclppb, &too_wide})
        EXPECT_EQ(decode_in_memory(ZIP_LZMA, *b, plain.size(), out, 2), 2);
}

// The dictionary needed is the smaller of the one asked for and the member.
TEST(ZipLzma, OnlyAMemberThatNeedsMoreThanTheCapIsRefused) {
    Bytes plain = text_bytes(40000, 14), out;
    Bytes stream = zip_lzma(plain, true);
    // Asks for 1 GiB, needs 40000 bytes.
    stream[5] = 0, stream[6] = 0, stream[7] = 0, stream[8] = 0x40;
    EXPECT_EQ(decode_in_memory(ZIP_LZMA, stream, plain.size(), out, 2, plain.size()), 0);
    EXPECT_TRUE(out == plain);
    // A member said to be 300 MiB that asks for 1 GiB: refused before any output.
    EXPECT_EQ(decode_in_memory(ZIP_LZMA, stream, (uint64_t)300 << 20, out, 2),
              DECOMPRESS_OVER_LIMIT);
    EXPECT_TRUE(out.empty());
    // Asking for exactly the cap is allowed (the stream then ends early: damaged).
    stream[8] = 0x10;
    EXPECT_EQ(decode_in_memory(ZIP_LZMA, stream, (uint64_t)300 << 20, out, 2, plain.size() + 1), 2);
    EXPECT_TRUE(Bytes(out.begin(), out.begin() + (long)std::min(out.size(), plain.size())) ==
                Bytes(plain.begin(), plain.begin() + (long)std::min(out.size(), plain.size())));
}

uint32_t crc32_of(const uch *p, size_t n) { return crc32(0, p, n); }

// An xz stream whose block header asks for the dictionary 2^log: the LZMA2
// dictionary byte of its filter flags set, and the header's CRC-32 made
// right again. The data stay valid under any larger dictionary.
Bytes xz_with_dictionary(Bytes xz, unsigned log) {
    size_t block = 12;
    size_t header_size = ((size_t)xz[block] + 1) * 4;
    bool found = false;
    for (size_t i = block + 2; i + 2 < block + header_size - 4; i++) {
        if (xz[i] == 0x21 && xz[i + 1] == 0x01) {
            xz[i + 2] = (uch)((log - 12) * 2);  // 2 << (b/2 + 11) with b even
            found = true;
            break;
        }
    }
    EXPECT_TRUE(found) << "no LZMA2 filter flags in the block header";
    uint32_t crc = crc32_of(&xz[block], header_size - 4);
    for (int i = 0; i < 4; i++) xz[block + header_size - 4 + i] = (uch)(crc >> (8 * i));
    return xz;
}

TEST(Xz, ADictionaryAboveTheCapIsRefused) {
    if (!have_program("xz")) GTEST_SKIP() << "xz not installed";
    Bytes plain = text_bytes(20000, 15), stream, out;
    ASSERT_TRUE(encode(XZ, plain, stream));
    EXPECT_EQ(
        decode_in_memory(XZ, xz_with_dictionary(stream, 28), plain.size(), out, 0, plain.size()),
        0);
    EXPECT_TRUE(out == plain);
    EXPECT_EQ(
        decode_in_memory(XZ, xz_with_dictionary(stream, 29), plain.size(), out, 0, plain.size()),
        DECOMPRESS_OVER_LIMIT);
    EXPECT_TRUE(out.empty());
}

// Stream padding and a second stream belong to the xz format.
TEST(Xz, PaddingAndConcatenatedStreamsAreRead) {
    if (!have_program("xz")) GTEST_SKIP() << "xz not installed";
    Bytes a = text_bytes(10000, 16), b = text_bytes(7000, 17), sa, sb, out;
    ASSERT_TRUE(encode(XZ, a, sa));
    ASSERT_TRUE(encode(XZ, b, sb));
    Bytes both = sa;
    both.insert(both.end(), 4, 0);
    both.insert(both.end(), sb.begin(), sb.end());
    Bytes plain = a;
    plain.insert(plain.end(), b.begin(), b.end());
    EXPECT_EQ(decode_in_memory(XZ, both, plain.size(), out, 0, plain.size()), 0);
    EXPECT_TRUE(out == plain);
    // Padding that is not a multiple of four bytes is not.
    Bytes odd = sa;
    odd.insert(odd.end(), 3, 0);
    EXPECT_EQ(decode_in_memory(XZ, odd, a.size(), out, 0, a.size()), 2);
}
#endif  // PELKO_HAVE_LZMA

#ifdef PELKO_HAVE_ZSTD
// A frame with a window descriptor (written from a pipe, so no content
// size) whose window is set to 2^log; its blocks stay valid under any
// larger window.
Bytes zstd_with_window(Bytes frame, unsigned log) {
    EXPECT_EQ(frame[4] & 0x20, 0) << "single-segment frame: no window descriptor";
    frame[5] = (uch)((log - 10) << 3);
    return frame;
}

TEST(Zstd, AWindowAboveTheCapIsRefused) {
    if (!have_program("zstd")) GTEST_SKIP() << "zstd not installed";
    Bytes plain = text_bytes(20000, 18), stream, out;
    ASSERT_TRUE(filter("zstd -q -c < {in} | cat > {out}", plain, stream));
    EXPECT_EQ(
        decode_in_memory(ZSTD, zstd_with_window(stream, 27), plain.size(), out, 0, plain.size()),
        0);
    EXPECT_TRUE(out == plain);
    EXPECT_EQ(
        decode_in_memory(ZSTD, zstd_with_window(stream, 28), plain.size(), out, 0, plain.size()),
        DECOMPRESS_OVER_LIMIT);
    EXPECT_TRUE(out.empty());
}

TEST(Zstd, ConcatenatedAndSkippableFramesAreRead) {
    if (!have_program("zstd")) GTEST_SKIP() << "zstd not installed";
    Bytes a = text_bytes(10000, 19), b = text_bytes(5000, 20), sa, sb, out;
    ASSERT_TRUE(encode(ZSTD, a, sa));
    ASSERT_TRUE(encode(ZSTD, b, sb));
    Bytes both = sa;
    const uch skippable[] = {0x50, 0x2a, 0x4d, 0x18, 3, 0, 0, 0, 'a', 'b', 'c'};
    both.insert(both.end(), skippable, skippable + sizeof skippable);
    both.insert(both.end(), sb.begin(), sb.end());
    Bytes plain = a;
    plain.insert(plain.end(), b.begin(), b.end());
    EXPECT_EQ(decode_in_memory(ZSTD, both, plain.size(), out, 0, plain.size()), 0);
    EXPECT_TRUE(out == plain);
}
#endif  // PELKO_HAVE_ZSTD

}  // namespace

#endif
