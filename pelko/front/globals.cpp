// The run state and its release.
#include "pelko.h"
#include "extract/aes.h"
#include <cstdlib>
#include <cstring>

// Holds the one run state that the rest of the program shares, sets its starting values and
// releases the memory it owns. globalsCtor must run before G is used, and free_G_buffers ends its
// use.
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
    G.work.out.limit = NO_OUTPUT_LIMIT;
    return &G;
}

void free_G_buffers() {
    // The keys of an AES member skipped after its password check, if the
    // archive held no member after it to end them.
    aes_member_discard();
    inflate_free(&G.work);
    unshrink_free(&G.work);
    drop_member_facts(&G.work);
    if (G.work.out.partial) {
        target_partial_release(G.work.out.partial);
        free(G.work.out.partial);
        G.work.out.partial = nullptr;
    }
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
    free(G.work.out.buffer2);
    G.work.out.buffer2 = nullptr;
    free(G.work.out.buffer);
    G.work.out.buffer = nullptr;
    free_input_buffer(G.work.in.buffer);
    G.work.in.buffer = nullptr;
    G.input_hold = nullptr;
    for (EntryInfo &e : G.entry_batch) {
        free(e.central_name);
        e.central_name = nullptr;
    }
    free(G.work.dec.window);
    G.work.dec.window = nullptr;
}
