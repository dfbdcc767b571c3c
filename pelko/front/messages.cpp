// The message sink: every line pelko prints passes through here.
#include "pelko.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Each thread formats its messages in a state of its own: the main thread
// in G.messages, a worker in the one it sets for itself.
static thread_local MessageState *own_messages;

MessageState *thread_messages() { return own_messages ? own_messages : &G.messages; }

void set_thread_messages(MessageState *state) { own_messages = state; }

int emit_message(const uch *text, unsigned long length, int flags) {
    MessageState *state = thread_messages();
    if (state->held) return hold_output(state->held, text, length, flags, HELD_MESSAGE);
    return G.message_sink(&G, text, length, flags);
}

int message(int flags, const char *format, ...) {
    MessageState *state = thread_messages();
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(state->text, sizeof state->text, format, ap);
    va_end(ap);
    if (n < 0) return 0;
    if ((size_t)n >= sizeof state->text) n = (int)sizeof state->text - 1;
    return emit_message((const uch *)state->text, (unsigned long)n, flags);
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

// ---- Standard output in blocks ------------------------------------------------
// When standard output is a file or a pipe, its text is gathered here and
// written in whole blocks: a listing of a million members then costs a few
// thousand writes instead of a million. Whatever is gathered goes out before
// anything is written to standard error (so both streams keep their order
// when they meet in one file or on one screen), before a prompt and at exit.
// A terminal gets every message at once, and so do -c/-p with their data.
enum { OUTPUT_BLOCK_SIZE = 65536 };
static uch output_block[OUTPUT_BLOCK_SIZE];
static volatile size_t output_gathered;
static int gathering;
// The first failed write to standard output: after it nothing more is
// written there, and the run ends with a write error.
static int output_error;

void begin_standard_output() {
    gathering = 0;
    output_gathered = 0;
    output_error = 0;
}

void gather_standard_output() { gathering = 1; }

static int write_standard_output(const uch *text, size_t length) {
    if (output_error) return 1;
    if (write_all(STDOUT_FILENO, text, length) == 0) return 0;
    output_error = errno ? errno : EIO;
    return 1;
}

int flush_standard_output() {
    // Taken before the write, so that a signal handler that flushes on its
    // way out never writes the same block twice.
    size_t n = output_gathered;
    output_gathered = 0;
    return n ? write_standard_output(output_block, n) : output_error != 0;
}

void flush_standard_output_on_signal() {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode))
        flush_standard_output();
    else
        output_gathered = 0;
}

int standard_output_error() { return output_error; }

void write_error_on_signal(const char *text, size_t length) {
    // The streams of PelkoMessagePrnt for an error: standard output while
    // testing, with a copy to a terminal's standard error.
    int fd = G.opt_test ? STDOUT_FILENO : STDERR_FILENO;
    int copy = G.opt_test && !isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    static const uch newline[] = "\n";
    if (!G.at_line_start) {
        write_all(fd, newline, 1);
        if (copy) write_all(STDERR_FILENO, newline, 1);
    }
    write_all(fd, (const uch *)text, length);
    if (copy) write_all(STDERR_FILENO, (const uch *)text, length);
}

// Sends bytes to a stream: gathered for standard output when it is no
// terminal, written at once otherwise.
static int put(int fd, const uch *text, size_t length) {
    if (fd != STDOUT_FILENO) {
        flush_standard_output();
        return write_all(fd, text, length);
    }
    if (!gathering) return write_standard_output(text, length);
    int failed = 0;
    while (length > 0) {
        size_t used = output_gathered;
        if (used == 0 && length >= OUTPUT_BLOCK_SIZE) return write_standard_output(text, length);
        size_t take = OUTPUT_BLOCK_SIZE - used;
        if (take > length) take = length;
        memcpy(output_block + used, text, take);
        output_gathered = used + take;
        text += take;
        length -= take;
        if (output_gathered == OUTPUT_BLOCK_SIZE) failed |= flush_standard_output();
    }
    return failed;
}

static const char more_prompt[] = "--More--(%lu)";

// One more line on the screen; pause when the page is full.
static int line_done(Globals *g) {
    g->line_chars = 0;
    g->lines_printed++;
    g->screen_lines++;
    return g->screen_lines >= g->screen_height;
}

// Prints one piece of a message, counting screen lines and pausing with -M.
// copy: errors while testing also go to a terminal's standard error.
static int print_piece(Globals *g, int fd, const uch *text, size_t length, int copy) {
    const uch *q = text, *end = text + length;
    int failed = 0;
    if (g->opt_more) {
        for (const uch *p = text; p < end; p++) {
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
                failed |= put(fd, q, (size_t)(p + 1 - q));
                if (copy) failed |= put(STDERR_FILENO, q, (size_t)(p + 1 - q));
                g->at_line_start = 1;
                q = p + 1;
                g->pause_hook(g, more_prompt, 1);
            }
        }
    }
    if (q < end) {
        failed |= put(fd, q, (size_t)(end - q));
        if (copy) failed |= put(STDERR_FILENO, q, (size_t)(end - q));
    }
    return failed;
}

int PelkoMessagePrnt(Globals *g, const uch *text, unsigned long length, int flags) {
    int to_error = (flags & msg_error) && !g->opt_test;
    int fd = to_error ? STDERR_FILENO : STDOUT_FILENO;
    // Copy errors to a terminal's stderr while testing into a redirected stdout.
    int copy_to_terminal = (flags & msg_error) && g->opt_test && !isatty(1) && isatty(2);
    static const uch newline[] = "\n";

    // The line end is printed after the text, never written into it.
    int end_line = (flags & msg_end_line) &&
                   ((length == 0 && !g->at_line_start) || (length > 0 && text[length - 1] != '\n'));

    // The screen size matters only to the pager; without it the query would
    // cost two system calls per message.
    if (g->opt_more) {
        screensize(&g->screen_height, &g->screen_width);
        g->screen_height -= 2;
    }

    if ((flags & msg_fresh_line) && !g->at_line_start) {
        put(fd, newline, 1);
        if (g->opt_more && line_done(g)) g->pause_hook(g, more_prompt, 1);
        if (copy_to_terminal) put(STDERR_FILENO, newline, 1);
        g->at_line_start = 1;
    }

    int failed = print_piece(g, fd, text, length, copy_to_terminal);
    if (end_line) failed |= print_piece(g, fd, newline, 1, copy_to_terminal);
    if (end_line)
        g->at_line_start = 1;
    else if (length > 0)
        g->at_line_start = text[length - 1] == '\n';
    return failed;
}

int PelkoInput(Globals *, uch *, int *size, int) {
    *size = 0;
    return 0;
}
