// Explode for imploded members (method 6): a sliding dictionary of 4 KiB or
// 8 KiB with two or three Shannon-Fano trees.
//
// The trees come first, as run-length coded bit-length lists; the codes are
// stored with their bits complemented, so every table lookup indexes with
// the complement of the next stream bits. Decoding runs until the member's
// uncompressed size has been produced; past the end of the compressed data
// every input byte reads as all ones (up to 128 KiB of them). Like inflate, a fast loop handles the
// common case (plenty of input, room in the window) with word-wide refills,
// and a careful loop takes one byte at a time near the ends.
#include "pelko.h"

#include "decompress/window_io.h"

namespace {

struct ImplodeTables {
    ush length_base_lit[64];
    ush length_base_nolit[64];
    ush distance_base_8k[64];
    ush distance_base_4k[64];
    uch length_extra_implode[64];
};

constexpr ImplodeTables make_tables() {
    ImplodeTables t{};
    for (int c = 0; c < 64; c++) {
        t.length_base_lit[c] = (ush)(c + 3);
        t.length_base_nolit[c] = (ush)(c + 2);
        t.distance_base_8k[c] = (ush)(1 + 128 * c);
        t.distance_base_4k[c] = (ush)(1 + 64 * c);
        t.length_extra_implode[c] = c == 63 ? 8 : 0;
    }
    return t;
}

constexpr ImplodeTables tables = make_tables();

const unsigned WSIZE = WINDOW_SIZE;
const int64_t MAX_MISSED_READS = 128 << 10;

// One iteration of the fast loop: one refill, then at most a flag bit, the
// raw low distance bits, two codes of up to 16 bits and 8 extra length bits.
const unsigned LONGEST_CODE = 16;
const unsigned MAX_ITERATION_BITS = 1 + 7 + 2 * LONGEST_CODE + 8;
static_assert(MAX_ITERATION_BITS <= REFILL_MIN_BITS, "a literal or match after one refill");
const unsigned FAST_INPUT_ROOM = REFILL_LOAD_BYTES;
// Output: one match of up to 66 + 255 bytes, plus the word copy_match_fast
// saves and puts back past its end.
const unsigned LONGEST_MATCH = 66 + 255;
const unsigned FAST_WINDOW_ROOM = LONGEST_MATCH + 8;

// The encoded bit-length list of one tree: a count byte, then run bytes of
// (repeat - 1) << 4 | (length - 1).
int get_tree(MemberWork *w, unsigned *lengths, unsigned n) {
    int runs = next_byte(w) + 1;  // 0 at the end of the data
    unsigned k = 0;
    while (runs--) {
        int c = next_byte(w) & 0xff;
        unsigned length = (unsigned)(c & 0x0f) + 1;
        unsigned repeat = (unsigned)(c >> 4) + 1;
        if (k + repeat > n) return 4;
        while (repeat--) lengths[k++] = length;
    }
    return k == n ? 0 : 4;
}

struct Explode {
    MemberWork *w;
    const HuftEntry *literal_table;  // null without a literal tree
    const HuftEntry *length_table, *distance_table;
    unsigned literal_bits, length_bits, distance_bits;  // their lookup bits
    unsigned literal_mask, length_mask, distance_mask;  // and index masks
    unsigned low_bits;                                  // raw low distance bits: 7 or 6
    uint64_t bits;
    int count;
    unsigned pos;
    uint64_t remaining;
    bool first_window;

    // Past the end of the data every byte reads as -1. Once the byte reader
    // has said so, it is not asked again (at the end of a truncated file it
    // would try the file once per byte); the calls it would have seen are
    // counted and their effect on the input counters is applied at the end.
    bool exhausted;
    int64_t missed_reads;
    int count_step, unread_step;  // what one failed read does to the counters

