// Huffman decoding tables of explode, and the check of a code set that inflate
// makes before it builds its own packed tables.
//
// A code set is given as one code length per symbol. The tables decode it
// with the stream bits in arrival order as index: a first-level table of
// `lookup_bits` bits, and next-level tables reached through link entries for
// the longer codes. Every table is allocated with one spare entry in front;
// that entry links to the table allocated next by the same build, so the
// whole build can be released from the first-level table alone.
#include "pelko.h"

#include <cstdlib>
#include <cstring>

const unsigned mask_bits[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f,
                                0x003f, 0x007f, 0x00ff, 0x01ff, 0x03ff, 0x07ff,
                                0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};

enum { MAX_CODE_BITS = 16, MAX_SYMBOLS = 320 };

namespace {

// What the lengths make of a code: the codes per length, the shortest and
// longest code, and the patterns left free. 2 for bad lengths (too many,
// too long, over-subscribed), else 0 (count[0] == n: no codes at all).
struct CodeSet {
    unsigned count[MAX_CODE_BITS + 1];
    unsigned shortest, longest, dummies;
};

int read_code_set(const unsigned *lengths, unsigned n, CodeSet *set) {
    unsigned *count = set->count;
    memset(count, 0, sizeof set->count);
    if (n > MAX_SYMBOLS) return 2;
    for (unsigned i = 0; i < n; i++) {
        if (lengths[i] > MAX_CODE_BITS) return 2;
        count[lengths[i]]++;
    }
    if (count[0] == n) return 0;
    unsigned shortest = 1;
    while (count[shortest] == 0) shortest++;
    unsigned longest = MAX_CODE_BITS;
    while (count[longest] == 0) longest--;
    // Over-subscription check; the patterns left free become dummy codes
    // of the longest length, so that every table entry gets filled.
    int free_patterns = 1 << shortest;
    for (unsigned k = shortest; k < longest; k++, free_patterns <<= 1)
        if ((free_patterns -= (int)count[k]) < 0) return 2;
    if ((free_patterns -= (int)count[longest]) < 0) return 2;
    set->shortest = shortest;
    set->longest = longest;
    set->dummies = (unsigned)free_patterns;
    return 0;
}

// huft_build's result for a code set read without error.
int code_set_result(const CodeSet &set) { return set.dummies != 0 && set.longest != 1 ? 1 : 0; }

}  // namespace

int huft_check(const unsigned *lengths, unsigned n, int *no_codes) {
    CodeSet set;
    int r = read_code_set(lengths, n, &set);
    *no_codes = r == 0 && set.count[0] == n;
    if (r || *no_codes) return r;
    return code_set_result(set);
}

int huft_build(const unsigned *lengths, unsigned n, unsigned s, const ush *bases, const uch *extra,
               HuftEntry **table, int *lookup_bits) {
    *table = nullptr;
    CodeSet set;
    if (read_code_set(lengths, n, &set)) return 2;
    unsigned *count = set.count;
    if (count[0] == n) {
        *lookup_bits = 0;
        return 0;
    }
    const unsigned shortest = set.shortest, longest = set.longest, dummies = set.dummies;
    int l = *lookup_bits;
    if (l < (int)shortest) l = (int)shortest;
    if (l > (int)longest) l = (int)longest;
    *lookup_bits = l;

    // Symbols sorted by length, ties by symbol number.
    unsigned start[MAX_CODE_BITS + 2];
    start[1] = 0;
    for (unsigned k = 1; k <= MAX_CODE_BITS; k++) start[k + 1] = start[k] + count[k];
    unsigned real_codes = start[MAX_CODE_BITS + 1];
    unsigned sorted[MAX_SYMBOLS];
    for (unsigned i = 0; i < n; i++)
        if (lengths[i]) sorted[start[lengths[i]]++] = i;
    count[longest] += dummies;

    // End-of-block code length: tables are cut so that this code ends at a
    // table boundary.
    unsigned eob_bits = n > 256 ? lengths[256] : (unsigned)MAX_CODE_BITS;

    HuftEntry *tables[MAX_CODE_BITS + 1];  // open table at each level
    unsigned base[MAX_CODE_BITS + 1];      // bits consumed before that table
    unsigned width[MAX_CODE_BITS + 1];     // its index width
    unsigned pattern[MAX_CODE_BITS + 1];   // low code bits selecting it
    int level = -1;
    unsigned covered = 0;  // bits covered by the open tables
    HuftEntry **chain = table;
    unsigned code = 0;  // current code, bit-reversed
    unsigned next_symbol = 0;

    for (unsigned k = shortest; k <= longest; k++) {
        unsigned left = count[k];
        while (left--) {
            // Open the tables this code needs.
            while (k > covered) {
                unsigned w = covered;
                unsigned limit = longest - w;
                if (limit > (unsigned)l) limit = (unsigned)l;
                unsigned j = k - w;
                unsigned f = 1u << j;
                if (j < limit && f > left + 1) {
                    // Too few codes of this length for a (k - w)-bit table:
                    // widen it while the longer codes still leave room.
                    f -= left + 1;
                    unsigned kk = k;
                    while (++j < limit) {
                        f <<= 1;
                        if (f <= count[++kk]) break;
                        f -= count[kk];
                    }
                }
                if (w + j > eob_bits && w < eob_bits) j = eob_bits - w;

                HuftEntry *q =
                    (HuftEntry *)malloc(((size_t)1 << j) * sizeof(HuftEntry) + sizeof(HuftEntry));
                if (!q) {
                    if (*table) huft_free(*table);
                    *table = nullptr;
                    return 3;
                }
                *chain = q + 1;
                chain = &q->value.next;
                *chain = nullptr;
                q++;
                level++;
                tables[level] = q;
                base[level] = w;
                width[level] = j;
                pattern[level] = code & ((1u << w) - 1);
                if (level > 0) {
                    HuftEntry link;
                    link.op = (uch)(HUFT_LITERAL + j);
                    link.bits = (uch)width[level - 1];
                    link.value.next = q;
                    tables[level - 1][pattern[level] >> base[level - 1]] = link;
                }
                covered = w + j;
            }

            // The entry of this code.
            HuftEntry entry;
            entry.bits = (uch)(k - base[level]);
            entry.value.next = nullptr;
            if (next_symbol >= real_codes) {
                entry.op = HUFT_INVALID;
                entry.value.n = 0;
            } else {
                unsigned v = sorted[next_symbol++];
                if (v < s) {
                    entry.op = (uch)(v < 256 ? HUFT_LITERAL : HUFT_END_OF_BLOCK);
                    entry.value.n = (ush)v;
                } else {
                    entry.op = extra ? extra[v - s] : (uch)HUFT_INVALID;
                    entry.value.n = bases ? bases[v - s] : 0;
                }
            }
            unsigned step = 1u << (k - base[level]);
            unsigned size = 1u << width[level];
            HuftEntry *t = tables[level];
            for (unsigned j = code >> base[level]; j < size; j += step) t[j] = entry;

            code = next_reversed_code(code, k);
            close_left_levels(code, base, pattern, &level, &covered);
        }
    }

    *lookup_bits = (int)width[0];
    return code_set_result(set);
}

int huft_free(HuftEntry *table) {
    while (table) {
        HuftEntry *front = table - 1;
        table = front->value.next;
        free(front);
    }
    return 0;
}
