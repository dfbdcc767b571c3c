// Unshrink: hand-made code sequences for each rule, round trips through the
// test-side shrink encoder, the real archive in the fixtures, result codes.
#include "decompress_harness.h"

namespace {

// Builds a code stream by hand. It follows the code size as the decoder does, so each code is
// written with the width at which it will be read.
struct CodeWriter {
    BitWriter w;
    int size = 9;
    CodeWriter &code(unsigned c) {
        w.put(c, size);
        return *this;
    }
    CodeWriter &escape(unsigned sub) {
        w.put(256, size);
        w.put(sub, size);
        // The escape and its argument still use the old width. Raising the size any earlier would
        // shift all the bits that follow.
        if (sub == 1) size++;
        return *this;
    }
    Bytes bytes() { return w.finish(); }
};

// Runs the decoder over a stream in memory with room for space bytes of output, 4 MiB by default.
// The output is handed back after a failure too, so callers can see how much got out.
int unshrink_bytes(const Bytes &stream, Bytes &out, size_t space = 1 << 22) {
    MemoryRun run(space);
    run.start(stream);
    int r = unshrink(current_work());
    out = run.produced();
    return r;
}

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(Unshrink, CodeSequences) {
    struct Case {
        // In A B 257, reading B assigns 257 = AB, which gives ABAB. In A 257 the code is not
        // assigned yet and stands for the previous string plus its own first byte, AA, so the
        // output is AAA. Four raises take the width from 9 to 13 bits, and a fifth is an error.
        const char *name;
        Bytes stream;
        int expect;
        std::string output;
    } cases[] = {
        {"no data", Bytes(), 0, ""},
        {"new code for a string just seen", CodeWriter().code('A').code('B').code(257).bytes(), 0,
         "ABAB"},
        {"code equal to the next free code", CodeWriter().code('A').code(257).bytes(), 0, "AAA"},
        {"partial clear with nothing assigned",
         CodeWriter().code('A').escape(2).code('B').code(257).bytes(), 0, "ABAB"},
        {"code size raised to 13",
         CodeWriter().code('A').escape(1).escape(1).escape(1).escape(1).code('B').code(257).bytes(),
         0, "ABAB"},
        {"code size past 13",
         CodeWriter().code('A').escape(1).escape(1).escape(1).escape(1).escape(1).bytes(), 2, ""},
        {"unknown escape ignored", CodeWriter().code('A').escape(7).code('B').bytes(), 0, "AB"},
        {"a code that is its own prefix", CodeWriter().code(257).code('a').code(257).bytes(), 2,
         ""},
    };
    for (const Case &c : cases) {
        Bytes out;
        EXPECT_EQ(unshrink_bytes(c.stream, out), c.expect) << c.name;
        if (c.expect == 0) {
            EXPECT_EQ(text(out), c.output) << c.name;
        }
    }
}

TEST(Unshrink, PartialClearFreesLeavesAndReusesTheLowestCode) {
    // A B C 257 X: 257 = AB, 258 = BC, 259 = CA, 260 = ABX (prefix 257).
    // The clear keeps 257 (it has a child) and frees 258 to 260; D then
    // takes the lowest freed code, 258 = XD, and 259 = DX follows.
    CodeWriter cw;
    cw.code('A').code('B').code('C').code(257).code('X').escape(2).code('D').code(258).code(257);
    Bytes out;
    ASSERT_EQ(unshrink_bytes(cw.bytes(), out), 0);
    // The pieces are A, B, C, AB, X, D, XD and AB. The last one shows that 257 survived the clear.
    EXPECT_EQ(text(out), "ABCABXDXDAB");
}

TEST(Unshrink, KeepsCodesWithChildren) {
    // 257 = AB, 258 = BA, 259 = ABA (prefix 257). Clear keeps 257, frees
    // 258 and 259; the next new code is 258.
    CodeWriter cw;
    cw.code('A').code('B').code(257).code('A').escape(2).code('C').code(258).code(257);
    Bytes out;
    ASSERT_EQ(unshrink_bytes(cw.bytes(), out), 0);
    // A B AB A | C: adds 258 = A+C ... previous is 'A' => 258 = "AC";
    // 258 -> "AC", adds 259 = C + A = "CA"; 257 -> "AB".
    EXPECT_EQ(text(out), "ABABACACAB");
}

TEST(Unshrink, FullTableIsAnError) {
    CodeWriter cw;
    cw.code('a');
    // The first code assigns nothing and each later one assigns one entry, so 7935 more codes fill
    // 257 to 8191. The 7936 codes of 9 bits make exactly 8928 bytes, so no padding lies between
    // them and the code added below.
    for (int i = 0; i < 8191 - 256; i++) cw.code('a');  // fills 257..8191
    Bytes ok = cw.bytes();
    Bytes out;
    EXPECT_EQ(unshrink_bytes(ok, out), 0);
    EXPECT_EQ(out.size(), 8191u - 256 + 1);
    cw.code('a');
    EXPECT_EQ(unshrink_bytes(cw.bytes(), out), 2);
}

TEST(Unshrink, OutputFailureStops) {
    Bytes data = text_bytes(200000, 4), packed, out;
    if (!have_program("python3")) GTEST_SKIP() << "python3 missing";
    ASSERT_TRUE(filter("python3 " + support_dir() + "/shrink_encoder.py {in} {out}", data, packed));
    EXPECT_EQ(unshrink_bytes(packed, out, 100000), RC_DISK);
    // Output leaves in blocks of 65536 bytes. The first fits into the 100000 allowed and the
    // second does not, so exactly one block is out.
    EXPECT_EQ(out.size(), 65536u);
}

struct ShrinkCase {
    const char *name;
    CorpusKind kind;
    size_t size;
    // Number passed to the encoder's option for partial clears. 0 leaves the option out.
    int clear_every;
};
// Shown by its name in test output, not as a dump of its bytes.
void PrintTo(const ShrinkCase &c, std::ostream *os) { *os << c.name; }

class ShrinkRoundTrip : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkRoundTrip, UnshrinksToTheInput) {
    const ShrinkCase &c = GetParam();
    if (!have_program("python3")) GTEST_SKIP() << "python3 missing";
    Bytes data = c.kind == CORPUS_TEXT     ? text_bytes(c.size, 5)
                 : c.kind == CORPUS_RANDOM ? random_bytes(c.size, 6)
                 : c.kind == CORPUS_ZEROS  ? Bytes(c.size, 0)
                                           : random_bytes(c.size, 7, 3);
    std::string cmd = "python3 " + support_dir() + "/shrink_encoder.py";
    if (c.clear_every) cmd += " --clear-every " + std::to_string(c.clear_every);
    Bytes packed, out;
    ASSERT_TRUE(filter(cmd + " {in} {out}", data, packed));
    ASSERT_EQ(unshrink_bytes(packed, out), 0);
    ASSERT_EQ(out.size(), data.size());
    // Compared as a plain truth value, so that a failure does not print hundreds of thousands of
    // bytes.
    EXPECT_TRUE(out == data);
}

