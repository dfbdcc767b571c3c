// Symbolic links from Unix-mode hosts. A link member's data, its target, is
// gathered in memory; once its CRC is found right the target is judged and
// the link kept for the end of the archive. Only after every other member
// are the links made, each under a partial name in the directory that its
// member's walk reached and then renamed to its own name: no member is
// ever written through a link that this run made, whatever the order of
// the members, and nothing stands half-made under a link's name.
#include "pelko.h"
#include "extract/links.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// ---- The lexical judgement ---------------------------------------------------

// Applies the components of the count bytes at p to *depth: 0 once a ".."
// climbs above the root.
static int walk_components(const char *p, size_t count, long *depth) {
    const char *end = p + count;
    while (p < end) {
        const char *slash = (const char *)memchr(p, '/', (size_t)(end - p));
        size_t n = slash ? (size_t)(slash - p) : (size_t)(end - p);
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            if (--*depth < 0) return 0;
        } else if (n > 0 && !(n == 1 && p[0] == '.')) {
            ++*depth;
        }
        p += n + (slash ? 1 : 0);
    }
    return 1;
}

int link_target_leaves_root(const char *link_path, const char *target) {
    if (target[0] == '/') return 1;
    long depth = 0;
    const char *slash = strrchr(link_path, '/');
    if (slash && !walk_components(link_path, (size_t)(slash - link_path), &depth)) return 1;
    return walk_components(target, strlen(target), &depth) ? 0 : 1;
}

// ---- Gathering the target ----------------------------------------------------

static struct {
    int active;
    int replace;
    size_t length;
    int too_long;
    char bytes[LINK_TARGET_MAX + 1];
} gathered;

int begin_link_output() {
    gathered.active = 1;
    gathered.replace = take_replace_decision();
    gathered.length = 0;
    gathered.too_long = 0;
    G.work.out.file = nullptr;
    return 0;
}

// Links are made by the main thread alone, in its own record.
int collecting_link(const MemberWork *w) { return w == &G.work && gathered.active; }

void collect_link_bytes(const uch *bytes, uint64_t size) {
    uint64_t room = LINK_TARGET_MAX - gathered.length;
    if (size > room) {
        gathered.too_long = 1;
        size = room;
    }
    memcpy(gathered.bytes + gathered.length, bytes, (size_t)size);
    gathered.length += (size_t)size;
}

void discard_link_output() {
    gathered.active = 0;
    gathered.length = 0;
}

// ---- Links kept for the end of the archive ----------------------------------

struct DeferredLink {
    char *path;  // the mapped name, the target directory's prefix included
    char *target;
    size_t below;  // where in path the part below the walk's start begins
    int from;      // TARGET_FROM_ROOT or TARGET_FROM_TOP
    dev_t device;  // the directory the member's walk reached
    ino_t inode;
    int64_t time;
    int set_time;
    int replace;          // something stood under the name when it was decided
    uint32_t protection;  // for a plain file in the link's place
};
static DeferredLink *deferred;
static size_t deferred_count, deferred_room;

// The links this run made, by identity: a walk that follows links (-:)
// never passes one of them.
struct MadeLink {
    dev_t device;
    ino_t inode;
};
static MadeLink *made;
static size_t made_count, made_room;

static int not_made_by_this_run(dev_t device, ino_t inode) {
    for (size_t i = 0; i < made_count; i++)
        if (made[i].device == device && made[i].inode == inode) return 0;
    return 1;
}

static void note_made(const char *path) {
    struct stat st;
    if (target_stat(path, &st, 0) != 0) return;
    if (made_count == made_room) {
        size_t room = made_room ? made_room * 2 : 64;
        void *grown = realloc(made, room * sizeof *made);
        if (!grown) return;
        made = (MadeLink *)grown;
        made_room = room;
    }
    made[made_count].device = st.st_dev;
    made[made_count].inode = st.st_ino;
    made_count++;
    target_set_link_filter(not_made_by_this_run);
}

