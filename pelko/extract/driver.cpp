// The extraction driver: walks the central directory in batches, selects the
// members named by the patterns, decides about existing files and hands every
// selected member to the member extraction.
#include "pelko.h"
#include "extract/links.h"
#include "extract/parallel.h"

#include <cstdlib>
#include <cstring>

// Bytes of central names one batch may hold (about 4 MiB).
static const size_t BATCH_NAME_BUDGET = 4u << 20;

int check_for_newer(const char *path) {
    // The name itself first: most often nothing stands there. The mapped
    // name is looked up in the directory that its mapping reached.
    if (target_stat(path, &G.stat_buffer, 0) != 0) return -1;
    // A symbolic link counts with its target's time; a dangling one is
    // still an existing name.
    struct stat target;
    if (S_ISLNK(G.stat_buffer.st_mode) && target_stat(path, &target, 1) == 0)
        G.stat_buffer = target;
    // In 64 bits: a file dated past 2038 is newer than any member.
    int64_t file_time = (int64_t)G.stat_buffer.st_mtime;
    int32_t member_time;
    if (entry_ut_mtime(0, &member_time)) return file_time >= (int64_t)member_time ? 1 : 0;
    if (file_time & 1) file_time++;
    return file_time >= ztime::dos_to_file_time(G.local_header.dos_datetime) ? 1 : 0;
}

// Keeps the newline when it fits, so callers strip it themselves. On end of input or a read error
// the buffer is an empty string and the result is -1.
int read_answer_line(char *buffer, int size) {
    if (!fgets(buffer, size, stdin)) {
        buffer[0] = 0;
        return -1;
    }
    // The rest of an over-long line belongs to no later question.
    size_t n = strlen(buffer);
    // A full buffer without a newline means the line was cut: with size 10, fgets stores 9
    // characters and leaves the rest waiting in stdin.
    if (n == (size_t)size - 1 && buffer[n - 1] != '\n') {
        int c;
        while ((c = getchar()) != EOF && c != '\n') {
        }
    }
    return 0;
}

enum { DECIDE_EXTRACT = 0, DECIDE_SKIP = 1 };

