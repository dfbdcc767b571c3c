// The Huffman table builder: every code of a set decodes to its symbol
// through the multi-level tables, for many random code sets and lookup
// widths; the results for complete, incomplete, over-subscribed and empty
// sets; and the fast loop's packed tables against them.
#include "decompress_harness.h"
#include "decompress/fast_huffman.h"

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

// The canonical code of every used symbol, in order of length, then symbol:
// (symbol, code) pairs, the code's bits written first bit first.
std::vector<std::pair<unsigned, unsigned>> canonical_codes(const std::vector<unsigned> &lengths,
                                                           unsigned n) {
    std::vector<unsigned> order;
    for (unsigned i = 0; i < n; i++)
        if (lengths[i]) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
    std::vector<std::pair<unsigned, unsigned>> codes;
    unsigned code = 0, prev = order.empty() ? 0 : lengths[order[0]];
    for (unsigned sym : order) {
        code <<= lengths[sym] - prev;
        prev = lengths[sym];
        codes.push_back({sym, code++});
    }
    return codes;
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
            for (int k = 0; k < 5; k++)
                lengths.insert(lengths.begin() + (long)(rng() % lengths.size()), 0);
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

        for (auto [sym, code] : canonical_codes(lengths, n)) {
            unsigned consumed;
            const HuftEntry *e =
                walk(table, bits, reverse(code, lengths[sym]), lengths[sym], consumed);
            ASSERT_NE(e, nullptr) << round << " " << sym;
            EXPECT_EQ(consumed, lengths[sym]) << round << " " << sym;
            if (sym < s) {
                EXPECT_EQ(e->op, sym < 256 ? 32 : 31);
                EXPECT_EQ(e->value.n, sym);
            } else {
                EXPECT_EQ(e->op, extra[sym - s]);
                EXPECT_EQ(e->value.n, bases[sym - s]);
            }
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
        int r = huft_build(c.lengths.data(), (unsigned)c.lengths.size(), (unsigned)c.lengths.size(),
                           nullptr, nullptr, &t, &bits);
        EXPECT_EQ(r, c.expect) << c.name;
        if (c.bits_after >= 0) {
            EXPECT_EQ(bits, c.bits_after) << c.name;
        }
        if (r >= 2 || c.bits_after == 0) {
            EXPECT_EQ(t, nullptr) << c.name;
        }
        if (r < 2) huft_free(t);
        // The check without the build gives the same result.
        int no_codes = -1;
        EXPECT_EQ(huft_check(c.lengths.data(), (unsigned)c.lengths.size(), &no_codes), c.expect)
            << c.name;
        EXPECT_EQ(no_codes, c.expect < 2 && c.bits_after == 0) << c.name;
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
    ASSERT_EQ(
        huft_build(lengths.data(), 288, 257, length_base_deflate, length_extra_deflate, &t, &bits),
        0);
    EXPECT_EQ(bits, 7);
    EXPECT_EQ(t[0].op, 31);  // code 0000000 is the end of block
    EXPECT_EQ(t[0].bits, 7);
    huft_free(t);
}

// The packed tables of the fast loop decode every stream pattern as the
// HuftEntry tables do: the same symbol (literal, end of block, length or
// distance base and extra bits) after the same code bits, and invalid where
// they are invalid. Complete sets, and incomplete ones made by dropping
// codes of a complete set, whose free patterns must stay invalid.
namespace {

struct Decoded {
    bool valid;
    unsigned op, value, code_bits;  // op as in HuftEntry: extra bits, or a HUFT_* code
    bool operator==(const Decoded &o) const {
        return valid == o.valid &&
               (!valid || (op == o.op && value == o.value && code_bits == o.code_bits));
    }
};

Decoded huft_decode(const HuftEntry *t, int bits, unsigned pattern) {
    unsigned consumed;
    const HuftEntry *e = walk(t, bits, pattern, 15, consumed);
    if (!e || e->op == HUFT_INVALID) return {false, 0, 0, 0};
    return {true, e->op, e->op == HUFT_END_OF_BLOCK ? 0u : e->value.n, consumed};
}

Decoded fast_decode(const FastEntry *table, unsigned root, bool literals, unsigned pattern) {
    FastEntry e = table[pattern & ((1u << root) - 1)];
    unsigned before = 0;
    if (e & FAST_LINK) {
        before = root;
        e = table[fast_value(e) + ((pattern >> root) & ((1u << fast_subfield(e)) - 1))];
    }
    if (e & FAST_INVALID) return {false, 0, 0, 0};
    if (literals && (e & FAST_LITERAL))
        return {true, HUFT_LITERAL, fast_value(e) & 0xff, before + fast_entry_bits(e)};
    if (e & FAST_END_OF_BLOCK) return {true, HUFT_END_OF_BLOCK, 0, before + fast_entry_bits(e)};
    unsigned code_bits = fast_subfield(e);
    return {true, fast_entry_bits(e) - code_bits, fast_value(e), before + code_bits};
}

}  // namespace

TEST(FastTables, EveryPatternDecodesAsThroughTheHuftTables) {
    std::mt19937 rng(77);
    static FastTables fast;
    for (int round = 0; round < 120; round++) {
        SCOPED_TRACE(round);
        const bool deflate64 = round % 2;
        unsigned nl = 257 + rng() % 30, nd = 1 + rng() % (deflate64 ? 32 : 30);
        std::vector<unsigned> lit = random_complete_lengths(rng, nl, 15);
        std::vector<unsigned> dist =
            nd == 1 ? std::vector<unsigned>{1} : random_complete_lengths(rng, nd, 15);
        // Incomplete distance sets in every other round of each variant.
        if (round % 4 >= 2 && nd > 1)
            for (int k = 0, drops = 1 + (int)(rng() % 3); k < drops; k++) dist[rng() % nd] = 0;
        std::vector<unsigned> lengths(lit);
        lengths.insert(lengths.end(), dist.begin(), dist.end());
        const ush *length_base = deflate64 ? length_base_deflate64 : length_base_deflate;
        const uch *length_extra = deflate64 ? length_extra_deflate64 : length_extra_deflate;
        const uch *distance_extra = deflate64 ? distance_extra_deflate64 : distance_extra_deflate;

        HuftEntry *tl = nullptr, *td = nullptr;
        int bl = 9, bd = 6;
        ASSERT_EQ(huft_build(lengths.data(), nl, 257, length_base, length_extra, &tl, &bl), 0);
        int rd = huft_build(lengths.data() + nl, nd, 0, distance_base, distance_extra, &td, &bd);
        ASSERT_LE(rd, 1);
        ASSERT_TRUE(build_fast_tables(lengths.data(), nl, nd, length_base, length_extra,
                                      distance_base, distance_extra, &fast));
        for (unsigned p = 0; p < 1u << 15; p++) {
            ASSERT_TRUE(huft_decode(tl, bl, p) ==
                        fast_decode(fast.litlen, FAST_LITLEN_BITS, true, p))
                << p;
            if (td) {
                ASSERT_TRUE(huft_decode(td, bd, p) ==
                            fast_decode(fast.distance, FAST_DISTANCE_BITS, false, p))
                    << p;
            } else {
                ASSERT_FALSE(fast_decode(fast.distance, FAST_DISTANCE_BITS, false, p).valid) << p;
            }
        }
        huft_free(td);
        huft_free(tl);
    }
}

// huft_level_start gives, for every literal and the end-of-block code, the
// bits that huft_build's tables take before the table holding the code:
// complete and incomplete sets, end-of-block codes short and long (where
// huft_build cuts its tables), the lookup widths of fixed and dynamic
// blocks.
TEST(FastTables, LevelStartOfEveryCodeAsInTheHuftTables) {
    std::mt19937 rng(31);
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE(round);
        unsigned nl = 257 + rng() % 32;
        std::vector<unsigned> lengths = random_complete_lengths(rng, nl, 15);
        // Move the end-of-block code to a code length of its own now and
        // then: the cut huft_build makes there then matters most.
        if (round % 2) std::swap(lengths[256], lengths[rng() % nl]);
        if (round % 3 == 0)
            for (int k = 0, drops = 1 + (int)(rng() % 4); k < drops; k++) lengths[rng() % nl] = 0;
        if (lengths[256] == 0) lengths[256] = 1 + rng() % 15;
        int no_codes;
        if (huft_check(lengths.data(), nl, &no_codes) > 1) continue;
        for (int lookup : {7, 9}) {
            HuftEntry *t = nullptr;
            int bits = lookup;
            ASSERT_LE(huft_build(lengths.data(), nl, 257, length_base_deflate, length_extra_deflate,
                                 &t, &bits),
                      1);
            for (auto [sym, code] : canonical_codes(lengths, nl)) {
                unsigned consumed;
                const HuftEntry *e =
                    walk(t, bits, reverse(code, lengths[sym]), lengths[sym], consumed);
                ASSERT_NE(e, nullptr);
                if (sym <= 256) {
                    ASSERT_EQ(huft_level_start(lengths.data(), nl, (unsigned)lookup, sym),
                              consumed - e->bits)
                        << "symbol " << sym << " lookup " << lookup;
                }
            }
            huft_free(t);
        }
    }
}
