// Packed decoding tables of inflate's fast loop, built from code lengths.
#include "decompress/fast_huffman.h"

#include "decompress/decompress.h"

#include <cstring>

namespace {

const FastEntry INVALID_ENTRY = FAST_INVALID;
// Most symbols of a code set (literals/lengths).
const unsigned FAST_MAX_SYMBOLS = 288;

// The entry of a length or distance symbol with the given base and extra
// bits (HUFT_INVALID extra bits: the symbol is invalid).
FastEntry base_entry(unsigned base, unsigned extra, unsigned code_bits) {
    if (extra == HUFT_INVALID) return INVALID_ENTRY | code_bits;
    return (FastEntry)base << FAST_VALUE_SHIFT | code_bits << FAST_SUBFIELD_SHIFT |
           (code_bits + extra);
}

// Fill table (capacity entries) for n code lengths with a first level of
// root bits; entry_of(symbol, code_bits) gives a code's entry.
//
// The symbols are taken in canonical order (by code length, then by value),
// so the reversed codes count up in reverse bit order. The first level
// grows with the code length: while it holds 2^len entries, a code of len
// bits takes exactly one of them, and going on to longer codes doubles it by
// copying, which repeats every shorter code in the new half as its unused
// high index bits require. Codes longer than the first level share a
// second-level table per first-level index, as wide as the longest code
// behind that index. Entries that no code reaches (an incomplete set) are
// invalid.
template <typename EntryOf>
bool build_table(const unsigned *lengths, unsigned n, unsigned root, FastEntry *table,
                 unsigned capacity, EntryOf entry_of) {
    unsigned count[FAST_MAX_CODE_BITS + 1] = {0};
    for (unsigned s = 0; s < n; s++) {
        if (lengths[s] > FAST_MAX_CODE_BITS) return false;
        count[lengths[s]]++;
    }
    count[0] = 0;
    unsigned offset[FAST_MAX_CODE_BITS + 2];
    unsigned max_length = 0;
    offset[1] = 0;
    for (unsigned len = 1; len <= FAST_MAX_CODE_BITS; len++) {
        offset[len + 1] = offset[len] + count[len];
        if (count[len]) max_length = len;
    }
    const unsigned total = offset[FAST_MAX_CODE_BITS + 1];
    uint16_t sorted[FAST_MAX_SYMBOLS];
    if (total > FAST_MAX_SYMBOLS) return false;
    for (unsigned s = 0; s < n; s++)
        if (lengths[s]) sorted[offset[lengths[s]]++] = (uint16_t)s;

    // First level, growing from two entries.
    const size_t entry_size = sizeof *table;
    unsigned built = 2, len = 1, codeword = 0, i = 0;
    table[0] = table[1] = INVALID_ENTRY;
    for (; i < total; i++) {
        unsigned s = sorted[i], code_len = lengths[s];
        if (code_len > root) break;
        for (; len < code_len; len++, built <<= 1) memcpy(table + built, table, built * entry_size);
        table[codeword] = entry_of(s, code_len);
        if (codeword == (1u << code_len) - 1) {
            i++;  // the last code of a complete set
            break;
        }
        codeword = next_reversed_code(codeword, code_len);
    }
    for (; len < root; len++, built <<= 1) memcpy(table + built, table, built * entry_size);

    // Second-level tables.
    const unsigned root_size = 1u << root;
    unsigned used = root_size, prefix = root_size, sub_start = 0, sub_size = 0;
    for (; i < total; i++) {
        unsigned s = sorted[i], code_len = lengths[s];
        unsigned index = codeword & (root_size - 1);
        if (index != prefix) {
            // The table ends where the codes left, from this length on,
            // fill the room behind this index.
            unsigned sub_bits = code_len - root;
            int room = 1 << sub_bits;
            for (unsigned l = code_len;; l++, sub_bits++, room <<= 1) {
                room -= (int)count[l];
                if (room <= 0 || l == max_length) break;
            }
            prefix = index;
            sub_size = 1u << sub_bits;
            if (used + sub_size > capacity) return false;
            sub_start = used;
            for (unsigned j = 0; j < sub_size; j++) table[used + j] = INVALID_ENTRY;
            table[index] = FAST_LINK | (FastEntry)used << FAST_VALUE_SHIFT |
                           (FastEntry)sub_bits << FAST_SUBFIELD_SHIFT | root;
            used += sub_size;
        }
        FastEntry e = entry_of(s, code_len - root);
        for (unsigned j = codeword >> root; j < sub_size; j += 1u << (code_len - root))
            table[sub_start + j] = e;
        count[code_len]--;
        if (codeword == (1u << code_len) - 1) break;
        codeword = next_reversed_code(codeword, code_len);
    }
    return true;
}

}  // namespace

