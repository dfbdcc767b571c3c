// Packed decoding tables of inflate's fast loop, built from code lengths.
#include "decompress/fast_huffman.h"

#include "decompress/decompress.h"

#include <cstring>

namespace {

const FastEntry INVALID_ENTRY = FAST_INVALID;

unsigned reverse_bits(unsigned code, unsigned length) {
    unsigned r = 0;
    for (unsigned i = 0; i < length; i++, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

// The entry of a length or distance symbol with the given base and extra
// bits (HUFT_INVALID extra bits: the symbol is invalid).
FastEntry base_entry(unsigned base, unsigned extra, unsigned code_bits) {
    if (extra == HUFT_INVALID) return INVALID_ENTRY | code_bits;
    return (FastEntry)base << FAST_VALUE_SHIFT | extra << FAST_EXTRA_SHIFT | (code_bits + extra);
}

// Fill table (capacity entries) for n code lengths with a first level of
// root bits; entry_of(symbol, code_bits) gives a code's entry.
template <typename EntryOf>
bool build_table(const unsigned *lengths, unsigned n, unsigned root, FastEntry *table, unsigned capacity,
                 EntryOf entry_of) {
    unsigned count[FAST_MAX_CODE_BITS + 1] = {0};
    for (unsigned s = 0; s < n; s++) {
        if (lengths[s] > FAST_MAX_CODE_BITS) return false;
        count[lengths[s]]++;
    }
    count[0] = 0;
    unsigned next_code[FAST_MAX_CODE_BITS + 1];
    unsigned code = 0;
    for (unsigned len = 1; len <= FAST_MAX_CODE_BITS; len++) {
        code = (code + count[len - 1]) << 1;
        next_code[len] = code;
    }
    const unsigned root_size = 1u << root;

    // Width of the second-level table behind each first-level index: what
    // the longest code with that index as its first bits needs.
    unsigned char link_bits[1u << FAST_LITLEN_BITS] = {0};
    {
        unsigned probe[FAST_MAX_CODE_BITS + 1];
        memcpy(probe, next_code, sizeof probe);
        for (unsigned s = 0; s < n; s++) {
            unsigned len = lengths[s];
            if (len <= root) {
                if (len) probe[len]++;
                continue;
            }
            unsigned index = reverse_bits(probe[len]++, len) & (root_size - 1);
            if (len - root > link_bits[index]) link_bits[index] = (unsigned char)(len - root);
        }
    }

    for (unsigned i = 0; i < root_size; i++) table[i] = INVALID_ENTRY;
    unsigned link_start[1u << FAST_LITLEN_BITS];
    unsigned used = root_size;
    for (unsigned i = 0; i < root_size; i++) {
        if (!link_bits[i]) continue;
        unsigned size = 1u << link_bits[i];
        if (used + size > capacity) return false;
        link_start[i] = used;
        for (unsigned j = 0; j < size; j++) table[used + j] = INVALID_ENTRY;
        table[i] = FAST_LINK | (FastEntry)used << FAST_VALUE_SHIFT |
                   (FastEntry)link_bits[i] << FAST_EXTRA_SHIFT | root;
        used += size;
    }

    for (unsigned s = 0; s < n; s++) {
        unsigned len = lengths[s];
        if (!len) continue;
        unsigned reversed = reverse_bits(next_code[len]++, len);
        if (len <= root) {
            FastEntry e = entry_of(s, len);
            for (unsigned i = reversed; i < root_size; i += 1u << len) table[i] = e;
        } else {
            unsigned index = reversed & (root_size - 1);
            unsigned sub_len = len - root;
            FastEntry e = entry_of(s, sub_len);
            FastEntry *sub = table + link_start[index];
            for (unsigned i = reversed >> root; i < 1u << link_bits[index]; i += 1u << sub_len) sub[i] = e;
        }
    }
    return true;
}

// Where the first code of a first-level literal entry leaves room in the
// index for a second literal code, the entry decodes both.
void pair_literals(FastEntry *table, unsigned root) {
    // From the top down: index i >> bits is never above i, so the entries
    // read are still the single ones.
    for (unsigned i = 1u << root; i-- > 0;) {
        FastEntry first = table[i];
        if (!(first & FAST_LITERAL)) continue;
        unsigned first_bits = fast_entry_bits(first);
        FastEntry second = table[i >> first_bits];
        if (!(second & FAST_LITERAL) || first_bits + fast_entry_bits(second) > root) continue;
        table[i] = FAST_LITERAL | FAST_LITERAL_PAIR | (first & (0xffu << FAST_VALUE_SHIFT)) |
                   (FastEntry)(fast_value(second) & 0xff) << FAST_SECOND_LITERAL_SHIFT |
                   (first_bits + fast_entry_bits(second));
    }
}

}  // namespace

bool build_fast_tables(const unsigned *lengths, unsigned nl, unsigned nd, const uint16_t *length_base,
                       const uint8_t *length_extra, const uint16_t *distance_base, const uint8_t *distance_extra,
                       FastTables *tables) {
    auto litlen_entry = [&](unsigned s, unsigned code_bits) -> FastEntry {
        if (s < 256) return FAST_LITERAL | (FastEntry)s << FAST_VALUE_SHIFT | code_bits;
        if (s == 256) return FAST_END_OF_BLOCK | code_bits;
        return base_entry(length_base[s - 257], length_extra[s - 257], code_bits);
    };
    auto distance_entry = [&](unsigned s, unsigned code_bits) -> FastEntry {
        return base_entry(distance_base[s], distance_extra[s], code_bits);
    };
    if (!build_table(lengths, nl, FAST_LITLEN_BITS, tables->litlen, FAST_LITLEN_ENTRIES, litlen_entry)) return false;
    pair_literals(tables->litlen, FAST_LITLEN_BITS);
    return build_table(lengths + nl, nd, FAST_DISTANCE_BITS, tables->distance, FAST_DISTANCE_ENTRIES,
                       distance_entry);
}
