// Explode: round trips through the test-side implode encoder for every
// variant, the real archive in the fixtures, and every result code.
#include "decompress_harness.h"

namespace {

// Runs explode over stream in memory and returns its result. The flags choose the variant: 2 means
// the 8 KiB dictionary, 4 a literal tree. The run's buffers are freed on return, but
// G.work.dec.used_compressed can still be read by the caller.
int explode_bytes(const Bytes &stream, unsigned flags, uint64_t size, Bytes &out) {
    // The output may pass size, since a match is copied whole, so the target gets 70000 bytes more
    // than the claimed size.
    MemoryRun run(size + 70000);
    run.start(stream);
    G.local_header.general_flags = (ush)flags;
    G.local_header.uncompressed_size = size;
    G.local_header.compressed_size = stream.size();
    int r = explode(current_work());
    out = run.produced();
    return r;
}

bool implode_with_encoder(const Bytes &data, unsigned flags, Bytes &packed) {
    std::string cmd = "python3 " + support_dir() + "/implode_encoder.py";
    if (flags & 2) cmd += " --8k";
    if (flags & 4) cmd += " --literals";
    return filter(cmd + " {in} {out}", data, packed);
}

// A stream made of bit-length lists only (no codes), for the tree checks.
Bytes tree_bytes(std::initializer_list<std::vector<uch>> trees) {
    Bytes b;
    for (const auto &t : trees) {
        // The leading byte is the number of run bytes less one, not the number of lengths: 256
        // lengths of 8 are 16 bytes of 0xF7 behind a 15.
        b.push_back((uch)(t.size() - 1));
        b.insert(b.end(), t.begin(), t.end());
    }
    // Padding, so that the lists are not the very end of the input. A test that adds codes of its
    // own has to take these 16 bytes off again.
    b.insert(b.end(), 16, 0);
    return b;
}

// Run bytes for n lengths of one value: (repeat - 1) << 4 | (length - 1).
std::vector<uch> runs(unsigned n, unsigned length) {
    std::vector<uch> r;
    while (n) {
        // Four bits hold the repeat less one, so a run covers at most 16 lengths: 255 become 15
        // full runs and one of 15.
        unsigned k = n < 16 ? n : 16;
        r.push_back((uch)((k - 1) << 4 | (length - 1)));
        n -= k;
    }
    return r;
}

}  // namespace

// One variant and one kind of data. size is not always the exact length of the input: the zeros in
// front come on top of it, and the long runs and the mixed data may go past it.
struct ImplodeCase {
    const char *name;
    unsigned flags;
    CorpusKind kind;
    size_t size;
};
// Shown by its name in test output, not as a dump of its bytes.
void PrintTo(const ImplodeCase &c, std::ostream *os) { *os << c.name; }

class ImplodeRoundTrip : public ::testing::TestWithParam<ImplodeCase> {};

