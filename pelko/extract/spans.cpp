// The bytes that the members read from the current archive occupy. No sound
// archive has members whose bytes overlap, while overlapping members (each
// quoting the next one's local header, or many entries sharing one member)
// let a small archive expand without bound; a member whose span meets the
// bytes of the members before it, or the central directory, is refused.
//
// The occupied bytes are kept as disjoint intervals, sorted, in chunks of
// CHUNK_SPANS. A new span joins a neighbouring interval when the gap between
// them is too small to hold any member (a data descriptor's, say), so the
// members of a sound archive, in whatever order they come, soon make one
// interval; and since they nearly always come in order, a new span usually
// begins after the last interval and is joined or appended at once. Any
// other span is placed by binary search, a full chunk being split in two.
//
// Members picked by a pattern leave the others' bytes between them, and
// every other member of a million makes half a million intervals. A chunk
// therefore holds its intervals as 32-bit offsets from a base of its own,
// 8 bytes an interval; only a chunk whose intervals do not fit into the
// 4 GiB above its base holds them whole.
#include "pelko.h"

#include <cstdlib>
#include <cstring>

enum { CHUNK_SPANS = 256 };

// No member is shorter than the fixed part of its local header, so no
// member fits into a gap narrower than that.
static const uint64_t SHORTEST_MEMBER = LOCAL_HEADER_SIZE;

// An interval of a narrow chunk: offsets from the chunk's base.
struct NarrowSpan {
    uint32_t start;
    uint32_t end;
};

struct SpanChunk {
    unsigned count;
    unsigned wide;  // the items are MemberSpans, else NarrowSpans
    uint64_t base;
    // CHUNK_SPANS items follow.
};

static size_t item_size(unsigned wide) { return wide ? sizeof(MemberSpan) : sizeof(NarrowSpan); }
static unsigned char *items(SpanChunk *chunk) { return (unsigned char *)(chunk + 1); }

static MemberSpan span_at(SpanChunk *chunk, unsigned i) {
    if (chunk->wide) {
        MemberSpan span;
        memcpy(&span, items(chunk) + i * sizeof span, sizeof span);
        return span;
    }
    NarrowSpan n;
    memcpy(&n, items(chunk) + i * sizeof n, sizeof n);
    return MemberSpan{chunk->base + n.start, chunk->base + n.end};
}

static uint64_t start_at(SpanChunk *chunk, unsigned i) { return span_at(chunk, i).start; }

static int fits(const SpanChunk *chunk, const MemberSpan &span) {
    return chunk->wide || (span.start >= chunk->base && span.end - chunk->base <= UINT32_MAX);
}

// Stores span as item i of a chunk that fits it.
static void set_span(SpanChunk *chunk, unsigned i, const MemberSpan &span) {
    if (chunk->wide) {
        memcpy(items(chunk) + i * sizeof span, &span, sizeof span);
        return;
    }
    NarrowSpan n = {(uint32_t)(span.start - chunk->base), (uint32_t)(span.end - chunk->base)};
    memcpy(items(chunk) + i * sizeof n, &n, sizeof n);
}

static int spans_meet(const MemberSpan &span, uint64_t start, uint64_t end) {
    return span.start < end && start < span.end;
}

void reset_member_spans(uint64_t directory_start, uint64_t directory_end) {
    free_member_spans();
    G.member_spans.directory_start = directory_start;
    G.member_spans.directory_end = directory_end;
}

void free_member_spans() {
    SpanList &list = G.member_spans;
    for (unsigned i = 0; i < list.chunk_count; i++) free(list.chunks[i]);
    free(list.chunks);
    memset(&list, 0, sizeof list);
}

// A new, empty chunk at index at: the chunk, or null without memory.
static SpanChunk *insert_chunk(unsigned at, unsigned wide, uint64_t base) {
    SpanList &list = G.member_spans;
    if (list.chunk_count == list.chunk_room) {
        unsigned room = list.chunk_room ? list.chunk_room * 2 : 16;
        SpanChunk **chunks = (SpanChunk **)realloc(list.chunks, room * sizeof *chunks);
        if (!chunks) return nullptr;
        list.chunks = chunks;
        list.chunk_room = room;
    }
    SpanChunk *chunk = (SpanChunk *)malloc(sizeof *chunk + CHUNK_SPANS * item_size(wide));
    if (!chunk) return nullptr;
    chunk->count = 0;
    chunk->wide = wide;
    chunk->base = base;
    memmove(list.chunks + at + 1, list.chunks + at, (list.chunk_count - at) * sizeof *list.chunks);
    list.chunks[at] = chunk;
    list.chunk_count++;
    return chunk;
}

