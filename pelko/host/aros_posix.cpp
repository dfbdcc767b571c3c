// The operating-system services on POSIX. Handles are file descriptors plus
// one, so that 0 keeps its meaning of "no handle".
#include "pelko.h"
#include "host/posix_host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

static BPTR handle_of(int fd) { return (BPTR)fd + 1; }
static int fd_of(BPTR handle) {
    return handle > 0 && handle <= 0x7FFFFFFF ? (int)(handle - 1) : -1;
}

BPTR Output() { return fcntl(STDOUT_FILENO, F_GETFD) == -1 ? 0 : handle_of(STDOUT_FILENO); }

int32_t IsInteractive(BPTR file) {
    int fd = fd_of(file);
    return fd >= 0 && isatty(fd) ? 1 : 0;
}

int32_t console_disk_info(BPTR console, int32_t *max_column, int32_t *max_row) {
    int fd = fd_of(console);
    struct winsize size;
    if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return 0;
    if (max_column) *max_column = size.ws_col - 1;
    if (max_row) *max_row = size.ws_row - 1;
    return 1;
}

// ---- Raw console mode -------------------------------------------------------
// Raw mode is non-canonical, unechoed and without signal keys, so that Ctrl-C
// arrives as byte 3 just as on an AmigaDOS console. While it is on, the
// terminating signals first restore the terminal and then go on to whatever
// handler the program had installed, so no path leaves the terminal raw.

static const int raw_guarded_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
enum { RAW_GUARDED = sizeof raw_guarded_signals / sizeof raw_guarded_signals[0] };

static struct {
    volatile sig_atomic_t active;
    int fd;
    struct termios saved;
    struct sigaction previous[RAW_GUARDED];
    bool guarded[RAW_GUARDED];
    bool exit_hook;
} raw;

static void raw_restore_terminal() {
    if (raw.active) {
        tcsetattr(raw.fd, TCSANOW, &raw.saved);
        raw.active = 0;
    }
}

static void raw_release_signals() {
    for (int i = 0; i < RAW_GUARDED; i++)
        if (raw.guarded[i]) {
            sigaction(raw_guarded_signals[i], &raw.previous[i], nullptr);
            raw.guarded[i] = false;
        }
}

static void raw_signal(int sig, siginfo_t *info, void *context) {
    raw_restore_terminal();
    struct sigaction previous;
    memset(&previous, 0, sizeof previous);
    previous.sa_handler = SIG_DFL;
    for (int i = 0; i < RAW_GUARDED; i++)
        if (raw_guarded_signals[i] == sig) previous = raw.previous[i];
    raw_release_signals();
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler == SIG_DFL) {
        raise(sig);  // delivered with the default action once this returns
    } else if (previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    }
}

static void raw_at_exit() { raw_restore_terminal(); }

int32_t SetMode(BPTR file, int32_t mode) {
    int fd = fd_of(file);
    if (fd < 0) return 0;
    if (mode == MODE_NORMAL) {
        if (raw.active && raw.fd == fd) {
            raw_restore_terminal();
            raw_release_signals();
        }
        return 1;
    }
    if (raw.active) return raw.fd == fd ? 1 : 0;
    struct termios settings;
    if (!isatty(fd) || tcgetattr(fd, &settings) != 0) return 0;
    if (!raw.exit_hook) raw.exit_hook = atexit(raw_at_exit) == 0;
    raw.fd = fd;
    raw.saved = settings;
    for (int i = 0; i < RAW_GUARDED; i++) {
        struct sigaction current;
        raw.guarded[i] = false;
        if (sigaction(raw_guarded_signals[i], nullptr, &current) != 0) continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        struct sigaction guard;
        memset(&guard, 0, sizeof guard);
        guard.sa_sigaction = raw_signal;
        guard.sa_flags = SA_SIGINFO;
        sigemptyset(&guard.sa_mask);
        if (sigaction(raw_guarded_signals[i], &guard, &raw.previous[i]) == 0) raw.guarded[i] = true;
    }
    settings.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    raw.active = 1;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        raw.active = 0;
        raw_release_signals();
        return 0;
    }
    return 1;
}