TEST_P(ImplodeRoundTrip, ExplodesToTheInput) {
    const ImplodeCase &c = GetParam();
    if (!have_program("python3")) GTEST_SKIP() << "python3 missing";
    Bytes data;
    switch (c.kind) {
    case CORPUS_TEXT: data = text_bytes(c.size, 1); break;
    case CORPUS_RANDOM: data = random_bytes(c.size, 2); break;
    case CORPUS_ZEROS_THEN_TEXT: {
        data = Bytes(300, 0);
        Bytes t = text_bytes(c.size, 3);
        data.insert(data.end(), t.begin(), t.end());
        break;
    }
    // Run i has 200 + (i * 37) % 700 bytes: 200, 237, 274 and so on, passing the longest match of
    // 321 from i = 4 (348). Neighbouring runs use different letters, so they do not merge.
    case CORPUS_LONG_RUNS:
        // Runs longer than the longest match: length code 63 with extra
        // byte 255 (and others), at distance 1.
        for (int i = 0; data.size() < c.size; i++)
            data.insert(data.end(), 200 + (i * 37) % 700, (uch)('a' + i % 26));
        break;
    // Two text parts of 30000 bytes are followed by 9000 random ones. Whole parts are added, so a
    // size of 200000 gives 207000 bytes, which is why the checks below use data.size().
    default:
        for (int i = 0; data.size() < c.size; i++) {
            Bytes part =
                i % 3 == 2 ? random_bytes(9000, (unsigned)i) : text_bytes(30000, (unsigned)i);
            data.insert(data.end(), part.begin(), part.end());
        }
    }
    Bytes packed, out;
    ASSERT_TRUE(implode_with_encoder(data, c.flags, packed));
    ASSERT_EQ(explode_bytes(packed, c.flags, data.size(), out), 0);
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data);
    // The careful byte-wise path alone gives the same.
    decompress_fast_paths = 0;
    // The result is kept in r so that the fast paths are switched on again before an ASSERT can
    // leave the function. Otherwise a failure here would change the tests that follow.
    int r = explode_bytes(packed, c.flags, data.size(), out);
    decompress_fast_paths = 1;
    ASSERT_EQ(r, 0);
    EXPECT_TRUE(out == data);
}

// Text runs through all four flag values, 0, 2, 4 and 6; the other kinds of data take a pair each.
// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Explode, ImplodeRoundTrip,
    ::testing::Values(ImplodeCase{"dict4k_two_trees_text", 0, CORPUS_TEXT, 60000},
                      ImplodeCase{"dict4k_three_trees_text", 4, CORPUS_TEXT, 60000},
                      ImplodeCase{"dict8k_two_trees_text", 2, CORPUS_TEXT, 60000},
                      ImplodeCase{"dict8k_three_trees_text", 6, CORPUS_TEXT, 60000},
                      ImplodeCase{"dict4k_two_trees_random", 0, CORPUS_RANDOM, 20000},
                      ImplodeCase{"dict8k_three_trees_random", 6, CORPUS_RANDOM, 20000},
                      ImplodeCase{"dict4k_two_trees_zeros_first", 0, CORPUS_ZEROS_THEN_TEXT, 5000},
                      ImplodeCase{"dict8k_three_trees_zeros_first", 6, CORPUS_ZEROS_THEN_TEXT,
                                  5000},
                      ImplodeCase{"dict4k_two_trees_long_runs", 0, CORPUS_LONG_RUNS, 40000},
                      ImplodeCase{"dict8k_three_trees_long_runs", 6, CORPUS_LONG_RUNS, 40000},
                      ImplodeCase{"dict8k_two_trees_mixed", 2, CORPUS_MIXED, 200000},
                      ImplodeCase{"dict4k_three_trees_mixed", 4, CORPUS_MIXED, 200000}),
    [](const ::testing::TestParamInfo<ImplodeCase> &i) { return std::string(i.param.name); });

TEST(Explode, LongestMatchesWithAndWithoutLiteralTree) {
    if (!have_program("python3")) GTEST_SKIP() << "python3 missing";
    // One literal, then one match of the longest length at distance 1:
    // 66 + 255 = 321 with a literal tree, 65 + 255 = 320 without.
    for (unsigned flags : {4u, 0u}) {
        // Code 63 stands for 63 more than the shortest match, which is 3 with a literal tree and 2
        // without; the extra byte adds up to 255. The 1 is the literal in front.
        size_t size = 1 + (flags ? 321 : 320);
        Bytes data(size, 'm'), packed, out;
        ASSERT_TRUE(implode_with_encoder(data, flags, packed));
        ASSERT_EQ(explode_bytes(packed, flags, size, out), 0);
        EXPECT_TRUE(out == data);
        // The match is copied whole even past the uncompressed size.
        ASSERT_EQ(explode_bytes(packed, flags, 2, out), 0);
        EXPECT_EQ(out.size(), size);
    }
}

