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
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
    MemberWork *w;

    int read(int n) {
        if (count < n) {
            eof = 1;
            while (count <= 56) {
                int c;
                if (w->in.count > 0) {
                    w->in.count--;
                    c = *w->in.ptr++;
                } else {
                    c = next_byte(w);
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

// Where the string of a code last appeared in the output, so that it can be
// copied from there instead of being spelled through its prefix chain. Only
// codes whose string cannot change while they stay assigned have an entry:
// those whose prefix, at assignment, was a single byte or such a code
// itself. The string of any other code depends on what its prefix chain
// holds when it is read (a prefix that was free when the code was added, or
// was freed later), and is spelled each time. A partial clear drops the
// entries of the codes it frees; one that leaves codes in use above the last
// code assigned (where a freed prefix may keep a child) drops them all.
struct StringCache {
    uint64_t start[TABLE_SIZE];   // output offset of an occurrence
    uint16_t length[TABLE_SIZE];  // its length; 0: no entry

    void clear() { memset(length, 0, sizeof length); }
};

// The latest output, HISTORY bytes at least, each string whole: when the
// next one would not fit, the last HISTORY bytes move to the front.
const size_t HISTORY = 64 << 10;
const size_t HISTORY_ROOM = 2 * HISTORY + TABLE_SIZE + 16;

struct History {
    uch bytes[HISTORY_ROOM];
    uint64_t base;  // output offset of bytes[0]
    uint64_t end;   // output offset after the last byte

    // Room for n more bytes (n <= TABLE_SIZE + 1) plus 16 of slack; returns
    // where they go.
    uch *reserve(size_t n) {
        if (end - base + n + 16 > HISTORY_ROOM) {
            memmove(bytes, bytes + (end - base - HISTORY), HISTORY);
            base = end - HISTORY;
        }
        return bytes + (end - base);
    }
    bool holds(uint64_t start) const { return start >= base; }
    uch *at(uint64_t offset) { return bytes + (offset - base); }
};

}  // namespace

// What unshrink keeps of a member's output while decoding it, made at a
// record's first shrunk member and kept for its next.
struct UnshrinkTables {
    StringCache string_cache;
    History history;
};

namespace {

// The second step of a partial clear for one code: a marked code loses its
// mark and keeps its prefix (a free code that was marked stays free), an
// unmarked one is freed. True when the code is free afterwards; the cache
// then drops it. No branch on the table's contents, which follow no pattern
// a processor could predict.
inline bool unmark_or_free(UnshrinkTables &u, int16_t *parent, int code) {
    int16_t entry = parent[code];
    int16_t marked = (int16_t) - ((entry & HAS_CHILD) != 0);  // all ones or zero
    entry = (int16_t)(((entry & ~HAS_CHILD) & marked) | (FREE_CODE & ~marked));
    parent[code] = entry;
    bool freed = entry == FREE_CODE;
    u.string_cache.length[code] &= (uint16_t)(freed - 1);
    return freed;
}

#ifdef __SSE2__
// unmark_or_free for the eight codes from code (a multiple of 8); the
// freed ones as a mask, bit i for code + i.
inline unsigned unmark_or_free_8(UnshrinkTables &u, int16_t *parent, int code) {
    const __m128i has_child = _mm_set1_epi16(HAS_CHILD);
    const __m128i free_code = _mm_set1_epi16(FREE_CODE);
    __m128i *entries = reinterpret_cast<__m128i *>(parent + code);
    __m128i *lengths = reinterpret_cast<__m128i *>(u.string_cache.length + code);
    __m128i entry = _mm_loadu_si128(entries);
    __m128i marked = _mm_cmpeq_epi16(_mm_and_si128(entry, has_child), has_child);
    entry = _mm_or_si128(_mm_and_si128(_mm_andnot_si128(has_child, entry), marked),
                         _mm_andnot_si128(marked, free_code));
    _mm_storeu_si128(entries, entry);
    __m128i freed = _mm_cmpeq_epi16(entry, free_code);
    _mm_storeu_si128(lengths, _mm_andnot_si128(freed, _mm_loadu_si128(lengths)));
    return (unsigned)_mm_movemask_epi8(_mm_packs_epi16(freed, _mm_setzero_si128()));
}
#endif

// Free every code from 257 to the last assigned that has no child: mark the
// parents, then unmark the marked codes of the range and free the others
// (marks on codes above the range stay). The cache drops the freed codes,
// or everything when codes above the range are in use, since a freed
// prefix may have a child there.
void partial_clear(UnshrinkTables &u, int16_t *parent, int last_assigned, FreeCodes &free_codes) {
    // Without a branch on the prefix: one of 256 or below (a single byte,
    // or code 0 for a free code) rewrites its own entry as it was.
    for (int code = ESCAPE + 1; code <= last_assigned; code++) {
        int p = parent[code] & CODE_MASK;
        parent[p] |= p > ESCAPE ? HAS_CHILD : 0;
    }
    int code = ESCAPE + 1;
#ifdef __SSE2__
    for (; code % 8 && code <= last_assigned; code++)
        if (unmark_or_free(u, parent, code)) free_codes.add(code);
    for (; code + 7 <= last_assigned; code += 8)
        free_codes.bits[code >> 6] |= (uint64_t)unmark_or_free_8(u, parent, code) << (code & 63);
#endif
    for (; code <= last_assigned; code++)
        if (unmark_or_free(u, parent, code)) free_codes.add(code);
    for (code = last_assigned + 1; code < TABLE_SIZE; code++)
        if (parent[code] != FREE_CODE) {
            u.string_cache.clear();
            break;
        }
}

struct OutBuffer {
    MemberWork *w;
    uch *start;
    uch *ptr;
    uint64_t count;

    // The output sink's view of the buffer (the in-memory target keeps its
    // own count there instead).
    void sync() const {
        if (w->in_memory) return;
        w->out.ptr = ptr;
        w->out.count = count;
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
                int r = flush_window(w, start, OUT_BUFFER_SIZE, 1);
                if (r) return r;
                ptr = start;
                count = 0;
            }
        }
        return 0;
    }
};

// The string of code into history, first byte first: copied from its last
// occurrence when the cache has one, else spelled backwards through the
// prefix chain in the stack area (a free code stands for the previous
// string followed by its own first byte). Its length, or 0 when it would not
// fit the stack. Without the fast paths every string is spelled.
size_t spell(UnshrinkTables &u, int code, int previous, uch last_byte, const int16_t *parent,
             const uch *value, uch *stack) {
    size_t n = decompress_fast_paths ? u.string_cache.length[code] : 0;
    if (n > (size_t)TABLE_SIZE) return 0;
    uch *to = n ? u.history.reserve(n) : nullptr;  // may move the history on
    if (n && u.history.holds(u.string_cache.start[code])) {
        const uch *from = u.history.at(u.string_cache.start[code]);
        if (n <= 16) {
            uint64_t a, b;  // both words read before either is written
            memcpy(&a, from, 8);
            memcpy(&b, from + 8, 8);
            memcpy(to, &a, 8);
            memcpy(to + 8, &b, 8);
        } else {
            memcpy(to, from, n);
        }
        u.string_cache.start[code] = u.history.end;
        return n;
    }
    uch *stack_end = stack + TABLE_SIZE;
    uch *sp = stack_end;
    int c = code;
    while (c != ESCAPE) {
        if (sp == stack) return 0;
        int p = parent[c];
        if (p == FREE_CODE) {
            *--sp = last_byte;
            c = previous;
        } else {
            *--sp = value[c];
            c = p & CODE_MASK;
        }
    }
    n = (size_t)(stack_end - sp);
    memcpy(u.history.reserve(n), sp, n);
    return n;
}

// The decoding loop: 0 at the end of the data, else the failure.
int unshrink_codes(UnshrinkTables &u, CodeReader &in, int16_t *parent, uch *value, uch *stack,
                   OutBuffer &out, FreeCodes &free_codes) {
    int code_size = 9;
    int previous = in.read(code_size);
    if (in.eof) return 0;
    uch last_byte = (uch)previous;
    uint64_t previous_start = u.history.end;
    *u.history.reserve(1) = last_byte;
    u.history.end++;
    size_t previous_length = 1;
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
                partial_clear(u, parent, last_assigned, free_codes);
                last_assigned = ESCAPE;
            }
            continue;
        }

        size_t n = spell(u, code, previous, last_byte, parent, value, stack);
        if (!n) return 2;
        uch *string = u.history.at(u.history.end);
        uint64_t start = u.history.end;
        u.history.end += n;
        last_byte = string[0];
        r = out.put_string(string, n);
        if (r) return r;

        int next = free_codes.take(last_assigned, parent);
        if (next < 0) return 2;
        value[next] = last_byte;
        parent[next] = (int16_t)previous;
        // The new code's string: the previous one and this one's first byte,
        // which follow each other in the output.
        bool lasting = previous < ESCAPE || u.string_cache.length[previous] != 0;
        u.string_cache.length[next] = lasting ? (uint16_t)(previous_length + 1) : 0;
        u.string_cache.start[next] = previous_start;
        last_assigned = next;
        previous = code;
        previous_start = start;
        previous_length = n;
    }
    return 0;
}

}  // namespace

