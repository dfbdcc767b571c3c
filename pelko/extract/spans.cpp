// The byte spans of the members read from the current archive. No sound
// archive has members whose bytes overlap, while overlapping members (each
// quoting the next one's local header, or many entries sharing one member)
// let a small archive expand without bound; a member whose span meets an
// earlier one, or the central directory, is refused.
//
// The spans are kept sorted in chunks of CHUNK_SPANS. Sound archives
// nearly always store their members in central-directory order, so a new
// span usually begins after the last one ends and is simply appended; any
// other span is placed by binary search, and a full chunk is split in two.
#include "pelko.h"

#include <cstdlib>
#include <cstring>

enum { CHUNK_SPANS = 256 };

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

static void insert_item(SpanChunk *chunk, unsigned pos, const MemberSpan &span) {
    memmove(chunk->items + pos + 1, chunk->items + pos, (chunk->count - pos) * sizeof span);
    chunk->items[pos] = span;
    chunk->count++;
}

// Records span before item pos of chunk c, splitting a full chunk.
static void record_span(unsigned c, unsigned pos, const MemberSpan &span) {
    SpanList &list = G.member_spans;
    SpanChunk *chunk = list.chunks[c];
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
    insert_item(chunk, pos, span);
}

int claim_member_span(uint64_t start, uint64_t end, uint64_t member, MemberSpan *other) {
    SpanList &list = G.member_spans;
    MemberSpan span = {start, end, member};
    MemberSpan directory = {list.directory_start, list.directory_end, 0};
    if (directory.start < directory.end && spans_meet(directory, start, end)) {
        *other = directory;
        return SPAN_OVERLAPS_DIRECTORY;
    }

    SpanChunk *last = list.chunk_count ? list.chunks[list.chunk_count - 1] : nullptr;
    if (!last || start >= last->items[last->count - 1].end) {
        if (!last || last->count == CHUNK_SPANS) last = insert_chunk(list.chunk_count);
        // Without memory the member goes on unchecked, as it would have
        // before spans were kept.
        if (last) last->items[last->count++] = span;
        return SPAN_CLAIMED;
    }

    // The last chunk whose first span starts at or before start.
    unsigned low = 0, high = list.chunk_count;
    while (low < high) {
        unsigned mid = low + (high - low) / 2;
        if (list.chunks[mid]->items[0].start <= start) low = mid + 1;
        else high = mid;
    }
    unsigned c = low ? low - 1 : 0;
    SpanChunk *chunk = list.chunks[c];
    // pos: the first span of the chunk that starts after start.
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
    // The spans kept never meet, so only the neighbours can meet the new one.
    const MemberSpan *before = pos ? &chunk->items[pos - 1] : nullptr;
    const MemberSpan *after = pos < chunk->count         ? &chunk->items[pos]
                              : c + 1 < list.chunk_count ? &list.chunks[c + 1]->items[0]
                                                         : nullptr;
    if (before && spans_meet(*before, start, end)) {
        *other = *before;
        return SPAN_OVERLAPS_MEMBER;
    }
    if (after && spans_meet(*after, start, end)) {
        *other = *after;
        return SPAN_OVERLAPS_MEMBER;
    }
    record_span(c, pos, span);
    return SPAN_CLAIMED;
}
