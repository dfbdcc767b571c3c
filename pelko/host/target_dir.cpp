// The target tree through directory descriptors (see target_dir.h).
#include "host/target_dir.h"

#include "host/aros.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

enum { NAME_BYTES = TARGET_NAME_BYTES };
// Directories kept open from one member to the next (the path of the last
// member); deeper ones are opened for the member alone.
enum { KEPT_LEVELS = TARGET_PATH_LEVELS };

static int open_dir_at(int at, const char *name, int follow_links) {
    return openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
}

// ---- The walk ---------------------------------------------------------------

static int root_fd = -1;  // the target directory; AT_FDCWD when none is set
static int root_set;
static int top_fd = -1;  // "/", opened when a typed name first needs it

// The directories of the last walk, level by level: their names (each
// ending at ends[i] in names) and what they were when opened.
static struct {
    int base;  // the descriptor the first level is relative to
    int count;
    char names[NAME_BYTES + 2];
    size_t ends[KEPT_LEVELS];
    int fd[KEPT_LEVELS];
    dev_t device[KEPT_LEVELS];
    ino_t inode[KEPT_LEVELS];
    // Levels found unchanged just before the last member took its name: a
    // walk that follows within a moment need not look at them again (one
    // that follows a prompt, say, does).
    int confirmed;
    struct timespec confirmed_at;
} kept = {-1, 0, {0}, {0}, {0}, {0}, {0}, 0, {0, 0}};

enum { CONFIRMATION_NANOSECONDS = 50 * 1000 * 1000 };

static struct timespec monotonic_now() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

static int confirmation_fresh() {
    struct timespec now = monotonic_now();
    int64_t elapsed = (int64_t)(now.tv_sec - kept.confirmed_at.tv_sec) * 1000000000 +
                      (now.tv_nsec - kept.confirmed_at.tv_nsec);
    return elapsed >= 0 && elapsed < CONFIRMATION_NANOSECONDS;
}

// The walk under way.
static struct {
    int base;
    int from;
    int depth;     // components entered
    int matching;  // every level so far is the kept one
    int fd;        // the directory reached (base at depth 0)
    int fd_owned;  // fd is not kept: closed when the walk moves on
    dev_t device;  // of fd, when known
    ino_t inode;
    int identity_known;
    int follow_links;
} walk = {-1, 0, 0, 0, -1, 0, 0, 0, 0, 0};

// The name taken at the end of the walk.
static struct {
    char path[NAME_BYTES + 2];
    int valid;
    int dir;             // descriptor of the directory that holds it
    size_t leaf;         // offset of the last component in path
    size_t root_prefix;  // bytes of path that name the target directory
    int from;
    int depth;     // kept levels that lead to dir (-1: not all kept)
    dev_t device;  // of dir, when device_known
    int device_known;
} taken = {{0}, 0, -1, 0, 0, 0, 0, 0, 0};

static void drop_kept(int from_level) {
    for (int i = from_level; i < kept.count; i++) close(kept.fd[i]);
    if (from_level < kept.count) kept.count = from_level;
    if (kept.confirmed > kept.count) kept.confirmed = kept.count;
}

static void drop_walk_fd() {
    if (walk.fd_owned && walk.fd >= 0) close(walk.fd);
    walk.fd_owned = 0;
}

int target_set_root(const char *path) {
    target_free_root();
    root_set = 1;
    root_fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return root_fd >= 0 ? 0 : -1;
}

void target_free_root() {
    drop_kept(0);
    drop_walk_fd();
    taken.valid = 0;
    if (root_set && root_fd >= 0) close(root_fd);
    root_fd = -1;
    root_set = 0;
}