int32_t Read(BPTR file, void *buffer, int32_t length) {
    int fd = fd_of(file);
    if (fd < 0 || !buffer || length < 0) return -1;
    if (length == 0) return 0;
    for (;;) {
        ssize_t got = read(fd, buffer, (size_t)length);
        if (got >= 0) return (int32_t)got;
        if (errno != EINTR) return -1;
    }
}

// ---- The own process ----------------------------------------------------------

Process *FindTask(const char *name) {
    static Process own;
    static bool known;
    if (name) return nullptr;  // only the own process is ever looked up
    if (!known) {
        known = true;
        // The console input is the controlling terminal, whatever standard
        // input has been redirected to; without one, standard input.
        int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        own.cli_input = tty >= 0 ? handle_of(tty) : handle_of(STDIN_FILENO);
        own.window_ptr = 0;
    }
    return &own;
}

void Signal(Process *, uint32_t signals) {
    if (signals & SIGBREAKF_CTRL_C) raise(SIGINT);
}

// ---- File metadata ------------------------------------------------------------

// 1978-01-01 00:00:00, the AmigaDOS epoch, in seconds since 1970.
static const int64_t AMIGA_EPOCH = 252460800;

int host_dates_beyond_2038() { return sizeof(time_t) >= 8; }

// The local wall time of instant, read as if it were UTC.
static int64_t wall_time_of(int64_t instant) {
    struct tm *local = ztime::localtime64(&instant);
    if (!local) return instant;
    struct tm fields = *local;
    return ztime::mkgmtime64(&fields);
}

// The modification time that a DateStamp made from instant (if given) names.
static int date_to_times(const DateStamp *date, const int64_t *instant, struct timespec times[2]) {
    if (!date) return 0;
    int64_t ticks = (int64_t)date->ds_Minute * 60 * TICKS_PER_SECOND + date->ds_Tick;
    int64_t seconds = ticks / TICKS_PER_SECOND, rest = ticks % TICKS_PER_SECOND;
    if (rest < 0) {
        rest += TICKS_PER_SECOND;
        seconds--;
    }
    int64_t wall = AMIGA_EPOCH + (int64_t)date->ds_Days * 86400 + seconds;
    // A wall time in the hour repeated when the clocks go back names two
    // instants; the one the date was made from is the right one.
    int64_t latest = host_dates_beyond_2038() ? INT64_MAX / 2 : 0x7FFFFFFF;
    int64_t utc = instant && *instant >= 0 && *instant <= latest && wall_time_of(*instant) == wall
                      ? *instant
                      : ztime::local_to_utc(wall);
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)utc;
    times[1].tv_nsec = (long)(rest * (1000000000 / TICKS_PER_SECOND));
    return 1;
}

int32_t SetFileDate(const char *path, const DateStamp *date) {
    struct timespec times[2];
    if (!path || !date_to_times(date, nullptr, times)) return 0;
    return utimensat(AT_FDCWD, path, times, 0) == 0 ? 1 : 0;
}

int32_t SetFileDateOf(const char *path, const DateStamp *date, int64_t instant) {
    struct timespec times[2];
    if (!path || !date_to_times(date, &instant, times)) return 0;
    return utimensat(AT_FDCWD, path, times, 0) == 0 ? 1 : 0;
}

int32_t ResolveFileDate(const DateStamp *date, int64_t instant, int64_t *seconds,
                        long *nanoseconds) {
    struct timespec times[2];
    if (!date_to_times(date, &instant, times)) return 0;
    *seconds = (int64_t)times[1].tv_sec;
    *nanoseconds = times[1].tv_nsec;
    return 1;
}

int32_t SetFileTimeOfFd(int fd, int64_t seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)seconds;
    times[1].tv_nsec = nanoseconds;
    return fd >= 0 && futimens(fd, times) == 0 ? 1 : 0;
}

