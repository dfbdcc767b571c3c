// Huffman decoding tables of inflate: one packed format that both the fast
// loop and the careful path decode with.
//
// One 32-bit entry per index, a first level of 11 bits for literals/lengths
// and 8 bits for distances; second-level tables for the longer codes follow
// the first level in the same array.
//
// Entry layout, bit by bit:
//
//   bits  0-4   stream bits the entry takes at its level: the code's bits
//               (for a link, the first-level width) and, for a length or
//               distance, its extra bits too
//   bits  5-6   always 0, so that a shift by the low six bits of an entry
//               (what the processor takes of a shift count) drops them
//   bit   7     FAST_LITERAL
//   bits  8-12  for a length or distance, the code's bits alone (where its
//               extra bits start); for a link, the index width of the
//               second-level table
//   bit   13    FAST_LINK: go on in a second-level table
//   bit   14    FAST_END_OF_BLOCK
//   bit   15    FAST_INVALID: a code that must not occur (data error)
//   bits 16-31  value: length or distance base; for a link, the index of the
//               second-level table in the array; for a literal, its byte;
//               in the code-length table, the code length or repeat code
//
// A length or distance entry, and an entry of the code-length table, has
// none of the flags but FAST_INVALID.
#pragma once
#include <cstdint>

typedef uint32_t FastEntry;

enum : uint32_t {
    FAST_ENTRY_BITS_MASK = 0x1f,
    FAST_LITERAL = 1u << 7,
    FAST_SUBFIELD_SHIFT = 8,
    FAST_SUBFIELD_MASK = 0x1f,
    FAST_LINK = 1u << 13,
    FAST_END_OF_BLOCK = 1u << 14,
    FAST_INVALID = 1u << 15,
    FAST_EXCEPTIONAL = FAST_LINK | FAST_END_OF_BLOCK | FAST_INVALID,
    FAST_VALUE_SHIFT = 16,
};

inline unsigned fast_entry_bits(FastEntry e) { return e & FAST_ENTRY_BITS_MASK; }
// Bits 8-12: a length's or distance's code bits, or a link's index width.
inline unsigned fast_subfield(FastEntry e) {
    return (e >> FAST_SUBFIELD_SHIFT) & FAST_SUBFIELD_MASK;
}
inline unsigned fast_value(FastEntry e) { return e >> FAST_VALUE_SHIFT; }

// Index widths of the first levels.
const unsigned FAST_LITLEN_BITS = 11;
const unsigned FAST_DISTANCE_BITS = 8;
// Longest Deflate code.
const unsigned FAST_MAX_CODE_BITS = 15;

// Room for any code set: the first level plus, for each symbol, a
// second-level table as wide as the longest code allows.
const unsigned FAST_LITLEN_ENTRIES =
    (1u << FAST_LITLEN_BITS) + 288 * (1u << (FAST_MAX_CODE_BITS - FAST_LITLEN_BITS));
const unsigned FAST_DISTANCE_ENTRIES =
    (1u << FAST_DISTANCE_BITS) + 32 * (1u << (FAST_MAX_CODE_BITS - FAST_DISTANCE_BITS));

struct FastTables {
    FastEntry litlen[FAST_LITLEN_ENTRIES];
    FastEntry distance[FAST_DISTANCE_ENTRIES];
};

// Build both tables of a block from its code lengths: nl literal/length
// lengths (symbol 256 ends the block, 257 and up are lengths with the given
// bases and extra bits, HUFT_INVALID extra bits making the symbol invalid) and nd
// distance lengths. The lengths must be a code set that huft_check accepted
// (complete or incomplete, not over-subscribed); unused patterns of an
// incomplete set decode as invalid. False when a length is above 15 (Deflate
// sends none).
bool build_fast_tables(const unsigned *lengths, unsigned nl, unsigned nd,
                       const uint16_t *length_base, const uint8_t *length_extra,
                       const uint16_t *distance_base, const uint8_t *distance_extra,
                       FastTables *tables);

// The code-length code of a dynamic block: its 19 lengths (0 to 7, a set
// that huft_check accepted) into a table of 2^CODE_LENGTH_BITS entries, one
// level, each entry the code's bits and its symbol as value; unused patterns
// are FAST_INVALID.
const unsigned CODE_LENGTH_BITS = 7;
void build_code_length_table(const unsigned *lengths, FastEntry *table);

// Where the code of symbol begins its last table level in the multi-level
// tables that huft_build makes of the n lengths with lookup_bits on entry
// (0: the code lies in the first-level table). This is the point up to
// which the careful path of inflate requires a code's bits to be there:
// a code whose data end before it is truncated data, one whose data end
// after it is decoded with zeros for the missing bits. The lengths must be
// a set that huft_check accepted, with a non-zero length for symbol.
unsigned huft_level_start(const unsigned *lengths, unsigned n, unsigned lookup_bits,
                          unsigned symbol);
