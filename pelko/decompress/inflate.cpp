// Inflate for Deflate (method 8) and Deflate64 (method 9).
//
// The decoder works in the 64 KiB window and hands every full window and the
// final part to the output sink. Two decoding paths share one set of rules:
// a fast loop, used while the input buffer holds at least a longest symbol's
// worth of bytes and the window has room for a longest match, that refills
// the bit buffer a word at a time and copies matches a word at a time; and a
// careful path that takes one byte at a time and follows the end-of-data rules
// exactly. Both consume the same bits in the same order, so the output and
// the result codes do not depend on which path ran.
#include "pelko.h"

#include <cstdlib>
#include <cstring>

#include "decompress/window_io.h"

const ush length_base_deflate[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                     35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const ush length_base_deflate64[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19, 23, 27, 31,
                                       35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3,  0,  0};
const uch length_extra_deflate[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uch length_extra_deflate64[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2,  2,
                                        3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};
const ush distance_base[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                               49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                               2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uch distance_extra_deflate[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};
const uch distance_extra_deflate64[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                          7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
const unsigned code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

int decompress_fast_paths = 1;

namespace {
// Set while the member's output has not yet filled the window once: a
// distance reaching before the member's first byte reads zeros then, never
// what an earlier member left in the window.
bool first_window;
}  // namespace

namespace {

const unsigned WSIZE = WINDOW_SIZE;
const unsigned LONGEST_MATCH = 258;
// The fast loop writes at most this much past the current position: one
// longest Deflate match plus the word-wide overrun of a copy.
const unsigned FAST_WINDOW_ROOM = LONGEST_MATCH + 16;
// One iteration of the fast loop needs at most two word refills (15 + 16
// bits for a length, 15 + 14 for a distance), each reading 8 bytes.
const int FAST_INPUT_ROOM = 16;

// Bit reader of the careful path: bits from bit 0 upwards, one input byte at
// a time. The count may go negative when bits that never arrived were
// consumed; the next fill then reports truncated data.
struct BitReader {
    uint64_t bits;
    int count;

    // Fill to at least n bits (n <= 16). False when the data are exhausted
    // and bits were already consumed that were never there.
    bool need(int n) {
        while (count < n) {
            if (count < 0) return false;
            int c = next_byte();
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

inline BitReader load_bits() { return BitReader{G.bit_buffer, G.bit_count}; }
inline void store_bits(const BitReader &b) {
    G.bit_buffer = b.bits;
    G.bit_count = b.count;
}

}  // namespace

int inflate_codes(HuftEntry *tl, HuftEntry *td, int bl, int bd) {
    uch *window = G.window;
    unsigned pos = G.window_pos;
    uint64_t bb = G.bit_buffer;
    int bc = G.bit_count;
    const unsigned ml = mask_bits[bl], md = mask_bits[bd];

    for (;;) {
        // Fast loop: plenty of input in the buffer and room in the window.
        if (decompress_fast_paths && G.input_count >= FAST_INPUT_ROOM + 8 && pos <= WSIZE - FAST_WINDOW_ROOM &&
            bc >= 0) {
            const uch *in = G.input_ptr;
            const uch *in_limit = in + (G.input_count - FAST_INPUT_ROOM);
            const uch *in_start = in;
            int result = -1;
#define REFILL()                                   \
    do {                                           \
        bb |= load64le(in) << bc;                    \
        in += (63 - bc) >> 3;                      \
        bc |= 56;                                  \
    } while (0)
            while (in < in_limit && pos <= WSIZE - FAST_WINDOW_ROOM) {
                REFILL();
                const HuftEntry *e = tl + (bb & ml);
                unsigned op = e->op;
                while (op > 32 && op != 99) {
                    bb >>= e->bits;
                    bc -= e->bits;
                    e = e->value.next + (bb & mask_bits[op & 31]);
                    op = e->op;
                }
                bb >>= e->bits;
                bc -= e->bits;
                if (op == 32) {
                    window[pos++] = (uch)e->value.n;
                    // A second literal fits in the bits left (at least 41).
                    e = tl + (bb & ml);
                    op = e->op;
                    if (op == 32) {
                        bb >>= e->bits;
                        bc -= e->bits;
                        window[pos++] = (uch)e->value.n;
                    }
                    continue;
                }
                if (op > 16) {
                    result = op == 31 ? 0 : 1;  // end of block, or an invalid code
                    break;
                }
                unsigned len = e->value.n + ((unsigned)bb & mask_bits[op]);
                bb >>= op;
                bc -= (int)op;
                REFILL();
                e = td + (bb & md);
                op = e->op;
                while (op > 31) {
                    if (op == 99) break;
                    bb >>= e->bits;
                    bc -= e->bits;
                    e = e->value.next + (bb & mask_bits[op & 31]);
                    op = e->op;
                }
                if (op == 99) {
                    result = 1;
                    break;
                }
                bb >>= e->bits;
                bc -= e->bits;
                unsigned dist = e->value.n + ((unsigned)bb & mask_bits[op]);
                bb >>= op;
                bc -= (int)op;
                if (dist <= pos && len <= LONGEST_MATCH) {
                    copy_match_fast(window, pos, dist, len);
                    pos += len;
                } else {
                    int r = copy_match(window, pos, dist, len, &first_window);
                    if (r) {
                        result = r;
                        break;
                    }
                }
            }
#undef REFILL
            G.input_count -= (int)(in - in_start);
            G.input_ptr = (uch *)in;
            bb &= ((uint64_t)1 << bc) - 1;  // the bits past bc were read ahead
            if (result >= 0) {
                if (result == 0) {
                    G.window_pos = pos;
                    G.bit_buffer = bb;
                    G.bit_count = bc;
                }
                return result;
            }
            continue;
        }

        // Careful path: one literal or match, byte-wise input.
        BitReader b{bb, bc};
        if (!b.need(bl)) return 1;
        const HuftEntry *e = tl + b.peek((unsigned)bl);
        unsigned op;
        for (;;) {
            op = e->op;
            b.drop(e->bits);
            if (op <= 32) break;
            if (op == 99) return 1;
            unsigned n = op & 31;
            if (!b.need((int)n)) return 1;
            e = e->value.next + b.peek(n);
        }
        if (op == 32) {
            window[pos++] = (uch)e->value.n;
            if (pos == WSIZE) {
                int r = flush_window(window, WSIZE, 0);
                if (r) return r;
                pos = 0;
                first_window = false;
            }
        } else if (op == 31) {
            G.window_pos = pos;
            store_bits(b);
            return 0;
        } else {
            if (op > 16) return 1;
            if (!b.need((int)op)) return 1;
            unsigned len = e->value.n + b.peek(op);
            b.drop(op);
            if (!b.need(bd)) return 1;
            e = td + b.peek((unsigned)bd);
            b.drop(e->bits);
            op = e->op;
            while (op > 31) {
                if (op == 99) return 1;
                unsigned n = op & 31;
                if (!b.need((int)n)) return 1;
                e = e->value.next + b.peek(n);
                b.drop(e->bits);
                op = e->op;
            }
            if (!b.need((int)op)) return 1;
            unsigned dist = e->value.n + b.peek(op);
            b.drop(op);
            int r = copy_match(window, pos, dist, len, &first_window);
            if (r) return r;
        }
        bb = b.bits;
        bc = b.count;
    }
}

namespace {

bool is_deflate64_variant() { return G.length_base == length_base_deflate64; }

FixedTables &variant_cache() { return is_deflate64_variant() ? G.fixed_deflate64 : G.fixed_deflate; }

int inflate_stored() {
    BitReader b = load_bits();
    if (b.count < 0) return 1;
    b.drop((unsigned)b.count & 7);
    if (!b.need(16)) return 1;
    unsigned len = b.peek(16);
    b.drop(16);
    if (!b.need(16)) return 1;
    unsigned nlen = b.peek(16);
    b.drop(16);
    if (nlen != (~len & 0xffff)) return 1;

    uch *window = G.window;
    unsigned pos = G.window_pos;
    while (len) {
        if (b.count == 0 && G.input_count > 0) {
            // Byte-aligned with nothing buffered: copy straight from input.
            unsigned n = len;
            if (n > (unsigned)G.input_count) n = (unsigned)G.input_count;
            if (n > WSIZE - pos) n = WSIZE - pos;
            memcpy(window + pos, G.input_ptr, n);
            G.input_ptr += n;
            G.input_count -= (int)n;
            pos += n;
            len -= n;
        } else {
            if (!b.need(8)) return 1;
            window[pos++] = (uch)b.bits;
            b.drop(8);
            len--;
        }
        if (pos == WSIZE) {
            int r = flush_window(window, WSIZE, 0);
            if (r) return r;
            pos = 0;
            first_window = false;
        }
    }
    G.window_pos = pos;
    store_bits(b);
    return 0;
}

int inflate_fixed() {
    FixedTables &fixed = G.fixed_current;
    if (!fixed.literal_table) {
        FixedTables &cache = variant_cache();
        if (cache.literal_table) {
            fixed = cache;
        } else {
            unsigned lengths[288];
            unsigned i = 0;
            for (; i < 144; i++) lengths[i] = 8;
            for (; i < 256; i++) lengths[i] = 9;
            for (; i < 280; i++) lengths[i] = 7;
            for (; i < 288; i++) lengths[i] = 8;
            fixed.literal_bits = 7;
            int r = huft_build(lengths, 288, 257, G.length_base, G.length_extra, &fixed.literal_table,
                               &fixed.literal_bits);
            if (r) {
                huft_free(fixed.literal_table);
                fixed.literal_table = nullptr;
                return r;
            }
            for (i = 0; i < 32; i++) lengths[i] = 5;
            fixed.distance_bits = 5;
            r = huft_build(lengths, 32, 0, distance_base, G.distance_extra, &fixed.distance_table,
                           &fixed.distance_bits);
            if (r > 1) {
                huft_free(fixed.literal_table);
                fixed.literal_table = nullptr;
                fixed.distance_table = nullptr;
                return r;
            }
            // Kept for the rest of the run at once, so that no build is lost
            // when this member fails or a nested call runs.
            cache = fixed;
        }
    }
    return inflate_codes(fixed.literal_table, fixed.distance_table, fixed.literal_bits, fixed.distance_bits);
}

int inflate_dynamic() {
    BitReader b = load_bits();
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

    HuftEntry *tl = nullptr, *td = nullptr;
    int bl = 7;
    int r = huft_build(lengths, 19, 19, nullptr, nullptr, &tl, &bl);
    if (r > 1) return r;
    if (r == 1 || bl == 0) {
        huft_free(tl);
        return 1;
    }

    unsigned n = nl + nd, i = 0, previous = 0;
    while (i < n) {
        if (!b.need(bl)) {
            huft_free(tl);
            return 1;
        }
        const HuftEntry *e = tl + b.peek((unsigned)bl);
        b.drop(e->bits);
        unsigned v = e->value.n;
        if (e->op == 99) {
            huft_free(tl);
            return 1;
        }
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
        if (!ok || i + repeat > n) {
            huft_free(tl);
            return 1;
        }
        while (repeat--) lengths[i++] = value;
    }
    huft_free(tl);
    store_bits(b);

    bl = 9;
    r = huft_build(lengths, nl, 257, G.length_base, G.length_extra, &tl, &bl);
    if (r > 1) return r;
    if (r == 1 || bl == 0) {
        if (!G.opt_quiet) message(msg_error, "(incomplete l-tree)  ");
        huft_free(tl);
        return 1;
    }
    int bd = 6;
    r = huft_build(lengths + nl, nd, 0, distance_base, G.distance_extra, &td, &bd);
    if (r > 1) {
        huft_free(tl);
        return r;
    }
    if (bd == 0 && nl > 257) {
        if (!G.opt_quiet) message(msg_error, "(incomplete d-tree)  ");
        huft_free(td);
        huft_free(tl);
        return 1;
    }
    r = inflate_codes(tl, td, bl, bd);
    huft_free(td);
    huft_free(tl);
    return r;
}

int inflate_member(int is_deflate64) {
    first_window = true;
    G.window_pos = 0;
    G.bit_count = 0;
    G.bit_buffer = 0;
    if (is_deflate64) {
        G.length_base = length_base_deflate64;
        G.length_extra = length_extra_deflate64;
        G.distance_extra = distance_extra_deflate64;
        G.fixed_current = G.fixed_deflate64;
    } else {
        G.length_base = length_base_deflate;
        G.length_extra = length_extra_deflate;
        G.distance_extra = distance_extra_deflate;
        G.fixed_current = G.fixed_deflate;
    }

    unsigned last;
    do {
        BitReader b = load_bits();
        if (!b.need(1)) return 1;
        last = b.peek(1);
        b.drop(1);
        if (!b.need(2)) return 1;
        unsigned type = b.peek(2);
        b.drop(2);
        store_bits(b);
        int r;
        switch (type) {
        case 0: r = inflate_stored(); break;
        case 1: r = inflate_fixed(); break;
        case 2: r = inflate_dynamic(); break;
        default: r = 2; break;
        }
        if (r) return r;
    } while (!last);

    variant_cache() = G.fixed_current;
    return flush_window(G.window, G.window_pos, 0);
}

}  // namespace

int inflate(int is_deflate64) {
    if (!G.in_memory) return inflate_member(is_deflate64);

    // In-memory unpacking may run inside the first flush of a member's own
    // decompressor, whose window still holds the bytes being flushed and
    // the history it needs: give this call a window of its own and put the
    // outer decompressor's state back afterwards.
    uch *outer_window = G.window;
    unsigned outer_pos = G.window_pos;
    uint64_t outer_bits = G.bit_buffer;
    int outer_count = G.bit_count;
    FixedTables outer_fixed = G.fixed_current;
    const ush *outer_length_base = G.length_base;
    const uch *outer_length_extra = G.length_extra;
    const uch *outer_distance_extra = G.distance_extra;
    bool outer_first_window = first_window;

    uch *own = (uch *)calloc(WINDOW_SIZE, 1);
    if (!own) return 3;
    G.window = own;
    int r = inflate_member(is_deflate64);
    G.window = outer_window;
    free(own);

    G.window_pos = outer_pos;
    G.bit_buffer = outer_bits;
    G.bit_count = outer_count;
    G.fixed_current = outer_fixed;
    G.length_base = outer_length_base;
    G.length_extra = outer_length_extra;
    G.distance_extra = outer_distance_extra;
    first_window = outer_first_window;
    return r;
}

int inflate_free() {
    // The current tables are those of one of the two variant caches; free
    // both caches, each once.
    FixedTables *sets[3] = {&G.fixed_current, &G.fixed_deflate, &G.fixed_deflate64};
    HuftEntry *freed[6];
    int nfreed = 0;
    for (FixedTables *t : sets) {
        HuftEntry *tables[2] = {t->literal_table, t->distance_table};
        for (HuftEntry *table : tables) {
            bool seen = false;
            for (int i = 0; i < nfreed; i++) seen |= freed[i] == table;
            if (table && !seen) {
                huft_free(table);
                freed[nfreed++] = table;
            }
        }
        *t = FixedTables{};
    }
    return 0;
}

int flush_window(uch *buffer, unsigned count, int from_unshrink) {
    return G.in_memory ? memflush(buffer, count) : flush(buffer, count, from_unshrink);
}

int copy_match(uch *window, unsigned &pos, unsigned dist, unsigned len, bool *first_window) {
    const unsigned WSIZE = WINDOW_SIZE;
    unsigned src = (pos - dist) & (WSIZE - 1);
    while (len) {
        unsigned run = WSIZE - (src > pos ? src : pos);
        if (run > len) run = len;
        len -= run;
        if (first_window && *first_window && src >= pos) {
            memset(window + pos, 0, run);  // before the start of the output
        } else if (src < pos && pos - src < run) {
            // Overlapping: the pattern of period (pos - src) doubles with
            // every block copy, always taken from the same start.
            uch *out = window + pos;
            const uch *from = window + src;
            uch *end = out + run;
            while (out < end) {
                size_t n = (size_t)(out - from);
                if (n > (size_t)(end - out)) n = (size_t)(end - out);
                memcpy(out, from, n);
                out += n;
            }
        } else if (src != pos) {
            memmove(window + pos, window + src, run);
        }
        pos += run;
        src += run;
        if (src == WSIZE) src = 0;
        if (pos == WSIZE) {
            int r = flush_window(window, WSIZE, 0);
            if (r) return r;
            pos = 0;
            if (first_window) *first_window = false;
        }
    }
    return 0;
}