    // Careful fill: a byte at a time; -1 past the end sets every bit from
    // the fill position up.
    void need(int n) {
        while (count < n) {
            int c;
            if (exhausted) {
                c = -1;
                missed_reads++;
            } else {
                int count_before = w->in.count;
                zoff_t unread_before = w->in.compressed_unread;
                c = next_byte(w);
                if (c < 0) {
                    exhausted = true;
                    count_step = w->in.count - count_before;
                    unread_step = (int)(w->in.compressed_unread - unread_before);
                }
            }
            bits |= (uint64_t)(int64_t)c << count;
            count += 8;
        }
    }
    void settle_missed_reads() {
        int64_t input_count = w->in.count + missed_reads * count_step;
        if (input_count < INT32_MIN / 2) input_count = INT32_MIN / 2;  // no wrap-around
        w->in.count = (int)input_count;
        w->in.compressed_unread += missed_reads * unread_step;
        missed_reads = 0;
    }
    void drop(unsigned n) {
        bits >>= n;
        count -= (int)n;
    }
    // Decode one code of a complemented table; null for an invalid code.
    const HuftEntry *decode(const HuftEntry *t, unsigned width) {
        need((int)width);
        const HuftEntry *e = t + (~(unsigned)bits & mask_bits[width]);
        for (;;) {
            drop(e->bits);
            unsigned op = e->op;
            if (op <= HUFT_LITERAL) return e;
            if (op == HUFT_INVALID) return nullptr;
            op &= HUFT_LINK_BITS;
            need((int)op);
            e = e->value.next + (~(unsigned)bits & mask_bits[op]);
        }
    }
};

int flush_full(Explode &x, uch *window) {
    int r = flush_window(x.w, window, WSIZE, 0);
    x.pos = 0;
    x.first_window = false;
    return r;
}

// Decode one code of a complemented table with the fast reader; null for an
// invalid code.
inline const HuftEntry *decode_fast(FastBits &s, const HuftEntry *table, unsigned mask) {
    const HuftEntry *e = table + (~(unsigned)s.bitbuf & mask);
    unsigned op = e->op;
    while (op > HUFT_LITERAL) {
        if (op == HUFT_INVALID) return nullptr;
        consume(s, e->bits);
        e = e->value.next + (~(unsigned)s.bitbuf & mask_bits[op & HUFT_LINK_BITS]);
        op = e->op;
    }
    consume(s, e->bits);
    return e;
}

// Result of the fast loop when it stops for want of input or window room.
const int FAST_LOOP_LEFT = -1;

// Literals and matches while the input buffer and the window leave room for
// a worst-case iteration: 0 when the member's size is reached, 1 for an
// invalid code, a failing flush result, or FAST_LOOP_LEFT.
int explode_fast(Explode &x, uch *window) {
    MemberInput *in = &x.w->in;
    FastBits s{x.bits, (unsigned)x.count, in->ptr};
    const uch *in_start = s.in;
    const uch *in_end = s.in + in->count;
    unsigned pos = x.pos;
    uint64_t remaining = x.remaining;
    int result = FAST_LOOP_LEFT;
    while (remaining && in_end - s.in >= (ptrdiff_t)FAST_INPUT_ROOM &&
           pos <= WSIZE - FAST_WINDOW_ROOM) {
        refill(s);
        unsigned flag = peek_bits(s, 1);
        consume(s, 1);
        if (flag) {
            uch byte;
            if (x.literal_table) {
                const HuftEntry *e = decode_fast(s, x.literal_table, x.literal_mask);
                if (!e) {
                    result = 1;
                    break;
                }
                byte = (uch)e->value.n;
            } else {
                byte = (uch)s.bitbuf;
                consume(s, 8);
            }
            window[pos++] = byte;
            remaining--;
            continue;
        }
        unsigned dist = peek_bits(s, x.low_bits);
        consume(s, x.low_bits);
        const HuftEntry *e = decode_fast(s, x.distance_table, x.distance_mask);
        if (!e) {
            result = 1;
            break;
        }
        dist += e->value.n;
        e = decode_fast(s, x.length_table, x.length_mask);
        if (!e) {
            result = 1;
            break;
        }
        unsigned len = e->value.n;
        if (e->op) {
            len += peek_bits(s, 8);
            consume(s, 8);
        }
        remaining = remaining > len ? remaining - len : 0;
        if (dist <= pos) {
            copy_match_fast(window, pos, dist, len);
            pos += len;
        } else {
            int r = copy_match(x.w, window, pos, dist, len, &x.first_window);
            if (r) {
                result = r;
                break;
            }
        }
    }
    settle_fast_bits(in, s, in_start, x.bits, x.count);
    x.pos = pos;
    x.remaining = remaining;
    return result;
}

int explode_loop(Explode &x) {
    uch *window = x.w->dec.window;
    while (x.remaining) {
        if (decompress_fast_paths && x.w->in.count >= (int)FAST_INPUT_ROOM &&
            x.pos <= WSIZE - FAST_WINDOW_ROOM) {
            int r = explode_fast(x, window);
            if (r != FAST_LOOP_LEFT) return r;
            continue;
        }

        // Data that ran out long ago decode to nothing but ones; a member
        // claiming a huge size would have them written out by the gigabyte.
        // Past 128 KiB of missing input the member ends here, with the size
        // result of data out of step.
        if (x.missed_reads > MAX_MISSED_READS) return 0;

        // Careful path: one literal or match.
        x.need(1);
        unsigned flag = (unsigned)x.bits & 1;
        x.drop(1);
        if (flag) {
            uch byte;
            if (x.literal_table) {
                const HuftEntry *e = x.decode(x.literal_table, x.literal_bits);
                if (!e) return 1;
                byte = (uch)e->value.n;
            } else {
                x.need(8);
                byte = (uch)x.bits;
                x.drop(8);
            }
            window[x.pos++] = byte;
            x.remaining--;
            if (x.pos == WSIZE) {
                int r = flush_full(x, window);
                if (r) return r;
            }
            continue;
        }
        x.need((int)x.low_bits);
        unsigned dist = (unsigned)x.bits & mask_bits[x.low_bits];
        x.drop(x.low_bits);
        const HuftEntry *e = x.decode(x.distance_table, x.distance_bits);
        if (!e) return 1;
        dist += e->value.n;
        e = x.decode(x.length_table, x.length_bits);
        if (!e) return 1;
        unsigned len = e->value.n;
        if (e->op) {
            x.need(8);
            len += (unsigned)x.bits & 0xff;
            x.drop(8);
        }
        x.remaining = x.remaining > len ? x.remaining - len : 0;
        int r = copy_match(x.w, window, x.pos, dist, len, &x.first_window);
        if (r) return r;
    }
    return 0;
}

// One tree's code lengths read and its decoding tables built into *table,
// with *lookup_bits the first-level bits asked for and then used: 0, 4 for
// a bad length list, else huft_build's result (1 leaves the tables built).
int read_tree(MemberWork *w, unsigned n, unsigned s, const ush *bases, const uch *extra,
              HuftEntry **table, unsigned *lookup_bits) {
    unsigned lengths[256];
    if (get_tree(w, lengths, n)) return 4;
    int bits = (int)*lookup_bits;
    int r = huft_build(lengths, n, s, bases, extra, table, &bits);
    *lookup_bits = (unsigned)bits;
    return r;
}

// The member's data decoded with the trees built: 0, or the error of the
// loop, the last flush or 5 for compressed data left over.
int explode_trees(Explode &x, const HuftEntry *literal_table, const HuftEntry *length_table,
                  const HuftEntry *distance_table) {
    x.literal_table = literal_table;
    x.length_table = length_table;
    x.distance_table = distance_table;
    x.literal_mask = mask_bits[x.literal_bits];
    x.length_mask = mask_bits[x.length_bits];
    x.distance_mask = mask_bits[x.distance_bits];
    MemberWork *w = x.w;
    x.remaining = w->m.local.uncompressed_size;
    x.first_window = true;

    int r = explode_loop(x);
    x.settle_missed_reads();
    if (!r) r = flush_window(w, w->dec.window, x.pos, 0);
    if (!r) {
        // Whole bytes still in the bit buffer were fetched ahead: unread.
        zoff_t left = (zoff_t)w->in.count + w->in.compressed_unread + x.count / 8;
        if (left != 0) {
            w->dec.used_compressed = (zoff_t)w->m.local.compressed_size - left;
            r = 5;
        }
    }
    return r;
}

}  // namespace