// The part of the mapped name below where its walk starts.
static size_t below_start(const char *path, int from) {
    if (from == TARGET_FROM_TOP || G.root_length <= 0 || !G.root_path) return 0;
    size_t n = (size_t)G.root_length;
    return strncmp(path, G.root_path, n) == 0 ? n : 0;
}

static int keep_link(const char *target, size_t length) {
    if (deferred_count == deferred_room) {
        size_t room = deferred_room ? deferred_room * 2 : 64;
        void *grown = realloc(deferred, room * sizeof *deferred);
        if (!grown) return 0;
        deferred = (DeferredLink *)grown;
        deferred_room = room;
    }
    DeferredLink *d = &deferred[deferred_count];
    memset(d, 0, sizeof *d);
    if (!target_reached_directory(&d->device, &d->inode)) return -1;
    d->path = strdup(G.filename);
    d->target = (char *)malloc(length + 1);
    if (!d->path || !d->target) {
        free(d->path);
        free(d->target);
        return 0;
    }
    memcpy(d->target, target, length);
    d->target[length] = 0;
    d->from = G.user_full_path ? TARGET_FROM_TOP : TARGET_FROM_ROOT;
    d->below = below_start(d->path, d->from);
    d->set_time = G.opt_no_times < 2;
    if (d->set_time) {
        DateStamp ds;
        d->time = member_date(&ds);
    }
    d->replace = gathered.replace;
    d->protection = (G.current_entry->file_attr & 0xFFFF) ^ 0x0F;
    deferred_count++;
    return 1;
}

int finish_link_output(int level) {
    if (!gathered.active) return level;
    gathered.active = 0;
    if (level > RC_WARN) return level;  // damaged, or a bad CRC: no link
    const char *target = gathered.bytes;
    size_t length = gathered.length;
    gathered.bytes[length] = 0;
    if (gathered.too_long) {
        message(msg_warning | msg_fresh_line,
                "error:  %s not extracted (its link target is longer than %d bytes)\n",
                shown(G.filename), (int)LINK_TARGET_MAX);
        return RC_ERR;
    }
    if (memchr(target, 0, length)) {
        message(msg_warning | msg_fresh_line,
                "error:  %s not extracted (its link target holds a NUL byte)\n", shown(G.filename));
        return RC_ERR;
    }
    if (!G.opt_allow_dotdot) {
        const char *path = G.filename;
        int from = G.user_full_path ? TARGET_FROM_TOP : TARGET_FROM_ROOT;
        const char *reason = target[0] == '/' ? "is absolute"
                             : link_target_leaves_root(path + below_start(path, from), target)
                                 ? "leads out of the target directory"
                                 : nullptr;
        if (reason) {
            message(msg_warning | msg_fresh_line,
                    "warning:  %s not extracted (its link target %s %s)\n", shown(G.filename),
                    fnfilter(target, FNFILTER_AREA2, FNFILTER_SIZE), reason);
            return level > RC_WARN ? level : RC_WARN;
        }
    }
    int kept = keep_link(target, length);
    if (kept <= 0) {
        if (kept == 0)
            message(msg_warning | msg_fresh_line, "error:  %s not extracted (out of memory)\n",
                    shown(G.filename));
        else
            report_naming_error(G.filename, ESTALE, 0);
        return kept == 0 ? RC_MEM : RC_ERR;
    }
    return level;
}

// ---- Making them -------------------------------------------------------------

static int level_of_commit(int committed) {
    return committed == COMMIT_NAME_TAKEN    ? RC_WARN
           : committed == COMMIT_DIR_CHANGED ? RC_ERR
                                             : RC_DISK;
}

