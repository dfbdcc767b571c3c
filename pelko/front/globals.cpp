// The run state and its release.
#include "pelko.h"
#include <cstring>

Globals G;
static char empty_pattern[] = "";
static char star_pattern[] = "*";
static char *fnames[2] = {star_pattern, nullptr};

Globals *globalsCtor() {
    memset(&G, 0, sizeof G);
    G.opt_list_format = -1;
    G.archive_pattern = empty_pattern;
    G.include_patterns = fnames;
    G.exclude_patterns = fnames + 1;
    G.current_entry = &G.entry_batch[0];
    G.message_sink = PelkoMessagePrnt;
    G.input_hook = PelkoInput;
    G.pause_hook = PelkoMorePause;
    G.password_hook = PelkoPassword;
    G.at_line_start = 1;
    return &G;
}

void free_G_buffers() {}
