// The extraction driver: walks the central directory in batches, selects the
// members named by the patterns, decides about existing files and hands every
// selected member to the member extraction.
#include "pelko.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Bytes of central names one batch may hold (about 4 MiB).
static const size_t BATCH_NAME_BUDGET = 4u << 20;

enum {
    MAP_TRUNCATED = 0x0100,
    MAP_SKIP = 0x0200,
    MAP_NO_MEMORY = 0x0A00,
    MAP_CREATED_DIR = 0x1000,
    MAP_VOLUME_LABEL = 0x1100,
};

static char *shown(const char *name) { return fnfilter(name, FNFILTER_AREA1, FNFILTER_SIZE); }
static void raise_to_warn(int *level) {
    if (*level == RC_OK) *level = RC_WARN;
}

int check_for_newer(const char *path) {
    // The name itself first: most often nothing stands there.
    if (lstat(path, &G.stat_buffer) != 0) return -1;
    // A symbolic link counts with its target's time; a dangling one is
    // still an existing name.
    struct stat target;
    if (S_ISLNK(G.stat_buffer.st_mode) && stat(path, &target) == 0) G.stat_buffer = target;
    // In 64 bits: a file dated past 2038 is newer than any member.
    int64_t file_time = (int64_t)G.stat_buffer.st_mtime;
    if (G.extra_field && G.local_header.extra_length && G.timezone_known) {
        UnixTimes times = {0, 0, 0};
        unsigned flags = ef_scan_for_keloux(G.extra_field, G.local_header.extra_length, 0,
                                            G.local_header.dos_datetime, &times, nullptr);
        if (flags & EB_UT_FL_MTIME) return file_time >= (int64_t)times.modify_time ? 1 : 0;
    }
    if (file_time & 1) file_time++;
    return file_time >= (int64_t)ztime::dos_to_unix_time(G.local_header.dos_datetime) ? 1 : 0;
}