// Output name and existing file: maps the name, and decides whether the
// member may be written. Merges warnings into *level.
static int decide_output(int *level) {
    int name_from_user = 0;
    for (;;) {
        if (G.current_entry->host_system == 0 && !strchr(G.filename, '/') &&
            strchr(G.filename, '\\')) {
            for (char *p = G.filename; *p; p++)
                if (*p == '\\') *p = '/';
            if (!G.reported_backslash) {
                message(msg_warning | msg_fresh_line,
                        "warning:  %s appears to use backslashes as path separators\n",
                        shown(G.archive_name ? G.archive_name : ""));
                G.reported_backslash = 1;
                merge_level(level, RC_WARN);
            }
        }
        if (!name_from_user && G.filename[0] == '/') {
            message(msg_warning, "warning:  stripped absolute path spec from %s\n",
                    shown(G.filename));
            merge_level(level, RC_WARN);
            char *p = G.filename;
            while (*p == '/') p++;
            memmove(G.filename, p, strlen(p) + 1);
        }
        int r = mapname(name_from_user);
        merge_level(level, r & 0xFF);
        int status = r & MAP_STATUS;
        if (status == MAP_CREATED_DIR || status == MAP_SKIP) note_directory_member();
        if (status == MAP_CREATED_DIR) return DECIDE_SKIP;
        if (status == MAP_VOLUME_LABEL) {
            message(msg_warning, "   skipping: %-22s  %svolume label\n", shown(G.filename), "");
            return DECIDE_SKIP;
        }
        if (status > MAP_TRUNCATED) {
            if (status > MAP_SKIP) merge_level(level, RC_ERR);
            return DECIDE_SKIP;
        }

        // What stands under the name may still come from a member at work.
        if (parallel_mapped_name_in_work(G.filename)) parallel_settle_before_current();
        int newer = check_for_newer(G.filename);
        // Extracting over an existing name is a decision to replace it;
        // extracting to a free name is not.
        note_output_replace(newer >= 0);
        if (newer < 0) {
            if (G.opt_freshen && !name_from_user) return DECIDE_SKIP;
            return DECIDE_EXTRACT;
        }
        if (G.overwrite_mode == 2) return DECIDE_SKIP;
        if (newer > 0 && G.opt_update && !name_from_user) return DECIDE_SKIP;
        if (G.overwrite_mode == 1) return DECIDE_EXTRACT;

        // The replace prompt, after every member before is out.
        parallel_settle_before_current();
        if (parallel_stopped()) return DECIDE_SKIP;
        for (;;) {
            message(msg_warning,
                    "replace %s? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", shown(G.filename));
            if (read_answer_line(G.answer, sizeof G.answer) < 0) {
                message(msg_warning, " NULL\n(EOF or read error, treating as \"[N]one\" ...)\n");
                merge_level(level, RC_WARN);
                strcpy(G.answer, "N");
                G.overwrite_mode = 2;
                return DECIDE_SKIP;
            }
            switch (G.answer[0]) {
            case 'y':
            case 'Y': return DECIDE_EXTRACT;
            case 'A': G.overwrite_mode = 1; return DECIDE_EXTRACT;
            case 'n': return DECIDE_SKIP;
            case 'N': G.overwrite_mode = 2; return DECIDE_SKIP;
            case 'r':
            case 'R': break;
            default: {
                const char *shown_answer = "{ENTER}";
                if (G.answer[0] != '\n' && G.answer[0] != '\r') {
                    size_t n = strlen(G.answer);
                    if (n && G.answer[n - 1] == '\n') G.answer[n - 1] = 0;
                    shown_answer = G.answer;
                }
                message(msg_warning, "error:  invalid response [%s]\n",
                        fnfilter(shown_answer, FNFILTER_AREA2, FNFILTER_SIZE));
                continue;
            }
            }
            // [r]ename: ask for a new name until one is given.
            do {
                message(msg_warning, "new name: ");
                if (read_answer_line(G.filename, FILENAME_MAX_LEN) < 0) {
                    // End of input while asking for a name: as at the prompt.
                    message(msg_warning,
                            " NULL\n(EOF or read error, treating as \"[N]one\" ...)\n");
                    merge_level(level, RC_WARN);
                    strcpy(G.answer, "N");
                    G.overwrite_mode = 2;
                    return DECIDE_SKIP;
                }
                size_t n = strlen(G.filename);
                if (n && G.filename[n - 1] == '\n') G.filename[--n] = 0;
            } while (G.filename[0] == 0);
            name_from_user = 1;
            // Members still at work are all before the prompt: none meets
            // the new name, which now stands for the member's.
            parallel_name_in_work(G.filename);
            break;
        }
    }
}

// What the walk of one archive carries from batch to batch.
struct DriverWalk {
    uint64_t members_attempted, skipped_selection, skipped_password;
    uint32_t entries_read;
    uint64_t batch_first;  // the number of the batch's first central entry
    zoff_t previous_extra_bytes;
    int end_sig_missing;
    int end_of_directory;
    unsigned slots_used;  // entries of the last batch that may hold a filenote
    int *include_marks, *exclude_marks;
};

// The CRC table and the target directory: 0, or the level that ends the
// archive before its walk.
static int prepare_extraction() {
    if (!G.crc_table) {
        G.crc_table = get_crc_table();
        if (!G.crc_table) return RC_MEM;
    }
    if (G.opt_dest_dir && G.extract_flag) {
        G.create_dirs = !G.opt_freshen;
        int r = checkdir(G.opt_dest_dir, DIR_SET_ROOT);
        if (r > MAP_SKIP) return r == MAP_NO_MEMORY ? RC_MEM : RC_ERR;
    }
    return 0;
}

// The filenotes of the first `slots` entries of the batch.
static void free_filenotes(unsigned slots = ENTRY_BATCH_SIZE) {
    for (unsigned k = 0; k < slots && k < ENTRY_BATCH_SIZE; k++) {
        free(G.filenotes[k]);
        G.filenotes[k] = nullptr;
    }
}