int32_t SetFileDateOfFd(int fd, const DateStamp *date, int64_t instant) {
    struct timespec times[2];
    if (fd < 0 || !date_to_times(date, &instant, times)) return 0;
    return futimens(fd, times) == 0 ? 1 : 0;
}

static mode_t current_umask() {
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// The owner's read, write and execute bits forbid when set; the group and
// other bits allow when set. Each class gets exactly its own bits, under the
// umask; nothing beyond the permission bits is ever set.
mode_t protection_to_mode(uint32_t protection, mode_t mask) {
    mode_t owner = 0;
    if (!(protection & FIBF_READ)) owner |= 4;
    if (!(protection & FIBF_WRITE)) owner |= 2;
    if (!(protection & FIBF_EXECUTE)) owner |= 1;
    mode_t group = ((protection & FIBF_GRP_READ) ? 4 : 0) |
                   ((protection & FIBF_GRP_WRITE) ? 2 : 0) |
                   ((protection & FIBF_GRP_EXECUTE) ? 1 : 0);
    mode_t other = ((protection & FIBF_OTR_READ) ? 4 : 0) |
                   ((protection & FIBF_OTR_WRITE) ? 2 : 0) |
                   ((protection & FIBF_OTR_EXECUTE) ? 1 : 0);
    return (mode_t)((owner << 6) | (group << 3) | other) & ~mask & 0777;
}

int32_t SetProtection(const char *path, uint32_t protection) {
    if (!path) return 0;
    return chmod(path, protection_to_mode(protection, current_umask())) == 0 ? 1 : 0;
}

int32_t SetProtectionOfFd(int fd, uint32_t protection) {
    // pelko never changes its umask, so it is read once.
    static mode_t mask;
    static int mask_known;
    if (!mask_known) {
        mask = current_umask();
        mask_known = 1;
    }
    if (fd < 0) return 0;
    return fchmod(fd, protection_to_mode(protection, mask)) == 0 ? 1 : 0;
}

// Filenotes become the extended attribute that desktop file managers show as
// the file's comment. File systems without user attributes simply keep none.
static const char COMMENT_ATTRIBUTE[] = "user.xdg.comment";

int32_t SetComment(const char *path, const char *comment) {
    if (!path) return 0;
    if (!comment || !*comment) {
        if (removexattr(path, COMMENT_ATTRIBUTE) == 0 || errno == ENODATA) return 1;
        return 0;
    }
    return setxattr(path, COMMENT_ATTRIBUTE, comment, strlen(comment), 0) == 0 ? 1 : 0;
}

int32_t SetCommentOfFd(int fd, const char *comment) {
    if (fd < 0) return 0;
    if (!comment || !*comment) {
        if (fremovexattr(fd, COMMENT_ATTRIBUTE) == 0 || errno == ENODATA) return 1;
        return 0;
    }
    return fsetxattr(fd, COMMENT_ATTRIBUTE, comment, strlen(comment), 0) == 0 ? 1 : 0;
}

int32_t MakeLink(const char *name, const char *target, int32_t soft) {
    if (!name || !target) return 0;
    return (soft ? symlink(target, name) : link(target, name)) == 0 ? 1 : 0;
}

int32_t MakeLinkAt(int dir_fd, const char *name, const char *target) {
    if (!name || !target) return 0;
    return symlinkat(target, dir_fd, name) == 0 ? 1 : 0;
}

int32_t SetLinkDateAt(int dir_fd, const char *name, const DateStamp *date, int64_t instant) {
    struct timespec times[2];
    if (!name || !date_to_times(date, &instant, times)) return 0;
    return utimensat(dir_fd, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

// A lock here is only ever an existence test; no resources are held.
BPTR Lock(const char *path, int32_t) {
    struct stat info;
    if (!path) return 0;
    return stat(*path ? path : ".", &info) == 0 ? 1 : 0;
}

void UnLock(BPTR) {}

// ---- Zone sources -------------------------------------------------------------

static const char SYSTEM_ZONE_FILE[] = "/etc/localtime";
static HostZoneSource fake_source;
static bool fake_active;

void set_host_zone_source(const HostZoneSource *source) {
    fake_active = source != nullptr;
    if (source)
        fake_source = *source;
    else
        memset(&fake_source, 0, sizeof fake_source);
}

static uint32_t read_be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// One header plus data block starting at pos; time_size is 4 for the first
// block and 8 for the one that version 2 and later add. On success *next is
// the position after the block and *std_offset the standard offset last in
// force (the zone's offset when no standard type exists at all).
static bool zone_block(const uint8_t *data, size_t size, size_t pos, int time_size, size_t *next,
                       int64_t *std_offset, int *version) {
    if (pos > size || size - pos < 44 || memcmp(data + pos, "TZif", 4) != 0) return false;
    *version = data[pos + 4];
    uint64_t isut = read_be32(data + pos + 20), isstd = read_be32(data + pos + 24),
             leaps = read_be32(data + pos + 28), times = read_be32(data + pos + 32),
             types = read_be32(data + pos + 36), chars = read_be32(data + pos + 40);
    uint64_t length = times * (uint64_t)time_size + times + types * 6 + chars +
                      leaps * (uint64_t)(time_size + 4) + isstd + isut;
    if (types == 0 || types > 256 || length > size - pos - 44) return false;
    const uint8_t *indexes = data + pos + 44 + times * time_size;
    const uint8_t *records = indexes + times;
    for (uint64_t i = 0; i < times; i++)
        if (indexes[i] >= types) return false;
    // The standard type last in force: walk back from the last transition;
    // without transitions or standard types, the first standard type, else
    // type 0.
    int64_t chosen = -1;
    for (uint64_t i = times; i-- > 0;)
        if (records[indexes[i] * 6 + 4] == 0) {
            chosen = indexes[i];
            break;
        }
    for (uint64_t i = 0; chosen < 0 && i < types; i++)
        if (records[i * 6 + 4] == 0) chosen = (int64_t)i;
    if (chosen < 0) chosen = 0;
    *std_offset = (int32_t)read_be32(records + chosen * 6);
    *next = pos + 44 + (size_t)length;
    return true;
}

void parse_zone_file(const uint8_t *data, size_t size, ZoneFileInfo *info) {
    memset(info, 0, sizeof *info);
    if (!data) return;
    size_t next;
    int64_t offset;
    int version;
    if (!zone_block(data, size, 0, 4, &next, &offset, &version)) return;
    info->valid = 1;
    info->std_offset = offset;
    if (version < '2') return;
    int64_t offset64;
    int version2;
    if (!zone_block(data, size, next, 8, &next, &offset64, &version2)) return;
    info->std_offset = offset64;
    // The footer: a newline, the rule, a newline.
    if (next >= size || data[next] != '\n') return;
    size_t start = next + 1, end = start;
    while (end < size && data[end] != '\n' && data[end] != 0 && end - start < ZONE_RULE_BYTES)
        end++;
    if (end >= size || data[end] != '\n' || end == start) return;
    memcpy(info->rule, data + start, end - start);
    info->rule[end - start] = 0;
    info->has_rule = 1;
}

// A zone file already read, kept while the file stays the same.
struct ZoneFileCache {
    char path[1024];
    ZoneFileInfo info;
    struct stat file_stat;
    bool valid;
};

static const ZoneFileInfo *read_zone_file(const char *path, ZoneFileCache *cache) {
    struct stat now;
    if (strlen(path) >= sizeof cache->path || stat(path, &now) != 0 || !S_ISREG(now.st_mode)) {
        cache->valid = false;
        return nullptr;
    }
    const struct stat &was = cache->file_stat;
    if (cache->valid && strcmp(cache->path, path) == 0 && now.st_dev == was.st_dev &&
        now.st_ino == was.st_ino && now.st_size == was.st_size &&
        now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec)
        return cache->info.valid ? &cache->info : nullptr;
    cache->valid = false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size < 0 ||
        opened.st_size > ZONE_FILE_MAX_BYTES) {
        close(fd);
        return nullptr;
    }
    size_t size = (size_t)opened.st_size, got = 0;
    uint8_t *data = (uint8_t *)malloc(size ? size : 1);
    if (!data) {
        close(fd);
        return nullptr;
    }
    while (got < size) {
        ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    parse_zone_file(data, got, &cache->info);
    free(data);
    strcpy(cache->path, path);
    cache->file_stat = opened;
    cache->valid = true;
    return cache->info.valid ? &cache->info : nullptr;
}

static const char ZONE_DIRECTORY[] = "/usr/share/zoneinfo/";

int zone_file_of_tz(const char *tz, char *path, size_t size) {
    if (!tz || !path || size == 0) return 0;
    if (*tz == ':') tz++;
    if (!*tz) return 0;
    // A relative name stays inside the zone directory.
    if (*tz != '/' && (strcmp(tz, "..") == 0 || strncmp(tz, "../", 3) == 0 || strstr(tz, "/../") ||
                       (strlen(tz) >= 3 && strcmp(tz + strlen(tz) - 3, "/..") == 0)))
        return 0;
    int n = snprintf(path, size, "%s%s", *tz == '/' ? "" : ZONE_DIRECTORY, tz);
    return n > 0 && (size_t)n < size;
}

// The zone the system uses for this process: the zone file that TZ names,
// else the system's own zone file. Each is read again only when it changes.
static const ZoneFileInfo *system_zone() {
    static ZoneFileCache named, system;
    char path[1024];
    if (zone_file_of_tz(getenv("TZ"), path, sizeof path)) {
        const ZoneFileInfo *zone = read_zone_file(path, &named);
        if (zone) return zone;
    }
    return read_zone_file(SYSTEM_ZONE_FILE, &system);
}

int platform_zone_rule(char *rule, int32_t size) {
    if (fake_active && fake_source.zone_rule) return fake_source.zone_rule(rule, size);
    if (!rule || size <= 0) return 0;
    const ZoneFileInfo *zone = system_zone();
    if (!zone || !zone->has_rule) return 0;
    size_t length = strlen(zone->rule);
    if (length >= (size_t)size) return 0;
    memcpy(rule, zone->rule, length + 1);
    return 1;
}

// The country of the locale environment (LC_ALL, LC_TIME, LANG in that
// order of precedence), in the AmigaDOS form: the three-letter code packed
// into the top bytes. Only the USA and Canada change the zone guesses; other
// territories keep their two letters.
static uint32_t locale_country() {
    const char *names[] = {"LC_ALL", "LC_TIME", "LANG"};
    const char *value = nullptr;
    for (const char *name : names) {
        const char *v = getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value) return 0;
    const char *underscore = strchr(value, '_');
    if (!underscore) return 0;
    char a = underscore[1], b = a ? underscore[2] : 0;
    char after = b ? underscore[3] : 0;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(a) || !letter(b) || (after && after != '.' && after != '@')) return 0;
    a = (char)(a & ~0x20);
    b = (char)(b & ~0x20);
    if (a == 'U' && b == 'S') return 0x55534100u;
    if (a == 'C' && b == 'A') return 0x43414E00u;
    return (uint32_t)(uint8_t)a << 24 | (uint32_t)(uint8_t)b << 16;
}

// The default locale: its offset is the system zone's standard offset (in
// minutes west of UTC) and its country that of the locale environment. With
// no readable system zone there is no locale to open.
int OpenDefaultLocale(LocaleInfo *info) {
    if (fake_active && fake_source.open_locale) return fake_source.open_locale(info);
    if (!info) return 0;
    const ZoneFileInfo *zone = system_zone();
    if (!zone) return 0;
    info->gmt_offset = (int32_t)(-zone->std_offset / 60);
    info->country_code = locale_country();
    return 1;
}

const char *locale_prefs_file() {
    if (fake_active && fake_source.prefs_file) return fake_source.prefs_file;
    return SYSTEM_ZONE_FILE;
}