int unshrink(MemberWork *w) {
    if (w->m.entry.text_mode && !w->out.buffer2) {
        w->out.buffer2 = (uch *)malloc(OUT_BUFFER_SIZE);
        if (!w->out.buffer2) return 6;
    }
    if (!w->out.buffer) {
        w->out.buffer = (uch *)malloc(OUT_BUFFER_SIZE + 1);
        if (!w->out.buffer) return 6;
    }
    if (!w->dec.unshrink_tables) {
        w->dec.unshrink_tables = (UnshrinkTables *)malloc(sizeof(UnshrinkTables));
        if (!w->dec.unshrink_tables) return 6;
    }
    UnshrinkTables &u = *w->dec.unshrink_tables;

    int16_t *parent = reinterpret_cast<int16_t *>(w->dec.window);
    uch *value = w->dec.window + 0x4000;
    uch *stack = w->dec.window + 0x6000;

    for (int code = 0; code < 256; code++) {
        parent[code] = ESCAPE;
        value[code] = (uch)code;
    }
    for (int code = ESCAPE + 1; code < TABLE_SIZE; code++) parent[code] = FREE_CODE;

    u.string_cache.clear();
    u.history.base = u.history.end = 0;

    OutBuffer out{w, w->out.buffer, w->out.buffer, 0};
    out.sync();

    CodeReader in{w->dec.shrink_bits, w->dec.shrink_bit_count, w->dec.shrink_eof, w};
    FreeCodes free_codes;
    free_codes.init();
    int r = unshrink_codes(u, in, parent, value, stack, out, free_codes);
    w->dec.shrink_bits = in.bits;
    w->dec.shrink_bit_count = in.count;
    w->dec.shrink_eof = in.eof;
    if (r) return r;

    out.sync();
    if (out.count) return flush_window(w, out.start, (unsigned)out.count, 1);
    return 0;
}

void unshrink_free(MemberWork *w) {
    free(w->dec.unshrink_tables);
    w->dec.unshrink_tables = nullptr;
}
