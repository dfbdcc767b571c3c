// The window's output and match copies, shared by the decompressors.
#include "decompress/window_io.h"

#include "pelko.h"

namespace {
const unsigned WSIZE = WINDOW_SIZE;
}

int flush_window(MemberWork *w, uch *buffer, unsigned count, int from_unshrink) {
    return w->in_memory ? memflush(w, buffer, count) : flush(w, buffer, count, from_unshrink);
}

void copy_repeating(uch *out, const uch *from, const uch *end) {
    while (out < end) {
        size_t n = (size_t)(out - from);
        if (n > (size_t)(end - out)) n = (size_t)(end - out);
        memcpy(out, from, n);
        out += n;
    }
}

int copy_match(MemberWork *w, uch *window, unsigned &pos, unsigned dist, unsigned len,
               bool *zeros_before_start) {
    // Its runs are measured from window positions: a position in the slop
    // (a window not yet wrapped round) would make them reach past it.
    if (pos >= WSIZE) return 1;
    unsigned src = (pos - dist) & (WSIZE - 1);
    while (len) {
        unsigned run = WSIZE - (src > pos ? src : pos);
        if (run > len) run = len;
        len -= run;
        if (zeros_before_start && *zeros_before_start && src >= pos) {
            memset(window + pos, 0, run);  // before the start of the output
        } else if (src < pos && pos - src < run) {
            copy_repeating(window + pos, window + src, window + pos + run);  // overlapping
        } else if (src != pos) {
            memmove(window + pos, window + src, run);
        }
        pos += run;
        src += run;
        if (src == WSIZE) src = 0;
        if (pos == WSIZE) {
            int r = flush_window(w, window, WSIZE, 0);
            if (r) return r;
            pos = 0;
            if (zeros_before_start) *zeros_before_start = false;
        }
    }
    return 0;
}
