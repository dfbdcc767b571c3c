// Input and output of the decompressors that run a library's streaming
// decoder (bzip2, LZMA, xz, Zstandard): the library reads the member's
// compressed bytes where they lie in the input buffer, and writes into a
// window that goes to flush (memflush while in_memory) each time it fills.
#pragma once
#include "pelko.h"
#include "decompress/window_io.h"

#include <cstdlib>

// The run of the member's compressed bytes that waits in the input buffer,
// read on from the archive when the buffer is empty: its length, 0 at the
// end of the member's data. *at is where it starts.
inline unsigned stream_input(MemberWork *w, const uch **at) {
    MemberInput &in = w->in;
    if (in.count <= 0) {
        in.count = 0;
        if (w->in_memory || in.compressed_unread <= 0) return 0;
        // readbyte reads the next block and hands out its first byte, which
        // stays in the buffer: it is taken back.
        if (readbyte(w) < 0) return 0;
        in.ptr--;
        in.count++;
    }
    *at = in.ptr;
    return (unsigned)in.count;
}

// The library took count bytes of the run stream_input gave.
inline void stream_consumed(MemberWork *w, size_t count) {
    w->in.ptr += count;
    w->in.count -= (int)count;
}

// True while compressed bytes of the member are left after the end of its
// stream: data behind the stream makes the member damaged.
inline bool stream_bytes_left(const MemberWork *w) {
    // Data of no known end (a member found by the walk of the local
    // headers) ends where its stream does: its descriptor follows.
    if (recovery_open_end()) return false;
    return w->in.count > 0 || (!w->in_memory && w->in.compressed_unread > 0);
}

// Where the decoded bytes go: the record's window for a member; in memory a window of
// its own, so that a decoder run inside the first flush of another leaves
// that one's window as it is.
struct StreamOutput {
    MemberWork *w;
    uch *window;
    uch *own;
    unsigned pos;    // bytes in the window not yet flushed
    uint64_t total;  // bytes decoded so far
    uint64_t limit;  // the member's uncompressed size: more is damaged data
};

// 0, or 3 without memory for the in-memory window.
inline int stream_output_start(MemberWork *w, StreamOutput *out) {
    out->w = w;
    out->own = nullptr;
    out->window = w->dec.window;
    if (w->in_memory) {
        out->own = (uch *)malloc(WINDOW_SIZE);
        if (!out->own) return 3;
        out->window = out->own;
    }
    out->pos = 0;
    out->total = 0;
    out->limit = w->m.local.uncompressed_size;
    return 0;
}

inline void stream_output_end(StreamOutput *out) {
    free(out->own);
    out->own = nullptr;
}

// Room left in the window, and where it starts.
inline uch *stream_room(const StreamOutput *out) { return out->window + out->pos; }
inline unsigned stream_room_size(const StreamOutput *out) { return WINDOW_SIZE - out->pos; }

// The decoder wrote count more bytes into the room: the window goes on when
// full. 0; 2 when the output outgrows the member's size; else the sink's
// result.
inline int stream_produced(StreamOutput *out, size_t count) {
    out->pos += (unsigned)count;
    out->total += count;
    if (out->total > out->limit) return 2;
    if (out->pos < WINDOW_SIZE) return 0;
    out->pos = 0;
    return flush_window(out->w, out->window, WINDOW_SIZE, 0);
}

// The last part of the window.
inline int stream_output_flush(StreamOutput *out) {
    unsigned n = out->pos;
    out->pos = 0;
    return n ? flush_window(out->w, out->window, n, 0) : 0;
}