bool build_fast_tables(const unsigned *lengths, unsigned nl, unsigned nd,
                       const uint16_t *length_base, const uint8_t *length_extra,
                       const uint16_t *distance_base, const uint8_t *distance_extra,
                       FastTables *tables) {
    auto litlen_entry = [&](unsigned s, unsigned code_bits) -> FastEntry {
        if (s < 256) return FAST_LITERAL | (FastEntry)s << FAST_VALUE_SHIFT | code_bits;
        if (s == 256) return FAST_END_OF_BLOCK | code_bits;
        return base_entry(length_base[s - 257], length_extra[s - 257], code_bits);
    };
    auto distance_entry = [&](unsigned s, unsigned code_bits) -> FastEntry {
        return base_entry(distance_base[s], distance_extra[s], code_bits);
    };
    if (!build_table(lengths, nl, FAST_LITLEN_BITS, tables->litlen, FAST_LITLEN_ENTRIES,
                     litlen_entry))
        return false;
    return build_table(lengths + nl, nd, FAST_DISTANCE_BITS, tables->distance,
                       FAST_DISTANCE_ENTRIES, distance_entry);
}

void build_code_length_table(const unsigned *lengths, FastEntry *table) {
    auto plain_entry = [](unsigned s, unsigned code_bits) -> FastEntry {
        return (FastEntry)s << FAST_VALUE_SHIFT | code_bits;
    };
    // Codes of up to 7 bits fill the one level; the build cannot fail.
    build_table(lengths, 19, CODE_LENGTH_BITS, table, 1u << CODE_LENGTH_BITS, plain_entry);
}

// The table walk of huft_build without the tables: the codes in canonical
// order (the free patterns of an incomplete set follow as codes of the
// longest length), each table opened as wide as huft_build opens it (up to
// the lookup bits, narrower where few codes need it, and ending where the
// end-of-block code ends), until the code of symbol is reached.
unsigned huft_level_start(const unsigned *lengths, unsigned n, unsigned lookup_bits,
                          unsigned symbol) {
    const unsigned MOST_BITS = 16;
    unsigned count[MOST_BITS + 1] = {0};
    for (unsigned s = 0; s < n; s++) count[lengths[s]]++;
    count[0] = 0;
    unsigned shortest = 1, longest = MOST_BITS;
    while (shortest < MOST_BITS && !count[shortest]) shortest++;
    while (longest > shortest && !count[longest]) longest--;
    int free_patterns = 1 << shortest;
    for (unsigned k = shortest; k < longest; k++, free_patterns <<= 1)
        free_patterns -= (int)count[k];
    free_patterns -= (int)count[longest];
    if (free_patterns > 0) count[longest] += (unsigned)free_patterns;
    unsigned l = lookup_bits < shortest ? shortest : lookup_bits > longest ? longest : lookup_bits;

    // The place of symbol's code in canonical order.
    unsigned rank = 0;
    for (unsigned s = 0; s < n; s++)
        rank += lengths[s] &&
                (lengths[s] < lengths[symbol] || (lengths[s] == lengths[symbol] && s < symbol));
    const unsigned eob_bits = n > 256 ? lengths[256] : MOST_BITS;

    unsigned base[MOST_BITS + 1], pattern[MOST_BITS + 1];
    int level = -1;
    unsigned covered = 0, code = 0, placed = 0;
    for (unsigned k = shortest; k <= longest; k++) {
        for (unsigned left = count[k]; left--;) {
            while (k > covered) {
                unsigned w = covered, limit = longest - w < l ? longest - w : l, j = k - w;
                unsigned f = 1u << j;
                if (j < limit && f > left + 1) {
                    f -= left + 1;
                    for (unsigned kk = k; ++j < limit;) {
                        f <<= 1;
                        if (f <= count[++kk]) break;
                        f -= count[kk];
                    }
                }
                if (w + j > eob_bits && w < eob_bits) j = eob_bits - w;
                level++;
                base[level] = w;
                pattern[level] = code & ((1u << w) - 1);
                covered = w + j;
            }
            if (placed++ == rank) return base[level];
            code = next_reversed_code(code, k);
            close_left_levels(code, base, pattern, &level, &covered);
        }
    }
    return 0;
}
