// Unshrink for shrunk members (method 1): dynamic LZW with code sizes from 9
// to 13 bits and partial clearing of the code table.
//
// The code table lives in window: the prefix code of each string (8192
// signed 16-bit entries from offset 0), the last byte of each string (8192
// bytes at 0x4000) and the area in which a string is spelled backwards
// (8192 bytes at 0x6000). Output goes through out_buffer.
#include "pelko.h"

#include <cstdlib>
#include <cstring>

#include "decompress/window_io.h"

namespace {

const int16_t FREE_CODE = 0x2000;
const int16_t HAS_CHILD = 0x4000;
const int CODE_MASK = 0x1fff;
const int ESCAPE = 256;
const int TABLE_SIZE = 8192;
const int MAX_CODE_SIZE = 13;

// The bit reader, kept in locals during the decoding loop. Reading n bits
// (9 to 13): when fewer are buffered, refill up to 56 bits; eof says that no
// byte at all was found for this read.
struct CodeReader {
    uint64_t bits;
    int count;
    int eof;

    int read(int n) {
        if (count < n) {
            eof = 1;
            while (count <= 56) {
                int c;
                if (G.input_count > 0) {
                    G.input_count--;
                    c = *G.input_ptr++;
                } else {
                    c = next_byte();
                    if (c < 0) break;
                }
                if (count >= 0) bits |= (uint64_t)c << count;
                count += 8;
                eof = 0;
            }
        }
        int v = (int)(bits & mask_bits[n]);
        bits >>= n;
        count -= n;
        return v;
    }
};

// Which codes may be free, one bit per code, so that the next code to
// assign (the first free one after the last assigned) is found a word at a
// time instead of by testing every entry. A set bit is a candidate only: the
// table entry decides (a free code marked as a parent in a clear is not
// free), and bits found stale are dropped.
struct FreeCodes {
    uint64_t bits[TABLE_SIZE / 64];

    void init() {
        for (uint64_t &w : bits) w = ~(uint64_t)0;
        bits[ESCAPE / 64] &= ~(uint64_t)0 << (ESCAPE % 64 + 1);  // codes 0 to 256 never
        for (int i = 0; i < ESCAPE / 64; i++) bits[i] = 0;
    }
    void add(int code) { bits[code >> 6] |= (uint64_t)1 << (code & 63); }
    // The first free code after last_assigned, or -1.
    int take(int last_assigned, const int16_t *parent) {
        int from = last_assigned + 1;
        if (from >= TABLE_SIZE) return -1;
        int word = from >> 6;
        uint64_t w = bits[word] & (~(uint64_t)0 << (from & 63));
        for (;;) {
            while (!w) {
                if (++word == TABLE_SIZE / 64) return -1;
                w = bits[word];
            }
            int code = word * 64 + __builtin_ctzll(w);
            uint64_t bit = (uint64_t)1 << (code & 63);
            bits[word] &= ~bit;
            w &= ~bit;
            if (parent[code] == FREE_CODE) return code;
        }
    }
};

// Free every code from 257 to the last assigned that has no child.
void partial_clear(int16_t *parent, int last_assigned, FreeCodes &free_codes) {
    for (int code = ESCAPE + 1; code <= last_assigned; code++) {
        int p = parent[code] & CODE_MASK;
        if (p > ESCAPE) parent[p] |= HAS_CHILD;
    }
    // Without branches, a word of the free-code bits at a time: a marked
    // code loses its mark (which may leave a free code that was marked), the
    // others become free.
    for (int word = (ESCAPE + 1) / 64; word <= last_assigned / 64; word++) {
        int first = word * 64 < ESCAPE + 1 ? ESCAPE + 1 : word * 64;
        int last = word * 64 + 63 > last_assigned ? last_assigned : word * 64 + 63;
        uint64_t freed = 0;
        for (int code = first; code <= last; code++) {
            int16_t v = parent[code];
            int16_t cleared = (int16_t)(v & ~HAS_CHILD);
            v = (v & HAS_CHILD) ? cleared : FREE_CODE;
            parent[code] = v;
            freed |= (uint64_t)(v == FREE_CODE) << (code & 63);
        }
        free_codes.bits[word] |= freed;
    }
}

struct OutBuffer {
    uch *start;
    uch *ptr;
    uint64_t count;

