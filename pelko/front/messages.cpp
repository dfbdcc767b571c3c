// The message sink: every line pelko prints passes through here.
#include "pelko.h"

#include <cerrno>
#include <cstdarg>
#include <unistd.h>

// Used only when a message comes before the work window exists or after it
// is gone (a signal during start-up, for instance).
static uch fallback_buffer[1024];

int message(int flags, const char *format, ...) {
    uch *buffer = G.window ? G.window : fallback_buffer;
    // Names shown in messages live from 32768 on; the text stays below them
    // and keeps one spare byte for the sink's line end.
    size_t room = G.window ? 32767 : sizeof fallback_buffer - 1;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf((char *)buffer, room, format, ap);
    va_end(ap);
    if (n < 0) return 0;
    if ((size_t)n >= room) n = (int)room - 1;
    return G.message_sink(&G, buffer, (unsigned long)n, flags);
}

// Write all bytes to a descriptor; 0 on success, 1 on a failed or short write.
static int write_all(int fd, const uch *text, unsigned long length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        text += n;
        length -= (unsigned long)n;
    }
    return 0;
}

static const char more_prompt[] = "--More--(%lu)";

// One more line on the screen; pause when the page is full.
static int line_done(Globals *g) {
    g->line_chars = 0;
    g->lines_printed++;
    g->screen_lines++;
    return g->screen_lines >= g->screen_height;
}

int PelkoMessagePrnt(Globals *g, const uch *text, unsigned long length, int flags) {
    int to_error = (flags & msg_error) && !g->opt_test;
    FILE *stream = to_error ? stderr : stdout;
    int fd = fileno(stream);
    uch *buf = const_cast<uch *>(text);
    // Copy errors to a terminal's stderr while testing into a redirected stdout.
    int copy_to_terminal = (flags & msg_error) && g->opt_test && !isatty(1) && isatty(2);

    if (flags & msg_end_line) {
        if ((length == 0 && !g->at_line_start) || (length > 0 && buf[length - 1] != '\n'))
            buf[length++] = '\n';
    }

    // The screen size matters only to the pager; without it the query would
    // cost two system calls per message.
    if (g->opt_more) {
        screensize(&g->screen_height, &g->screen_width);
        g->screen_height -= 2;
    }

    if ((flags & msg_fresh_line) && !g->at_line_start) {
        fflush(stream);
        write_all(fd, (const uch *)"\n", 1);
        if (g->opt_more && line_done(g)) g->pause_hook(g, more_prompt, 1);
        if (copy_to_terminal) {
            fflush(stderr);
            write_all(2, (const uch *)"\n", 1);
        }
        g->at_line_start = 1;
    }

    const uch *q = buf, *end = buf + length;
    int failed = 0;
    if (g->opt_more) {
        for (const uch *p = buf; p < end; p++) {
            int eol = 0;
            if (*p == '\n') {
                eol = 1;
            } else if (*p == '\r') {
                g->line_chars = 0;
            } else if (*p == '\t') {
                g->line_chars = (g->line_chars / 8 + 1) * 8;
            } else if (++g->line_chars >= g->screen_width) {
                eol = 1;
            }
            if (eol && line_done(g)) {
                fflush(stream);
                failed |= write_all(fd, q, (unsigned long)(p + 1 - q));
                if (copy_to_terminal) write_all(2, q, (unsigned long)(p + 1 - q));
                g->at_line_start = 1;
                q = p + 1;
                g->pause_hook(g, more_prompt, 1);
            }
        }
    }

    if (q < end) {
        fflush(stream);
        failed |= write_all(fd, q, (unsigned long)(end - q));
        if (copy_to_terminal) {
            fflush(stderr);
            failed |= write_all(2, q, (unsigned long)(end - q));
        }
    }
    if (length > 0) g->at_line_start = buf[length - 1] == '\n';
    return failed;
}

int PelkoInput(Globals *, uch *, int *size, int) {
    *size = 0;
    return 0;
}