INSTANTIATE_TEST_SUITE_P(
    Unshrink, ShrinkRoundTrip,
    ::testing::Values(ShrinkCase{"one_byte", CORPUS_TEXT, 1, 0},
                      ShrinkCase{"text_to_13_bits_and_full_table", CORPUS_TEXT, 400000, 0},
                      ShrinkCase{"random", CORPUS_RANDOM, 100000, 0},
                      ShrinkCase{"zeros", CORPUS_ZEROS, 300000, 0},
                      ShrinkCase{"small_alphabet", CORPUS_SMALL_ALPHABET, 200000, 0},
                      ShrinkCase{"frequent_partial_clears", CORPUS_TEXT, 100000, 97},
                      ShrinkCase{"clears_on_random", CORPUS_RANDOM, 50000, 1000}),
    [](const ::testing::TestParamInfo<ShrinkCase> &i) { return std::string(i.param.name); });

TEST(Unshrink, RealArchiveFromTheFixtures) {
    Bytes zip = read_file(std::string(TEST_FIXTURES_DIR) + "/SHRUNK.ZIP");
    if (zip.empty()) GTEST_SKIP() << "fixtures missing";
    // The newline belongs to the expected text, since cut ends its line with one.
    const char *digests[] = {"1f155fbeed0dc3b21ee30e7a648c98ba1123083b814a58ad852d37447a608f0e\n",
                             "2402e6ef55b5f8886f6632078f50a23cbc73ece37aac7951e77c2a4098acdf5f\n"};
    size_t at = 0;
    for (const char *digest : digests) {
        ASSERT_LT(at + 30, zip.size());
        ASSERT_EQ(makelong(&zip[at]), 0x04034b50u);
        ASSERT_EQ(makeword(&zip[at + 8]), 1);
        uint64_t csize = makelong(&zip[at + 18]);
        // A local header has 30 fixed bytes, followed by a name and an extra field whose lengths
        // are at 26 and 28. The data starts after both.
        size_t data = at + 30 + makeword(&zip[at + 26]) + makeword(&zip[at + 28]);
        Bytes stream(zip.begin() + (long)data, zip.begin() + (long)(data + csize));
        Bytes out, sum;
        ASSERT_EQ(unshrink_bytes(stream, out), 0);
        EXPECT_EQ(out.size(), (size_t)makelong(&zip[at + 22]));
        ASSERT_TRUE(filter("sha256sum < {in} | cut -c1-64 > {out}", out, sum));
        EXPECT_EQ(std::string(sum.begin(), sum.end()), digest);
        // The next header is expected right behind the data, which the signature check at the top
        // of the loop confirms.
        at = data + csize;
    }
}