int read_answer_line(char *buffer, int size) {
    if (!fgets(buffer, size, stdin)) {
        buffer[0] = 0;
        return -1;
    }
    // The rest of an over-long line belongs to no later question.
    size_t n = strlen(buffer);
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
        if (G.current_entry->host_system == 0 && !strchr(G.filename, '/') && strchr(G.filename, '\\')) {
            for (char *p = G.filename; *p; p++)
                if (*p == '\\') *p = '/';
            if (!G.reported_backslash) {
                message(0x421, "warning:  %s appears to use backslashes as path separators\n",
                        shown(G.archive_name ? G.archive_name : ""));
                G.reported_backslash = 1;
                raise_to_warn(level);
            }
        }
        if (!name_from_user && G.filename[0] == '/') {
            message(0x401, "warning:  stripped absolute path spec from %s\n", shown(G.filename));
            raise_to_warn(level);
            char *p = G.filename;
            while (*p == '/') p++;
            memmove(G.filename, p, strlen(p) + 1);
        }
        int r = mapname(name_from_user);
        if (r & 0xFF) {
            if ((r & 0xFF) > *level) *level = r & 0xFF;
        }
        int status = r & 0x7F00;
        if (status == MAP_CREATED_DIR) return DECIDE_SKIP;
        if (status == MAP_VOLUME_LABEL) {
            message(0x401, "   skipping: %-22s  %svolume label\n", shown(G.filename), "");
            return DECIDE_SKIP;
        }
        if (status > MAP_TRUNCATED) {
            if (status > MAP_SKIP && RC_ERR > *level) *level = RC_ERR;
            return DECIDE_SKIP;
        }

        int newer = check_for_newer(G.filename);
        note_output_name_taken(newer >= 0);
        if (newer < 0) {
            if (G.opt_freshen && !name_from_user) return DECIDE_SKIP;
            return DECIDE_EXTRACT;
        }
        if (G.overwrite_mode == 2) return DECIDE_SKIP;
        if (newer > 0 && G.opt_update && !name_from_user) return DECIDE_SKIP;
        if (G.overwrite_mode == 1) return DECIDE_EXTRACT;

        // The replace prompt.
        for (;;) {
            message(0x401, "replace %s? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", shown(G.filename));
            if (read_answer_line(G.answer, sizeof G.answer) < 0) {
                message(0x401, " NULL\n(EOF or read error, treating as \"[N]one\" ...)\n");
                raise_to_warn(level);
                strcpy(G.answer, "N");
                G.overwrite_mode = 2;
                return DECIDE_SKIP;
            }
            switch (G.answer[0]) {
            case 'y': case 'Y':
                return DECIDE_EXTRACT;
            case 'A':
                G.overwrite_mode = 1;
                return DECIDE_EXTRACT;
            case 'n':
                return DECIDE_SKIP;
            case 'N':
                G.overwrite_mode = 2;
                return DECIDE_SKIP;
            case 'r': case 'R':
                break;
            default: {
                const char *shown_answer = "{ENTER}";
                if (G.answer[0] != '\n' && G.answer[0] != '\r') {
                    size_t n = strlen(G.answer);
                    if (n && G.answer[n - 1] == '\n') G.answer[n - 1] = 0;
                    shown_answer = G.answer;
                }
                message(0x401, "error:  invalid response [%s]\n",
                        fnfilter(shown_answer, FNFILTER_AREA2, FNFILTER_SIZE));
                continue;
            }
            }
            // [r]ename: ask for a new name until one is given.
            do {
                message(0x401, "new name: ");
                if (read_answer_line(G.filename, FILENAME_MAX_LEN) < 0) {
                    // End of input while asking for a name: as at the prompt.
                    message(0x401, " NULL\n(EOF or read error, treating as \"[N]one\" ...)\n");
                    raise_to_warn(level);
                    strcpy(G.answer, "N");
                    G.overwrite_mode = 2;
                    return DECIDE_SKIP;
                }
                size_t n = strlen(G.filename);
                if (n && G.filename[n - 1] == '\n') G.filename[--n] = 0;
            } while (G.filename[0] == 0);
            name_from_user = 1;
            break;
        }
    }
}

static int matches_any(char **patterns, unsigned count, int *marks) {
    for (unsigned i = 0; i < count && patterns[i]; i++)
        if (match(G.filename, patterns[i], G.opt_ignore_case)) {
            if (marks) marks[i] = 1;
            return 1;
        }
    return 0;
}

