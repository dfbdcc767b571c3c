// The archive loop and the end-of-central-directory search.
#include "pelko.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "host/archive_copy.h"

// Only the last two bytes are in the image; process_zipfiles adds "PK" so
// that the program itself holds no complete signature.
uch local_hdr_sig[4] = {0, 0, 3, 4};
uch central_hdr_sig[4] = {0, 0, 1, 2};
uch end_central_sig[4] = {0, 0, 5, 6};
uch end_centloc64_sig[4] = {0, 0, 6, 7};
uch end_central64_sig[4] = {0, 0, 6, 6};

enum {
    END_RECORD_SIZE = 22,
    LOCATOR64_SIZE = 20,
    END_RECORD64_READ = 56,
    EXTRACT_SEARCH_LIMIT = 66000
};
// Larger than any archive (4 EiB): sums of such offsets stay within 63 bits.
static const uint64_t ZIP64_OFFSET_LIMIT = (uint64_t)1 << 62;

// Must run before the first scan_archive, because no signature comparison can succeed while the
// first two bytes are zero. Running it again changes nothing.
static void complete_signatures() {
    uch *sigs[] = {local_hdr_sig, central_hdr_sig, end_central_sig, end_centloc64_sig,
                   end_central64_sig};
    for (uch *s : sigs) {
        s[0] = 'P';
        s[1] = 'K';
    }
}

static const char *mode_name() { return G.opt_velumin_mode ? "velumin" : "pelko"; }

// Resetting the descriptor makes a second call do nothing, so error paths can call this freely.
static void close_archive() {
    if (G.archive_fd >= 0) close(G.archive_fd);
    G.archive_fd = -1;
}

