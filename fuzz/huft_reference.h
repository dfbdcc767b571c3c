// A reference inflate for the inflate fuzz target: the plain byte-wise
// decoder over the multi-level HuftEntry tables of huft_build, with the
// bit-buffer rules of the program (a fill that finds the data exhausted
// goes on with zeros while the count is not negative, and fails once it
// is), decoding into a growing buffer in which bytes before the start read
// as zeros. It is slow and simple; inflate, whose two paths both decode
// with packed tables, must give the same result, notes and bytes.
#pragma once
#include <cstdint>
#include <vector>

#include "pelko.h"

namespace huft_reference {

// start sets every field, so one object can serve run after run, but run must follow a start. The
// input is only pointed to and has to stay alive until run returns.
struct Decoder {
    const uint8_t *in;
    size_t size, next;
    uint64_t bits;
    // Unread bits held in bits, lowest first; negative once more have been dropped than the data
    // had.
    int count;
    bool deflate64;
    size_t limit;  // output beyond this ends the run (result RESULT_LIMIT)
    std::vector<uint8_t> out;
    bool l_tree_note, d_tree_note;

    void start(const uint8_t *data, size_t data_size, bool is_deflate64, size_t most) {
        in = data;
        size = data_size;
        next = 0;
        bits = 0;
        count = 0;
        deflate64 = is_deflate64;
        limit = most;
        out.clear();
        out.reserve(most);
        l_tree_note = d_tree_note = false;
    }

    // True does not promise n real bits. At the end of the data with 3 bits left, need(7) still
    // succeeds and the missing bits read as zeros; if 5 are then dropped, count becomes -2 and the
    // next need fails, even need(0).
    bool need(int n) {
        while (count < n) {
            if (count < 0) return false;
            if (next == size) break;
            bits |= (uint64_t)in[next++] << count;
            count += 8;
        }
        return true;
    }
    void drop(unsigned n) {
        bits >>= n;
        count -= (int)n;
    }
    unsigned peek(unsigned n) const { return (unsigned)bits & mask_bits[n]; }
    bool take(unsigned n, unsigned &v) {
        if (!need((int)n)) return false;
        v = peek(n);
        drop(n);
        return true;
    }

    // The entry of a code through the links; null for an invalid code or
    // a fill that failed.
    const HuftEntry *entry(const HuftEntry *t, int lookup_bits, unsigned stop_op) {
        if (!need(lookup_bits)) return nullptr;
        const HuftEntry *e = t + peek((unsigned)lookup_bits);
        for (;;) {
            unsigned op = e->op;
            drop(e->bits);
            if (op <= stop_op) return e;
            if (op == HUFT_INVALID) return nullptr;
            // What is left is a link: its low bits tell how many further bits index the next
            // table.
            unsigned n = op & HUFT_LINK_BITS;
            if (!need((int)n)) return nullptr;
            e = e->value.next + peek(n);
        }
    }

    int codes(const HuftEntry *tl, const HuftEntry *td, int bl, int bd) {
        for (;;) {
            const HuftEntry *e = entry(tl, bl, HUFT_LITERAL);
            if (!e) return 1;
            if (e->op == HUFT_LITERAL) {
                if (out.size() == limit) return RESULT_LIMIT;
                out.push_back((uint8_t)e->value.n);
                continue;
            }
            if (e->op == HUFT_END_OF_BLOCK) return 0;
            // For a length, op is the number of extra bits to add to the base in value.n.
            if (e->op > HUFT_MAX_EXTRA || !need(e->op)) return 1;
            unsigned len = e->value.n + peek(e->op);
            drop(e->op);
            e = entry(td, bd, HUFT_END_OF_BLOCK);
            if (!e || !need(e->op)) return 1;
            size_t dist = e->value.n + peek(e->op);
            drop(e->op);
            // Stops before any byte of the match is copied. out.size() never exceeds limit, so the
            // subtraction cannot wrap.
            if (len > limit - out.size()) return RESULT_LIMIT;
            // Byte by byte, since a match may overlap its own output: distance 1 with length 5
            // repeats the last byte five times.
            for (unsigned i = 0; i < len; i++)
                out.push_back(out.size() >= dist ? out[out.size() - dist] : 0);
        }
    }

    const ush *length_base() const {
        return deflate64 ? length_base_deflate64 : length_base_deflate;
    }
    const uch *length_extra() const {
        return deflate64 ? length_extra_deflate64 : length_extra_deflate;
    }
    const uch *distance_extra() const {
        return deflate64 ? distance_extra_deflate64 : distance_extra_deflate;
    }

