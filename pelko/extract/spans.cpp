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
#include "pelko.h"

#include <cstdlib>
#include <cstring>

enum { CHUNK_SPANS = 256 };

// No member is shorter than the fixed part of its local header, so no
// member fits into a gap narrower than that.
static const uint64_t SHORTEST_MEMBER = LOCAL_HEADER_SIZE;

struct SpanChunk {
    unsigned count;
    MemberSpan items[CHUNK_SPANS];
};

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
static SpanChunk *insert_chunk(unsigned at) {
    SpanList &list = G.member_spans;
    if (list.chunk_count == list.chunk_room) {
        unsigned room = list.chunk_room ? list.chunk_room * 2 : 16;
        SpanChunk **chunks = (SpanChunk **)realloc(list.chunks, room * sizeof *chunks);
        if (!chunks) return nullptr;
        list.chunks = chunks;
        list.chunk_room = room;
    }
    SpanChunk *chunk = (SpanChunk *)malloc(sizeof *chunk);
    if (!chunk) return nullptr;
    chunk->count = 0;
    memmove(list.chunks + at + 1, list.chunks + at, (list.chunk_count - at) * sizeof *list.chunks);
    list.chunks[at] = chunk;
    list.chunk_count++;
    return chunk;
}

static void remove_item(unsigned c, unsigned pos) {
    SpanList &list = G.member_spans;
    SpanChunk *chunk = list.chunks[c];
    chunk->count--;
    memmove(chunk->items + pos, chunk->items + pos + 1, (chunk->count - pos) * sizeof *chunk->items);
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
    if (chunk->count == CHUNK_SPANS) {
        const unsigned half = CHUNK_SPANS / 2;
        SpanChunk *upper = insert_chunk(c + 1);
        if (!upper) return;
        memcpy(upper->items, chunk->items + half, (CHUNK_SPANS - half) * sizeof span);
        upper->count = CHUNK_SPANS - half;
        chunk->count = half;
        if (pos > half) {
            chunk = upper;
            pos -= half;
        }
    }
    memmove(chunk->items + pos + 1, chunk->items + pos, (chunk->count - pos) * sizeof span);
    chunk->items[pos] = span;
    chunk->count++;
}

// A span that begins before the end of the last interval: placed by binary
// search, unless it meets a neighbour.
static int claim_span_within(uint64_t start, uint64_t end, MemberSpan *other) {
    SpanList &list = G.member_spans;
    // The last chunk whose first interval starts at or before start.
    unsigned low = 0, high = list.chunk_count;
    while (low < high) {
        unsigned mid = low + (high - low) / 2;
        if (list.chunks[mid]->items[0].start <= start) low = mid + 1;
        else high = mid;
    }
    unsigned c = low ? low - 1 : 0;
    SpanChunk *chunk = list.chunks[c];
    // pos: the first interval of the chunk that starts after start.
    unsigned pos = 0;
    if (low) {
        unsigned a = 1, b = chunk->count;
        while (a < b) {
            unsigned mid = a + (b - a) / 2;
            if (chunk->items[mid].start <= start) a = mid + 1;
            else b = mid;
        }
        pos = a;
    }
    // The intervals never meet one another, so only the neighbours can
    // meet the new span.
    MemberSpan *before = pos ? &chunk->items[pos - 1] : nullptr;
    unsigned after_chunk = pos < chunk->count ? c : c + 1;
    unsigned after_pos = pos < chunk->count ? pos : 0;
    MemberSpan *after =
        after_chunk < list.chunk_count ? &list.chunks[after_chunk]->items[after_pos] : nullptr;
    if (before && spans_meet(*before, start, end)) {
        *other = *before;
        return SPAN_OVERLAPS_MEMBER;
    }
    if (after && spans_meet(*after, start, end)) {
        *other = *after;
        return SPAN_OVERLAPS_MEMBER;
    }

    int join_before = before && start - before->end < SHORTEST_MEMBER;
    int join_after = after && after->start - end < SHORTEST_MEMBER;
    if (join_before && join_after) {
        before->end = after->end;
        remove_item(after_chunk, after_pos);
    } else if (join_before) {
        before->end = end;
    } else if (join_after) {
        after->start = start;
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
    MemberSpan *tail = last ? &last->items[last->count - 1] : nullptr;
    if (tail && start < tail->end) return claim_span_within(start, end, other);
    if (tail && start - tail->end < SHORTEST_MEMBER) {
        tail->end = end;
        return SPAN_CLAIMED;
    }
    if (!last || last->count == CHUNK_SPANS) last = insert_chunk(list.chunk_count);
    if (last) last->items[last->count++] = MemberSpan{start, end};
    return SPAN_CLAIMED;
}