// The central entry just read ended in something other than a central
// header: the count and end-signature checks. Returns the level.
static int directory_ended(DriverWalk *w, unsigned j) {
    if (!directory_count_agrees(w->entries_read))
        return report_missing_central_header(w->batch_first + j);
    if (!end_signature_found()) w->end_sig_missing = 1;
    return RC_OK;
}

// The name, extra field and comment of the central header just read into
// entry j; a bad length ends the walk. Merges into *level; 0, or 1 at a bad
// length (reported).
static int read_central_strings(unsigned j, int *level) {
    G.filename[0] = 0;  // an empty name must not inherit the previous entry's
    int r = do_string(G.central_header.filename_length, DS_FN);
    merge_level(level, r);
    if (r > RC_WARN) {
        message(msg_warning, "%s:  bad filename length (%s)\n", shown(G.filename), "central");
        return 1;
    }
    r = do_string(G.central_header.extra_length, EXTRA_FIELD);
    merge_level(level, r);
    if (r > RC_WARN) {
        message(msg_warning, "%s:  bad extra field length (%s)\n", shown(G.filename), "central");
        return 1;
    }
    G.filenote_slot = (int)j;
    r = do_string(G.central_header.comment_length, G.opt_filenotes ? FILENOTE : SKIP);
    merge_level(level, r);
    if (r > RC_WARN) {
        message(msg_warning | msg_fresh_line, "%s:  bad file comment length\n", shown(G.filename));
        return 1;
    }
    return 0;
}

// Reads central entries into the batch until it is full, its names fill
// their budget, or the directory ends (w->end_of_directory). Returns the
// number of selected members; the level goes to *level.
static unsigned read_batch(DriverWalk *w, int *level) {
    unsigned j = 0;
    size_t names_held = 0;
    // Those no member of the last batch consumed (the walk of the local
    // headers makes batches of one member: only their slots are looked at).
    free_filenotes(w->slots_used);
    w->slots_used = 0;
    while (j < ENTRY_BATCH_SIZE) {
        G.current_entry = &G.entry_batch[j];
        int r;
        if (recovery_active()) {
            // The next local header stands in for a central one.
            r = recover_next_header();
            if (r < 0) {
                merge_level(level, directory_ended(w, j));
                w->end_of_directory = 1;
                break;
            }
        } else {
            int ended = 0;
            if (readbuf((char *)G.signature, 4) < 4)
                ended = RC_EOF;
            else if (memcmp(G.signature, central_hdr_sig, 4) != 0)
                ended = -1;
            if (ended && recovery_resume_after_directory(ended)) {
                // The members after those it described are found by the
                // walk, from the next batch on: each member found is
                // decoded once, and the archive is damaged.
                recovery_defer_ends(1);
                merge_level(level, RC_ERR);
                break;
            }
            if (ended == RC_EOF) {
                *level = RC_EOF;
                w->end_of_directory = 1;
                break;
            }
            if (ended) {
                merge_level(level, directory_ended(w, j));
                w->end_of_directory = 1;
                break;
            }
            r = process_cdir_file_hdr();
            if (r == RC_EOF && recovery_resume_after_directory(RC_EOF)) {
                recovery_defer_ends(1);
                merge_level(level, RC_ERR);
                break;
            }
        }
        if (r) {
            *level = r;
            w->end_of_directory = 1;
            break;
        }
        if (w->slots_used < j + 1) w->slots_used = j + 1;
        if (read_central_strings(j, level)) {
            w->end_of_directory = 1;
            break;
        }
        if (!recovery_active()) recovery_note_entry();
        if (member_selected(w->include_marks, w->exclude_marks)) {
            if (store_member_info()) {
                if (G.current_entry->central_name)
                    names_held += strlen(G.current_entry->central_name) + 1 + 16;
                j++;
            } else {
                w->skipped_selection++;
            }
        }
        w->entries_read++;
        // Members found by the walk go one at a time, so that what is said
        // about each comes in archive order, up to a member cut short.
        if (recovery_active() && j > 0) break;
        // Very long names would make a full batch of them big: a batch
        // also ends when its names fill the budget.
        if (names_held >= BATCH_NAME_BUDGET) break;
    }
    if (w->end_of_directory && *level == RC_EOF) report_directory_cut(w->entries_read + 1);
    return j;
}

