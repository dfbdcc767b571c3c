// What every walk of the central directory shares.
#include "pelko.h"

#include <cstring>

// The first pattern of the list that matches G.filename, or count.
static unsigned first_match(char **patterns, unsigned count) {
    unsigned i = 0;
    while (i < count && patterns[i] && !match(G.filename, patterns[i], G.opt_ignore_case)) i++;
    return i < count && patterns[i] ? i : count;
}

int member_selected(int *include_marks, int *exclude_marks) {
    if (G.process_all) return 1;
    if (G.include_count) {
        unsigned i = first_match(G.include_patterns, G.include_count);
        if (i == G.include_count) return 0;
        if (include_marks) include_marks[i] = 1;
    }
    if (G.exclude_count) {
        unsigned i = first_match(G.exclude_patterns, G.exclude_count);
        if (i < G.exclude_count) {
            if (exclude_marks) exclude_marks[i] = 1;
            return 0;
        }
    }
    return 1;
}

int report_unmatched_patterns(const int *include_marks, const int *exclude_marks) {
    int unmatched = 0;
    for (unsigned i = 0; include_marks && i < G.include_count; i++)
        if (!include_marks[i]) {
            message(msg_warning, "caution: filename not matched:  %s\n",
                    shown(G.include_patterns[i]));
            unmatched = 1;
        }
    for (unsigned i = 0; exclude_marks && i < G.exclude_count; i++)
        if (!exclude_marks[i])
            message(msg_warning, "caution: excluded filename not matched:  %s\n",
                    shown(G.exclude_patterns[i]));
    return unmatched;
}

int next_central_header() {
    // Without a directory, the walk of the local headers stands in for it.
    if (recovery_active()) return recover_next_header();
    recovery_note_pending();
    memset(G.signature, 0, sizeof G.signature);
    int r = -1;
    if (readbuf((char *)G.signature, 4) == 0) {
        r = RC_EOF;
    } else if (memcmp(G.signature, central_hdr_sig, 4) == 0) {
        r = process_cdir_file_hdr();
        if (r == 0) recovery_note_returned();
        if (r != RC_EOF) return r;
    }
    // Cut or damaged before its count: the members after those it
    // described are found by the walk of the local headers.
    if (recovery_resume_after_directory(r)) return recover_next_header();
    return r;
}

int directory_count_agrees(uint64_t entries_read) {
    uint64_t mask = G.end_record.has_zip64_end ? UINT64_MAX : 0xFFFFu;
    return (entries_read & mask) == (G.end_record.total_entries & mask);
}

int report_missing_central_header(uint64_t entry_number) {
    message(msg_warning, "error:  expected central file header signature not found (file #%llu).\n",
            (unsigned long long)entry_number);
    message(msg_warning, "%s", seek_advice_text());
    return RC_BADERR;
}

void report_directory_cut(uint64_t entry_number) {
    message(msg_warning | msg_fresh_line,
            "error:  central directory entry #%llu could not be read: end of zipfile reached\n"
            "  after %llu of %llu expected entries.\n",
            (unsigned long long)entry_number, (unsigned long long)(entry_number - 1),
            (unsigned long long)G.end_record.total_entries);
}

int end_signature_found() {
    if (G.end_record.is_zip64) return 1;
    return memcmp(G.signature, end_central_sig, 4) == 0 ||
           (G.end_record.has_zip64_end && memcmp(G.signature, end_central64_sig, 4) == 0);
}

void report_missing_end_signature() {
    message(msg_warning,
            "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
}
