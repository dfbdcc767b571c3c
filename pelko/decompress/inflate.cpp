// Inflate for Deflate (method 8) and Deflate64 (method 9).
//
// The decoder works in the 64 KiB window and hands every full window and the
// final part to the output sink; unpacking in memory, it decodes straight
// into a target that holds at least a window. Two decoding paths share one
// set of rules and the packed tables of fast_huffman.h: a fast loop, used
// while the input buffer and the window have room for a worst-case
// iteration, that refills the bit buffer a word at a time and copies
// matches a word at a time; and a careful path that takes one byte at a
// time and follows the end-of-data rules exactly. Both paths consume the
// same bits in the same order, so the output and the result codes do not
// depend on which path ran.
#include "pelko.h"

#include <cstdlib>
#include <cstring>

#include "decompress/fast_huffman.h"
#include "decompress/window_io.h"

const ush length_base_deflate[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                     17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                     99, 115, 131, 163, 195, 227, 258, 0,  0};
const ush length_base_deflate64[31] = {3,  4,   5,   6,   7,   8,   9,  10, 11, 13, 15,
                                       17, 19,  23,  27,  31,  35,  43, 51, 59, 67, 83,
                                       99, 115, 131, 163, 195, 227, 3,  0,  0};
const uch length_extra_deflate[31] = {0,           0, 0, 0, 0, 0, 0, 0, 1, 1,
                                      1,           1, 2, 2, 2, 2, 3, 3, 3, 3,
                                      4,           4, 4, 4, 5, 5, 5, 5, 0, HUFT_INVALID,
                                      HUFT_INVALID};
const uch length_extra_deflate64[31] = {0,           0, 0, 0, 0, 0, 0, 0, 1,  1,
                                        1,           1, 2, 2, 2, 2, 3, 3, 3,  3,
                                        4,           4, 4, 4, 5, 5, 5, 5, 16, HUFT_INVALID,
                                        HUFT_INVALID};