// Readies chunk c to hold span: a narrow chunk whose offsets cannot reach
// it takes a lower base when that is enough, else it holds its intervals
// whole from then on. The chunk, or null without memory.
static SpanChunk *make_room(unsigned c, const MemberSpan &span) {
    SpanChunk *chunk = G.member_spans.chunks[c];
    if (fits(chunk, span)) return chunk;
    uint64_t top = span.end;
    if (span_at(chunk, chunk->count - 1).end > top) top = span_at(chunk, chunk->count - 1).end;
    uint64_t lowest = top > UINT32_MAX ? top - UINT32_MAX : 0;
    if (span.start < chunk->base && span.start >= lowest) {
        // The lowest base that still reaches the top: whatever comes below
        // later then fits too.
        for (unsigned i = chunk->count; i-- > 0;) {
            MemberSpan s = span_at(chunk, i);
            NarrowSpan n = {(uint32_t)(s.start - lowest), (uint32_t)(s.end - lowest)};
            memcpy(items(chunk) + i * sizeof n, &n, sizeof n);
        }
        chunk->base = lowest;
        return chunk;
    }
    SpanChunk *whole = (SpanChunk *)realloc(chunk, sizeof *chunk + CHUNK_SPANS * sizeof span);
    if (!whole) return nullptr;
    // From the last item down: a whole item covers the narrow ones at its
    // own index and above, which are converted by then.
    for (unsigned i = whole->count; i-- > 0;) {
        MemberSpan s = span_at(whole, i);
        memcpy(items(whole) + i * sizeof s, &s, sizeof s);
    }
    whole->wide = 1;
    G.member_spans.chunks[c] = whole;
    return whole;
}

// Item i of chunk c becomes span: 1, or 0 without memory (it stays).
static int replace_span(unsigned c, unsigned i, const MemberSpan &span) {
    SpanChunk *chunk = make_room(c, span);
    if (!chunk) return 0;
    set_span(chunk, i, span);
    return 1;
}

static void remove_item(unsigned c, unsigned pos) {
    SpanList &list = G.member_spans;
    SpanChunk *chunk = list.chunks[c];
    size_t size = item_size(chunk->wide);
    chunk->count--;
    memmove(items(chunk) + pos * size, items(chunk) + (pos + 1) * size,
            (chunk->count - pos) * size);
    if (chunk->count) return;
    free(chunk);
    list.chunk_count--;
    memmove(list.chunks + c, list.chunks + c + 1, (list.chunk_count - c) * sizeof *list.chunks);
}

// Records span before item pos of chunk c, splitting a full chunk. Without
// memory the member goes on unchecked, as it would have before spans were
// kept.
static void insert_span(unsigned c, unsigned pos, const MemberSpan &span) {
    SpanChunk *chunk = G.member_spans.chunks[c];
    if (chunk->count == CHUNK_SPANS && (pos == 0 || pos == CHUNK_SPANS)) {
        // At either end of a full chunk (spans in reverse order, say) a new
        // chunk beside it takes the span: both stay full.
        SpanChunk *beside =
            insert_chunk(pos ? c + 1 : c, span.end - span.start > UINT32_MAX, span.start);
        if (!beside) return;
        set_span(beside, 0, span);
        beside->count = 1;
        return;
    }
    if (chunk->count == CHUNK_SPANS) {
        const unsigned half = CHUNK_SPANS / 2;
        SpanChunk *upper = insert_chunk(c + 1, chunk->wide, chunk->base);
        if (!upper) return;
        size_t size = item_size(chunk->wide);
        memcpy(items(upper), items(chunk) + half * size, (CHUNK_SPANS - half) * size);
        upper->count = CHUNK_SPANS - half;
        chunk->count = half;
        if (pos > half) {
            c++;
            pos -= half;
        }
    }
    chunk = make_room(c, span);
    if (!chunk) return;
    size_t size = item_size(chunk->wide);
    memmove(items(chunk) + (pos + 1) * size, items(chunk) + pos * size,
            (chunk->count - pos) * size);
    chunk->count++;
    set_span(chunk, pos, span);
}

