// Closing extracted files: modification time, protection bits, filenotes.
#include "pelko.h"

#include <cstdlib>
#include <cstring>

// Finishes an extracted file: the stream is closed, then the host file gets its modification time,
// protection bits and filenote, in that order. close_outfile works on the shared state G, so
// G.filename must already be the host path and G.current_entry must hold the mapped attributes.
static const ush month_day_offsets[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The member's modification time: the extended time stamp of the local extra
// field when the local time zone is known, else the DOS date and time.
// A DOS date past 2038 keeps its year where the host's file dates reach it.
static int64_t member_mtime() {
    int32_t t;
    if (entry_ut_mtime(0, &t)) return t;
    return ztime::dos_to_file_time(G.local_header.dos_datetime);
}

// The DateStamp of a Unix time in local time; all zeros before 1978.
static void local_date_stamp(int64_t time, DateStamp *ds) {
    struct tm *tm = ztime::localtime64(&time);
    ds->ds_Days = ds->ds_Minute = ds->ds_Tick = 0;
    if (tm && tm->tm_year + 1900 > 1977) {
        int y = tm->tm_year;
        int leap = ((y + 1900) % 4 == 0 && (y + 1900) % 100 != 0) || (y + 1900) % 400 == 0;
        int mon = tm->tm_mon >= 0 && tm->tm_mon < 12 ? tm->tm_mon : 0;
        ds->ds_Days = (y - 78) * 365 + (y - 77) / 4 - (y - 1) / 100 + (y + 299) / 400 +
                      (tm->tm_mday - 1) + month_day_offsets[mon] + (mon >= 2 && leap ? 1 : 0);
        ds->ds_Minute = tm->tm_hour * 60 + tm->tm_min;
        ds->ds_Tick = tm->tm_sec * TICKS_PER_SECOND;
    }
}

// Without TZ the zone is the system's, asked for once per run rather than
// for every member; a TZ is looked at each time.
static void ready_zone() {
    static int system_zone_read;
    if (getenv("TZ") || !system_zone_read) {
        ztime::tzset();
        system_zone_read = 1;
    }
}

void close_outfile(MemberWork *w) {
    FILE *file = w->out.file;
    if (G.opt_to_stdout || !file) return;
    // The data is complete in the partial file; it takes the member's time,
    // protection and comment with it when commit_outfile gives it the
    // member's name. The time was reckoned when the work began.
    int fd = fileno(file);
    if (w->m.has_date &&
        (w->m.has_date < 0 || !SetFileTimeOfFd(fd, w->m.date_seconds, w->m.date_nanoseconds)))
        message(msg_warning, "warning:  cannot set the time for %s\n", shown(w->m.filename));
    // The comment goes first: a file system that keeps comments as extended
    // attributes takes them only while the file is still writable.
    if (G.opt_filenotes && w->m.filenote) {
        SetCommentOfFd(fd, w->m.filenote);
        free(w->m.filenote);
        w->m.filenote = nullptr;
    }
    // The owner's four bits are inverted (set forbids); the group and other
    // bits above them allow when set and pass unchanged.
    SetProtectionOfFd(fd, (w->m.entry.file_attr & 0xFFFF) ^ 0x0F);
    // A file without a name yet would vanish with its last descriptor.
    if (!w->out.partial_unnamed) {
        fclose(file);
        w->out.file = nullptr;
    }
}

int64_t member_date(DateStamp *ds) {
    ready_zone();
    int64_t t = member_mtime();
    local_date_stamp(t, ds);
    return t;
}

void date_stamp_of(int64_t time, DateStamp *ds) {
    ready_zone();
    local_date_stamp(time, ds);
}

int FileDate(const char *path, const int64_t *time) {
    ztime::tzset();
    DateStamp ds;
    local_date_stamp(*time, &ds);
    return SetFileDateOf(path, &ds, *time) != 0;
}

int stamp_file(const char *path, int64_t time) { return FileDate(path, &time) ? 0 : 1; }

// ---- Directory dates -------------------------------------------------------
// Every file made in a directory changes its time, so the times of the
// archive's directory members are set only once all members of the archive
// are written, the deepest directories first. A directory is found again
// by its path below the target directory, without following links, and
// only if it is still the directory the member named.
struct DirectoryDate {
    char *below_root;  // its path below the target directory
    dev_t device;
    ino_t inode;
    int64_t time;
    int depth;
    size_t order;
};
static DirectoryDate *directory_dates;
static size_t directory_date_count, directory_date_room;

void note_directory_member() {
    if (G.opt_no_times || G.opt_junk_paths || G.opt_to_stdout || G.opt_test) return;
    size_t n = strlen(G.filename);
    if (n == 0 || G.filename[n - 1] != '/') return;
    dev_t device;
    ino_t inode;
    const char *below_root;
    if (!target_taken_directory(&device, &inode, &below_root)) return;
    if (directory_date_count == directory_date_room) {
        size_t room = directory_date_room ? directory_date_room * 2 : 64;
        void *grown = realloc(directory_dates, room * sizeof *directory_dates);
        if (!grown) return;  // that directory keeps the time of extraction
        directory_dates = (DirectoryDate *)grown;
        directory_date_room = room;
    }
    char *copy = strdup(below_root);
    if (!copy) return;
    ready_zone();
    DirectoryDate *d = &directory_dates[directory_date_count];
    d->below_root = copy;
    d->device = device;
    d->inode = inode;
    d->time = member_mtime();
    d->depth = 0;
    for (const char *p = copy; *p; p++)
        if (*p == '/') d->depth++;
    d->order = directory_date_count++;
}

static int deepest_first(const void *a, const void *b) {
    const DirectoryDate *x = (const DirectoryDate *)a, *y = (const DirectoryDate *)b;
    if (x->depth != y->depth) return x->depth > y->depth ? -1 : 1;
    return x->order < y->order ? -1 : x->order > y->order ? 1 : 0;
}

size_t directory_dates_noted() { return directory_date_count; }

void forget_directory_dates_from(size_t first) {
    while (directory_date_count > first) free(directory_dates[--directory_date_count].below_root);
}

void restore_directory_times() {
    if (directory_date_count > 1)
        qsort(directory_dates, directory_date_count, sizeof *directory_dates, deepest_first);
    for (size_t i = 0; i < directory_date_count; i++) {
        DirectoryDate *d = &directory_dates[i];
        DateStamp ds;
        local_date_stamp(d->time, &ds);
        if (!target_set_directory_date(d->below_root, d->device, d->inode, &ds, d->time,
                                       G.opt_allow_dotdot)) {
            char path[FILENAME_MAX_LEN + 2];
            snprintf(path, sizeof path, "%s%s", G.root_length > 0 && G.root_path ? G.root_path : "",
                     d->below_root);
            message(msg_warning, "warning:  cannot set the time for %s\n", shown(path));
        }
        free(d->below_root);
    }
    free(directory_dates);
    directory_dates = nullptr;
    directory_date_count = directory_date_room = 0;
}
