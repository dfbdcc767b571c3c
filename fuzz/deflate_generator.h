// A structure-aware generator of Deflate and Deflate64 streams for the
// inflate fuzz targets: the fuzzer's bytes choose a sequence of blocks
// (stored, fixed-code, dynamic-code) and in them literals and matches, with
// lengths up to the variant's longest (65538 in Deflate64, 258 in Deflate),
// distances up to its farthest (65536, 32768), and steps that bring the
// position close to a window's end so that the next literals and matches
// cross it. The generator writes the stream and keeps the bytes it decodes
// to, so that any decoder's output can be compared with them exactly.
//
// Layout of the fuzzer's bytes (missing bytes read as 0; generation ends
// when they run out):
//   byte 0   bit 0 Deflate64; bit 1 distances may reach before the first
//            byte (they read zeros); bits 2-3 room left in the output
//            target past the expected bytes (0, 1, 300, 70000); bits 4-7
//            bytes of padding after the last block, in fours
//   byte 1   bits 0-1 how a dynamic block weighs its symbols (counts,
//            counts squared, counts scaled by symbol, all symbols
//            present); bit 2 code lengths sent without repeat codes;
//            bit 3 Deflate64 lengths up to 258 sometimes through code 285
//   then blocks: a byte whose low two bits give the type (0 stored, 1
//   fixed, 2 and 3 dynamic). A stored block takes two more bytes for its
//   length and one that seeds its contents. A coded block takes ops until
//   an end-of-block op, each op a byte whose low four bits say what:
//     0-3    a literal (the next byte)
//     4      a run of 1 to 64 literals (count byte, seed byte)
//     5-8    a match (length selector, distance selector)
//     9      a match of the longest length less the next byte
//     10     literals and matches that bring the position to a given gap
//            (two bytes: gap 0 to 599) before the next window's end
//     11     end of the block
//     12-15  a match at a distance of 1 to 8 (length selector)
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace deflate_generator {

const unsigned WINDOW = 65536;
const size_t OUTPUT_LIMIT = (size_t)1 << 20;  // no op is begun past it
const unsigned MAX_BLOCKS = 200;

const uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint32_t DISTANCE_BASE[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                    17,   25,   33,   49,    65,    97,    129,   193,
                                    257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                    4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uint8_t DISTANCE_EXTRA[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
const unsigned CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Source {
    const uint8_t *p;
    size_t n;
    bool done() const { return n == 0; }
    unsigned byte() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    unsigned u16() {
        unsigned lo = byte();
        return lo | byte() << 8;
    }
};

struct Bits {
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;
    unsigned n = 0;
    void put(uint32_t value, unsigned bits) {
        if (!bits) return;
        acc |= (uint64_t)(value & ((1u << bits) - 1)) << n;
        n += bits;
        while (n >= 8) {
            bytes.push_back((uint8_t)acc);
            acc >>= 8;
            n -= 8;
        }
    }
    // A Huffman code: its first bit is the code's most significant one.
    void code(uint32_t value, unsigned bits) {
        uint32_t reversed = 0;
        for (unsigned i = 0; i < bits; i++) reversed |= ((value >> i) & 1) << (bits - 1 - i);
        put(reversed, bits);
    }
    void align() {
        if (n) put(0, 8 - n);
    }
};

// One literal (len 0) or match of a coded block.
struct Op {
    uint32_t len, dist;
    uint8_t byte;
};

// Huffman code lengths for the weights (0: symbol absent), none above
// limit: weights are halved (kept non-zero) until the tree fits. With two or
// more symbols the code is complete; a single symbol gets length 1.
inline void code_lengths(std::vector<uint64_t> weights, unsigned limit,
                         std::vector<unsigned> &lengths) {
    size_t n = weights.size();
    lengths.assign(n, 0);
    std::vector<size_t> leaves;
    for (size_t s = 0; s < n; s++)
        if (weights[s]) leaves.push_back(s);
    if (leaves.empty()) return;
    if (leaves.size() == 1) {
        lengths[leaves[0]] = 1;
        return;
    }
    for (;;) {
        // Two queues: the leaves by weight, and the merged nodes, which
        // come out in increasing weight by themselves.
        std::stable_sort(leaves.begin(), leaves.end(),
                         [&](size_t a, size_t b) { return weights[a] < weights[b]; });
        std::vector<uint64_t> w;
        std::vector<size_t> parent;
        for (size_t s : leaves) w.push_back(weights[s]);
        size_t leaf = 0, merged = leaves.size(), count = leaves.size();
        parent.assign(2 * count, 0);
        auto take = [&]() {
            if (leaf < count && (merged >= w.size() || w[leaf] <= w[merged])) return leaf++;
            return merged++;
        };
        while (w.size() < 2 * count - 1) {
            size_t a = take(), b = take();
            parent[a] = parent[b] = w.size();
            w.push_back(w[a] + w[b]);
        }
        size_t root = w.size() - 1;
        std::vector<unsigned> depth(w.size(), 0);
        unsigned longest = 0;
        for (size_t node = root; node-- > 0;) {
            depth[node] = depth[parent[node]] + 1;
            if (node < count) longest = std::max(longest, depth[node]);
        }
        if (longest <= limit) {
            for (size_t i = 0; i < count; i++) lengths[leaves[i]] = depth[i];
            return;
        }
        for (auto &x : weights)
            if (x) x = (x >> 1) | 1;
    }
}

// Canonical codes of the lengths.
inline std::vector<uint32_t> canonical(const std::vector<unsigned> &lengths) {
    unsigned count[17] = {0};
    for (unsigned l : lengths) count[l]++;
    count[0] = 0;
    uint32_t next[17] = {0}, code = 0;
    for (unsigned b = 1; b <= 16; b++) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// The length symbol of len, its extra bits and their count.
inline void length_symbol(uint32_t len, bool deflate64, bool through_285, unsigned &sym,
                          uint32_t &extra, unsigned &extra_bits) {
    if (deflate64 && (len > 258 || through_285)) {
        sym = 285;
        extra = len - 3;
        extra_bits = 16;
        return;
    }
    if (len == 258 && !deflate64) {
        sym = 285;
        extra = 0;
        extra_bits = 0;
        return;
    }
    unsigned c = 0;
    while (c + 1 < 28 && LENGTH_BASE[c + 1] <= len) c++;
    sym = 257 + c;
    extra = len - LENGTH_BASE[c];
    extra_bits = LENGTH_EXTRA[c];
}

inline unsigned distance_symbol(uint32_t dist) {
    unsigned d = 0;
    while (d + 1 < 32 && DISTANCE_BASE[d + 1] <= dist) d++;
    return d;
}

struct Generator {
    Source in;
    bool deflate64, before_start, plain_lengths, through_285;
    unsigned weighting;
    uint32_t max_len, max_dist;
    std::vector<uint8_t> expect;
    Bits out;
    uint32_t lcg = 1;

    unsigned next_random() {
        lcg = lcg * 1103515245u + 12345u;
        return lcg >> 16;
    }

    void emit_literal(std::vector<Op> &ops, unsigned byte) {
        ops.push_back(Op{0, 0, (uint8_t)byte});
        expect.push_back((uint8_t)byte);
    }
    // A match, its distance brought into range; a literal where no
    // distance is possible.
    void emit_match(std::vector<Op> &ops, uint32_t len, uint32_t dist) {
        len = std::max<uint32_t>(3, std::min(len, max_len));
        dist = std::max<uint32_t>(1, std::min(dist, max_dist));
        if (!before_start && dist > expect.size()) dist = (uint32_t)expect.size();
        if (dist == 0) {
            emit_literal(ops, next_random() & 0xff);
            return;
        }
        ops.push_back(Op{len, dist, 0});
        for (uint32_t k = 0; k < len; k++) {
            size_t at = expect.size();
            expect.push_back(dist > at ? 0 : expect[at - dist]);
        }
    }

    uint32_t choose_length() {
        unsigned s = in.byte();
        switch (s & 7) {
        case 0: return 3;
        case 1: return 3 + (s >> 3) % 8;
        case 2: return 11 + in.byte() % 248;
        case 3: return 258;
        case 4: return max_len;
        case 5: return deflate64 ? 259 : 257;
        case 6: return max_len - (s >> 3) % 8;
        default: return 3 + in.u16() % (max_len - 2);
        }
    }
    uint32_t choose_distance() {
        unsigned s = in.byte();
        uint32_t in_window = (uint32_t)(expect.size() % WINDOW);
        switch (s & 7) {
        case 0: return 1;
        case 1: return 1 + (s >> 3);
        case 2: return 1 + in.u16() % max_dist;
        case 3: return max_dist;
        case 4: return max_dist - (s >> 3);
        case 5: return in_window + 1 + (s >> 3);  // from behind the window's last end
        case 6: return max_dist / 2 + 1 + in.u16() % (max_dist / 2);
        default: return 8 + (s >> 3);
        }
    }

    // Literals and matches up to gap bytes before the next window end (the
    // following one when the position is already within gap of it).
    void approach_window_end(std::vector<Op> &ops, unsigned gap) {
        uint32_t in_window = (uint32_t)(expect.size() % WINDOW);
        uint32_t need = (WINDOW - gap - in_window) % WINDOW;
        if (expect.empty() && need) {
            emit_literal(ops, next_random() & 0xff);
            need--;
        }
        unsigned s = in.byte();
        while (need) {
            if (need < 3) {
                emit_literal(ops, next_random() & 0xff);
                need--;
                continue;
            }
            uint32_t len = std::min(need, max_len);
            if (need - len && need - len < 3) len -= 3;  // leave a match's worth
            uint32_t dist =
                1 + (s + next_random()) % std::min<uint32_t>(max_dist, (uint32_t)expect.size());
            if (s & 1) dist = 1;
            emit_match(ops, len, dist);
            need -= len;
        }
    }

    // The ops of one coded block; false when the generation is over.
    bool block_ops(std::vector<Op> &ops) {
        while (!in.done() && expect.size() < OUTPUT_LIMIT) {
            unsigned k = in.byte() & 15;
            switch (k) {
            case 0:
            case 1:
            case 2:
            case 3: emit_literal(ops, in.byte()); break;
            case 4: {
                unsigned n = 1 + in.byte() % 64;
                lcg = in.byte();
                for (unsigned i = 0; i < n; i++) emit_literal(ops, next_random() & 0xff);
                break;
            }
            case 5:
            case 6:
            case 7:
            case 8: {
                uint32_t len = choose_length();
                emit_match(ops, len, choose_distance());
                break;
            }
            case 9: {
                uint32_t len = max_len - std::min<uint32_t>(in.byte(), max_len - 3);
                emit_match(ops, len, choose_distance());
                break;
            }
            case 10: approach_window_end(ops, in.u16() % 600); break;
            case 11: return true;
            default: {
                uint32_t len = choose_length();
                emit_match(ops, len, 1 + (k - 12) * 2 + (in.byte() & 1));
                break;
            }
            }
        }
        return false;
    }

    void stored_block(bool last, unsigned len) {
        out.put(last, 1);
        out.put(0, 2);
        out.align();
        out.put(len, 16);
        out.put(~len & 0xffff, 16);
        for (unsigned i = 0; i < len; i++) {
            uint8_t b = (uint8_t)next_random();
            out.put(b, 8);
            expect.push_back(b);
        }
    }

    void symbols(const std::vector<Op> &ops, const std::vector<uint32_t> &lit_codes,
                 const std::vector<unsigned> &lit_lengths, const std::vector<uint32_t> &dist_codes,
                 const std::vector<unsigned> &dist_lengths) {
        for (const Op &op : ops) {
            if (!op.len) {
                out.code(lit_codes[op.byte], lit_lengths[op.byte]);
                continue;
            }
            unsigned sym, extra_bits;
            uint32_t extra;
            length_symbol(op.len, deflate64, through_285 && (op.len & 1), sym, extra, extra_bits);
            out.code(lit_codes[sym], lit_lengths[sym]);
            out.put(extra, extra_bits);
            unsigned d = distance_symbol(op.dist);
            out.code(dist_codes[d], dist_lengths[d]);
            out.put(op.dist - DISTANCE_BASE[d], DISTANCE_EXTRA[d]);
        }
        out.code(lit_codes[256], lit_lengths[256]);
    }

    void fixed_block(bool last, const std::vector<Op> &ops) {
        out.put(last, 1);
        out.put(1, 2);
        std::vector<unsigned> lit(288), dist(32, 5);
        for (unsigned s = 0; s < 288; s++) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        symbols(ops, canonical(lit), lit, canonical(dist), dist);
    }

    void dynamic_block(bool last, const std::vector<Op> &ops) {
        std::vector<uint64_t> lit_w(286, 0), dist_w(deflate64 ? 32 : 30, 0);
        for (const Op &op : ops) {
            if (!op.len) {
                lit_w[op.byte]++;
                continue;
            }
            unsigned sym, extra_bits;
            uint32_t extra;
            length_symbol(op.len, deflate64, through_285 && (op.len & 1), sym, extra, extra_bits);
            lit_w[sym]++;
            dist_w[distance_symbol(op.dist)]++;
        }
        lit_w[256]++;
        for (auto *w : {&lit_w, &dist_w}) {
            for (size_t s = 0; s < w->size(); s++) {
                uint64_t &x = (*w)[s];
                switch (weighting) {
                case 1: x *= x; break;  // deep codes
                case 2:
                    if (x) x <<= (s % 13);
                    break;                      // uneven
                case 3: x = x * 64 + 1; break;  // every symbol
                default: break;
                }
            }
        }
        if (std::count_if(lit_w.begin(), lit_w.end(), [](uint64_t x) { return x != 0; }) < 2)
            lit_w[lit_w[0] ? 1 : 0] = 1;
        std::vector<unsigned> lit, dist;
        code_lengths(lit_w, 15, lit);
        code_lengths(dist_w, 15, dist);
        size_t nl = 257, nd = 1;
        for (size_t s = 0; s < lit.size(); s++)
            if (lit[s]) nl = std::max(nl, s + 1);
        for (size_t s = 0; s < dist.size(); s++)
            if (dist[s]) nd = std::max(nd, s + 1);
        // Without matches: no distance code at all where the literal count
        // allows it, else a single one of one bit.
        if (nd == 1 && !dist[0] && nl > 257) dist[0] = 1;
        lit.resize(nl);
        dist.resize(nd);

        // The lengths as code-length symbols (value, extra bits, their count).
        std::vector<unsigned> all(lit);
        all.insert(all.end(), dist.begin(), dist.end());
        struct ClSym {
            unsigned sym, extra, bits;
        };
        std::vector<ClSym> seq;
        for (size_t i = 0; i < all.size();) {
            size_t run = 1;
            while (i + run < all.size() && all[i + run] == all[i]) run++;
            unsigned v = all[i];
            if (plain_lengths || run < 3 || (v && run < 4)) {
                seq.push_back({v, 0, 0});
                i++;
                continue;
            }
            if (!v) {
                size_t r = std::min<size_t>(run, 138);
                if (r >= 11)
                    seq.push_back({18, (unsigned)r - 11, 7});
                else
                    seq.push_back({17, (unsigned)r - 3, 3});
                i += r;
            } else {
                seq.push_back({v, 0, 0});
                size_t r = std::min<size_t>(run - 1, 6);
                seq.push_back({16, (unsigned)r - 3, 2});
                i += 1 + r;
            }
        }
        std::vector<uint64_t> cl_w(19, 0);
        for (const ClSym &c : seq) cl_w[c.sym]++;
        if (std::count_if(cl_w.begin(), cl_w.end(), [](uint64_t x) { return x != 0; }) < 2)
            cl_w[cl_w[0] ? 1 : 0] = 1;
        std::vector<unsigned> cl;
        code_lengths(cl_w, 7, cl);
        std::vector<uint32_t> cl_codes = canonical(cl);
        unsigned ncl = 4;
        for (unsigned j = 0; j < 19; j++)
            if (cl[CODE_LENGTH_ORDER[j]]) ncl = std::max(ncl, j + 1);

        out.put(last, 1);
        out.put(2, 2);
        out.put((uint32_t)(nl - 257), 5);
        out.put((uint32_t)(nd - 1), 5);
        out.put(ncl - 4, 4);
        for (unsigned j = 0; j < ncl; j++) out.put(cl[CODE_LENGTH_ORDER[j]], 3);
        for (const ClSym &c : seq) {
            out.code(cl_codes[c.sym], cl[c.sym]);
            out.put(c.extra, c.bits);
        }
        symbols(ops, canonical(lit), lit, canonical(dist), dist);
    }

    void run() {
        unsigned h0 = in.byte(), h1 = in.byte();
        deflate64 = h0 & 1;
        before_start = h0 & 2;
        weighting = h1 & 3;
        plain_lengths = h1 & 4;
        through_285 = h1 & 8;
        max_len = deflate64 ? 65538 : 258;
        max_dist = deflate64 ? 65536 : 32768;
        bool last = false;
        for (unsigned blocks = 0; !last; blocks++) {
            unsigned b = in.byte();
            last = in.done() || blocks + 1 == MAX_BLOCKS || expect.size() >= OUTPUT_LIMIT;
            if ((b & 3) == 0) {
                unsigned len = in.u16();
                lcg = in.byte();
                last = last || in.done();
                stored_block(last, len);
                continue;
            }
            std::vector<Op> ops;
            if (!block_ops(ops)) last = true;
            if ((b & 3) == 1)
                fixed_block(last, ops);
            else
                dynamic_block(last, ops);
        }
        out.align();
        for (unsigned i = 0; i < (h0 >> 4) * 4; i++) out.put(next_random() & 0xff, 8);
    }
};

// Room in the output target past the expected bytes, from the first byte.
inline size_t target_slack(const uint8_t *data, size_t size) {
    static const size_t slack[4] = {0, 1, 300, 70000};
    return slack[size ? (data[0] >> 2) & 3 : 0];
}

}  // namespace deflate_generator