// A span that begins before the end of the last interval: placed by binary
// search, unless it meets a neighbour.
static int claim_span_within(uint64_t start, uint64_t end, MemberSpan *other) {
    SpanList &list = G.member_spans;
    // The last chunk whose first interval starts at or before start.
    unsigned low = 0, high = list.chunk_count;
    while (low < high) {
        unsigned mid = low + (high - low) / 2;
        if (start_at(list.chunks[mid], 0) <= start)
            low = mid + 1;
        else
            high = mid;
    }
    unsigned c = low ? low - 1 : 0;
    SpanChunk *chunk = list.chunks[c];
    // pos: the first interval of the chunk that starts after start.
    unsigned pos = 0;
    if (low) {
        unsigned a = 1, b = chunk->count;
        while (a < b) {
            unsigned mid = a + (b - a) / 2;
            if (start_at(chunk, mid) <= start)
                a = mid + 1;
            else
                b = mid;
        }
        pos = a;
    }
    // The intervals never meet one another, so only the neighbours can
    // meet the new span.
    int has_before = pos > 0;
    MemberSpan before = has_before ? span_at(chunk, pos - 1) : MemberSpan{0, 0};
    unsigned after_chunk = pos < chunk->count ? c : c + 1;
    unsigned after_pos = pos < chunk->count ? pos : 0;
    int has_after = after_chunk < list.chunk_count;
    MemberSpan after = has_after ? span_at(list.chunks[after_chunk], after_pos) : MemberSpan{0, 0};
    if (has_before && spans_meet(before, start, end)) {
        *other = before;
        return SPAN_OVERLAPS_MEMBER;
    }
    if (has_after && spans_meet(after, start, end)) {
        *other = after;
        return SPAN_OVERLAPS_MEMBER;
    }

    int join_before = has_before && start - before.end < SHORTEST_MEMBER;
    int join_after = has_after && after.start - end < SHORTEST_MEMBER;
    if (join_before && join_after) {
        if (replace_span(c, pos - 1, MemberSpan{before.start, after.end}))
            remove_item(after_chunk, after_pos);
    } else if (join_before) {
        replace_span(c, pos - 1, MemberSpan{before.start, end});
    } else if (join_after) {
        replace_span(after_chunk, after_pos, MemberSpan{start, after.end});
    } else {
        insert_span(c, pos, MemberSpan{start, end});
    }
    return SPAN_CLAIMED;
}

int claim_member_span(uint64_t start, uint64_t end, MemberSpan *other) {
    SpanList &list = G.member_spans;
    MemberSpan directory = {list.directory_start, list.directory_end};
    if (directory.start < directory.end && spans_meet(directory, start, end)) {
        *other = directory;
        return SPAN_OVERLAPS_DIRECTORY;
    }
    SpanChunk *last = list.chunk_count ? list.chunks[list.chunk_count - 1] : nullptr;
    if (last) {
        MemberSpan tail = span_at(last, last->count - 1);
        if (start < tail.end) return claim_span_within(start, end, other);
        if (start - tail.end < SHORTEST_MEMBER) {
            MemberSpan joined = {tail.start, end};
            if (fits(last, joined))
                set_span(last, last->count - 1, joined);
            else
                replace_span(list.chunk_count - 1, last->count - 1, joined);
            return SPAN_CLAIMED;
        }
    }
    MemberSpan span = {start, end};
    if (!last || last->count == CHUNK_SPANS) {
        last = insert_chunk(list.chunk_count, end - start > UINT32_MAX, start);
    } else if (!fits(last, span)) {
        last = make_room(list.chunk_count - 1, span);
    }
    if (last) {
        set_span(last, last->count, span);
        last->count++;
    }
    return SPAN_CLAIMED;
}