// Whether the run stops after the member just done: a write error the user
// would not go on from, or standard output that failed.
static int member_output_stopped() { return parallel_stopped() || G.work.out.disk_full > 1; }

// The data work of the member decided about: on a worker where the run has
// them, else here. Here too, once every member before it is out: a symbolic
// link, and a member found by the walk of the local headers, whose end its
// decode finds. Returns the level of a member done here.
static int hand_member_on() {
    MemberWork *w = nullptr;
    if (parallel_active() && !G.current_entry->symlink && !recovery_active())
        w = parallel_member_record();
    if (!w && parallel_stopped()) {  // the run stops before it
        parallel_end_member();
        return RC_OK;
    }
    if (!w) {  // (or no memory for a record of its own)
        parallel_settle_before_current();
        int r = process_member();
        parallel_end_member();
        return r;
    }
    int r = prepare_member(w);
    if (r) {
        parallel_end_member();
        return r;
    }
    if (parallel_member_is_small(w))
        parallel_work_here();
    else
        parallel_dispatch();
    return RC_OK;
}

// Locates, decides about and extracts or tests the members of the batch.
// Merges into *level; returns 1 when a full disk ends the walk.
static int run_batch(DriverWalk *w, unsigned count, int *level) {
    int stop = 0;
    for (unsigned i = 0; i < count && !stop; i++) {
        w->members_attempted++;
        G.current_entry = &G.entry_batch[i];
        parallel_begin_member();
        // The member before, finished meanwhile, stopped the run.
        if (parallel_stopped()) {
            parallel_end_member();
            break;
        }
        int member_level = RC_OK;
        int located = locate_member(w->members_attempted, &w->previous_extra_bytes, &member_level);
        if (located == LOCATE_BAD_PASSWORD) {
            w->skipped_password++;
            if (!G.opt_quiet)
                message(msg_warning, "   skipping: %-22s  incorrect password\n", shown(G.filename));
            parallel_end_member();
            stop = member_output_stopped();
            continue;
        }
        merge_level(level, member_level);
        if (located == LOCATE_NO_PASSWORD) {
            message(msg_warning, "   skipping: %-22s  unable to get password\n", shown(G.filename));
            parallel_end_member();
            continue;
        }
        if (located != LOCATE_OK) {
            parallel_end_member();
            continue;
        }
        if (!G.opt_test && !G.opt_to_stdout) {
            // A member that writes where one still at work does waits for it.
            if (parallel_name_in_work(G.filename)) parallel_settle_before_current();
            if (decide_output(level) == DECIDE_SKIP) {
                parallel_end_member();
                stop = member_output_stopped();
                continue;
            }
        }
        merge_level(level, hand_member_on());
        merge_level(level, parallel_take_level());
        stop = member_output_stopped();
    }
    parallel_release(1);
    merge_level(level, parallel_take_level());
    return stop || member_output_stopped();
}

// The closing lines of -t for the archive.
static void report_test_summary(const DriverWalk *w, int archive_level) {
    uint64_t n = w->members_attempted - w->skipped_password;
    const char *archive = shown(G.archive_name ? G.archive_name : "");
    if (archive_level)
        message(0, "At least one %serror was detected in %s.\n",
                archive_level == RC_WARN ? "warning-" : "", archive);
    else if (n == 0)
        message(0, "Caution:  zero files tested in %s.\n", archive);
    else if (G.process_all && !w->skipped_selection && !w->skipped_password)
        message(0, "No errors detected in compressed data of %s.\n", archive);
    else
        message(0, "No errors detected in %s for the %lu file%s tested.\n", archive,
                (unsigned long)n, n == 1 ? "" : "s");
    if (w->skipped_selection)
        message(0, "%lu file%s skipped because of unsupported compression or encoding.\n",
                (unsigned long)w->skipped_selection, w->skipped_selection == 1 ? "" : "s");
    if (w->skipped_password)
        message(0, "%lu file%s skipped because of incorrect password.\n",
                (unsigned long)w->skipped_password, w->skipped_password == 1 ? "" : "s");
}