// Walks again to the directory the member's walk reached, without creating
// anything and passing links only with -:. 1 when it is still that one and
// the link's name is taken there.
static int walk_to_directory(const DeferredLink *d) {
    char component[FILENAME_MAX_LEN];
    target_begin(d->from);
    const char *p = d->path + d->below;
    const char *last = strrchr(p, '/');
    while (last && p < last) {
        const char *slash = strchr(p, '/');
        size_t n = (size_t)(slash - p);
        if (n > 0 && n < sizeof component) {
            memcpy(component, p, n);
            component[n] = 0;
            int created = 0;
            if (target_enter(component, 0, G.opt_allow_dotdot != 0, &created) != TARGET_OK)
                return 0;
        }
        p = slash + 1;
    }
    dev_t device;
    ino_t inode;
    if (!target_reached_directory(&device, &inode) || device != d->device || inode != d->inode)
        return 0;
    target_take(d->path);
    return 1;
}

// The partial file or link of the link being made.
static TargetPartial link_partial;

// Where the file system keeps no links: the target as a plain file, with
// the member's time and mode 0644 under the umask. Returns the level.
static int write_plain_file(const DeferredLink *d) {
    int unnamed = 0;
    int fd = target_partial_create(&link_partial, d->path, &unnamed);
    if (fd < 0) return level_of_commit(report_naming_error(d->path, errno, 1));
    size_t length = strlen(d->target), done = 0;
    while (done < length) {
        ssize_t n = write(fd, d->target + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            close(fd);
            target_partial_release(&link_partial);
            return level_of_commit(report_naming_error(d->path, e, 1));
        }
        done += (size_t)n;
    }
    int level = RC_OK;
    if (d->set_time) {
        DateStamp ds;
        date_stamp_of(d->time, &ds);
        if (!SetFileDateOfFd(fd, &ds, d->time)) {
            message(msg_warning, "warning:  cannot set the time for %s\n", shown(d->path));
        }
    }
    SetProtectionOfFd(fd, d->protection);
    int e = target_partial_name(&link_partial, fd, unnamed, d->replace);
    target_partial_release(&link_partial);
    close(fd);
    if (e) merge_level(&level, level_of_commit(report_naming_error(d->path, e, d->replace)));
    return level;
}

static int make_link(const DeferredLink *d) {
    if (!walk_to_directory(d)) return level_of_commit(report_naming_error(d->path, ESTALE, 0));
    // A directory stands in the link's way, there before or made by a later
    // member: it is never replaced.
    struct stat st;
    if (target_stat(d->path, &st, 0) == 0 && S_ISDIR(st.st_mode))
        return level_of_commit(report_naming_error(d->path, EISDIR, 1));
    int e = target_partial_make_link(&link_partial, d->path, d->target);
    if (e == EPERM || e == EOPNOTSUPP) {
        message(msg_warning | msg_fresh_line,
                "warning:  %s cannot be a symbolic link here (%s), extracted as a plain file\n",
                shown(d->path), strerror(e));
        int level = write_plain_file(d);
        return level > RC_WARN ? level : RC_WARN;
    }
    if (e) return level_of_commit(report_naming_error(d->path, e, 1));
    int level = RC_OK;
    if (d->set_time) {
        DateStamp ds;
        date_stamp_of(d->time, &ds);
        if (!target_partial_date_link(&link_partial, &ds, d->time))
            message(msg_warning, "warning:  cannot set the time for %s\n", shown(d->path));
    }
    e = target_partial_name(&link_partial, -1, 0, d->replace);
    target_partial_release(&link_partial);
    if (e) return level_of_commit(report_naming_error(d->path, e, d->replace));
    note_made(d->path);
    return level;
}

int make_deferred_links() {
    int level = RC_OK;
    for (size_t i = 0; i < deferred_count; i++) {
        merge_level(&level, make_link(&deferred[i]));
        free(deferred[i].path);
        free(deferred[i].target);
    }
    free(deferred);
    deferred = nullptr;
    deferred_count = deferred_room = 0;
    return level;
}