    // The output sink's view of the buffer (the in-memory target keeps its
    // own count there instead).
    void sync() const {
        if (G.in_memory) return;
        G.out_ptr = ptr;
        G.out_count = count;
    }

    // A string from the spelling area: short ones are moved as two words
    // (the area and the buffer both have room for the overrun).
    int put_string(const uch *bytes, size_t n) {
        if (n <= 16 && count + 16 < OUT_BUFFER_SIZE) {
            uint64_t a, b;
            memcpy(&a, bytes, 8);
            memcpy(&b, bytes + 8, 8);
            memcpy(ptr, &a, 8);
            memcpy(ptr + 8, &b, 8);
            ptr += n;
            count += n;
            return 0;
        }
        return put(bytes, n);
    }

    int put(const uch *bytes, size_t n) {
        if (count + n < OUT_BUFFER_SIZE) {
            memcpy(ptr, bytes, n);
            ptr += n;
            count += n;
            return 0;
        }
        while (n) {
            size_t room = OUT_BUFFER_SIZE - count;
            size_t k = n < room ? n : room;
            memcpy(ptr, bytes, k);
            ptr += k;
            count += k;
            bytes += k;
            n -= k;
            if (count == OUT_BUFFER_SIZE) {
                sync();
                int r = flush_window(start, OUT_BUFFER_SIZE, 1);
                if (r) return r;
                ptr = start;
                count = 0;
            }
        }
        return 0;
    }
};

// The decoding loop: 0 at the end of the data, else the failure.
int unshrink_codes(CodeReader &in, int16_t *parent, uch *value, uch *stack, OutBuffer &out,
                   FreeCodes &free_codes) {
    uch *stack_end = stack + TABLE_SIZE;
    int code_size = 9;
    int previous = in.read(code_size);
    if (in.eof) return 0;
    uch last_byte = (uch)previous;
    int r = out.put(&last_byte, 1);
    if (r) return r;
    int last_assigned = ESCAPE;

    for (;;) {
        int code = in.read(code_size);
        if (in.eof) break;
        if (code == ESCAPE) {
            int sub = in.read(code_size);
            if (in.eof) break;
            if (sub == 1) {
                if (++code_size > MAX_CODE_SIZE) return 2;
            } else if (sub == 2 && last_assigned != ESCAPE) {
                partial_clear(parent, last_assigned, free_codes);
                last_assigned = ESCAPE;
            }
            continue;
        }

        // Spell the string backwards; a free code stands for the previous
        // string followed by its own first byte.
        uch *sp = stack_end;
        int c = code;
        while (c != ESCAPE) {
            if (sp == stack) return 2;
            int p = parent[c];
            if (p == FREE_CODE) {
                *--sp = last_byte;
                c = previous;
            } else {
                *--sp = value[c];
                c = p & CODE_MASK;
            }
        }
        last_byte = *sp;
        r = out.put_string(sp, (size_t)(stack_end - sp));
        if (r) return r;

        int next = free_codes.take(last_assigned, parent);
        if (next < 0) return 2;
        value[next] = last_byte;
        parent[next] = (int16_t)previous;
        last_assigned = next;
        previous = code;
    }
    return 0;
}

}  // namespace

int unshrink() {
    if (G.current_entry && G.current_entry->text_mode && !G.out_buffer2) {
        G.out_buffer2 = (uch *)malloc(OUT_BUFFER_SIZE);
        if (!G.out_buffer2) return 6;
    }

    int16_t *parent = reinterpret_cast<int16_t *>(G.window);
    uch *value = G.window + 0x4000;
    uch *stack = G.window + 0x6000;

    for (int code = 0; code < 256; code++) {
        parent[code] = ESCAPE;
        value[code] = (uch)code;
    }
    for (int code = ESCAPE + 1; code < TABLE_SIZE; code++) parent[code] = FREE_CODE;

    OutBuffer out{G.out_buffer, G.out_buffer, 0};
    out.sync();

    CodeReader in{G.shrink_bits, G.shrink_bit_count, G.shrink_eof};
    FreeCodes free_codes;
    free_codes.init();
    int r = unshrink_codes(in, parent, value, stack, out, free_codes);
    G.shrink_bits = in.bits;
    G.shrink_bit_count = in.count;
    G.shrink_eof = in.eof;
    if (r) return r;

    out.sync();
    if (out.count) return flush_window(out.start, (unsigned)out.count, 1);
    return 0;
}