// The archive's level after the walk: what was met, or what the numbers
// of members done and skipped say when nothing worse was met.
static int walk_level(const DriverWalk *w, int archive_level) {
    if (w->members_attempted == 0 && archive_level <= RC_WARN)
        return w->skipped_selection ? RC_UNSUP : RC_FIND;
    if (w->members_attempted && w->skipped_password == w->members_attempted &&
        archive_level <= RC_WARN)
        return RC_BADPWD;
    if (w->skipped_selection && archive_level <= RC_WARN) return RC_UNSUP;
    if (w->skipped_password && archive_level == RC_OK) return RC_WARN;
    return archive_level;
}

// The cautions, the end-signature note and the test summary after the last
// batch; returns the archive's level.
static int finish_walk(const DriverWalk *w, int archive_level) {
    if (report_unmatched_patterns(w->include_marks, w->exclude_marks) && archive_level <= RC_WARN)
        archive_level = RC_FIND;
    if (w->end_sig_missing) {
        report_missing_end_signature();
        message(msg_warning, "%s", seek_advice_text());
        merge_level(&archive_level, RC_WARN);
    }
    if (G.opt_test && G.opt_quiet < 2) report_test_summary(w, archive_level);
    return walk_level(w, archive_level);
}

// The walk over the central directory, batch by batch; returns the
// archive's level.
static int walk_directory(DriverWalk *w) {
    // Without its directory the archive is damaged, whatever is found.
    int archive_level = recovery_active() ? RC_ERR : RC_OK;
    while (!w->end_of_directory) {
        int level = RC_OK;
        unsigned count = read_batch(w, &level);
        InputPosition directory_position = input_position();
        int disk_full = run_batch(w, count, &level);
        merge_level(&archive_level, level);
        if (disk_full || archive_level == RC_CTRLC) return archive_level;
        // The walk of the local headers reads from where it knows the next
        // header stands, not from the input's position.
        int r = recovery_active() ? 0 : return_to_position(&directory_position);
        if (r) {
            merge_level(&archive_level, r);
            break;
        }
        w->batch_first += count;  // ENTRY_BATCH_SIZE, unless the name budget ended the batch
    }
    return finish_walk(w, archive_level);
}

int extract_or_test_files() {
    int r = prepare_extraction();
    if (r) return r;
    // The central directory begins where the input stands now and runs to
    // the end record: no member's bytes may lie in it.
    uint64_t directory_start = 0;
    if (recovery_active()) {
        directory_start = (uint64_t)G.real_end_offset;  // there is none
        // Each member's one decode finds where it ends.
        recovery_defer_ends(1);
    } else if (G.work.in.buffer)
        directory_start = (uint64_t)(G.work.in.buffer_start + (G.work.in.ptr - G.work.in.buffer));
    reset_member_spans(directory_start, (uint64_t)G.real_end_offset);
    G.current_entry = &G.entry_batch[0];
    G.new_archive = 1;
    G.reported_backslash = 0;

    DriverWalk w;
    memset(&w, 0, sizeof w);
    w.batch_first = 1;
    if (!G.process_all && G.include_count)
        w.include_marks = (int *)calloc(G.include_count, sizeof(int));
    if (G.exclude_count) w.exclude_marks = (int *)calloc(G.exclude_count, sizeof(int));
    parallel_start();
    int level = walk_directory(&w);
    parallel_stop();
    // The links come after every other member, so that none is written
    // through one; then the directory dates, which making them disturbs.
    merge_level(&level, make_deferred_links());
    // Writing the members changed the times of their directories.
    restore_directory_times();
    free_filenotes();
    free(w.include_marks);
    free(w.exclude_marks);
    return level;
}