const ush distance_base[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                               49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                               2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uch distance_extra_deflate[32] = {0,
                                        0,
                                        0,
                                        0,
                                        1,
                                        1,
                                        2,
                                        2,
                                        3,
                                        3,
                                        4,
                                        4,
                                        5,
                                        5,
                                        6,
                                        6,
                                        7,
                                        7,
                                        8,
                                        8,
                                        9,
                                        9,
                                        10,
                                        10,
                                        11,
                                        11,
                                        12,
                                        12,
                                        13,
                                        13,
                                        HUFT_INVALID,
                                        HUFT_INVALID};
const uch distance_extra_deflate64[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                          7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
const unsigned code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

int decompress_fast_paths = 1;
int decompress_into_target = 1;
int decompress_processor_builds = 1;

namespace {

const unsigned WSIZE = WINDOW_SIZE;

// Where the output goes. Normally into the window, handed on whenever it
// fills. Unpacking in memory into a target that holds at least a window, the
// target itself serves as the window (in_target): it never wraps round and
// nothing is copied out of it, and output that would go beyond it fails at
// once with the in-memory sink's result for a full target.
// Targets up to this size serve as the window (positions are 32-bit).
const uint64_t TARGET_WINDOW_LIMIT = (uint64_t)1 << 31;

bool is_deflate64_variant(const MemberWork *w) {
    return w->dec.length_base == length_base_deflate64;
}

// Bit reader of the careful path: bits from bit 0 upwards, one input byte at
// a time. The count may go negative when bits that never arrived were
// consumed; the next fill then reports truncated data.
struct BitReader {
    uint64_t bits;
    int count;
    MemberWork *w;

    // Fill to at least n bits (n <= 16). False when the data are exhausted
    // and bits were already consumed that were never there.
    bool need(int n) {
        while (count < n) {
            if (count < 0) return false;
            int c = next_byte(w);
            if (c < 0) break;
            bits |= (uint64_t)c << count;
            count += 8;
        }
        return true;
    }
    void drop(unsigned n) {
        bits >>= n;
        count -= (int)n;
    }
    unsigned peek(unsigned n) const { return (unsigned)bits & mask_bits[n]; }
};

inline BitReader load_bits(MemberWork *w) {
    return BitReader{w->dec.bit_buffer, w->dec.bit_count, w};
}
inline void store_bits(const BitReader &b) {
    b.w->dec.bit_buffer = b.bits;
    b.w->dec.bit_count = b.count;
}

// ---- The fast loop ----

// Its bit reader is FastBits (window_io.h).

// Drop the bits an entry takes: a shift by its low six bits (bit 5 is
// clear), and the whole entry off bitcount, which leaves its low six bits
// right (FastBits).
inline void consume_entry(FastBits &s, FastEntry e) {
    s.bitbuf >>= e & 63;
    s.bitcount -= e;
}

// The bits below bit n of x (n below 64). Builds for processors with BMI2
// take them in one instruction, which the compiler does not find by itself.
template <bool bmi2>
inline uint64_t low_bits(uint64_t x, uint32_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (bmi2) {
        uint64_t r;
        asm("bzhi %2, %1, %0" : "=r"(r) : "r"(x), "r"((uint64_t)n));
        return r;
    }
#endif
    return x & (((uint64_t)1 << n) - 1);
}

// A length or distance: base plus the extra bits that follow the code (the
// entry's bits less its code's bits). Its entry's low byte is its bit count
// (bits 5 to 7 are clear), and taking the byte is quicker than the mask.
template <bool bmi2>
inline unsigned take_value(FastBits &s, FastEntry e) {
    unsigned bits = (unsigned)low_bits<bmi2>(s.bitbuf, e & 0xff);
    consume_entry(s, e);
    return fast_value(e) + (bits >> fast_subfield(e));
}

// Resolve a link to a second-level table.
inline FastEntry follow_link(FastBits &s, const FastEntry *table, FastEntry e) {
    consume_entry(s, e);
    return table[fast_value(e) + peek_bits(s, fast_subfield(e))];
}

// Where the fast loop may write past what it has decoded. In plain Deflate
// it may: distances stop at 32 KiB in a 64 KiB window, so the bytes just
// ahead of the position are history that no match can reach before they are
// written again. In Deflate64 (distances up to 64 KiB) they may still be
// read, and the loop keeps them.
enum class Overrun { allowed, kept };

// The literal of an entry, then its bits.
inline void put_literal(FastBits &s, uch *window, unsigned &pos, FastEntry e) {
    window[pos++] = (uch)(e >> FAST_VALUE_SHIFT);
    consume_entry(s, e);
}

// A match wholly inside the window behind out, copied a word at a time: the
// first COPY_OVERRUN bytes at once whatever the length (most matches are
// shorter, and a copy of fixed length needs no branch to predict), so that
// up to COPY_OVERRUN bytes past the match's end are written.
const unsigned COPY_OVERRUN = 40;

// len bytes from a source at least 8 bytes behind out, or wholly apart.
inline void copy_words_overrun(uch *out, const uch *from, unsigned len) {
    uch *end = out + len;
    store64(out, load64le(from));
    store64(out + 8, load64le(from + 8));
    store64(out + 16, load64le(from + 16));
    store64(out + 24, load64le(from + 24));
    store64(out + 32, load64le(from + 32));
    out += COPY_OVERRUN;
    from += COPY_OVERRUN;
    while (out < end) {
        store64(out, load64le(from));
        store64(out + 8, load64le(from + 8));
        out += 16;
        from += 16;
        // Not a loop for the vectorizer to version: its checks and copies
        // would take registers from the fast loop around it.
        asm("" : "+r"(out));
    }
}

inline void copy_match_overrun(uch *out, unsigned dist, unsigned len) {
    const uch *from = out - dist;
    uch *end = out + len;
    if (dist >= 8) {
        copy_words_overrun(out, from, len);
    } else if (dist == 1) {
        uint64_t run = 0x0101010101010101ull * *from;
        for (unsigned i = 0; i < COPY_OVERRUN; i += 8) store64(out + i, run);
        out += COPY_OVERRUN;
        while (out < end) {
            store64(out, run);
            out += 8;
        }
    } else {
        do {
            *out++ = *from++;
        } while (out < end);
    }
}

// Worst cases of one iteration: a literal/length code with its extra bits
// (Deflate64's code 285 has 16), a distance code with its extra bits.
const unsigned MAX_LITLEN_BITS = FAST_MAX_CODE_BITS + 16;
const unsigned MAX_DISTANCE_BITS = FAST_MAX_CODE_BITS + 14;
// An iteration starts with at least REFILL_MIN_BITS bits and the entry of
// the next code looked up. Literals: up to FAST_LITERAL_ENTRIES first-level
// entries, then one more lookup, then a refill. A match: a refill when a
// literal came before it in the iteration, another before the distance when
// too few bits are left (Deflate64 only), and one at the end.
const unsigned FAST_LITERAL_ENTRIES = 3;
const unsigned FAST_REFILLS = 3;
const unsigned FAST_INPUT_ROOM = (FAST_REFILLS - 1) * REFILL_MAX_ADVANCE + REFILL_LOAD_BYTES;
// Output from the position an iteration starts at: a literal per entry but
// the last, then a literal or one match of up to the Deflate maximum (longer
// Deflate64 matches are left to copy_match), plus what a match copy writes
// past its end (copy_match_overrun) or saves and puts back
// (copy_match_fast, 8 bytes). Whatever of it lands beyond the window goes
// into the window's slop, and decode_block wraps it round; in the target,
// the loop stops this far before its end.
const unsigned FAST_LONGEST_MATCH = 258;
const unsigned FAST_WINDOW_ROOM = FAST_LITERAL_ENTRIES - 1 + FAST_LONGEST_MATCH + COPY_OVERRUN;

static_assert((FAST_LITERAL_ENTRIES + 1) * FAST_LITLEN_BITS <= REFILL_MIN_BITS,
              "the literal entries and the next lookup after one refill");
static_assert(MAX_LITLEN_BITS <= REFILL_MIN_BITS, "a length after one refill");
static_assert(MAX_DISTANCE_BITS <= REFILL_MIN_BITS, "a distance after one refill");
static_assert(FAST_MAX_CODE_BITS + 5 + FAST_MAX_CODE_BITS + 13 <= REFILL_MIN_BITS,
              "a Deflate length and distance after one refill");
static_assert(FAST_LITERAL_ENTRIES + 1 <= FAST_WINDOW_ROOM, "literal stores stay in the window");
static_assert(FAST_WINDOW_ROOM <= WINDOW_SLOP,
              "an iteration's writes stay in the window and its slop");
static_assert(COPY_OVERRUN % 8 == 0 && COPY_OVERRUN >= 8,
              "the copies' writes past the match stay in the window");
static_assert(FAST_INPUT_ROOM >= REFILL_LOAD_BYTES, "every refill reads inside the buffer");

// Results of the fast loop when it stops for want of input or window room,
// and when it leaves a match to its caller.
const int FAST_LOOP_LEFT = -1;
const int FAST_MATCH_LEFT = -2;

// A match the fast loop does not copy itself: one whose source wraps round
// the window's end or lies before the member's start, or a Deflate64 match
// longer than the Deflate maximum. They are rare; put_match takes them
// outside the loop, which keeps the loop's state in registers. The position
// may then lie in the window's slop: the caller wraps the window round first.
struct LeftMatch {
    unsigned len, dist;
};

inline FastEntry lookup_litlen(const FastTables &tables, const FastBits &s) {
    return tables.litlen[peek_bits(s, FAST_LITLEN_BITS)];
}

// Decode literals and matches while the input buffer leaves room for a
// worst-case iteration and the position is below fast_end (in the window,
// its end: the last iteration may leave it in the slop). Returns 0 after
// the end-of-block code, 1 for an invalid code, FAST_LOOP_LEFT, or
// FAST_MATCH_LEFT with the match in left (its bits consumed); the bit
// buffer, count and window position are updated in every case.
// first_window: member_first_window, which cannot change inside the loop;
// bmi2: a build for processors with BMI2.
//
// The next entry is looked up before the refill that follows it: both need
// only the bits already there, so the two run side by side.
template <Overrun overrun, bool bmi2>
__attribute__((always_inline)) inline int decode_fast(const FastTables &tables, uch *window,
                                                      unsigned &window_pos, unsigned fast_end,
                                                      uint64_t &bitbuf, int &bitcount,
                                                      bool first_window, LeftMatch &left,
                                                      MemberInput &in) {
    FastBits s{bitbuf, (unsigned)bitcount, in.ptr};
    const uch *in_start = s.in;
    const uch *in_fast_end = s.in + (in.count - FAST_INPUT_ROOM);
    unsigned pos = window_pos;
    int result = FAST_LOOP_LEFT;
    refill(s);
    FastEntry e = lookup_litlen(tables, s);
    while (s.in <= in_fast_end && pos < fast_end) {
        if (e & FAST_LITERAL) {
            put_literal(s, window, pos, e);
            e = lookup_litlen(tables, s);
            if (e & FAST_LITERAL) {
                put_literal(s, window, pos, e);
                e = lookup_litlen(tables, s);
                if (e & FAST_LITERAL) {
                    put_literal(s, window, pos, e);
                    e = lookup_litlen(tables, s);
                    refill(s);
                    continue;
                }
            }
            // Only after a literal: an iteration starts with enough bits.
            refill(s);
        }
        if (e & FAST_LINK) {
            e = follow_link(s, tables.litlen, e);
            if (e & FAST_LITERAL) {
                put_literal(s, window, pos, e);
                e = lookup_litlen(tables, s);
                refill(s);
                continue;
            }
        }
        if (e & FAST_EXCEPTIONAL) {
            consume_entry(s, e);
            result = e & FAST_END_OF_BLOCK ? 0 : 1;
            break;
        }
        unsigned len = take_value<bmi2>(s, e);

        // Deflate has room for its longest distance after its longest
        // length; Deflate64's longest length may need another refill.
        if (overrun == Overrun::kept && bit_count(s) < MAX_DISTANCE_BITS) refill(s);
        e = tables.distance[peek_bits(s, FAST_DISTANCE_BITS)];
        if (e & FAST_LINK) e = follow_link(s, tables.distance, e);
        if (e & FAST_EXCEPTIONAL) {
            result = 1;
            break;
        }
        unsigned dist = take_value<bmi2>(s, e);
        refill(s);
        e = lookup_litlen(tables, s);
        // Deflate's matches are never longer than the fast loop allows for.
        if (dist <= pos && (overrun == Overrun::allowed || len <= FAST_LONGEST_MATCH)) {
            if (overrun == Overrun::allowed)
                copy_match_overrun(window + pos, dist, len);
            else
                copy_match_fast(window, pos, dist, len);
            pos += len;
        } else if (overrun == Overrun::allowed && !first_window && dist > pos &&
                   dist - pos >= len + COPY_OVERRUN) {
            // From the far end of the round window, as one run that ends
            // before it (the source lies at least 32 KiB ahead: no overlap).
            // The target is never past its first window.
            copy_words_overrun(window + pos, window + (pos + WSIZE - dist), len);
            pos += len;
        } else {
            left = LeftMatch{len, dist};
            result = FAST_MATCH_LEFT;
            break;
        }
    }
    settle_fast_bits(&in, s, in_start, bitbuf, bitcount);
    window_pos = pos;
    return result;
}

// The fast loop of each variant as a function of its own, so that its state
// has the registers to itself. On x86-64 processors with BMI2 (flag-free
// shifts by any register, masks by bit count) a second build of it runs.
#define DECODE_FAST_PARAMETERS                                                      \
    const FastTables &tables, uch *window, unsigned &window_pos, unsigned fast_end, \
        uint64_t &bitbuf, int &bitcount, bool first_window, LeftMatch &left, MemberInput &in
#define DECODE_FAST_ARGUMENTS \
    tables, window, window_pos, fast_end, bitbuf, bitcount, first_window, left, in

__attribute__((noinline)) int decode_fast_deflate(DECODE_FAST_PARAMETERS) {
    return decode_fast<Overrun::allowed, false>(DECODE_FAST_ARGUMENTS);
}
__attribute__((noinline)) int decode_fast_deflate64(DECODE_FAST_PARAMETERS) {
    return decode_fast<Overrun::kept, false>(DECODE_FAST_ARGUMENTS);
}
#if defined(__x86_64__) && defined(__GNUC__)
#define INFLATE_BMI2_BUILD 1
int processor_has_bmi2 = -1;  // not yet asked

__attribute__((noinline, target("bmi2"))) int decode_fast_deflate_bmi2(DECODE_FAST_PARAMETERS) {
    return decode_fast<Overrun::allowed, true>(DECODE_FAST_ARGUMENTS);
}
__attribute__((noinline, target("bmi2"))) int decode_fast_deflate64_bmi2(DECODE_FAST_PARAMETERS) {
    return decode_fast<Overrun::kept, true>(DECODE_FAST_ARGUMENTS);
}
#endif

typedef int (*DecodeFast)(DECODE_FAST_PARAMETERS);

DecodeFast choose_decode_fast(bool deflate64) {
#ifdef INFLATE_BMI2_BUILD
    if (processor_has_bmi2 < 0) {
        __builtin_cpu_init();
        processor_has_bmi2 = __builtin_cpu_supports("bmi2") ? 1 : 0;
    }
    if (processor_has_bmi2 && decompress_processor_builds)
        return deflate64 ? decode_fast_deflate64_bmi2 : decode_fast_deflate_bmi2;
#endif
    return deflate64 ? decode_fast_deflate64 : decode_fast_deflate;
}

// ---- The careful path ----

// The codes of the block being decoded: its tables, and the literal/length
// lengths they were built from, which the careful path needs for the rule
// on a code that runs out of data (huft_level_start).
struct BlockCodes {
    const FastTables *tables;
    const unsigned *lengths;
    unsigned nl;
    unsigned lookup_bits;  // of the multi-level tables that rule follows
};

// Whether the fast loop can take the next code: it is switched on, input
// suffices for a worst-case iteration, and the position leaves the window
// room for one.
inline bool fast_loop_can_run(unsigned pos, const BitReader &reader) {
    return decompress_fast_paths && reader.w->in.count >= (int)FAST_INPUT_ROOM &&
           pos < reader.w->dec.fast_end && reader.count >= 0;
}

// A full window is handed on. Output that went past its end into the slop
// (the fast loop's last iteration) then moves to its start, where it
// belongs in the window's round. The target is handed on only at the end.
int wrap_window(MemberWork *w, uch *window, unsigned &pos) {
    if (pos < WSIZE || w->dec.in_target) return 0;
    int r = flush_window(w, window, WSIZE, 0);
    if (r) return r;
    w->dec.first_window = false;
    pos -= WSIZE;
    memcpy(window, window + WSIZE, pos);
    return 0;
}

// A match the fast loop left, or one of the careful path. In the target,
// bytes from before its start read as zeros, and a match that does not fit
// fails as a full target does.
int put_match(MemberWork *w, uch *window, unsigned &pos, unsigned dist, unsigned len) {
    if (!w->dec.in_target) return copy_match(w, window, pos, dist, len, &w->dec.first_window);
    if (len > w->dec.output_size - pos) return RC_DISK;
    uch *out = window + pos;
    uch *end = out + len;
    if (dist > pos) {
        unsigned zeros = dist - pos < len ? dist - pos : len;
        memset(out, 0, zeros);
        out += zeros;
    }
    pos += len;
    copy_repeating(out, out - dist, end);
    return 0;
}

// A code's entry for the careful path, through a link to its second-level
// table, with the bits before that table consumed; false when the data ran
// out before the code. available: the bits there were for the code, which
// are fewer than its own only where the data end inside it.
inline bool careful_entry(const FastEntry *table, unsigned root, BitReader &reader,
                          FastEntry &entry, int &available) {
    if (!reader.need((int)root)) return false;
    FastEntry e = table[reader.peek(root)];
    if (e & FAST_LINK) {
        reader.need((int)(root + fast_subfield(e)));  // cannot fail: the count is not negative
        available = reader.count;
        reader.drop(root);
        e = table[fast_value(e) + reader.peek(fast_subfield(e))];
    } else {
        available = reader.count;
    }
    entry = e;
    return true;
}

// A length or distance code's value: base plus its extra bits, which must
// have begun inside the data (the code's own bits did); false otherwise.
inline bool careful_value(FastEntry e, BitReader &reader, unsigned &value) {
    reader.drop(fast_subfield(e));
    unsigned extra = fast_entry_bits(e) - fast_subfield(e);
    if (!reader.need((int)extra)) return false;
    value = fast_value(e) + reader.peek(extra);
    reader.drop(extra);
    return true;
}

// Literals, matches and the end of block, with byte-wise input, until the
// fast loop can take over again. Returns 0 at the end of the block, 1 for
// bad data, a failing flush result, or FAST_LOOP_LEFT when the fast loop
// can go on.
//
// A literal or end-of-block code whose data end inside it counts as read
// with zeros for the missing bits, unless they end before the code's last
// table level in the multi-level tables of huft_build; then it is
// truncated data. (A length or distance code in that case is always
// truncated data: its extra bits would start past the data's end.)
//
// The bit reader and the window position are worked on as copies: the
// window's byte stores could otherwise alias them and send them through
// memory on every code.
int decode_careful(const BlockCodes &codes, uch *window, unsigned &window_pos,
                   BitReader &bit_state) {
    const FastTables &tables = *codes.tables;
    BitReader reader = bit_state;
    unsigned pos = window_pos;
    int r = FAST_LOOP_LEFT;
    do {
        int available;
        FastEntry e;
        if (!careful_entry(tables.litlen, FAST_LITLEN_BITS, reader, e, available) ||
            (e & FAST_INVALID)) {
            r = 1;
            break;
        }
        if (e & (FAST_LITERAL | FAST_END_OF_BLOCK)) {
            reader.drop(fast_entry_bits(e));
            unsigned symbol = e & FAST_LITERAL ? fast_value(e) : 256;
            if (reader.count < 0 && available < (int)huft_level_start(codes.lengths, codes.nl,
                                                                      codes.lookup_bits, symbol)) {
                r = 1;
                break;
            }
            if (symbol == 256) {
                r = 0;
                break;
            }
            if (pos ==
                reader.w->dec.output_size) {  // a full target (a full window is handed on at once)
                r = RC_DISK;
                break;
            }
            window[pos++] = (uch)symbol;
            if (pos == WSIZE) {
                r = wrap_window(reader.w, window, pos);
                if (r) break;
                r = FAST_LOOP_LEFT;
            }
            continue;
        }
        unsigned len, dist;
        if (!careful_value(e, reader, len) ||
            !careful_entry(tables.distance, FAST_DISTANCE_BITS, reader, e, available) ||
            (e & FAST_INVALID) || !careful_value(e, reader, dist)) {
            r = 1;
            break;
        }
        unsigned copy_pos = pos;  // pos itself stays in a register
        r = put_match(reader.w, window, copy_pos, dist, len);
        pos = copy_pos;
        if (r) break;
        r = FAST_LOOP_LEFT;
    } while (!fast_loop_can_run(pos, reader));
    bit_state = reader;
    window_pos = pos;
    return r;
}

// Decode one block: the fast loop while the member's data last, the careful
// path near their end.
int decode_block(MemberWork *w, const BlockCodes &codes) {
    uch *window = w->dec.window;
    unsigned pos = w->dec.window_pos;
    BitReader reader = load_bits(w);
    int r;
    do {
        // At the end of an input block the fast loop goes on into the next.
        if (decompress_fast_paths && w->in.count < (int)FAST_INPUT_ROOM) refill_keeping_input(w);
        if (fast_loop_can_run(pos, reader)) {
            LeftMatch left;
            r = choose_decode_fast(is_deflate64_variant(w))(
                *codes.tables, window, pos, w->dec.fast_end, reader.bits, reader.count,
                w->dec.first_window, left, w->in);
            // The last iteration may have left the position in the slop:
            // the window is handed on and wrapped round before anything
            // else is written, a match left to put_match included (its
            // copy works in window positions, from below the window's end).
            // Even before bad data: the careful path would have handed the
            // full window on first.
            int wrapped = wrap_window(w, window, pos);
            if (wrapped) {
                r = wrapped;
            } else if (r == FAST_MATCH_LEFT) {
                r = put_match(w, window, pos, left.dist, left.len);
                if (!r) r = FAST_LOOP_LEFT;
            }
            if (r != FAST_LOOP_LEFT) break;
            continue;
        }
        r = decode_careful(codes, window, pos, reader);
    } while (r == FAST_LOOP_LEFT);
    if (r == 0) {
        w->dec.window_pos = pos;
        store_bits(reader);
    }
    return r;
}

int inflate_stored(MemberWork *w) {
    BitReader b = load_bits(w);
    if (b.count < 0) return 1;
    b.drop((unsigned)b.count & 7);
    if (!b.need(16)) return 1;
    unsigned len = b.peek(16);
    b.drop(16);
    if (!b.need(16)) return 1;
    unsigned nlen = b.peek(16);
    b.drop(16);
    if (nlen != (~len & 0xffff)) return 1;

    uch *window = w->dec.window;
    unsigned pos = w->dec.window_pos;
    while (len) {
        if (pos == w->dec.output_size) return RC_DISK;  // a full target
        if (b.count == 0 && w->in.count > 0) {
            // Byte-aligned with nothing buffered: copy straight from input.
            unsigned n = len;
            if (n > (unsigned)w->in.count) n = (unsigned)w->in.count;
            if (n > w->dec.output_size - pos) n = w->dec.output_size - pos;
            memcpy(window + pos, w->in.ptr, n);
            w->in.ptr += n;
            w->in.count -= (int)n;
            pos += n;
            len -= n;
        } else {
            if (!b.need(8)) return 1;
            window[pos++] = (uch)b.bits;
            b.drop(8);
            len--;
        }
        int r = wrap_window(w, window, pos);
        if (r) return r;
    }
    w->dec.window_pos = pos;
    store_bits(b);
    return 0;
}

// The lookup bits of the multi-level tables whose levels the careful path's
// rule on truncated codes follows: fixed codes, dynamic blocks.
const unsigned FIXED_LOOKUP_BITS = 7;
const unsigned DYNAMIC_LOOKUP_BITS = 9;

// The tables of the fixed codes, built once per variant and run, before any
// worker starts: every member's decoder only reads them.
struct FixedCodes {
    FastTables tables;
    unsigned lengths[288 + 32];
    bool built;
};
FixedCodes fixed_deflate, fixed_deflate64;

bool build_fixed_codes(FixedCodes &fixed, bool deflate64) {
    if (fixed.built) return true;
    unsigned *lengths = fixed.lengths, i = 0;
    for (; i < 144; i++) lengths[i] = 8;
    for (; i < 256; i++) lengths[i] = 9;
    for (; i < 280; i++) lengths[i] = 7;
    for (; i < 288; i++) lengths[i] = 8;
    for (; i < 288 + 32; i++) lengths[i] = 5;
    fixed.built = build_fast_tables(
        lengths, 288, 32, deflate64 ? length_base_deflate64 : length_base_deflate,
        deflate64 ? length_extra_deflate64 : length_extra_deflate, distance_base,
        deflate64 ? distance_extra_deflate64 : distance_extra_deflate, &fixed.tables);
    return fixed.built;
}

int inflate_fixed(MemberWork *w) {
    bool deflate64 = is_deflate64_variant(w);
    FixedCodes &fixed = deflate64 ? fixed_deflate64 : fixed_deflate;
    if (!build_fixed_codes(fixed, deflate64)) return 2;  // not for these lengths
    return decode_block(w, BlockCodes{&fixed.tables, fixed.lengths, 288, FIXED_LOOKUP_BITS});
}

int inflate_dynamic(MemberWork *w) {
    BitReader b = load_bits(w);
    if (!b.need(5)) return 1;
    unsigned nl = 257 + b.peek(5);
    b.drop(5);
    if (!b.need(5)) return 1;
    unsigned nd = 1 + b.peek(5);
    b.drop(5);
    if (!b.need(4)) return 1;
    unsigned nb = 4 + b.peek(4);
    b.drop(4);

    unsigned lengths[320];
    for (unsigned j = 0; j < nb; j++) {
        if (!b.need(3)) return 1;
        lengths[code_length_order[j]] = b.peek(3);
        b.drop(3);
    }
    for (unsigned j = nb; j < 19; j++) lengths[code_length_order[j]] = 0;

    // The code-length code: an incomplete or empty one is bad data.
    int no_codes;
    int r = huft_check(lengths, 19, &no_codes);
    if (r > 1) return r;
    if (r == 1 || no_codes) return 1;
    FastEntry code_lengths[1u << CODE_LENGTH_BITS];
    build_code_length_table(lengths, code_lengths);

    unsigned n = nl + nd, i = 0, previous = 0;
    while (i < n) {
        if (!b.need((int)CODE_LENGTH_BITS)) return 1;
        FastEntry e = code_lengths[b.peek(CODE_LENGTH_BITS)];
        if (e & FAST_INVALID) return 1;
        b.drop(fast_entry_bits(e));
        unsigned v = fast_value(e);
        if (v < 16) {
            lengths[i++] = previous = v;
            continue;
        }
        unsigned repeat, value = 0;
        int ok;
        if (v == 16) {
            ok = b.need(2);
            repeat = 3 + b.peek(2);
            b.drop(2);
            value = previous;
        } else if (v == 17) {
            ok = b.need(3);
            repeat = 3 + b.peek(3);
            b.drop(3);
            previous = 0;
        } else {
            ok = b.need(7);
            repeat = 11 + b.peek(7);
            b.drop(7);
            previous = 0;
        }
        if (!ok || i + repeat > n) return 1;
        while (repeat--) lengths[i++] = value;
    }
    store_bits(b);

    r = huft_check(lengths, nl, &no_codes);
    if (r > 1) return r;
    if (r == 1 || no_codes) {
        if (!G.opt_quiet) message(msg_error, "(incomplete l-tree)  ");
        return 1;
    }
    r = huft_check(lengths + nl, nd, &no_codes);
    if (r > 1) return r;
    if (no_codes && nl > 257) {
        if (!G.opt_quiet) message(msg_error, "(incomplete d-tree)  ");
        return 1;
    }
    if (!build_fast_tables(lengths, nl, nd, w->dec.length_base, w->dec.length_extra, distance_base,
                           w->dec.distance_extra, w->dec.block_tables))
        return 2;  // lengths above 15, which the code-length code cannot send
    return decode_block(w, BlockCodes{w->dec.block_tables, lengths, nl, DYNAMIC_LOOKUP_BITS});
}

int inflate_member(MemberWork *w, int is_deflate64) {
    DecoderState &d = w->dec;
    d.first_window = true;
    d.window_pos = 0;
    d.bit_count = 0;
    d.bit_buffer = 0;
    if (is_deflate64) {
        d.length_base = length_base_deflate64;
        d.length_extra = length_extra_deflate64;
        d.distance_extra = distance_extra_deflate64;
    } else {
        d.length_base = length_base_deflate;
        d.length_extra = length_extra_deflate;
        d.distance_extra = distance_extra_deflate;
    }

    unsigned last;
    do {
        BitReader b = load_bits(w);
        if (!b.need(1)) return 1;
        last = b.peek(1);
        b.drop(1);
        if (!b.need(2)) return 1;
        unsigned type = b.peek(2);
        b.drop(2);
        store_bits(b);
        int r;
        switch (type) {
        case 0: r = inflate_stored(w); break;
        case 1: r = inflate_fixed(w); break;
        case 2: r = inflate_dynamic(w); break;
        default: r = 2; break;
        }
        if (r) return r;
    } while (!last);

    return flush_window(w, d.window, d.window_pos, 0);
}

}  // namespace

int inflate(MemberWork *w, int is_deflate64) {
    DecoderState &d = w->dec;
    if (!w->in_memory) {
        if (!d.block_tables) {
            d.block_tables = (FastTables *)malloc(sizeof(FastTables));
            if (!d.block_tables) return 3;
        }
        d.in_target = false;
        d.output_size = d.fast_end = WSIZE;
        return inflate_member(w, is_deflate64);
    }

    // In memory the output goes into the target itself where it holds a
    // window, else into a window of the record's own, made here.
    bool in_target = decompress_into_target && w->out.mem_space >= WSIZE &&
                     w->out.mem_space <= TARGET_WINDOW_LIMIT;
    uch *own = in_target ? nullptr : (uch *)calloc(WINDOW_ALLOCATION, 1);
    FastTables *own_tables = (FastTables *)malloc(sizeof(FastTables));
    if ((!in_target && !own) || !own_tables) {
        free(own);
        free(own_tables);
        return 3;
    }
    uch *outer_window = d.window;
    FastTables *outer_tables = d.block_tables;
    d.block_tables = own_tables;
    if (in_target) {
        d.window = w->out.mem_target;
        d.in_target = true;
        d.output_size = (unsigned)w->out.mem_space;
        d.fast_end = (unsigned)w->out.mem_space - FAST_WINDOW_ROOM;
    } else {
        d.window = own;
        d.in_target = false;
        d.output_size = d.fast_end = WSIZE;
    }
    int r = inflate_member(w, is_deflate64);
    d.window = outer_window;
    d.block_tables = outer_tables;
    free(own);
    free(own_tables);
    return r;
}

void inflate_prepare() {
    build_fixed_codes(fixed_deflate, false);
    build_fixed_codes(fixed_deflate64, true);
    choose_decode_fast(false);
}

void inflate_free(MemberWork *w) {
    free(w->dec.block_tables);
    w->dec.block_tables = nullptr;
}
