// Inflate: output identical to Python's zlib over a generated corpus, and
// every result code on hand-made streams.
#include "decompress_harness.h"

namespace {

// Count the codes of each length, work out the first code of each length, then hand codes out in
// symbol order. Lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for lengths 1, 2 and 3, so the
// codes are {2, 0, 6, 7}. Lengths may go up to 16, the last index of both arrays.
std::vector<unsigned> canonical_codes(const std::vector<unsigned> &lengths) {
    unsigned count[17] = {0}, next[17] = {0};
    for (unsigned l : lengths) count[l]++;
    // A length of zero means the symbol has no code. Left in the count, such symbols would push up
    // the first code of length 1 and with it all the longer ones.
    count[0] = 0;
    unsigned code = 0;
    for (int b = 1; b <= 16; b++) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<unsigned> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

// A dynamic block header with the given literal/length and distance code
// lengths, every length sent plainly through a complete code-length code.
struct DynamicBlock {
    std::vector<unsigned> lit, dist;
    // Filled in by header() from the lengths, so header() has to run before symbol() or distance()
    // is called.
    std::vector<unsigned> lit_codes, dist_codes;
    void header(BitWriter &w, bool last) {
        w.put(last, 1);
        w.put(2, 2);
        // The count goes out less 257 in five bits: 286 lengths are sent as 29. lit therefore
        // needs 257 to 288 entries, and dist 1 to 32 in the same way.
        w.put(lit.size() - 257, 5);
        w.put(dist.size() - 1, 5);
        // Sending 15 announces all 19 code-length lengths, so trailing zeros in the transmission
        // order need no trimming.
        w.put(19 - 4, 4);
        std::vector<unsigned> cl(19);
        // 13 codes of 4 bits and 6 of 5 bits fill the code space exactly: 13/16 + 6/32 = 1. The
        // repeat symbols 16 to 18 get codes too, but are not used here.
        for (unsigned s = 0; s < 19; s++) cl[s] = s < 13 ? 4 : 5;
        for (unsigned j = 0; j < 19; j++) w.put(cl[code_length_order[j]], 3);
        std::vector<unsigned> clc = canonical_codes(cl);
        // A length from 0 to 15 is its own code-length symbol, so it indexes the codes directly.
        for (unsigned l : lit) w.code(clc[l], (int)cl[l]);
        for (unsigned l : dist) w.code(clc[l], (int)cl[l]);
        lit_codes = canonical_codes(lit);
        dist_codes = canonical_codes(dist);
    }
    void symbol(BitWriter &w, unsigned s) { w.code(lit_codes[s], (int)lit[s]); }
    void distance(BitWriter &w, unsigned d) { w.code(dist_codes[d], (int)dist[d]); }
};

// Complete literal/length lengths for n symbols (257 to 288): 512 - n codes
// of 8 bits and 2n - 512 of 9 bits.
std::vector<unsigned> complete_literal_lengths(unsigned n = 286) {
    // For n = 286 this gives 226 codes of 8 bits and 60 of 9, and 226/256 + 60/512 = 1. The low
    // symbols get the shorter codes.
    std::vector<unsigned> l(n, 9);
    for (unsigned s = 0; s < 512 - n; s++) l[s] = 8;
    return l;
}

}  // namespace

// The ways inflate_bytes can run: the fast loop (in the processor's build
// and in the plain one) and the careful path alone.
struct DecodingPaths {
    const char *name;
    int fast, processor_builds;
    int inflate(const Bytes &stream, Bytes &out, int deflate64, size_t space) const {
        decompress_fast_paths = fast;
        decompress_processor_builds = processor_builds;
        int r = inflate_bytes(stream, out, deflate64, space);
        decompress_fast_paths = decompress_processor_builds = 1;
        return r;
    }
};
const DecodingPaths every_decoding_path[] = {
    {"fast loop", 1, 1}, {"fast loop, plain build", 1, 0}, {"careful path", 0, 1}};

struct ZlibCase {
    const char *name;
    size_t size;
    CorpusKind kind;
    int level;
    int strategy;  // zlib strategy: 0 default, 1 filtered, 2 Huffman only, 3 RLE, 4 fixed
};
// Shown by its name in test output, not as a dump of its bytes.
void PrintTo(const ZlibCase &c, std::ostream *os) { *os << c.name; }

class ZlibCorpus : public ::testing::TestWithParam<ZlibCase> {};

TEST_P(ZlibCorpus, MatchesZlib) {
    const ZlibCase &c = GetParam();
    if (!have_program("python3")) GTEST_SKIP() << "python3 missing";
    Bytes data;
    switch (c.kind) {
    case CORPUS_TEXT: data = text_bytes(c.size, 7); break;
    case CORPUS_RANDOM: data = random_bytes(c.size, 11); break;
    case CORPUS_ZEROS: data = Bytes(c.size, 0); break;
    default:
        for (size_t i = 0; data.size() < c.size; i++) {
            Bytes part = i % 2 ? random_bytes(40000, (unsigned)i) : text_bytes(70000, (unsigned)i);
            data.insert(data.end(), part.begin(), part.end());
        }
        data.resize(c.size);
    }
    Bytes packed, out;
    ASSERT_TRUE(zlib_deflate(data, packed, c.level, c.strategy));
    for (const DecodingPaths &paths : every_decoding_path) {
        SCOPED_TRACE(paths.name);
        int r = paths.inflate(packed, out, 0, data.size() + 1);
        ASSERT_EQ(r, 0);
        ASSERT_EQ(out.size(), data.size());
        EXPECT_TRUE(out == data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inflate, ZlibCorpus,
    ::testing::Values(ZlibCase{"empty", 0, CORPUS_TEXT, 6, 0},
                      ZlibCase{"one_byte", 1, CORPUS_RANDOM, 6, 0},
                      ZlibCase{"stored_text", 100000, CORPUS_TEXT, 0, 0},
                      ZlibCase{"level1_text", 300000, CORPUS_TEXT, 1, 0},
                      ZlibCase{"level2_text", 200000, CORPUS_TEXT, 2, 0},
                      ZlibCase{"level3_text", 200000, CORPUS_TEXT, 3, 0},
                      ZlibCase{"level4_mixed", 500000, CORPUS_MIXED, 4, 0},
                      ZlibCase{"level5_text", 200000, CORPUS_TEXT, 5, 0},
                      ZlibCase{"level6_mixed", 3000000, CORPUS_MIXED, 6, 0},
                      ZlibCase{"level7_text", 200000, CORPUS_TEXT, 7, 0},
                      ZlibCase{"level8_text", 200000, CORPUS_TEXT, 8, 0},
                      ZlibCase{"level9_text", 1000000, CORPUS_TEXT, 9, 0},
                      ZlibCase{"random", 200000, CORPUS_RANDOM, 9, 0},
                      ZlibCase{"zeros_window_crossing", 1000000, CORPUS_ZEROS, 9, 0},
                      ZlibCase{"window_edge_minus", 65535, CORPUS_TEXT, 6, 0},
                      ZlibCase{"window_edge", 65536, CORPUS_TEXT, 6, 0},
                      ZlibCase{"window_edge_plus", 65537, CORPUS_RANDOM, 6, 0},
                      ZlibCase{"filtered", 200000, CORPUS_MIXED, 6, 1},
                      ZlibCase{"huffman_only", 200000, CORPUS_TEXT, 6, 2},
                      ZlibCase{"rle", 200000, CORPUS_MIXED, 6, 3},
                      ZlibCase{"fixed_blocks", 400000, CORPUS_MIXED, 6, 4},
                      ZlibCase{"fixed_small", 1000, CORPUS_TEXT, 9, 4}),
    [](const ::testing::TestParamInfo<ZlibCase> &i) { return std::string(i.param.name); });

TEST(Inflate, EmptyInputIsTruncated) {
    Bytes out;
    EXPECT_EQ(inflate_bytes({}, out), 1);
}

TEST(Inflate, EmptyStoredBlockFlushesNothing) {
    Bytes out;
    // 0x01 is the last-block bit with type 0 and five bits of padding; then come length 0 and its
    // complement 0xffff, low bytes first.
    EXPECT_EQ(inflate_bytes({0x01, 0x00, 0x00, 0xff, 0xff}, out), 0);
    EXPECT_TRUE(out.empty());
}

TEST(Inflate, StoredBlockWithBadComplementFails) {
    Bytes out;
    // The complement of length 3 is 0xfffc, sent as fc ff. The first stream has fe as its high
    // byte and must fail; the second differs in that one byte and must pass.
    EXPECT_EQ(inflate_bytes({0x01, 0x03, 0x00, 0xfc, 0xfe, 'a', 'b', 'c'}, out), 1);
    EXPECT_EQ(inflate_bytes({0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c'}, out), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
}

TEST(Inflate, StoredBlockCutShortFails) {
    Bytes out;
    // Length 5 and its complement 0xfffa agree, so it is the missing three data bytes that end
    // this one.
    EXPECT_EQ(inflate_bytes({0x01, 0x05, 0x00, 0xfa, 0xff, 'a', 'b'}, out), 1);
}

TEST(Inflate, ReservedBlockTypeIsResultTwo) {
    Bytes out;
    // 0x07 sets the last-block bit and both type bits: type 3, which deflate reserves. Result 2
    // tells it apart from the result 1 of damaged or short data.
    EXPECT_EQ(inflate_bytes({0x07, 0x00}, out), 2);
}

TEST(Inflate, FixedBlockLiteralsAndLongestMatchAtDistanceOne) {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    fixed_symbol(w, 'x');
    fixed_symbol(w, 285);  // length 258
    fixed_distance(w, 0);  // distance 1
    fixed_symbol(w, 256);
    Bytes out;
    ASSERT_EQ(inflate_bytes(w.finish(), out), 0);
    // One literal and a match of 258. The match is longer than its distance, so it has to copy
    // bytes it has itself just written.
    EXPECT_EQ(out, Bytes(259, 'x'));
}

TEST(Inflate, InvalidCodesInPlainDeflate) {
    // Each stream also with padding after it, so that the codes are met
    // with plenty of input ahead as well as at the very end.
    for (unsigned bad : {286u, 287u}) {
        // The third argument of inflate_bytes selects Deflate64. Symbols 286 and 287 have codes in
        // the fixed set but no meaning in either variant, so both must refuse them.
        for (size_t pad : {0, 100}) {
            BitWriter w;
            w.put(1, 1);
            w.put(1, 2);
            fixed_symbol(w, 'a');
            fixed_symbol(w, bad);
            fixed_symbol(w, 256);
            Bytes s = w.finish(), out;
            s.resize(s.size() + pad);
            EXPECT_EQ(inflate_bytes(s, out), 1) << bad;
            EXPECT_EQ(inflate_bytes(s, out, 1), 1) << bad;
        }
    }
    // Tried in plain deflate alone, because Deflate64 gives distance codes 30 and 31 a meaning.
    for (unsigned bad : {30u, 31u}) {
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        fixed_symbol(w, 'a');
        fixed_symbol(w, 257);
        fixed_distance(w, bad);
        // The 14 extra bits that Deflate64 reads after these codes. With them the stream would be
        // well formed for that variant, so the failure comes from the code itself.
        w.put(0, 14);
        fixed_symbol(w, 256);
        Bytes out, s = w.finish();
        EXPECT_EQ(inflate_bytes(s, out), 1) << bad;
        s.resize(s.size() + 100);
        EXPECT_EQ(inflate_bytes(s, out), 1) << bad;
    }
}

TEST(Inflate, Deflate64LongLengthAndFarDistances) {
    // 40000 distinct-ish bytes, then a match 49153 + 2 back (distance code
    // 31) of 3 + 1000 bytes (length code 285 with 16 extra bits), then a
    // match of distance 32769 (code 30).
    Bytes prefix = random_bytes(60000, 5);
    // A stored block with the prefix, then a fixed block with the matches.
    Bytes stream;
    // A stored block begins its length at a byte boundary and ends on one, so the fixed block can
    // be built in its own BitWriter and appended. The 60000 bytes fit the 16-bit length: 0xea60 is
    // sent as 60 ea, its complement as 9f 15.
    stream.push_back(0x00);  // not last, stored
    stream.push_back((uch)(prefix.size() & 0xff));
    stream.push_back((uch)(prefix.size() >> 8));
    stream.push_back((uch)(~prefix.size() & 0xff));
    stream.push_back((uch)((~prefix.size() >> 8) & 0xff));
    stream.insert(stream.end(), prefix.begin(), prefix.end());
    BitWriter f;
    f.put(1, 1);
    f.put(1, 2);
    // In Deflate64 code 285 is base 3 plus 16 extra bits: 3 + 1000 = 1003. Distance code 31 is
    // base 49153 plus 14 extra bits: 49153 + 2 = 49155. Both lie beyond the reach of plain
    // deflate.
    fixed_symbol(f, 285);
    f.put(1000, 16);
    fixed_distance(f, 31);
    f.put(2, 14);
    fixed_symbol(f, 257);  // length 3
    fixed_distance(f, 30);
    f.put(0, 14);
    fixed_symbol(f, 256);
    Bytes tail = f.finish();
    stream.insert(stream.end(), tail.begin(), tail.end());

    // Build the expected output by copying byte by byte. The first match starts at 60000 - 49155 =
    // 10845; the second start is taken anew from the grown size, 61003 - 32769 = 28234.
    Bytes expect = prefix;
    size_t start = expect.size() - (49153 + 2);
    for (size_t i = 0; i < 1003; i++) expect.push_back(expect[start + i]);
    start = expect.size() - 32769;
    for (size_t i = 0; i < 3; i++) expect.push_back(expect[start + i]);

    Bytes out;
    ASSERT_EQ(inflate_bytes(stream, out, 1), 0);
    EXPECT_TRUE(out == expect);
}

TEST(Inflate, Deflate64LongestMatchCrossesWindowEnd) {
    // 65000 literal bytes stored, then a 65538-byte match at distance 1.
    Bytes prefix = random_bytes(65000, 9);
    Bytes stream = {0x00, (uch)(65000 & 0xff), (uch)(65000 >> 8), (uch)(~65000 & 0xff),
                    (uch)((~65000 >> 8) & 0xff)};
    stream.insert(stream.end(), prefix.begin(), prefix.end());
    BitWriter f;
    f.put(1, 1);
    f.put(1, 2);
    fixed_symbol(f, 285);
    f.put(0xffff, 16);
    fixed_distance(f, 0);
    fixed_symbol(f, 256);
    Bytes tail = f.finish();
    stream.insert(stream.end(), tail.begin(), tail.end());
    Bytes expect = prefix;
    expect.insert(expect.end(), 65538, prefix.back());
    Bytes out;
    ASSERT_EQ(inflate_bytes(stream, out, 1), 0);
    EXPECT_TRUE(out == expect);
}

// A fixed-code Deflate64 block written from literals and matches, with the
// bytes it decodes to. Matches reach only into the output so far.
struct FixedDeflate64 {
    BitWriter w;
    Bytes expect;
    void start(bool last) {
        w.put(last, 1);
        w.put(1, 2);
    }
    FixedDeflate64 &literal(unsigned byte) {
        fixed_symbol(w, byte);
        expect.push_back((uch)byte);
        return *this;
    }
    FixedDeflate64 &literals(unsigned n, unsigned seed) {
        std::mt19937 rng(seed);
        for (unsigned i = 0; i < n; i++) literal(rng() % 256);
        return *this;
    }
    FixedDeflate64 &match(unsigned len, unsigned dist) {
        if (len > 258) {
            fixed_symbol(w, 285);
            w.put(len - 3, 16);
        } else {
            unsigned c = 0;
            while (c + 1 < 28 && length_base_deflate64[c + 1] <= len) c++;
            fixed_symbol(w, 257 + c);
            w.put(len - length_base_deflate64[c], length_extra_deflate64[c]);
        }
        unsigned d = 0;
        while (d + 1 < 32 && distance_base[d + 1] <= dist) d++;
        fixed_distance(w, d);
        w.put(dist - distance_base[d], distance_extra_deflate64[d]);
        size_t from = expect.size() - dist;
        for (unsigned k = 0; k < len; k++) expect.push_back(expect[from + k]);
        return *this;
    }
    void end() { fixed_symbol(w, 256); }
};

// The fast loop's last iteration in a window may leave the position in the
// slop behind the window's end, after a literal or two, and then hand back a
// match longer than its own copies take, the end of the block or bad data.
// The window is wrapped round before anything else is written: the matches
// take their bytes from the right places, and nothing is written past the
// window's slop (which the sanitizer build catches).
TEST(Inflate, Deflate64HandsBackInTheSlopAfterTheWindowWraps) {
    struct SlopCase {
        const char *name;
        unsigned before;     // bytes decoded before the fast loop's last iteration
        unsigned literals;   // literals in it, into the slop
        unsigned len, dist;  // then this match (len 0: end of block)
    };
    const SlopCase cases[] = {
        {"two literals then 60000 at distance 1", 65535, 2, 60000, 1},
        {"one literal onto the end then 60000", 65535, 1, 60000, 1},
        {"two literals then the longest at the farthest", 65535, 2, 65538, 65536},
        {"two literals then 3000 at distance 300", 65535, 2, 3000, 300},
        {"two literals onto the end then the longest at 40000", 65534, 2, 65538, 40000},
        {"three literals then 60000", 65534, 3, 60000, 65535},
        {"two literals then the end of the block", 65535, 2, 0, 0},
    };
    for (const SlopCase &c : cases) {
        SCOPED_TRACE(c.name);
        FixedDeflate64 b;
        b.start(c.len != 0);
        b.literal('a').match(c.before - 1, 1);
        for (unsigned i = 0; i < c.literals; i++) b.literal('b' + i);
        if (c.len) {
            b.match(c.len, c.dist);
        } else {
            // The block ends in the slop; the next one reaches back across
            // the window's end.
            b.end();
            b.start(true);
            b.match(65538, 65536);
        }
        // Enough input after it that the fast loop can run on.
        b.literals(64, 3).match(258, 65536).literals(64, 4).end();
        Bytes stream = b.w.finish(), out;
        for (const DecodingPaths &paths : every_decoding_path) {
            SCOPED_TRACE(paths.name);
            ASSERT_EQ(paths.inflate(stream, out, 1, b.expect.size() + 1), 0);
            EXPECT_TRUE(out == b.expect);
        }
    }
}

// Literal codes of 8 to 15 bits (second-level tables of the fast loop's
// literal table), distance codes of 2 to 15 bits, random literals and
// matches over the whole range of lengths and distances: the fast loop and
// the careful path give exactly the expected bytes, in both variants
// (Deflate64 with code 285's 16 extra bits and distance codes 30 and 31).
TEST(Inflate, DeepCodesDecodeAlikeOnBothPaths) {
    for (int deflate64 = 0; deflate64 <= 1; deflate64++) {
        SCOPED_TRACE(deflate64 ? "Deflate64" : "Deflate");
        DynamicBlock b;
        b.lit = complete_literal_lengths(286);
        for (unsigned s = 226; s < 232; s++) b.lit[s] = 8;
        const unsigned deep[7] = {10, 11, 12, 13, 14, 15, 15};
        for (unsigned k = 0; k < 7; k++) b.lit[232 + k] = deep[k];
        b.dist.assign(deflate64 ? 32 : 30, 5);
        for (unsigned k = 0; k < 14; k++) b.dist[k] = k + 2;
        b.dist[14] = 15;
        b.dist[29] = 4;
        if (deflate64) {
            b.dist[29] = b.dist[30] = 5;
            b.dist[28] = b.dist[31] = 6;
        }
        const uch *length_extra = deflate64 ? length_extra_deflate64 : length_extra_deflate;
        const uch *distance_extra = deflate64 ? distance_extra_deflate64 : distance_extra_deflate;

        BitWriter w;
        b.header(w, true);
        Bytes expect;
        std::mt19937 rng(31 + deflate64);
        for (int i = 0; i < 40000; i++) {
            unsigned dcode = rng() % b.dist.size();
            if (rng() % 3 == 0 || distance_base[dcode] > expect.size()) {
                unsigned literal = rng() % 256;
                b.symbol(w, literal);
                expect.push_back((uch)literal);
                continue;
            }
            unsigned len = 3 + rng() % 256;
            if (deflate64 && rng() % 8 == 0) {
                len = 3 + rng() % 3000;
                b.symbol(w, 285);
                w.put(len - 3, 16);
            } else if (len == 258 && !deflate64) {
                b.symbol(w, 285);
            } else {
                unsigned c = 0;
                while (c + 1 < 28 && length_base_deflate[c + 1] <= len) c++;
                b.symbol(w, 257 + c);
                w.put(len - length_base_deflate[c], length_extra[c]);
            }
            unsigned extra = distance_extra[dcode];
            unsigned dist = distance_base[dcode] + (rng() & ((1u << extra) - 1));
            if (dist > expect.size()) dist = distance_base[dcode];
            b.distance(w, dcode);
            w.put(dist - distance_base[dcode], (int)extra);
            size_t from = expect.size() - dist;
            for (unsigned k = 0; k < len; k++) expect.push_back(expect[from + k]);
        }
        b.symbol(w, 256);
        Bytes stream = w.finish(), out;
        for (const DecodingPaths &paths : every_decoding_path) {
            SCOPED_TRACE(paths.name);
            ASSERT_EQ(paths.inflate(stream, out, deflate64, expect.size() + 1), 0);
            EXPECT_TRUE(out == expect);
        }
    }
}

TEST(Inflate, DynamicBlockEdgeCases) {
    MemoryRun run;
    G.message_sink = capture_sink;
    struct Case {
        const char *name;
        unsigned nl, nd;
        int distance_kind;  // 0 all zero, 1 one code of length 1, 2 complete 5-bit
        bool zero_literals;
        bool use_match;
        int quiet;
        int expect;
        const char *message;
    } cases[] = {
        {"257 codes, no distances", 257, 1, 0, false, false, 0, 0, ""},
        {"length codes, no distances", 286, 1, 0, false, false, 0, 1, "(incomplete d-tree)  "},
        {"length codes, no distances, quiet", 286, 1, 0, false, false, 1, 1, ""},
        {"single distance code", 286, 1, 1, false, true, 0, 0, ""},
        {"complete distances", 286, 30, 2, false, true, 0, 0, ""},
        {"all literal lengths zero", 286, 30, 2, true, false, 0, 1, "(incomplete l-tree)  "},
        {"all literal lengths zero, quiet", 286, 30, 2, true, false, 1, 1, ""},
    };
    for (const Case &c : cases) {
        DynamicBlock b;
        b.lit = c.zero_literals ? std::vector<unsigned>(c.nl, 0) : complete_literal_lengths(c.nl);
        b.dist.assign(c.nd, c.distance_kind == 2 ? 5 : 0);
        if (c.distance_kind == 1) b.dist[0] = 1;
        if (c.distance_kind == 2) {
            b.dist.assign(32, 5);
            b.dist.resize(c.nd);
            // 30 codes of 5 bits leave two patterns: make two codes 4 bits.
            b.dist[0] = b.dist[1] = 4;
        }
        BitWriter w;
        b.header(w, true);
        if (!c.zero_literals) {
            b.symbol(w, 'q');
            if (c.use_match) {
                b.symbol(w, 258);  // length 4
                b.distance(w, 0);  // distance 1
            }
            b.symbol(w, 256);
        }
        run.start(w.finish());
        clear_said();
        G.opt_quiet = c.quiet;
        EXPECT_EQ(inflate(current_work(), 0), c.expect) << c.name;
        EXPECT_EQ(said_errors, c.message) << c.name;
        if (c.expect == 0) {
            Bytes expect = c.use_match ? Bytes(5, 'q') : Bytes(1, 'q');
            EXPECT_EQ(run.produced(), expect) << c.name;
        }
    }
}

TEST(Inflate, BadCodeSetsInDynamicHeaders) {
    MemoryRun run;
    struct Case {
        const char *name;
        std::vector<unsigned> cl;  // code-length code lengths by symbol
        int expect;
    };
    std::vector<unsigned> over(19, 1);  // 19 codes of one bit
    std::vector<unsigned> incomplete(19, 5);
    std::vector<unsigned> zero(19, 0);
    Case cases[] = {{"over-subscribed code-length code", over, 2},
                    {"incomplete code-length code", incomplete, 1},
                    {"empty code-length code", zero, 1}};
    for (const Case &c : cases) {
        BitWriter w;
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);
        w.put(0, 5);
        w.put(15, 4);
        for (unsigned j = 0; j < 19; j++) w.put(c.cl[code_length_order[j]], 3);
        w.put(0, 32);
        run.start(w.finish());
        EXPECT_EQ(inflate(current_work(), 0), c.expect) << c.name;
    }

    // Over-subscribed literal/length code: every length 1.
    DynamicBlock b;
    b.lit.assign(257, 1);
    b.dist.assign(1, 0);
    BitWriter w;
    b.header(w, true);
    w.put(0, 16);
    run.start(w.finish());
    EXPECT_EQ(inflate(current_work(), 0), 2);
}

TEST(Inflate, CodeLengthRepeatPastTheCountFails) {
    // Code-length code: symbols 0, 8 and 18 of 2 bits, 16 of 2 bits.
    std::vector<unsigned> cl(19, 0);
    // Four codes of 2 bits make a complete set, so this header is sound up to the run lengths.
    cl[0] = cl[8] = cl[16] = cl[18] = 2;
    std::vector<unsigned> clc = canonical_codes(cl);
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);  // 257 literal/length codes
    w.put(0, 5);  // 1 distance code
    w.put(15, 4);
    for (unsigned j = 0; j < 19; j++) w.put(cl[code_length_order[j]], 3);
    // 258 lengths wanted; two runs of 138 zeros pass the count.
    w.code(clc[18], 2);
    // Symbol 18 stands for 11 zeros plus a 7-bit number: 11 + 127 = 138. Two runs make 276 lengths
    // where 257 + 1 = 258 are wanted.
    w.put(127, 7);
    w.code(clc[18], 2);
    w.put(127, 7);
    w.put(0, 32);
    Bytes out;
    EXPECT_EQ(inflate_bytes(w.finish(), out), 1);
}

TEST(Inflate, TruncatedStreamsFailWhereTheBitsRunOut) {
    if (!have_program("python3")) GTEST_SKIP() << "python3 missing";
    Bytes data = text_bytes(20000, 3), packed, out;
    ASSERT_TRUE(zlib_deflate(data, packed, 9));
    for (size_t cut : {packed.size() / 2, (size_t)3, (size_t)1}) {
        Bytes part(packed.begin(), packed.begin() + (long)cut);
        EXPECT_EQ(inflate_bytes(part, out), 1) << cut;
    }
    Bytes short_end(packed.begin(), packed.end() - 2);
    int r = inflate_bytes(short_end, out);
    // Missing bits at the very end can read as zeros, so the result code is not fixed here. What
    // must not happen is success together with the complete data.
    EXPECT_FALSE(r == 0 && out == data);
    // Bytes after the last block are ignored.
    Bytes longer = packed;
    longer.insert(longer.end(), 100, 0xa5);
    EXPECT_EQ(inflate_bytes(longer, out), 0);
    EXPECT_TRUE(out == data);
}

TEST(Inflate, MissingFinalBitsReadAsZero) {
    // A fixed block whose end-of-block code (seven 0 bits) is cut off: the
    // zeros that are missing decode it all the same.
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    fixed_symbol(w, 'a');
    Bytes s = w.finish();  // 3 + 8 bits: the last byte holds 5 bits of pad
    Bytes out;
    // The end-of-block code finds five of its seven zeros in the padding; the other two lie past
    // the end of the input.
    EXPECT_EQ(inflate_bytes(s, out), 0);
    EXPECT_EQ(out, Bytes(1, 'a'));
}

// An end-of-block code cut short decodes from the missing zeros only while
// its bits reach into the table that holds it: here a 10-bit code
// (1111111100) behind a 9-bit first level. One bit missing: decoded; two
// missing, so that the first level's lookup itself ran past the data:
// truncated.
TEST(Inflate, CodeCutShortDecodesOnlyIntoItsLastTable) {
    DynamicBlock b;
    b.lit.assign(260, 0);
    for (unsigned i = 0; i < 8; i++) b.lit['a' + i] = i + 1;  // codes 0, 10, ... 11111110
    b.lit[256] = b.lit[257] = b.lit[258] = b.lit[259] = 10;   // 1111111100 ... 1111111111
    b.dist = {1};
    for (unsigned missing : {1u, 2u}) {
        SCOPED_TRACE(missing);
        BitWriter w;
        b.header(w, true);
        Bytes expect;
        for (const char *c = "hedge"; *c; c++) {
            b.symbol(w, (uch)*c);
            expect.push_back((uch)*c);
        }
        // 'a' (one bit) until the code's first bits end a byte.
        while ((w.n + 10 - missing) % 8) {
            b.symbol(w, 'a');
            expect.push_back('a');
        }
        ASSERT_EQ(b.lit_codes[256], 0x3fcu);
        w.code(b.lit_codes[256] >> missing, 10 - (int)missing);
        ASSERT_EQ(w.n, 0);
        Bytes stream = w.finish(), out;
        for (const DecodingPaths &paths : every_decoding_path) {
            SCOPED_TRACE(paths.name);
            if (missing == 1) {
                EXPECT_EQ(paths.inflate(stream, out, 0, 1 << 20), 0);
                EXPECT_TRUE(out == expect);
            } else {
                EXPECT_EQ(paths.inflate(stream, out, 0, 1 << 20), 1);
            }
        }
    }
}

TEST(Inflate, OutputTargetTooSmallStopsWithFlushResult) {
    if (!have_program("python3")) GTEST_SKIP() << "python3 missing";
    for (int level : {1, 0}) {  // Huffman codes, and stored blocks
        SCOPED_TRACE(level);
        Bytes data = random_bytes(200000, 4), packed, out;
        ASSERT_TRUE(zlib_deflate(data, packed, level));
        EXPECT_EQ(inflate_bytes(packed, out, 0, 100000), RC_DISK);
        // Through the window, full windows reached the target before the
        // failure.
        EXPECT_EQ(out.size(), 65536u);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
        // Straight into the target, it was filled to its last byte and
        // nothing was written beyond it.
        MemoryRun run(100000 + 64);
        run.start(packed);
        G.work.out.mem_space = 100000;
        memset(run.output.data() + 100000, 0x5c, 64);
        EXPECT_EQ(inflate(current_work(), 0), RC_DISK);
        EXPECT_TRUE(std::equal(run.output.begin(), run.output.begin() + 100000, data.begin()));
        EXPECT_EQ(Bytes(run.output.begin() + 100000, run.output.end()), Bytes(64, 0x5c));
    }
}

// Matches reaching before the start of the output read zeros there, on both
// paths, into the target and through the window.
TEST(Inflate, DistancesBeforeTheStartReadZeros) {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    Bytes expect;
    std::mt19937 rng(5);
    // Length codes 257 to 268 only: base len - their extra bit.
    auto match = [&](unsigned len, unsigned dcode, unsigned dist) {
        unsigned code = len <= 10 ? 254 + len : 265 + (len - 11) / 2;
        fixed_symbol(w, code);
        if (code >= 265) w.put((len - 11) % 2, 1);
        fixed_distance(w, dcode);
        w.put(dist - distance_base[dcode], (int)distance_extra_deflate[dcode]);
        for (unsigned k = 0; k < len; k++) {
            size_t at = expect.size();
            expect.push_back(dist > at ? 0 : expect[at - dist]);
        }
    };
    fixed_symbol(w, 'a');
    expect.push_back('a');
    match(10, 4, 5);                  // 4 zeros, then the pattern a0000
    match(11, 15, 200);               // wholly before the start
    for (int i = 0; i < 3000; i++) {  // the fast loop's share
        if (i % 5 == 0) {
            match(13, 29, 24577 + (unsigned)i);
        } else {
            unsigned c = 'A' + rng() % 26;
            fixed_symbol(w, c);
            expect.push_back((uch)c);
        }
    }
    fixed_symbol(w, 256);
    Bytes stream = w.finish(), out;
    for (const DecodingPaths &paths : every_decoding_path) {
        SCOPED_TRACE(paths.name);
        EXPECT_EQ(paths.inflate(stream, out, 0, 1 << 20), 0);
        EXPECT_TRUE(out == expect);
    }
}

// The fixed-code tables of each variant are built once and kept: members of
// the two variants in turn, with code 285 and distance code 30, which the
// variants read differently, still decode each by its own rules.
TEST(Inflate, FixedCodeMembersOfBothVariantsInTurn) {
    auto member = [](BitWriter &w) {
        w.put(1, 1);
        w.put(1, 2);
        fixed_symbol(w, 'z');
        fixed_symbol(w, 285);
        fixed_distance(w, 0);
        fixed_symbol(w, 256);
    };
    BitWriter plain;
    member(plain);
    BitWriter d64;
    d64.put(1, 1);
    d64.put(1, 2);
    fixed_symbol(d64, 'z');
    fixed_symbol(d64, 285);
    d64.put(5, 16);  // 3 + 5
    fixed_distance(d64, 0);
    fixed_symbol(d64, 256);
    BitWriter far;  // distance code 30: invalid in plain Deflate only
    far.put(1, 1);
    far.put(1, 2);
    fixed_symbol(far, 'y');
    fixed_symbol(far, 257);
    fixed_distance(far, 30);
    far.put(0, 14);
    fixed_symbol(far, 256);
    Bytes sp = plain.finish(), s64 = d64.finish(), sfar = far.finish(), out;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(inflate_bytes(sp, out, 0, 1000), 0);
        EXPECT_TRUE(out == Bytes(259, 'z'));
        ASSERT_EQ(inflate_bytes(s64, out, 1, 1000), 0);
        EXPECT_TRUE(out == Bytes(9, 'z'));
        EXPECT_EQ(inflate_bytes(sfar, out, 0, 1000), 1);
        ASSERT_EQ(inflate_bytes(sfar, out, 1, 1 << 20), 0);
        EXPECT_EQ(out.size(), 4u);
    }
}

// A compressed block expanded in memory while a member is being decoded
// (the first buffer of a VMS text member) works in a record of its own.
TEST(Inflate, InMemoryBlockLeavesTheMembersWindowAndStateIntact) {
    for (int through_window = 0; through_window < 2; through_window++) {
        SCOPED_TRACE(through_window ? "through the window" : "into the target");
        decompress_into_target = !through_window;
        MemoryRun run;
        G.crc_table = get_crc_table();
        for (unsigned i = 0; i < WINDOW_SIZE; i++) G.work.dec.window[i] = (uch)(i * 7);
        Bytes before(G.work.dec.window, G.work.dec.window + WINDOW_SIZE);
        G.work.dec.window_pos = 1234;
        G.work.dec.bit_buffer = 0x5a5a;
        G.work.dec.bit_count = 13;
        G.work.dec.length_base = length_base_deflate64;
        G.work.dec.length_extra = length_extra_deflate64;
        G.work.dec.distance_extra = distance_extra_deflate64;
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        Bytes expected;
        for (int i = 0; i < 100; i++) {
            fixed_symbol(w, 'a' + i % 26);
            expected.push_back((uch)('a' + i % 26));
        }
        fixed_symbol(w, 285);
        fixed_distance(w, 4);  // distances 5 and 6: the extra bit below says 6
        for (int i = 0; i < 258; i++) expected.push_back(expected[expected.size() - 6]);
        w.put(1, 1);
        fixed_symbol(w, 256);
        Bytes data = w.finish();
        uint32_t crc = crc32(0, expected.data(), expected.size());
        Bytes block = {8, 0, (uch)crc, (uch)(crc >> 8), (uch)(crc >> 16), (uch)(crc >> 24)};
        block.insert(block.end(), data.begin(), data.end());
        // Room for more than a window, so that the target can serve as one.
        Bytes target(through_window ? expected.size() : 70000);
        EXPECT_EQ(memextract(target.data(), target.size(), block.data(), block.size()), 0);
        decompress_into_target = 1;
        EXPECT_TRUE(Bytes(target.begin(), target.begin() + (long)expected.size()) == expected);
        EXPECT_TRUE(Bytes(G.work.dec.window, G.work.dec.window + WINDOW_SIZE) == before);
        EXPECT_EQ(G.work.dec.window_pos, 1234u);
        EXPECT_EQ(G.work.dec.bit_buffer, 0x5a5au);
        EXPECT_EQ(G.work.dec.bit_count, 13);
        EXPECT_EQ(G.work.dec.length_base, length_base_deflate64);
        EXPECT_EQ(G.work.dec.distance_extra, distance_extra_deflate64);
        free_crc_table();
        G.crc_table = nullptr;
    }
}

TEST(Inflate, Deflate64ArchivesFromSevenZip) {
    if (!have_program("7zz") || !have_program("python3")) GTEST_SKIP() << "7zz or python3 missing";
    // Long repeats far back: length code 285 with its 16 extra bits and
    // distance codes 30 and 31.
    Bytes block = random_bytes(50000, 21);
    Bytes data;
    for (int i = 0; i < 6; i++) data.insert(data.end(), block.begin(), block.end());
    Bytes text = text_bytes(300000, 2);
    data.insert(data.end(), text.begin(), text.end());
    std::string dir = temp_dir("pelko-unit-d64");
    std::string cmd =
        "cd " + dir +
        " && cp {in} member.bin && 7zz a -tzip -mm=Deflate64 -mx=9 a.zip member.bin >/dev/null && "
        "python3 -c \"import sys,struct; d=open('a.zip','rb').read(); "
        "n,e=struct.unpack('<HH',d[26:30]); c=struct.unpack('<I',d[18:22])[0]; "
        "m=struct.unpack('<H',d[8:10])[0]; "
        "assert m==9, m; open(sys.argv[1],'wb').write(d[30+n+e:30+n+e+c])\" {out}; rc=$?; rm -rf " +
        dir + "; exit $rc";
    Bytes raw, out;
    ASSERT_TRUE(filter(cmd, data, raw));
    ASSERT_FALSE(raw.empty());
    ASSERT_EQ(inflate_bytes(raw, out, 1, data.size() + 1), 0);
    EXPECT_TRUE(out == data);
}