namespace {

// The decoder written out plainly, rule by rule: a forward scan for free
// codes and the two-pass partial clear straight on the table.
int reference_unshrink(const Bytes &in, Bytes &out) {
    // An entry holds the prefix code in its low 13 bits. 256 ends a chain, 0x2000 marks a free
    // code, and 0x4000 is set during a clear on codes that have children.
    std::vector<int16_t> parent(8192);
    std::vector<uch> value(8192);
    for (int c = 0; c < 256; c++) {
        parent[c] = 256;
        value[c] = (uch)c;
    }
    for (int c = 257; c < 8192; c++) parent[c] = 0x2000;
    size_t at = 0;
    uint64_t bits = 0;
    int count = 0;
    bool eof = false;
    // End of input is reported only when too few bits are left and no byte could be added. A last
    // code that is cut short is still returned, with its missing high bits read as zero.
    auto read = [&](int n) {
        if (count < n) {
            eof = true;
            while (count <= 56 && at < in.size()) {
                if (count >= 0) bits |= (uint64_t)in[at] << count;
                at++;
                count += 8;
                eof = false;
            }
        }
        int v = (int)(bits & ((1u << n) - 1));
        bits >>= n;
        count -= n;
        return v;
    };
    out.clear();
    int size = 9;
    int previous = read(size);
    if (eof) return 0;
    // The first code is written as its low byte and assigns nothing. A first code of 257 gives
    // byte 1 and still counts as the previous code.
    uch last = (uch)previous;
    out.push_back(last);
    int assigned = 256;
    for (;;) {
        int code = read(size);
        if (eof) return 0;
        if (code == 256) {
            int sub = read(size);
            if (eof) return 0;
            if (sub == 1 && ++size > 13) return 2;
            if (sub == 2 && assigned != 256) {
                // The first pass marks each code that is the prefix of another, and the second
                // frees the unmarked ones and removes the marks. One joint pass would free a
                // parent before its child was seen. Only codes up to assigned are unmarked, so a
                // mark above that stays.
                for (int c = 257; c <= assigned; c++)
                    if ((parent[c] & 0x1fff) > 256) parent[parent[c] & 0x1fff] |= 0x4000;
                for (int c = 257; c <= assigned; c++)
                    parent[c] =
                        (parent[c] & 0x4000) ? (int16_t)(parent[c] & ~0x4000) : (int16_t)0x2000;
                // The search for a free code starts again at 257, which is why the lowest freed
                // code is reused first.
                assigned = 256;
            }
            continue;
        }
        uch s[8192];
        size_t n = 0;
        int c = code;
        while (c != 256) {
            // A chain that runs into itself has no end. It is cut off after 8192 bytes, the size
            // of the table.
            if (n == 8192) return 2;
            // A free code stands for the previous string followed by its first byte, wherever in
            // the chain it turns up.
            if (parent[c] == 0x2000) {
                s[n++] = last;
                c = previous;
            } else {
                s[n++] = value[c];
                c = parent[c] & 0x1fff;
            }
        }
        // The string is collected from its end, so the last byte stored is its first one. It also
        // completes the new entry, previous string plus this byte.
        last = s[n - 1];
        for (size_t k = n; k-- > 0;) out.push_back(s[k]);
        int next = assigned + 1;
        if (next > 8191) return 2;
        while (next < 8192 && parent[next] != 0x2000) next++;
        if (next == 8192) return 2;
        value[next] = last;
        parent[next] = (int16_t)previous;
        assigned = next;
        previous = code;
    }
}

}  // namespace