// Read count bytes at an absolute file position; returns the bytes read.
static zoff_t read_at(zoff_t position, uch *buffer, zoff_t count) {
    // This bypasses the input buffer but moves the file position that readbuf shares. Callers must
    // set or invalidate the buffer fields themselves, and must compare the result with count,
    // since it is short at the end of the file and -1 for a bad position.
    if (position < 0 || lseek(G.archive_fd, position, SEEK_SET) != position) return -1;
    zoff_t total = 0;
    while (total < count) {
        ssize_t n = read(G.archive_fd, buffer + total, (size_t)(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

static int is_end_signature(const uch *p) {
    return *p == 'P' && memcmp(p, end_central_sig, 4) == 0;
}

static void end_found(zoff_t p, zoff_t data_length) {
    G.work.in.ptr = G.work.in.buffer + p;
    G.work.in.count = (int)(data_length - p);
    G.real_end_offset = G.work.in.buffer_start + p;
}

// Search backwards from the end of the file for the end record, in blocks
// aligned to the file's 8192-byte grid. The hold area after the buffer keeps
// the first bytes of the block read before, so that a signature spanning two
// blocks is found.
static int find_end_record(zoff_t search_length) {
    uch *buf = G.work.in.buffer;
    if (G.archive_length <= INPUT_BUFFER_SIZE) {
        G.work.in.buffer_start = 0;
        if (read_at(0, buf, G.archive_length) != G.archive_length) return 0;
        for (zoff_t p = G.archive_length - END_RECORD_SIZE; p >= 0; p--)
            if (is_end_signature(buf + p)) {
                end_found(p, G.archive_length);
                return 1;
            }
        return 0;
    }
    zoff_t tail = G.archive_length % INPUT_BUFFER_SIZE;
    G.work.in.buffer_start = G.archive_length - tail;
    if (tail > 18) {
        if (read_at(G.work.in.buffer_start, buf, tail) != tail) return 0;
        for (zoff_t p = tail - END_RECORD_SIZE; p >= 0; p--)
            if (is_end_signature(buf + p)) {
                end_found(p, tail);
                return 1;
            }
        memcpy(G.input_hold, buf, 3);
    } else {
        // Too short for a record of its own; nothing of it can complete a
        // signature at the top of the block below.
        memset(G.input_hold, 0, 3);
    }
    G.input_hold[3] = 0;
    zoff_t blocks = (search_length - tail + INPUT_BUFFER_SIZE - 1) / INPUT_BUFFER_SIZE;
    for (zoff_t b = 1; b <= blocks; b++) {
        G.work.in.buffer_start -= INPUT_BUFFER_SIZE;
        if (G.work.in.buffer_start < 0) return 0;
        if (read_at(G.work.in.buffer_start, buf, INPUT_BUFFER_SIZE) != INPUT_BUFFER_SIZE) return 0;
        for (zoff_t p = INPUT_BUFFER_SIZE - 1; p >= 0; p--)
            if (is_end_signature(buf + p)) {
                end_found(p, INPUT_BUFFER_SIZE);
                return 1;
            }
        memcpy(G.input_hold, buf, 3);
    }
    return 0;
}

static void quiet_name_prefix() {
    if (G.opt_quiet || G.opt_velumin_mode) message(msg_warning, "[%s]\n", shown(G.archive_name));
}

// The archive cannot be read as one: count it as missing on a first try.
static int no_directory(int last_chance, int last_chance_result) {
    // On a first try RC_NOZIP lets process_zipfiles retry with ".zip" added, and no_end_record
    // selects the wording used if that retry fails too.
    close_archive();
    if (last_chance) return last_chance_result;
    G.no_end_record = 1;
    return RC_NOZIP;
}

static int zip64_fatal(int last_chance) {
    quiet_name_prefix();
    message(msg_warning,
            "fatal error: read failure while seeking for End-of-centdir-64 signature.\n"
            "  This zipfile is corrupt.\n");
    return no_directory(last_chance, RC_ERR);
}

// Look for a zip64 locator in front of the end record and take the zip64
// record's values when they agree with the classic ones.
// Returns 0, or -1 after a fatal zip64 failure.
static int check_zip64() {
    EndCentralRecord &e = G.end_record;
    zoff_t locator_at = G.real_end_offset - LOCATOR64_SIZE;
    if (locator_at < 0) return 0;

    // The small records are read directly; nothing buffered stays valid.
    G.work.in.buffer_start = -1;
    G.work.in.count = 0;
    G.work.in.ptr = G.work.in.buffer;

    uch loc[LOCATOR64_SIZE];
    if (read_at(locator_at, loc, LOCATOR64_SIZE) != LOCATOR64_SIZE) return -1;
    if (memcmp(loc, end_centloc64_sig, 4) != 0) return 0;
    ulg locator_disk = (ulg)makelong(loc + 4);
    uint64_t record_offset = makeint64(loc + 8);
    ulg total_disks = (ulg)makelong(loc + 16);
    if (e.this_disk != 0xFFFF && e.this_disk != (ush)(total_disks - 1)) return 0;
    if (record_offset > (uint64_t)locator_at) return -1;

    uch rec[END_RECORD64_READ];
    zoff_t record_at = (zoff_t)record_offset;
    if (read_at(record_at, rec, END_RECORD64_READ) != END_RECORD64_READ) return -1;
    if (memcmp(rec, end_central64_sig, 4) != 0) {
        record_at = G.real_end_offset - (LOCATOR64_SIZE + END_RECORD64_READ);
        if (read_at(record_at, rec, END_RECORD64_READ) != END_RECORD64_READ) return -1;
        if (memcmp(rec, end_central64_sig, 4) != 0) return -1;
        quiet_name_prefix();
        message(msg_warning,
                "error: End-of-centdir-64 signature not where expected (prepended bytes?)\n"
                "  (attempting to process anyway)\n");
    }

    ulg z_this_disk = (ulg)makelong(rec + 16);
    ulg z_central_disk = (ulg)makelong(rec + 20);
    uint64_t z_entries_disk = makeint64(rec + 24);
    uint64_t z_total = makeint64(rec + 32);
    uint64_t z_size = makeint64(rec + 40);
    uint64_t z_offset = makeint64(rec + 48);

    // Every value is compared whole: a classic field that is not its marker
    // holds the value itself. A size or offset no file can reach is taken
    // for a damaged record, so that no later sum of offsets can overflow.
    int agrees = (ush)z_this_disk == (ush)locator_disk &&
                 (e.central_start_disk == 0xFFFF || e.central_start_disk == (ush)z_central_disk) &&
                 (e.entries_this_disk == 0xFFFF || e.entries_this_disk == z_entries_disk) &&
                 (e.total_entries == 0xFFFF || e.total_entries == z_total) &&
                 (e.central_size == 0xFFFFFFFFu || e.central_size == z_size) &&
                 (e.central_offset == 0xFFFFFFFFu || e.central_offset == z_offset) &&
                 z_size <= ZIP64_OFFSET_LIMIT && z_offset <= ZIP64_OFFSET_LIMIT;
    if (!agrees) return 0;

    e.has_zip64_end = 1;
    G.real_end_offset = record_at;
    if (e.this_disk == 0xFFFF) {
        e.this_disk = (ush)locator_disk;
        if (e.this_disk != 0xFFFF) e.is_zip64 = 1;
    }
    if (e.central_start_disk == 0xFFFF) {
        e.central_start_disk = (ush)z_central_disk;
        if (e.central_start_disk != 0xFFFF) e.is_zip64 = 1;
    }
    if (e.entries_this_disk == 0xFFFF) {
        e.entries_this_disk = z_entries_disk;
        if (e.entries_this_disk != 0xFFFF) e.is_zip64 = 1;
    }
    if (e.total_entries == 0xFFFF) {
        e.total_entries = z_total;
        if (e.total_entries != 0xFFFF) e.is_zip64 = 1;
    }
    if (e.central_size == 0xFFFFFFFFu) {
        e.central_size = z_size;
        if (e.central_size != 0xFFFFFFFFu) e.is_zip64 = 1;
    }
    if (e.central_offset == 0xFFFFFFFFu) {
        e.central_offset = z_offset;
        if (e.central_offset != 0xFFFFFFFFu) e.is_zip64 = 1;
    }
    return 0;
}

// Show the archive comment as the mode asks; returns the level it adds.
static int show_archive_comment() {
    unsigned length = G.end_record.comment_length;
    if (G.opt_velumin_mode && G.opt_list_format > 9) {
        if (length == 0) {
            message(0, "There is no zipfile comment.\n");
            return 0;
        }
        message(0, "The zipfile comment is %u bytes long and contains the following text:\n",
                length);
        message(0, "======================== zipfile comment begins ==========================\n");
        int failed = do_string(length, DISPLAY);
        message(0, "========================= zipfile comment ends ===========================\n");
        if (failed) {
            message(0, "\n  The zipfile comment is truncated.\n");
            return RC_WARN;
        }
        return 0;
    }
    int wanted = G.opt_velumin_mode ? G.opt_comment_only > 0
                                    : (G.opt_comment_only > 0 ||
                                       (!G.opt_comment_only && !G.opt_quiet && !G.opt_timestamp));
    if (length > 0 && wanted && do_string(length, DISPLAY)) {
        message(msg_warning, "\ncaution:  zipfile comment truncated\n");
        return RC_WARN;
    }
    return 0;
}

// Consumes the four bytes it checks, so the caller has to seek back before the directory is
// processed.
static int read_central_signature() {
    return readbuf((char *)G.signature, 4) == 4 && memcmp(G.signature, central_hdr_sig, 4) == 0;
}

// Each step of scan_archive returns GO_ON, or the archive's level when the
// archive is done with (closed, where it was opened); RECOVER when there is
// no end record but the members can be read from their local headers.
enum { GO_ON = -1, RECOVER = -2 };

// The name tried first was a directory: the ".zip" retry says so instead of
// claiming that nothing was found.
static int first_try_was_directory;

// An archive that cannot be positioned (read from a pipe) is read through a
// temporary copy: GO_ON, or the level when the copy cannot be made.
static int read_through_copy() {
    if (ArchiveIsSeekable(G.archive_fd)) return GO_ON;
    int verbose = G.opt_velumin_mode ? G.opt_list_format > 9 : G.opt_verbose > 1;
    if (verbose)
        message(0, "note:  %s is not a seekable file; reading it through a temporary copy\n",
                shown(G.archive_name));
    int copy, stage;
    int64_t length;
    int error = ArchiveCopy(G.archive_fd, &copy, &length, &stage);
    close_archive();
    if (error) {
        if (stage == ARCHIVE_COPY_READ) {
            message(msg_warning, "error:  cannot read zipfile [ %s ]\n        %s\n",
                    shown(G.archive_name), strerror(error));
            return RC_NOZIP;
        }
        // No room for the copy is a full disk, whatever the archive holds.
        message(msg_warning, "error:  cannot copy zipfile [ %s ] to a temporary file\n        %s\n",
                shown(G.archive_name), strerror(error));
        return RC_DISK;
    }
    G.archive_fd = copy;
    G.archive_length = length;
    G.stat_buffer.st_size = (off_t)length;
    return GO_ON;
}

// The archive is there, no directory, and opens: GO_ON, or the level.
static int open_archive(int last_chance) {
    G.archive_fd = -1;
    int stat_failed = stat(G.archive_name, &G.stat_buffer) != 0;
    if (stat_failed || S_ISDIR(G.stat_buffer.st_mode)) {
        int result = stat_failed ? RC_NOZIP : RC_DIR;
        if (last_chance && G.opt_quiet < 3) {
            const char *pattern = shown(G.archive_pattern);
            const char *name = fnfilter(G.archive_name, FNFILTER_AREA2, FNFILTER_SIZE);
            if (result == RC_DIR)
                message(msg_warning, "%s:  %s is a directory, not a zipfile.\n", mode_name(), name);
            else if (first_try_was_directory) {
                // The name tried first is this one without the ".zip".
                char first[FILENAME_MAX_LEN + 8];
                size_t length = strlen(G.archive_name);
                snprintf(first, sizeof first, "%.*s", (int)(length >= 4 ? length - 4 : 0),
                         G.archive_name);
                message(msg_warning, "%s:  %s is a directory, and cannot find %s.\n", mode_name(),
                        shown(first), name);
            } else if (G.no_end_record)
                message(msg_warning,
                        "%s:  cannot find zipfile directory in %s,\n"
                        "        %sand cannot find %s, period.\n",
                        mode_name(), pattern, G.opt_velumin_mode ? "  " : "", name);
            else
                message(msg_warning, "%s:  cannot find either %s or %s.\n", mode_name(), pattern,
                        name);
        }
        return result;
    }
    G.archive_length = G.stat_buffer.st_size;
    if (open_input_file()) return RC_NOZIP;
    int copied = read_through_copy();
    if (copied != GO_ON) return copied;
    G.work.in.buffer_start = -INPUT_BUFFER_SIZE;  // no block read yet: the next is the first
    G.work.in.ptr = G.work.in.buffer;
    G.work.in.count = 0;
    return GO_ON;
}

// The end record (and the zip64 records) into G.end_record, and the archive
// comment: GO_ON with the level so far in *level, or the archive's level.
static int read_end_records(int last_chance, int *level) {
    if (G.opt_velumin_mode ? G.opt_header : (!G.opt_quiet && !G.opt_timestamp))
        message(0, "Archive:  %s\n", shown(G.archive_name));

    zoff_t search_length = G.archive_length;
    if (!G.opt_velumin_mode && search_length > EXTRACT_SEARCH_LIMIT)
        search_length = EXTRACT_SEARCH_LIMIT;

    if (!find_end_record(search_length)) {
        quiet_name_prefix();
        message(msg_warning,
                "  End-of-central-directory signature not found.  Either this file is not\n"
                "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
                "  latter case the central directory and zipfile comment will be found on\n"
                "  the last disk(s) of this archive.\n");
        if (recovery_start()) {
            message(msg_warning, "  The members are read from their local headers instead.\n");
            return RECOVER;
        }
        return no_directory(last_chance, RC_ERR);
    }

    uch rec[END_RECORD_SIZE];
    memset(rec, 0, sizeof rec);
    if (readbuf((char *)rec, END_RECORD_SIZE) == 0) return no_directory(last_chance, RC_EOF);
    EndCentralRecord &e = G.end_record;
    memset(&e, 0, sizeof e);
    FieldReader r = field_reader(rec, END_RECORD_SIZE);
    take_field(&r, 4);  // the signature
    e.this_disk = read_u16(&r);
    e.central_start_disk = read_u16(&r);
    e.entries_this_disk = read_u16(&r);
    e.total_entries = read_u16(&r);
    e.central_size = read_u32(&r);
    e.central_offset = read_u32(&r);
    e.comment_length = read_u16(&r);

    *level = show_archive_comment();
    if (check_zip64() < 0) return zip64_fatal(last_chance);
    G.expect_end_offset = (zoff_t)(e.central_offset + e.central_size);
    return GO_ON;
}

// The disk numbers of the end record (and, in Velumin mode, its report;
// with -z the comment was all): GO_ON, or the archive's level.
static int check_disks(int *level) {
    const EndCentralRecord &e = G.end_record;
    if (G.opt_velumin_mode) {
        velumin_end_central();
        if (e.this_disk != e.central_start_disk) {
            if (e.this_disk > e.central_start_disk) {
                message(msg_warning,
                        "\n   [%s]:\n     Zipfile is disk %lu of a multi-disk archive, and this is "
                        "not the disk on\n"
                        "     which the central zipfile directory begins (disk %lu).\n",
                        shown(G.archive_name), (unsigned long)e.this_disk,
                        (unsigned long)e.central_start_disk);
                close_archive();
                return RC_FIND;
            }
            message(msg_warning,
                    "\nwarning [%s]:  end-of-central-directory record claims this\n"
                    "  is disk %lu but that the central directory starts on disk %lu; this is a\n"
                    "  contradiction.  Attempting to process anyway.\n",
                    shown(G.archive_name), (unsigned long)e.this_disk,
                    (unsigned long)e.central_start_disk);
            merge_level(level, RC_WARN);
        }
        return GO_ON;
    }
    if (G.opt_comment_only > 0) {
        close_archive();
        return *level;
    }
    if (e.this_disk != 0) {
        message(msg_warning,
                "warning [%s]:  zipfile claims to be last disk of a multi-part archive;\n"
                "  attempting to process anyway, assuming all parts have been concatenated\n"
                "  together in order.  Expect \"errors\" and warnings...true multi-part support\n"
                "  doesn't exist yet (coming soon).\n",
                shown(G.archive_name));
        merge_level(level, RC_WARN);
    }
    return GO_ON;
}

// extra_bytes, the bytes before (or missing from) the archive that the
// recorded offsets do not count, from where the end record really is.
static void reconcile_offsets(int *level) {
    EndCentralRecord &e = G.end_record;
    G.extra_bytes = G.real_end_offset - G.expect_end_offset;
    if (G.extra_bytes < 0) {
        message(msg_warning,
                "error [%s]:  missing %s bytes in zipfile\n  (attempting to process anyway)\n",
                shown(G.archive_name), fzofft(-G.extra_bytes, nullptr, nullptr));
        *level = RC_ERR;
    } else if (G.extra_bytes > 0) {
        if (e.central_offset != 0 || e.central_size == 0) {
            message(msg_warning,
                    "warning [%s]:  %s extra byte%s at beginning or within zipfile\n"
                    "  (attempting to process anyway)\n",
                    shown(G.archive_name), fzofft(G.extra_bytes, nullptr, nullptr),
                    G.extra_bytes == 1 ? "" : "s");
            merge_level(level, RC_WARN);
        } else {
            message(
                msg_warning,
                "error [%s]:  NULL central directory offset\n  (attempting to process anyway)\n",
                shown(G.archive_name));
            e.central_offset = (uint64_t)G.extra_bytes;
            G.extra_bytes = 0;
            *level = RC_ERR;
        }
    }
}

// The input at the first central header; a directory found only without
// extra_bytes was said to be too long. GO_ON, or the archive's level (an
// empty archive ends here).
static int position_at_directory(int *level) {
    const EndCentralRecord &e = G.end_record;
    if (G.expect_end_offset == 0 && e.central_size == 0) {
        if (G.opt_velumin_mode)
            message(0, "%sEmpty zipfile.\n", G.opt_list_format > 9 ? "\n  " : "");
        else
            message(msg_warning, "warning [%s]:  zipfile is empty\n", shown(G.archive_name));
        close_archive();
        merge_level(level, RC_WARN);
        return *level;
    }

    int error = seek_zipf((zoff_t)e.central_offset);
    if (error == RC_BADERR) {
        close_archive();
        return RC_BADERR;
    }
    if (error || !read_central_signature()) {
        zoff_t kept = G.extra_bytes;
        G.extra_bytes = 0;
        error = seek_zipf((zoff_t)e.central_offset);
        if (error == RC_BADERR) {
            close_archive();
            return RC_BADERR;
        }
        if (error || !read_central_signature()) {
            message(msg_warning,
                    "error [%s]:  start of central directory not found;\n  zipfile corrupt.\n%s",
                    shown(G.archive_name), seek_advice_text());
            // The directory runs past the end of the file (the file was cut
            // before it, its end record kept): the members are those of the
            // local headers.
            if (G.expect_end_offset > G.real_end_offset && recovery_start()) {
                message(msg_warning, "  The members are read from their local headers instead.\n");
                return RECOVER;
            }
            close_archive();
            return error ? error : RC_BADERR;
        }
        message(msg_warning,
                "error [%s]:  reported length of central directory is\n"
                "  %s bytes too long (Atari STZip zipfile?  R.T.Vask ZIPSPLIT 1.1\n"
                "  zipfile?).  Compensating...\n",
                shown(G.archive_name), fzofft(-kept, nullptr, nullptr));
        merge_level(level, RC_ERR);
    }

    error = seek_zipf((zoff_t)e.central_offset);
    if (error) {
        close_archive();
        return error;
    }
    return GO_ON;
}

// The one consumer of the directory that the options choose; for -T the
// newest member time and the members counted go to *newest and *members.
static int consume_directory(int64_t *newest, uint64_t *members) {
    if (G.opt_velumin_mode) return velumin();
    if (G.opt_timestamp) return get_time_stamp(newest, members);
    if (G.opt_verbose && !G.opt_test && !G.opt_to_stdout) return list_files();
    return extract_or_test_files();
}

// -T: the archive takes the time of its newest member. Returns the level.
static int stamp_archive(int64_t newest) {
    if (stamp_file(G.archive_name, newest)) {
        if (G.opt_quiet < 3)
            message(0x201, "warning:  cannot set time for %s\n", shown(G.archive_name));
        return RC_WARN;
    }
    if (!G.opt_quiet) message(0, "Updated time stamp for %s.\n", shown(G.archive_name));
    return RC_OK;
}

// The archive without an end record, read from its local headers: the
// consumer as for a directory, and at least RC_ERR, as the archive is
// damaged however whole its members are.
static int recover_archive() {
    memset(&G.end_record, 0, sizeof G.end_record);
    // Counts compare in full, against the members the walk found.
    G.end_record.has_zip64_end = 1;
    G.extra_bytes = 0;
    G.real_end_offset = G.expect_end_offset = G.archive_length;
    int level = RC_ERR;
    if (G.opt_velumin_mode || G.opt_comment_only <= 0) {
        int64_t newest = 0;
        uint64_t members = 0;
        merge_level(&level, consume_directory(&newest, &members));
        if (G.opt_timestamp && !G.opt_velumin_mode && members != 0)
            merge_level(&level, stamp_archive(newest));
    }
    recovery_stop();
    close_archive();
    return level;
}

int scan_archive(int last_chance) {
    int step = open_archive(last_chance);
    if (step != GO_ON) return step;
    int level = RC_OK;
    if ((step = read_end_records(last_chance, &level)) == RECOVER) return recover_archive();
    if (step != GO_ON) return step;
    if ((step = check_disks(&level)) != GO_ON) return step;
    reconcile_offsets(&level);
    if ((step = position_at_directory(&level)) == RECOVER) {
        int recovered = recover_archive();
        return recovered > level ? recovered : level;
    }
    if (step != GO_ON) return step;

    int64_t newest = 0;
    uint64_t members = 0;
    recovery_watch_directory();
    merge_level(&level, consume_directory(&newest, &members));
    // A directory that the walk of the local headers had to complete
    // leaves the archive damaged, however whole its members.
    if (recovery_active()) merge_level(&level, RC_ERR);
    recovery_stop();
    close_archive();
    if (G.opt_timestamp && !G.opt_velumin_mode && members != 0)
        merge_level(&level, stamp_archive(newest));
    return level;
}

static const char *plural(int n) { return n == 1 ? "" : "s"; }

int process_zipfiles() {
    G.work.in.buffer = new_input_buffer();
    G.work.out.buffer = (uch *)malloc(OUT_BUFFER_SIZE + 1);
    if (!G.work.in.buffer || !G.work.out.buffer) {
        free_input_buffer(G.work.in.buffer);
        free(G.work.out.buffer);
        G.work.in.buffer = G.work.out.buffer = nullptr;
        message(msg_warning, "error:  cannot allocate pelko buffers\n");
        return RC_MEM;
    }
    G.input_hold = G.work.in.buffer + INPUT_BUFFER_SIZE;
    memset(G.input_hold, 0, 4);
    complete_signatures();

    int level = 0, last_result = 0;
    ztime::tzset();
    G.timezone_known = ztime::real_timezone_is_set;
    if (!G.timezone_known) {
        message(msg_warning,
                "Warning: TZ environment variable not found, cannot use UTC times!!\n");
        level = last_result = RC_WARN;
    }
    ztime::tzset();

    G.overwrite_mode = G.opt_never_overwrite ? 2 : G.opt_overwrite_all ? 1 : 0;

    int ok = 0, warned = 0, failed = 0, missing = 0, directories = 0;
    // The last name, with room for the ".zip" of the retry.
    static char last_name[FILENAME_MAX_LEN + 8];
    int have_last = 0;
    char *name;
    while ((name = do_wild(G.archive_pattern)) != nullptr) {
        G.archive_name = name;
        if (!G.opt_quiet && last_result != RC_NOZIP && last_result != RC_DIR &&
            (!G.opt_timestamp || G.opt_velumin_mode) && ok + warned + failed + missing > 0)
            message(0, "\n");
        last_result = scan_archive(0);
        switch (last_result) {
        case RC_OK: ok++; break;
        case RC_WARN: warned++; break;
        case RC_NOZIP: missing++; break;
        case RC_DIR: directories++; break;
        default: failed++; break;
        }
        if (last_result != RC_DIR) merge_level(&level, last_result);
        snprintf(last_name, FILENAME_MAX_LEN, "%s", name);
        have_last = 1;
    }

    if (ok + warned + failed == 0 && missing + directories == 1 && have_last) {
        first_try_was_directory = directories == 1;
        strcat(last_name, ".zip");
        G.archive_name = last_name;
        int result = scan_archive(1);
        directories = 0;
        missing = 0;
        level = result == RC_DIR ? RC_NOZIP : result < 0 ? 0 : result;
        switch (result) {
        case RC_DIR: directories = 1; break;
        case RC_WARN: warned++; break;
        case RC_OK: ok++; break;
        case RC_NOZIP: break;
        default: failed++; break;
        }
    }

    if (iswild(G.archive_pattern) && G.opt_quiet <= 2 &&
        !(G.opt_timestamp && !G.opt_velumin_mode && G.opt_quiet == 2)) {
        if ((missing + failed + warned > 0 || ok != 1) &&
            !(G.opt_timestamp && !G.opt_velumin_mode && G.opt_quiet > 0) &&
            !(G.opt_test && G.opt_quiet == 2))
            message(msg_warning, "\n");
        if (ok > 1 || (ok == 1 && warned + failed + missing + directories > 0))
            message(msg_warning, "%d archive%s successfully processed.\n", ok,
                    ok == 1 ? " was" : "s were");
        if (warned > 0)
            message(msg_warning, "%d archive%s had warnings but no fatal errors.\n", warned,
                    plural(warned));
        if (failed > 0)
            message(msg_warning, "%d archive%s had fatal errors.\n", failed, plural(failed));
        if (missing > 0)
            message(msg_warning, "%d file%s had no zipfile directory.\n", missing, plural(missing));
        if (directories == 1)
            message(msg_warning, "1 \"zipfile\" was a directory.\n");
        else if (directories > 1)
            message(msg_warning, "%d \"zipfiles\" were directories.\n", directories);
        if (ok + failed + warned == 0) message(msg_warning, "No zipfiles found.\n");
    }

    free_G_buffers();
    return level;
}