TEST(Explode, RealArchiveFromTheFixtures) {
    Bytes zip = read_file(std::string(TEST_FIXTURES_DIR) + "/imploding-4Kdict-2trees.zip");
    if (zip.empty()) GTEST_SKIP() << "fixtures missing";
    // The fields read below lie in the 30 fixed bytes of the ZIP local header, so the file must be
    // longer than that.
    ASSERT_GT(zip.size(), 30u);
    unsigned flags = makeword(&zip[6]);
    // Method 6 is imploding.
    ASSERT_EQ(makeword(&zip[8]), 6);
    uint64_t csize = makelong(&zip[18]), usize = makelong(&zip[22]);
    // The name and the extra field, whose lengths stand at 26 and 28, lie between the fixed header
    // and the data.
    size_t data = 30 + makeword(&zip[26]) + makeword(&zip[28]);
    Bytes stream(zip.begin() + (long)data, zip.begin() + (long)(data + csize));
    Bytes out, digest;
    ASSERT_EQ(explode_bytes(stream, flags, usize, out), 0);
    EXPECT_EQ(out.size(), 818u);
    // cut keeps the 64 hex digits and ends the line, so the expected text has a newline too.
    ASSERT_TRUE(filter("sha256sum < {in} | cut -c1-64 > {out}", out, digest));
    EXPECT_EQ(std::string(digest.begin(), digest.end()),
              "fdb715b10947e98f8bfb104194f9be0cda1b809391a8dc2100d78a25c06c7812\n");
}

TEST(Explode, BadTreesGiveTheirResults) {
    // These lists are complete codes: 256 codes of 8 bits or 64 of 6 bits use up the code space
    // exactly. One bit more leaves half of it free (incomplete, result 1), and one bit less asks
    // for twice as much (over-subscribed, result 2). A list with the wrong number of lengths gives
    // 4.
    std::vector<uch> lit_ok = runs(256, 8), len_ok = runs(64, 6), dist_ok = runs(64, 6);
    std::vector<uch> lit_short = runs(255, 8), lit_long = runs(256, 8);
    // 0x07 is a run of one more length 8, which makes 257.
    lit_long.push_back(0x07);
    struct Case {
        const char *name;
        unsigned flags;
        Bytes stream;
        int expect;
    } cases[] = {
        {"literal list of 255 lengths", 4, tree_bytes({lit_short, len_ok, dist_ok}), 4},
        {"literal list past 256 lengths", 4, tree_bytes({lit_long, len_ok, dist_ok}), 4},
        {"length list of 65 lengths", 0, tree_bytes({runs(65, 6), dist_ok}), 4},
        {"incomplete length tree", 0, tree_bytes({runs(64, 7), dist_ok}), 1},
        {"incomplete literal tree", 4, tree_bytes({runs(256, 9), len_ok, dist_ok}), 1},
        {"incomplete distance tree", 0, tree_bytes({len_ok, runs(64, 8)}), 1},
        {"over-subscribed distance tree", 2, tree_bytes({len_ok, runs(64, 5)}), 2},
        {"over-subscribed literal tree", 6, tree_bytes({runs(256, 7), len_ok, dist_ok}), 2},
        {"no data at all", 0, Bytes(), 4},
    };
    for (const Case &c : cases) {
        Bytes out;
        EXPECT_EQ(explode_bytes(c.stream, c.flags, 100, out), c.expect) << c.name;
    }
}

