// The Huffman table builder: every code of a set decodes to its symbol
// through the multi-level tables, for many random code sets and lookup
// widths; and the results for complete, incomplete, over-subscribed and
// empty sets.
#include "decompress_harness.h"

namespace {

// Decode the canonical code of symbol `sym` through the tables the way the
// decompressors do (stream bits in arrival order index the tables).
const HuftEntry *walk(const HuftEntry *t, int lookup_bits, unsigned reversed_code, unsigned length,
                      unsigned &consumed) {
    uint64_t bits = reversed_code;
    consumed = 0;
    const HuftEntry *e = t + (bits & mask_bits[lookup_bits]);
    for (;;) {
        consumed += e->bits;
        bits >>= e->bits;
        if (e->op <= 32 || e->op == 99) return e;
        unsigned n = e->op & 31;
        e = e->value.next + (bits & mask_bits[n]);
        if (consumed > length) return nullptr;
    }
}

unsigned reverse(unsigned code, unsigned length) {
    unsigned r = 0;
    for (unsigned i = 0; i < length; i++) r |= ((code >> i) & 1) << (length - 1 - i);
    return r;
}

// Random code lengths forming a complete set: split leaves at random.
std::vector<unsigned> random_complete_lengths(std::mt19937 &rng, unsigned n, unsigned max_len) {
    std::vector<unsigned> leaves = {1, 1};  // two codes of length 1
    while (leaves.size() < n) {
        size_t i = rng() % leaves.size();
        if (leaves[i] >= max_len) continue;
        leaves[i]++;
        leaves.push_back(leaves[i]);
    }
    std::shuffle(leaves.begin(), leaves.end(), rng);
    return leaves;
}

}  // namespace

TEST(HuftBuild, EveryCodeDecodesToItsSymbol) {
    std::mt19937 rng(12);
    ush bases[320];
    uch extra[320];
    for (unsigned i = 0; i < 320; i++) {
        bases[i] = (ush)(1000 + i);
        extra[i] = (uch)(i % 14);
    }
    for (int round = 0; round < 300; round++) {
        unsigned n = 2 + rng() % 287;
        unsigned max_len = 1 + rng() % 16;
        while ((1u << max_len) < n) max_len++;
        std::vector<unsigned> lengths = random_complete_lengths(rng, n, max_len);
        // Now and then zero lengths for unused symbols.
        if (round % 3 == 0)
            for (int k = 0; k < 5; k++) lengths.insert(lengths.begin() + (long)(rng() % lengths.size()), 0);
        n = (unsigned)lengths.size();
        unsigned s = rng() % (n + 1);
        int requested = 1 + (int)(rng() % 12);
        int bits = requested;
        HuftEntry *table = nullptr;
        ASSERT_EQ(huft_build(lengths.data(), n, s, bases, extra, &table, &bits), 0) << round;
        ASSERT_NE(table, nullptr);
        unsigned longest = *std::max_element(lengths.begin(), lengths.end());
        unsigned shortest = 16;
        for (unsigned l : lengths)
            if (l && l < shortest) shortest = l;
        EXPECT_LE(bits, (int)std::max<unsigned>((unsigned)requested, shortest));
        EXPECT_LE(bits, (int)longest);

        // Canonical codes in order of length, then symbol.
        std::vector<unsigned> order;
        for (unsigned i = 0; i < n; i++)
            if (lengths[i]) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
        unsigned code = 0, prev = lengths[order[0]];
        for (unsigned sym : order) {
            code <<= lengths[sym] - prev;
            prev = lengths[sym];
            unsigned consumed;
            const HuftEntry *e = walk(table, bits, reverse(code, lengths[sym]), lengths[sym], consumed);
            ASSERT_NE(e, nullptr) << round << " " << sym;
            EXPECT_EQ(consumed, lengths[sym]) << round << " " << sym;
            if (sym < s) {
                EXPECT_EQ(e->op, sym < 256 ? 32 : 31);
                EXPECT_EQ(e->value.n, sym);
            } else {
                EXPECT_EQ(e->op, extra[sym - s]);
                EXPECT_EQ(e->value.n, bases[sym - s]);
            }
            code++;
        }
        huft_free(table);
    }
}

TEST(HuftBuild, ResultsOfCodeSets) {
    struct Case {
        const char *name;
        std::vector<unsigned> lengths;
        int lookup;
        int expect;
        int bits_after;
    } cases[] = {
        {"complete", {2, 2, 2, 2}, 7, 0, 2},
        {"incomplete", {2, 2, 2}, 7, 1, 2},
        {"single code of one bit", {0, 1, 0}, 7, 0, 1},
        {"over-subscribed", {1, 1, 1}, 7, 2, -1},
        {"over-subscribed at the longest length", {1, 2, 2, 2}, 7, 2, -1},
        {"all lengths zero", {0, 0, 0, 0}, 7, 0, 0},
        {"lookup raised to the shortest code", {3, 3, 3, 3, 3, 3, 3, 3}, 1, 0, 3},
        {"incomplete with long codes", {1, 3, 4, 16}, 9, 1, 9},
    };
    for (const Case &c : cases) {
        HuftEntry *t = reinterpret_cast<HuftEntry *>(&t);  // must be replaced
        int bits = c.lookup;
        int r = huft_build(c.lengths.data(), (unsigned)c.lengths.size(), (unsigned)c.lengths.size(), nullptr,
                           nullptr, &t, &bits);
        EXPECT_EQ(r, c.expect) << c.name;
        if (c.bits_after >= 0) {
            EXPECT_EQ(bits, c.bits_after) << c.name;
        }
        if (r >= 2 || c.bits_after == 0) {
            EXPECT_EQ(t, nullptr) << c.name;
        }
        if (r < 2) huft_free(t);
    }
}

TEST(HuftBuild, FreePatternsOfAnIncompleteSetAreInvalid) {
    // Codes 0 and 10 of a two-bit set; pattern 11 is free.
    std::vector<unsigned> lengths = {1, 2};
    HuftEntry *t = nullptr;
    int bits = 2;
    ASSERT_EQ(huft_build(lengths.data(), 2, 2, nullptr, nullptr, &t, &bits), 1);
    ASSERT_EQ(bits, 2);
    EXPECT_EQ(t[0].op, 32);  // 0x: symbol 0 (index bits in arrival order)
    EXPECT_EQ(t[2].op, 32);
    EXPECT_EQ(t[1].op, 32);  // 10 arrives as 1 then 0: index 01
    EXPECT_EQ(t[1].value.n, 1);
    EXPECT_EQ(t[3].op, 99);  // 11
    huft_free(t);
}

TEST(HuftBuild, EndOfBlockCodeEndsAtATableBoundary) {
    // 288 literal/length lengths: symbol 256 of 7 bits, the others such
    // that the set is complete with codes up to 9 bits. With 9 lookup bits
    // the first-level table is cut to 7 bits so that the end-of-block code
    // needs no bits beyond its own.
    std::vector<unsigned> lengths(288);
    for (unsigned i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    HuftEntry *t = nullptr;
    int bits = 9;
    ASSERT_EQ(huft_build(lengths.data(), 288, 257, length_base_deflate, length_extra_deflate, &t, &bits), 0);
    EXPECT_EQ(bits, 7);
    EXPECT_EQ(t[0].op, 31);  // code 0000000 is the end of block
    EXPECT_EQ(t[0].bits, 7);
    huft_free(t);
}