int explode(MemberWork *w) {
    unsigned flags = w->m.local.general_flags;
    bool big_dictionary = (flags & 2) != 0;
    bool literal_tree = (flags & 4) != 0;

    Explode x{};
    x.w = w;
    x.length_bits = 7;
    x.distance_bits = (zoff_t)w->in.count + w->in.compressed_unread > 200000 ? 8 : 7;
    x.literal_bits = 9;
    x.low_bits = big_dictionary ? 7 : 6;

    // Each table is built only when the ones before it were; whatever was
    // built is freed at the one exit below (an incomplete code, result 1,
    // still has its tables).
    HuftEntry *literal_table = nullptr, *length_table = nullptr, *distance_table = nullptr;
    int r = 0;
    if (literal_tree) r = read_tree(w, 256, 256, nullptr, nullptr, &literal_table, &x.literal_bits);
    if (!r)
        r = read_tree(w, 64, 0, literal_tree ? tables.length_base_lit : tables.length_base_nolit,
                      tables.length_extra_implode, &length_table, &x.length_bits);
    if (!r)
        r = read_tree(w, 64, 0, big_dictionary ? tables.distance_base_8k : tables.distance_base_4k,
                      tables.length_extra_implode, &distance_table, &x.distance_bits);
    if (!r) r = explode_trees(x, literal_table, length_table, distance_table);
    huft_free(distance_table);
    huft_free(length_table);
    huft_free(literal_table);
    return r;
}