void target_begin(int from) {
    drop_walk_fd();
    taken.valid = 0;
    walk.from = from;
    if (from == TARGET_FROM_TOP) {
        if (top_fd < 0) top_fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        walk.base = top_fd;
    } else {
        walk.base = root_set ? root_fd : AT_FDCWD;
    }
    if (kept.base != walk.base) {
        drop_kept(0);
        kept.base = walk.base;
    }
    if (kept.confirmed && !confirmation_fresh()) kept.confirmed = 0;
    walk.depth = 0;
    walk.matching = 1;
    walk.fd = walk.base;
    walk.identity_known = 0;
}

static const char *kept_name(int level, size_t *length) {
    size_t start = level == 0 ? 0 : kept.ends[level - 1] + 1;
    *length = kept.ends[level] - start;
    return kept.names + start;
}

// Whether level of the kept path is component and still the directory
// that was opened then.
static int (*link_filter)(dev_t, ino_t);

void target_set_link_filter(int (*may_follow)(dev_t, ino_t)) { link_filter = may_follow; }

// Whether component of dir may be passed by a walk that follows links: 0
// when it is a symbolic link that the filter refuses.
static int link_may_pass(int dir, const char *component) {
    if (!link_filter) return 1;
    struct stat st;
    if (fstatat(dir, component, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return 1;
    return link_filter(st.st_dev, st.st_ino);
}

static int kept_still_there(int level, const char *component, int follow_links) {
    size_t length;
    const char *name = kept_name(level, &length);
    if (strlen(component) != length || memcmp(name, component, length) != 0) return 0;
    if (level < kept.confirmed) return 1;
    if (follow_links && !link_may_pass(walk.fd, component)) return 0;
    struct stat st;
    if (fstatat(walk.fd, component, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return S_ISDIR(st.st_mode) && st.st_dev == kept.device[level] && st.st_ino == kept.inode[level];
}

static void step_into(int fd, const struct stat *st, const char *component, int keep) {
    drop_walk_fd();
    size_t start = kept.count == 0 ? 0 : kept.ends[kept.count - 1] + 1;
    size_t n = strlen(component);
    if (keep && kept.count < KEPT_LEVELS && start + n + 1 <= NAME_BYTES) {
        memcpy(kept.names + start, component, n);
        kept.names[start + n] = '/';
        kept.ends[kept.count] = start + n;
        kept.fd[kept.count] = fd;
        kept.device[kept.count] = st->st_dev;
        kept.inode[kept.count] = st->st_ino;
        kept.count++;
    } else {
        walk.fd_owned = 1;
        walk.matching = 0;
    }
    walk.fd = fd;
    walk.device = st->st_dev;
    walk.inode = st->st_ino;
    walk.identity_known = 1;
    walk.depth++;
}

int target_enter(const char *component, int create, int follow_links, int *created) {
    walk.follow_links = follow_links;
    if (walk.matching && walk.depth < kept.count) {
        int level = walk.depth;
        if (kept_still_there(level, component, follow_links)) {
            drop_walk_fd();
            walk.fd = kept.fd[level];
            walk.device = kept.device[level];
            walk.inode = kept.inode[level];
            walk.identity_known = 1;
            walk.depth++;
            return TARGET_OK;
        }
        drop_kept(level);
    }
    int keep = walk.matching && walk.depth == kept.count;
    if (follow_links && !link_may_pass(walk.fd, component)) return TARGET_NOT_DIR;
    int fd = open_dir_at(walk.fd, component, follow_links);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) return TARGET_NOT_DIR;
        if (!create) return TARGET_MISSING;
        if (mkdirat(walk.fd, component, 0777) != 0 && errno != EEXIST) return TARGET_CANNOT_CREATE;
        fd = open_dir_at(walk.fd, component, follow_links);
        if (fd < 0) {
            if (errno == ENOTDIR || errno == ELOOP) return TARGET_NOT_DIR;
            return TARGET_CANNOT_CREATE;
        }
        *created = 1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return TARGET_CANNOT_CREATE;
    }
    step_into(fd, &st, component, keep);
    return TARGET_OK;
}

void target_take(const char *path) {
    kept.confirmed = 0;
    size_t n = strlen(path);
    if (n > NAME_BYTES) {
        taken.valid = 0;
        return;
    }
    memcpy(taken.path, path, n + 1);
    const char *slash = strrchr(taken.path, '/');
    taken.leaf = slash ? (size_t)(slash + 1 - taken.path) : 0;
    taken.dir = walk.fd;
    taken.from = walk.from;
    // The components entered make up the end of the directory part; what
    // lies before them names the walk's starting point.
    size_t below = 0;
    for (int i = 0; i < walk.depth && i < kept.count && walk.matching; i++) {
        size_t length;
        kept_name(i, &length);
        below += length + 1;
    }
    taken.root_prefix = walk.matching && below <= taken.leaf ? taken.leaf - below : (size_t)-1;
    taken.depth = walk.matching && walk.depth <= kept.count ? walk.depth : -1;
    taken.device = walk.device;
    taken.device_known = walk.identity_known;
    taken.valid = 1;
}

// The directory and the last component of path: the kept ones when path is
// the name taken, else the path's own directory opened now (into *opened,
// which the caller closes). -1 when the directory cannot be opened.
static int directory_of(const char *path, const char **leaf, int *opened) {
    *opened = -1;
    if (taken.valid && strcmp(path, taken.path) == 0) {
        *leaf = taken.path + taken.leaf;
        return taken.dir;
    }
    const char *slash = strrchr(path, '/');
    if (!slash) {
        *leaf = path;
        return AT_FDCWD;
    }
    char dir[NAME_BYTES + 2];
    size_t n = (size_t)(slash - path);
    if (n > NAME_BYTES) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(dir, path, n);
    dir[n] = 0;
    *opened = open(n ? dir : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    *leaf = slash + 1;
    return *opened;
}

int target_stat(const char *path, struct stat *st, int follow) {
    const char *leaf;
    int opened;
    int dir = directory_of(path, &leaf, &opened);
    if (dir == -1) return -1;
    int r = fstatat(dir, *leaf ? leaf : ".", st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (opened >= 0) {
        int e = errno;
        close(opened);
        errno = e;
    }
    return r;
}

int target_reached_directory(dev_t *device, ino_t *inode) {
    if (!walk.identity_known) {
        struct stat st;
        if (fstatat(walk.fd, ".", &st, 0) != 0) return 0;
        walk.device = st.st_dev;
        walk.inode = st.st_ino;
        walk.identity_known = 1;
    }
    *device = walk.device;
    *inode = walk.inode;
    return 1;
}

int target_taken_directory(dev_t *device, ino_t *inode, const char **below_root) {
    if (!taken.valid || taken.from != TARGET_FROM_ROOT || taken.path[taken.leaf] != 0 ||
        !walk.identity_known || taken.root_prefix == (size_t)-1 || taken.dir != walk.fd)
        return 0;
    *device = walk.device;
    *inode = walk.inode;
    *below_root = taken.path + taken.root_prefix;
    return 1;
}

int32_t target_set_directory_date(const char *below_root, dev_t device, ino_t inode,
                                  const DateStamp *date, int64_t instant, int follow_links) {
    char path[NAME_BYTES + 2];
    size_t n = strlen(below_root);
    if (n == 0 || n > NAME_BYTES) return 0;
    memcpy(path, below_root, n + 1);
    while (n > 0 && path[n - 1] == '/') path[--n] = 0;
    int at = root_set ? root_fd : AT_FDCWD;
    if (at == -1) return 0;
    int owned = -1;
    char *component = path;
    int result = 0;
    for (;;) {
        char *slash = strchr(component, '/');
        if (slash) *slash = 0;
        int fd = slash
                     ? open_dir_at(at, component, follow_links)
                     : openat(at, component,
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
        if (owned >= 0) close(owned);
        owned = fd;
        if (fd < 0) break;
        at = fd;
        if (!slash) {
            struct stat st;
            if (fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode)
                result = SetFileDateOfFd(fd, date, instant);
            break;
        }
        component = slash + 1;
        while (*component == '/') component++;
    }
    if (owned >= 0) close(owned);
    return result;
}

// ---- Partial files ----------------------------------------------------------

// The records in use, where the signal handler can reach them without
// allocating: a record is published here once its directory is set, and
// leaves before its descriptors are closed. A partial name holds a control
// character, which mapname never keeps in a name, so no member can meet it.
static TargetPartial *volatile registry[TARGET_PARTIALS];

static int link_by_descriptor_refused;  // linkat with AT_EMPTY_PATH needs a privilege

// Whether unnamed files can be made and linked, by file system.
enum { PROBE_UNKNOWN = 0, PROBE_UNNAMED = 1, PROBE_NAMED = 2 };
enum { PROBED_DEVICES = 16 };
static struct {
    dev_t device;
    int result;
} probed[PROBED_DEVICES];
static int probed_count, probed_next;
static int named_forced;

void target_force_named_partials(int on) { named_forced = on; }

// What the handler reads of a record is written before what tells it to
// read: the flag or the pointer.
static void publish() { std::atomic_thread_fence(std::memory_order_seq_cst); }

static int enter_registry(TargetPartial *p) {
    for (int i = 0; i < TARGET_PARTIALS; i++) {
        if (registry[i]) continue;
        p->slot = i;
        publish();
        registry[i] = p;
        return 0;
    }
    errno = EMFILE;
    return -1;
}

void target_partial_remove(TargetPartial *p) {
    if (p->exists) {
        unlinkat(p->dir, p->name, 0);
        p->exists = 0;
    }
}

void target_remove_all_partials() {
    for (int i = 0; i < TARGET_PARTIALS; i++) {
        TargetPartial *p = registry[i];
        if (p) target_partial_remove(p);
    }
}

void target_partial_release(TargetPartial *p) {
    if (!p->in_use) return;
    target_partial_remove(p);
    registry[p->slot] = nullptr;
    publish();
    if (p->dir_owned && p->dir >= 0) close(p->dir);
    p->dir = -1;
    p->dir_owned = 0;
    p->check_depth = 0;
    p->link_target = nullptr;
    p->in_use = 0;
}

const char *target_partial_name_text(const TargetPartial *p) { return p->exists ? p->name : ""; }

// The next free partial name in p's directory, made by make: its result, or
// -1 with errno. A name left by an earlier run that was killed outright is
// passed over.
static int take_partial_name(TargetPartial *p, int (*make)(TargetPartial *p, int fd), int fd) {
    static unsigned long pid;
    static unsigned serial;
    if (!pid) pid = (unsigned long)getpid();
    for (int attempt = 0; attempt < 64; attempt++) {
        snprintf(p->name, sizeof p->name, ".pelko\001%lx.%x", pid, serial++);
        // Marked before it exists: a signal in between removes nothing of
        // anyone else's, and one after it removes the new name.
        publish();
        p->exists = 1;
        int r = make(p, fd);
        if (r >= 0) return r;
        p->exists = 0;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

static int create_named(TargetPartial *p, int) {
    return openat(p->dir, p->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

#ifdef O_TMPFILE
// Gives the unnamed file open on fd the name leaf in dir. Linking a
// descriptor directly needs a privilege; its entry under /proc serves
// everyone else.
static int link_unnamed(int fd, int dir, const char *leaf) {
    if (!link_by_descriptor_refused) {
        if (linkat(fd, "", dir, leaf, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return -1;
    }
    char proc_path[40];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc_path, dir, leaf, AT_SYMLINK_FOLLOW) != 0) return -1;
    link_by_descriptor_refused = 1;
    return 0;
}

static int link_to_partial_name(TargetPartial *p, int fd) {
    return link_unnamed(fd, p->dir, p->name);
}

static int open_unnamed(int dir) {
    return openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
}

// Whether an empty unnamed file made in p's directory can be given a name:
// the answer holds for the whole file system (known_device when the walk
// knows it). The probe's name exists only for the moment between its link
// and its removal.
static int probe_unnamed(TargetPartial *p, const dev_t *known_device) {
    struct stat st;
    if (known_device)
        st.st_dev = *known_device;
    else if (fstatat(p->dir, "", &st, AT_EMPTY_PATH) != 0)
        return PROBE_NAMED;
    for (int i = 0; i < probed_count; i++)
        if (probed[i].device == st.st_dev) return probed[i].result;
    int result;
    int fd = open_unnamed(p->dir);
    if (fd < 0) {
        // Only a refusal of unnamed files settles it; anything else (no
        // leave to write here) is met and reported by the named file.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return PROBE_NAMED;
        result = PROBE_NAMED;
    } else {
        result = take_partial_name(p, link_to_partial_name, fd) == 0 ? PROBE_UNNAMED : PROBE_NAMED;
        target_partial_remove(p);
        close(fd);
    }
    int slot = probed_count < PROBED_DEVICES ? probed_count++ : probed_next++ % PROBED_DEVICES;
    probed[slot].device = st.st_dev;
    probed[slot].result = result;
    return result;
}
#else
static int link_unnamed(int, int, const char *) {
    errno = EOPNOTSUPP;
    return -1;
}
static int link_to_partial_name(TargetPartial *, int) { return -1; }
static int open_unnamed(int) {
    errno = EOPNOTSUPP;
    return -1;
}
static int probe_unnamed(TargetPartial *, const dev_t *) { return PROBE_NAMED; }
#endif

// Takes p into use for path: its directory (a descriptor of its own), the
// name it is for, and, when path is the name the walk just took, the path
// that led there. 0, or -1 with errno and p free. *from_walk becomes 1 when
// the directory is the walk's.
static int take_record(TargetPartial *p, const char *path, int *from_walk) {
    target_partial_release(p);
    p->exists = 0;
    p->dir = -1;
    p->dir_owned = 0;
    p->check_depth = 0;
    p->link_target = nullptr;
    const char *leaf;
    int opened;
    int dir = directory_of(path, &leaf, &opened);
    if (dir == -1) return -1;
    *from_walk = taken.valid && strcmp(path, taken.path) == 0;
    size_t n = strlen(leaf);
    if (n > NAME_BYTES) {
        if (opened >= 0) close(opened);
        errno = ENAMETOOLONG;
        return -1;
    }
    if (opened < 0 && dir >= 0) {
        opened = fcntl(dir, F_DUPFD_CLOEXEC, 0);
        if (opened < 0) return -1;
        dir = opened;
    }
    memcpy(p->leaf, leaf, n + 1);
    p->dir = dir;
    p->dir_owned = opened >= 0;
    if (*from_walk && taken.depth > 0) {
        int depth = taken.depth;
        size_t length = kept.ends[depth - 1];
        memcpy(p->check_path, kept.names, length);
        p->check_path[length] = 0;
        p->check_length = length;
        memcpy(p->check_device, kept.device, sizeof kept.device[0] * (size_t)depth);
        memcpy(p->check_inode, kept.inode, sizeof kept.inode[0] * (size_t)depth);
        p->check_base = kept.base;
        p->check_depth = depth;
    }
    if (enter_registry(p) != 0) {
        int e = errno;
        if (p->dir_owned) close(p->dir);
        p->dir = -1;
        p->dir_owned = 0;
        p->check_depth = 0;
        errno = e;
        return -1;
    }
    p->in_use = 1;
    return 0;
}

static void release_keeping_errno(TargetPartial *p) {
    int e = errno;
    target_partial_release(p);
    errno = e;
}

int target_partial_create(TargetPartial *p, const char *path, int *unnamed) {
    *unnamed = 0;
    int from_walk = 0;
    if (take_record(p, path, &from_walk) != 0) return -1;
    const dev_t *known = from_walk && taken.device_known ? &taken.device : nullptr;
    if (!named_forced && probe_unnamed(p, known) == PROBE_UNNAMED) {
        int fd = open_unnamed(p->dir);
        if (fd >= 0) {
            *unnamed = 1;
            return fd;
        }
    }
    int fd = take_partial_name(p, create_named, -1);
    if (fd < 0) release_keeping_errno(p);
    return fd;
}

static int make_link_named(TargetPartial *p, int) {
    return MakeLinkAt(p->dir, p->name, p->link_target) ? 0 : -1;
}

int target_partial_make_link(TargetPartial *p, const char *path, const char *link_target) {
    int from_walk = 0;
    errno = 0;
    if (take_record(p, path, &from_walk) != 0) return errno ? errno : EBADF;
    p->link_target = link_target;
    int r = take_partial_name(p, make_link_named, -1);
    p->link_target = nullptr;
    if (r == 0) return 0;
    int e = errno ? errno : EIO;
    target_partial_release(p);
    return e;
}

int32_t target_partial_date_link(TargetPartial *p, const DateStamp *date, int64_t instant) {
    if (!p->exists) return 0;
    return SetLinkDateAt(p->dir, p->name, date, instant);
}

// Renames p's named partial file to its member's name without replacing
// anything that stands there: EEXIST then.
static int rename_without_replacing(TargetPartial *p) {
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, p->dir, p->name, p->dir, p->leaf, 1u) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    // A second name, then the first one goes.
    if (linkat(p->dir, p->name, p->dir, p->leaf, 0) == 0) {
        target_partial_remove(p);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return -1;
    // A file system without hard links: the name is looked at just before.
    struct stat st;
    if (fstatat(p->dir, p->leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(p->dir, p->name, p->dir, p->leaf);
}

// Whether the path p's walk took still leads to the directory it reached:
// one look along the whole path, as the name will be used. Found so, the
// levels that the kept path shares with it need no look by the next walk
// that follows within a moment.
static int path_unchanged(const TargetPartial *p) {
    int depth = p->check_depth;
    if (depth <= 0) return 1;
    struct stat st;
    if (fstatat(p->check_base, p->check_path, &st, 0) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_dev != p->check_device[depth - 1] || st.st_ino != p->check_inode[depth - 1])
        return 0;
    if (kept.base != p->check_base) return 1;
    int shared = 0;
    while (shared < depth && shared < kept.count) {
        size_t end = kept.ends[shared];
        if (end > p->check_length || memcmp(kept.names, p->check_path, end) != 0 ||
            (end < p->check_length && p->check_path[end] != '/') ||
            kept.device[shared] != p->check_device[shared] ||
            kept.inode[shared] != p->check_inode[shared])
            break;
        shared++;
    }
    if (shared > 0) {
        kept.confirmed = shared;
        kept.confirmed_at = monotonic_now();
    }
    return 1;
}

int target_partial_name(TargetPartial *p, int fd, int unnamed, int replace) {
    if (!p->in_use) return EBADF;
    // The file would go where the walk led, but that is no longer where
    // its name leads.
    if (!path_unchanged(p)) {
        target_partial_release(p);
        // The next member walks its path afresh.
        taken.valid = 0;
        drop_walk_fd();
        walk.matching = 0;
        drop_kept(0);
        return ESTALE;
    }
    if (unnamed) {
        if (!replace) {
            if (link_unnamed(fd, p->dir, p->leaf) == 0) return 0;
            return errno;
        }
        // Something stood under the name when extraction was decided: the
        // file gets a name of its own for the moment of the rename.
        if (take_partial_name(p, link_to_partial_name, fd) != 0) return errno;
    }
    if (!p->exists) return ENOENT;
    int r = replace ? renameat(p->dir, p->name, p->dir, p->leaf) : rename_without_replacing(p);
    if (r == 0) {
        p->exists = 0;
        return 0;
    }
    int e = errno;
    target_partial_remove(p);
    return e;
}
