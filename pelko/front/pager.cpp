// The built-in pager and single-key console input.
#include "pelko.h"

#include <climits>
#include <cstdlib>

int screensize(int *rows, int *columns) {
    BPTR out = Output();
    int32_t max_column = 0, max_row = 0;
    if (out && IsInteractive(out) && console_disk_info(out, &max_column, &max_row)) {
        if (rows) *rows = max_row + 1;
        if (columns) *columns = max_column + 1;
        return 0;
    }
    if (rows) *rows = INT_MAX;
    if (columns) *columns = INT_MAX;
    return 1;
}

// Set when the console delivered no byte (end of input or a read error).
static int console_gone;

// One key from the console, raw and without echo. When the console gives
// nothing, a newline stands in for the key: a pause then ends and a
// password line ends empty, so no caller waits on a console that is gone.
static int raw_held;
// The console last put in raw mode, for a fatal signal to put back.
static BPTR raw_console;

void console_hold_raw(int on) {
    Process *self = FindTask(nullptr);
    BPTR in = self ? self->cli_input : 0;
    if (!in || on == raw_held) return;
    raw_console = in;
    SetMode(in, on ? MODE_RAW : MODE_NORMAL);
    raw_held = on;
}

void console_normal_on_signal() {
    if (raw_console) SetMode(raw_console, MODE_NORMAL);
}

int Agetch() {
    Process *self = FindTask(nullptr);
    BPTR in = self ? self->cli_input : 0;
    if (!in) {
        console_gone = 1;
        return '\n';
    }
    unsigned char key = 0;
    raw_console = in;
    if (!raw_held) SetMode(in, MODE_RAW);
    int32_t n = Read(in, &key, 1);
    if (!raw_held) SetMode(in, MODE_NORMAL);
    if (n != 1) {
        console_gone = 1;
        return '\n';
    }
    if (key == 3) Signal(self, SIGBREAKF_CTRL_C);
    return key;
}

static const char line_eraser[] = "\r                                                         \r";

void PelkoMorePause(Globals *g, const char *prompt, int flags) {
    flush_standard_output();  // the page goes out before the prompt
    if (!g->at_line_start) fputc('\n', stderr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fprintf(stderr, prompt, (unsigned long)g->lines_printed);
#pragma GCC diagnostic pop
    fflush(stderr);

    int key;
    do {
        key = Agetch();
    } while ((flags & 1) && key != '\r' && key != '\n' && key != ' ' && key != 'q' && key != 'Q');

    fputs(line_eraser, stderr);
    fflush(stderr);
    if (key == 'q' || key == 'Q') exit(0);

    g->at_line_start = 1;
    if ((flags & 1) && key == ' ') g->screen_lines = 0;
    // Without a console there is nobody to page for.
    if (console_gone) g->opt_more = 0;
}