int extract_or_test_files() {
    int archive_level = RC_OK;
    uint64_t members_attempted = 0, skipped_selection = 0, skipped_password = 0;
    uint32_t entries_read = 0;
    uint64_t batch_first = 1;
    zoff_t previous_extra_bytes = 0;
    int end_sig_missing = 0;

    if (!G.crc_table) {
        G.crc_table = get_crc_table();
        if (!G.crc_table) return RC_MEM;
    }
    if (G.opt_dest_dir && G.extract_flag) {
        G.create_dirs = !G.opt_freshen;
        int r = checkdir(G.opt_dest_dir, DIR_SET_ROOT);
        if (r > 0x200) return r == MAP_NO_MEMORY ? RC_MEM : RC_ERR;
    }
    // The central directory begins where the input stands now and runs to
    // the end record: no member's bytes may lie in it.
    uint64_t directory_start = 0;
    if (G.input_buffer) directory_start = (uint64_t)(G.buffer_start + (G.input_ptr - G.input_buffer));
    reset_member_spans(directory_start, (uint64_t)G.real_end_offset);
    G.current_entry = &G.entry_batch[0];
    G.new_archive = 1;
    G.reported_backslash = 0;
    int *include_marks = nullptr, *exclude_marks = nullptr;
    if (!G.process_all && G.include_count)
        include_marks = (int *)calloc(G.include_count, sizeof(int));
    if (G.exclude_count) exclude_marks = (int *)calloc(G.exclude_count, sizeof(int));

    int end_of_directory = 0;
    while (!end_of_directory) {
        int level = RC_OK;
        unsigned j = 0;
        size_t names_held = 0;
        for (unsigned k = 0; k < ENTRY_BATCH_SIZE; k++) {
            // A filenote no member of the last batch consumed.
            free(G.filenotes[k]);
            G.filenotes[k] = nullptr;
        }
        while (j < ENTRY_BATCH_SIZE) {
            G.current_entry = &G.entry_batch[j];
            if (readbuf((char *)G.signature, 4) < 4) {
                level = RC_EOF;
                end_of_directory = 1;
                break;
            }
            if (memcmp(G.signature, central_hdr_sig, 4) != 0) {
                uint32_t mask = G.end_record.has_zip64_end ? 0xFFFFFFFFu : 0xFFFFu;
                if ((entries_read & mask) == (G.end_record.total_entries & mask)) {
                    const uch *expected = G.end_record.has_zip64_end ? end_central64_sig : end_central_sig;
                    if (!G.end_record.is_zip64 && memcmp(G.signature, expected, 4) != 0 &&
                        memcmp(G.signature, end_central_sig, 4) != 0)
                        end_sig_missing = 1;
                } else {
                    message(0x401, "error:  expected central file header signature not found (file #%lu).\n",
                            (unsigned long)(batch_first + j));
                    message(0x401, "%s", seek_advice_text());
                    level = RC_BADERR;
                }
                end_of_directory = 1;
                break;
            }
            int r = process_cdir_file_hdr();
            if (r) {
                level = r;
                end_of_directory = 1;
                break;
            }
            G.filename[0] = 0;  // an empty name must not inherit the previous entry's
            r = do_string(G.central_header.filename_length, DS_FN);
            if (r > level) level = r;
            if (r > RC_WARN) {
                message(0x401, "%s:  bad filename length (%s)\n", shown(G.filename), "central");
                end_of_directory = 1;
                break;
            }
            r = do_string(G.central_header.extra_length, EXTRA_FIELD);
            if (r > level) level = r;
            if (r > RC_WARN) {
                message(0x401, "%s:  bad extra field length (%s)\n", shown(G.filename), "central");
                end_of_directory = 1;
                break;
            }
            G.filenote_slot = (int)j;
            r = do_string(G.central_header.comment_length, G.opt_filenotes ? FILENOTE : SKIP);
            if (r > level) level = r;
            if (r > RC_WARN) {
                message(0x421, "%s:  bad file comment length\n", shown(G.filename));
                end_of_directory = 1;
                break;
            }
            int candidate = G.process_all || G.include_count == 0 ||
                            matches_any(G.include_patterns, G.include_count, include_marks);
            if (candidate && G.exclude_count &&
                matches_any(G.exclude_patterns, G.exclude_count, exclude_marks))
                candidate = 0;
            if (candidate) {
                if (store_member_info()) {
                    if (G.current_entry->central_name)
                        names_held += strlen(G.current_entry->central_name) + 1 + 16;
                    j++;
                } else {
                    skipped_selection++;
                }
            }
            entries_read++;
            // Very long names would make a full batch of them big: a batch
            // also ends when its names fill the budget.
            if (names_held >= BATCH_NAME_BUDGET) break;
        }
        if (end_of_directory && level == RC_EOF) report_directory_cut(entries_read + 1);
        zoff_t saved_start = G.buffer_start;
        long saved_offset = G.input_buffer ? (long)(G.input_ptr - G.input_buffer) : 0;
        int saved_count = G.input_count;

        for (unsigned i = 0; i < j; i++) {
            members_attempted++;
            G.current_entry = &G.entry_batch[i];
            int member_level = RC_OK;
            int located = locate_member(members_attempted, &previous_extra_bytes, &member_level);
            if (located == LOCATE_BAD_PASSWORD) {
                skipped_password++;
                if (!G.opt_quiet)
                    message(0x401, "   skipping: %-22s  incorrect password\n", shown(G.filename));
                continue;
            }
            if (member_level > level) level = member_level;
            if (located == LOCATE_NO_PASSWORD) {
                message(0x401, "   skipping: %-22s  unable to get password\n", shown(G.filename));
                continue;
            }
            if (located != LOCATE_OK) continue;
            if (!G.opt_test && !G.opt_to_stdout) {
                if (decide_output(&level) == DECIDE_SKIP) continue;
            }
            int r = process_member();
            if (r > level) level = r;
            if (G.disk_full > 1) {
                if (level > archive_level) archive_level = level;
                free(include_marks);
                free(exclude_marks);
                return archive_level;
            }
        }

        if (level > archive_level) archive_level = level;
        if (G.disk_full > 1 || archive_level == RC_CTRLC) {
            free(include_marks);
            free(exclude_marks);
            return archive_level;
        }
        if (G.input_buffer && lseek(G.archive_fd, saved_start, SEEK_SET) == saved_start) {
            ssize_t n = read(G.archive_fd, G.input_buffer, INPUT_BUFFER_SIZE);
            (void)n;
            G.buffer_start = saved_start;
            G.input_ptr = G.input_buffer + saved_offset;
            G.input_count = saved_count;
        }
        batch_first += j;  // ENTRY_BATCH_SIZE, unless the name budget ended the batch
    }

    for (unsigned i = 0; include_marks && i < G.include_count; i++)
        if (!include_marks[i]) {
            message(0x401, "caution: filename not matched:  %s\n", shown(G.include_patterns[i]));
            if (archive_level <= RC_WARN) archive_level = RC_FIND;
        }
    for (unsigned i = 0; exclude_marks && i < G.exclude_count; i++)
        if (!exclude_marks[i])
            message(0x401, "caution: excluded filename not matched:  %s\n", shown(G.exclude_patterns[i]));
    if (end_sig_missing) {
        message(0x401, "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
        message(0x401, "%s", seek_advice_text());
        raise_to_warn(&archive_level);
    }
    if (G.opt_test && G.opt_quiet < 2) {
        uint64_t n = members_attempted - skipped_password;
        const char *archive = shown(G.archive_name ? G.archive_name : "");
        if (archive_level)
            message(0, "At least one %serror was detected in %s.\n",
                    archive_level == RC_WARN ? "warning-" : "", archive);
        else if (n == 0)
            message(0, "Caution:  zero files tested in %s.\n", archive);
        else if (G.process_all && !skipped_selection && !skipped_password)
            message(0, "No errors detected in compressed data of %s.\n", archive);
        else
            message(0, "No errors detected in %s for the %lu file%s tested.\n", archive,
                    (unsigned long)n, n == 1 ? "" : "s");
        if (skipped_selection)
            message(0, "%lu file%s skipped because of unsupported compression or encoding.\n",
                    (unsigned long)skipped_selection, skipped_selection == 1 ? "" : "s");
        if (skipped_password)
            message(0, "%lu file%s skipped because of incorrect password.\n",
                    (unsigned long)skipped_password, skipped_password == 1 ? "" : "s");
    }
    if (members_attempted == 0 && archive_level <= RC_WARN)
        archive_level = skipped_selection ? RC_UNSUP : RC_FIND;
    else if (members_attempted && skipped_password == members_attempted && archive_level <= RC_WARN)
        archive_level = RC_BADPWD;
    else if (skipped_selection && archive_level <= RC_WARN)
        archive_level = RC_UNSUP;
    else if (skipped_password && archive_level == RC_OK)
        archive_level = RC_WARN;
    for (unsigned k = 0; k < ENTRY_BATCH_SIZE; k++) {
        free(G.filenotes[k]);
        G.filenotes[k] = nullptr;
    }
    free(include_marks);
    free(exclude_marks);
    return archive_level;
}