    int stored() {
        if (count < 0) return 1;
        // Whole bytes are loaded, so count modulo 8 is the rest of the current byte: of 13 bits
        // held, 5 go and the 8 left begin the length field.
        drop((unsigned)count & 7);
        unsigned len, nlen;
        if (!take(16, len) || !take(16, nlen)) return 1;
        if (nlen != (~len & 0xffff)) return 1;
        while (len--) {
            unsigned b;
            if (!take(8, b)) return 1;
            if (out.size() == limit) return RESULT_LIMIT;
            out.push_back((uint8_t)b);
        }
        return 0;
    }

    // bl and bd come in as the wanted lookup widths; huft_build may change them, and codes must
    // use the changed values.
    int with_tables(const unsigned *lengths, unsigned nl, unsigned nd, int bl, int bd) {
        HuftEntry *tl = nullptr, *td = nullptr;
        int r = huft_build(lengths, nl, 257, length_base(), length_extra(), &tl, &bl);
        if (r > 1) return r;
        if (r == 1 || bl == 0) {
            l_tree_note = true;
            huft_free(tl);
            return 1;
        }
        r = huft_build(lengths + nl, nd, 0, distance_base, distance_extra(), &td, &bd);
        if (r > 1) {
            huft_free(tl);
            return r;
        }
        // An incomplete distance code is still decoded. One without lookup bits fails only if
        // lengths can occur: with nl at 257 the last symbol is end-of-block, 256, so nothing asks
        // for a distance.
        if (bd == 0 && nl > 257) {
            d_tree_note = true;
            r = 1;
        } else {
            r = codes(tl, td, bl, bd);
        }
        huft_free(td);
        huft_free(tl);
        return r;
    }

    // The 288 lengths fill the code exactly: 152/256 + 112/512 + 24/128 = 1.
    int fixed() {
        unsigned lengths[320], i = 0;
        for (; i < 144; i++) lengths[i] = 8;
        for (; i < 256; i++) lengths[i] = 9;
        for (; i < 280; i++) lengths[i] = 7;
        for (; i < 288; i++) lengths[i] = 8;
        for (; i < 320; i++) lengths[i] = 5;
        return with_tables(lengths, 288, 32, 7, 5);
    }

    int dynamic() {
        unsigned nl, nd, nb;
        if (!take(5, nl) || !take(5, nd) || !take(4, nb)) return 1;
        nl += 257;
        nd += 1;
        nb += 4;
        // Fits the largest counts, 31 + 257 = 288 and 31 + 1 = 32. Code-length symbols not sent
        // keep length 0.
        unsigned lengths[320] = {0};
        for (unsigned j = 0; j < nb; j++)
            if (!take(3, lengths[code_length_order[j]])) return 1;
        HuftEntry *t = nullptr;
        int b = 7;
        int r = huft_build(lengths, 19, 19, nullptr, nullptr, &t, &b);
        if (r > 1) return r;
        if (r == 1 || b == 0) {
            huft_free(t);
            return 1;
        }
        unsigned n = nl + nd, i = 0, previous = 0;
        // The table is built, so lengths can be overwritten. Literal and distance lengths form one
        // sequence: with nl at 257, a run of 11 from index 250 sets 7 literal and 4 distance
        // lengths.
        while (i < n) {
            if (!need(b)) break;
            // One lookup without links is enough, as 3-bit lengths are at most 7.
            const HuftEntry *e = t + peek((unsigned)b);
            drop(e->bits);
            if (e->op == HUFT_INVALID) break;
            unsigned v = e->value.n, repeat, value = 0;
            if (v < 16) {
                lengths[i++] = previous = v;
                continue;
            }
            bool ok;
            // 16 repeats the previous length 3 to 6 times (0 if it comes first), 17 writes 3 to 10
            // zeros, 18 writes 11 to 138.
            if (v == 16) {
                ok = take(2, repeat);
                repeat += 3;
                value = previous;
            } else {
                ok = take(v == 17 ? 3 : 7, repeat);
                repeat += v == 17 ? 3 : 11;
                previous = 0;
            }
            if (!ok || i + repeat > n) break;
            while (repeat--) lengths[i++] = value;
        }
        huft_free(t);
        // Each break above leaves i below n, so failures meet here after the table is freed.
        if (i < n) return 1;
        return with_tables(lengths, nl, nd, 9, 6);
    }

    int run() {
        unsigned last, type;
        do {
            if (!take(1, last) || !take(2, type)) return 1;
            // Block type 3 is reserved and gives 2.
            int r = type == 0 ? stored() : type == 1 ? fixed() : type == 2 ? dynamic() : 2;
            if (r) return r;
        } while (!last);
        return 0;
    }

    static const int RESULT_LIMIT = -1;
};

}  // namespace huft_reference