TEST(Explode, CompressedSizeOutOfStepGivesResultFive) {
    if (!have_program("python3")) GTEST_SKIP() << "python3 missing";
    Bytes data = text_bytes(30000, 8), packed, out;
    ASSERT_TRUE(implode_with_encoder(data, 6, packed));
    ASSERT_EQ(explode_bytes(packed, 6, data.size(), out), 0);

    // One byte too many: complete output, one byte unused.
    Bytes longer = packed;
    longer.push_back(0);
    ASSERT_EQ(explode_bytes(longer, 6, data.size(), out), 5);
    EXPECT_TRUE(out == data);
    // used_compressed counts the bytes that decoding needed, not those supplied, so whatever is
    // appended leaves it at the size of the real stream.
    EXPECT_EQ(G.work.dec.used_compressed, (zoff_t)packed.size());
    for (int extra : {8, 100}) {
        Bytes much = packed;
        much.insert(much.end(), extra, 0x55);
        ASSERT_EQ(explode_bytes(much, 6, data.size(), out), 5);
        EXPECT_EQ(G.work.dec.used_compressed, (zoff_t)packed.size()) << extra;
    }

    // Data cut short: decoding runs on with one-bits up to the size, and
    // more bytes were needed than there are.
    Bytes cut(packed.begin(), packed.end() - 40);
    ASSERT_EQ(explode_bytes(cut, 6, data.size(), out), 5);
    // The last match may carry the output past the size, so equality cannot be asked for.
    EXPECT_EQ(out.size() >= data.size(), true);
    EXPECT_GT(G.work.dec.used_compressed, (zoff_t)cut.size());
}

TEST(Explode, MatchBeforeTheStartGivesZeros) {
    // Two trees, 4 KiB: a length tree and a distance tree of 64 codes of 6
    // bits each (complete); code values are the complemented canonical
    // codes, i.e. ~c in 6 bits, most significant bit first.
    Bytes b = tree_bytes({runs(64, 6), runs(64, 6)});
    // Without the padding the codes follow the tree lists directly, where explode looks for them.
    b.resize(b.size() - 16);
    BitWriter w;
    // Code 3 becomes ~3 & 63 = 60, written as 111100.
    auto code6 = [&](unsigned c) { w.code(~c & 63, 6); };
    // A 1 announces a literal. With two trees its 8 bits follow as they are, lowest bit first,
    // hence put and not code.
    w.put(1, 1);
    w.put('x', 8);  // literal x
    w.put(0, 1);    // match
    // One byte is out so far, so distance 10 starts 9 bytes before the output. A match of 5 ends
    // before reaching the x, and all it copies is zeros.
    w.put(9, 6);    // low distance bits: distance 1 + 64 * 0 + 9 = 10
    code6(0);       // distance code 0
    code6(3);       // length 2 + 3 = 5
    w.put(1, 1);
    w.put('y', 8);
    Bytes tail = w.finish();
    b.insert(b.end(), tail.begin(), tail.end());
    Bytes out;
    // The size is 1 + 5 + 1 = 7.
    ASSERT_EQ(explode_bytes(b, 0, 7, out), 0);
    Bytes expect = {'x', 0, 0, 0, 0, 0, 'y'};
    EXPECT_EQ(out, expect);
}

TEST(Explode, DataLongGoneEndDecodingOfAHugeClaimedSize) {
    if (!have_program("python3")) GTEST_SKIP() << "python3 missing";
    Bytes data = text_bytes(3000, 9), packed, out;
    ASSERT_TRUE(implode_with_encoder(data, 6, packed));
    // explode_bytes would reserve the claimed size, here 1 << 40, so this test sets up its own run
    // with a target of 64 MiB.
    MemoryRun run(64 << 20);
    run.start(packed);
    G.local_header.general_flags = 6;
    G.local_header.uncompressed_size = (uint64_t)1 << 40;
    G.local_header.compressed_size = packed.size();
    ASSERT_EQ(explode(current_work()), 5);
    Bytes got = run.produced();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    // Decoding does not stop at the end of the input: it runs on for more than 128 KiB of missing
    // bytes before it gives up.
    EXPECT_GT(G.work.dec.used_compressed, (zoff_t)packed.size() + (128 << 10));
    // Less than 1 MiB of extra output means that decoding ended by itself, long before the target
    // was full.
    EXPECT_LT(got.size() - data.size(), (size_t)(1 << 20));
}
