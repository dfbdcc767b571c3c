// The run state and its release.
#include "pelko.h"
#include "extract/aes.h"
#include <cstdlib>
#include <cstring>

Globals G;
static char empty_pattern[] = "";
static char star_pattern[] = "*";
// The default member list: everything, and (from its null entry) no exclusions.
char *fnames[2] = {star_pattern, nullptr};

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

void free_G_buffers() {
    // The keys of an AES member skipped after its password check, if the
    // archive held no member after it to end them.
    aes_member_discard();
    inflate_free();
    checkdir(nullptr, DIR_FREE_ROOT);
    if (G.crc_table) {
        free_crc_table();
        G.crc_table = nullptr;
    }
    free(G.password);
    G.password = nullptr;
    free(G.extra_field);
    G.extra_field = nullptr;
    free_member_spans();
    free(G.out_buffer2);
    G.out_buffer2 = nullptr;
    free(G.out_buffer);
    G.out_buffer = nullptr;
    free_input_buffer(G.input_buffer);
    G.input_buffer = nullptr;
    G.input_hold = nullptr;
    for (EntryInfo &e : G.entry_batch) {
        free(e.central_name);
        e.central_name = nullptr;
    }
    free(G.window);
    G.window = nullptr;
    G.unshrink_value = G.unshrink_stack = nullptr;
}
