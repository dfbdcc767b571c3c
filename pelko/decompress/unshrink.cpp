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

// Read n bits (9 to 13). When fewer are buffered, refill up to 56 bits;
// shrink_eof says that no byte at all was found for this read.
inline int read_code(int n) {
    if (G.shrink_bit_count < n) {
        G.shrink_eof = 1;
        while (G.shrink_bit_count <= 56) {
            int c;
            if (G.input_count > 0) {
                G.input_count--;
                c = *G.input_ptr++;
            } else {
                c = next_byte();
                if (c < 0) break;
            }
            if (G.shrink_bit_count >= 0) G.shrink_bits |= (uint64_t)c << G.shrink_bit_count;
            G.shrink_bit_count += 8;
            G.shrink_eof = 0;
        }
    }
    int v = (int)(G.shrink_bits & mask_bits[n]);
    G.shrink_bits >>= n;
    G.shrink_bit_count -= n;
    return v;
}

void partial_clear(int16_t *parent, int last_assigned) {
    for (int code = ESCAPE + 1; code <= last_assigned; code++) {
        int p = parent[code] & CODE_MASK;
        if (p > ESCAPE) parent[p] |= HAS_CHILD;
    }
    for (int code = ESCAPE + 1; code <= last_assigned; code++) {
        if (parent[code] & HAS_CHILD)
            parent[code] &= ~HAS_CHILD;
        else
            parent[code] = FREE_CODE;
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

    int put(const uch *bytes, size_t n) {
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

}  // namespace

int unshrink() {
    if (G.current_entry && G.current_entry->text_mode && !G.out_buffer2) {
        G.out_buffer2 = (uch *)malloc(OUT_BUFFER_SIZE);
        if (!G.out_buffer2) return 6;
    }

    int16_t *parent = reinterpret_cast<int16_t *>(G.window);
    uch *value = G.window + 0x4000;
    uch *stack = G.window + 0x6000;
    uch *stack_end = stack + TABLE_SIZE;

    for (int code = 0; code < 256; code++) {
        parent[code] = ESCAPE;
        value[code] = (uch)code;
    }
    for (int code = ESCAPE + 1; code < TABLE_SIZE; code++) parent[code] = FREE_CODE;

    OutBuffer out{G.out_buffer, G.out_buffer, 0};
    out.sync();

    int code_size = 9;
    int previous = read_code(code_size);
    if (G.shrink_eof) return 0;
    uch last_byte = (uch)previous;
    int r = out.put(&last_byte, 1);
    if (r) return r;
    int last_assigned = ESCAPE;

    for (;;) {
        int code = read_code(code_size);
        if (G.shrink_eof) break;
        if (code == ESCAPE) {
            int sub = read_code(code_size);
            if (G.shrink_eof) break;
            if (sub == 1) {
                if (++code_size > MAX_CODE_SIZE) return 2;
            } else if (sub == 2 && last_assigned != ESCAPE) {
                partial_clear(parent, last_assigned);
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
            if (parent[c] == FREE_CODE) {
                *--sp = last_byte;
                c = previous;
            } else {
                *--sp = value[c];
                c = parent[c] & CODE_MASK;
            }
        }
        last_byte = *sp;
        r = out.put(sp, (size_t)(stack_end - sp));
        if (r) return r;

        int next = last_assigned + 1;
        while (next < TABLE_SIZE && parent[next] != FREE_CODE) next++;
        if (next >= TABLE_SIZE) return 2;
        value[next] = last_byte;
        parent[next] = (int16_t)previous;
        last_assigned = next;
        previous = code;
    }

    out.sync();
    if (out.count) return flush_window(out.start, (unsigned)out.count, 1);
    return 0;
}