TEST(Unshrink, AgreesWithThePlainDecoderOnRandomCodeStreams) {
    // Random codes, biased towards the codes in use, with code-size raises
    // and partial clears: broken prefix chains, free codes, marks left on
    // codes above the last one assigned.
    std::mt19937 rng(77);
    int outcomes[3] = {0, 0, 0};
    for (int round = 0; round < 1500; round++) {
        CodeWriter cw;
        int assigned = 256;
        int codes = 50 + (int)(rng() % 2500);
        for (int i = 0; i < codes; i++) {
            unsigned r = rng() % 1000;
            if (r < 3 && cw.size < 13) {
                cw.escape(1);
            } else if (r < 12) {
                cw.escape(2);
                // Only a rough guess, as the writer does not know which codes survived the clear.
                // It just steers the choice of the next codes.
                assigned = 256 + (int)(rng() % 8);
            } else if (r < 14) {
                cw.escape(3 + rng() % 100);
            } else {
                // Allows codes slightly beyond those in use, to hit free ones, but none that the
                // current width cannot hold.
                int limit = std::min(1 << cw.size, assigned + 3);
                int code = (int)(rng() % (unsigned)limit);
                // 256 would start an escape and turn the following code into its argument.
                if (code == 256) code = 'x';
                cw.code((unsigned)code);
                if (assigned < 8191) assigned++;
            }
        }
        Bytes stream = cw.bytes(), expect, got;
        // Every fifth stream loses up to two bytes, so that input ending in the middle of a code
        // is compared as well.
        if (round % 5 == 0) stream.resize(stream.size() - rng() % 3);
        int want = reference_unshrink(stream, expect);
        // The extra 65536 bytes of room keep the output from running out of space, so the results
        // left are 0 and 2.
        int r = unshrink_bytes(stream, got, expect.size() + 65536);
        ASSERT_EQ(r, want) << round;
        outcomes[r == 0 ? 0 : r == 2 ? 1 : 2]++;
        // After a failure only the full blocks already flushed are out.
        if (r != 0) expect.resize(got.size() <= expect.size() ? got.size() : expect.size());
        ASSERT_EQ(got.size(), expect.size()) << round;
        ASSERT_TRUE(got == expect) << round;
    }
    // Both endings occur often enough to mean something.
    EXPECT_GT(outcomes[0], 300);
    EXPECT_GT(outcomes[1], 150);
    EXPECT_EQ(outcomes[2], 0);
}
