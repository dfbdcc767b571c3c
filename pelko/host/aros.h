// The operating-system services pelko calls, in the AmigaDOS manner.
// Callers use only this interface; aros_posix.cpp implements it on POSIX.
#pragma once
#include <cstdint>

typedef intptr_t BPTR;  // a file handle or a lock; 0 means none

struct DateStamp {
    int32_t ds_Days;    // days since 1978-01-01
    int32_t ds_Minute;  // minutes since midnight
    int32_t ds_Tick;    // fiftieths of a second within the minute
};
enum { TICKS_PER_SECOND = 50 };

// AmigaDOS protection bits. The low four (delete, execute, write, read) are
// set to forbid; the group and other bits above them are set to allow.
enum {
    FIBF_DELETE = 1 << 0,
    FIBF_EXECUTE = 1 << 1,
    FIBF_WRITE = 1 << 2,
    FIBF_READ = 1 << 3,
    FIBF_ARCHIVE = 1 << 4,
    FIBF_PURE = 1 << 5,
    FIBF_SCRIPT = 1 << 6,
    FIBF_GRP_DELETE = 1 << 8,
    FIBF_GRP_EXECUTE = 1 << 9,
    FIBF_GRP_WRITE = 1 << 10,
    FIBF_GRP_READ = 1 << 11,
    FIBF_OTR_DELETE = 1 << 12,
    FIBF_OTR_EXECUTE = 1 << 13,
    FIBF_OTR_WRITE = 1 << 14,
    FIBF_OTR_READ = 1 << 15,
};

enum { ACCESS_READ = -2 };
enum { MODE_NORMAL = 0, MODE_RAW = 1 };
enum { SIGBREAKF_CTRL_C = 0x1000 };
enum { ACTION_DISK_INFO = 25 };

// dos.library
BPTR Output();
int32_t IsInteractive(BPTR file);
int32_t SetMode(BPTR file, int32_t mode);
int32_t Read(BPTR file, void *buffer, int32_t length);         // -1 on error, 0 at end
int32_t SetFileDate(const char *path, const DateStamp *date);  // 0 on failure
// SetFileDate for a date made from a known instant (seconds since 1970 UTC):
// where the date's local wall time names two instants (the hour repeated
// when the clocks go back), the file gets that instant.
int32_t SetFileDateOf(const char *path, const DateStamp *date, int64_t instant);
int32_t SetProtection(const char *path, uint32_t protection);
int32_t SetComment(const char *path, const char *comment);
// The same three for a file that is still open, given by its POSIX
// descriptor: the host sets them without looking the name up again.
int32_t SetFileDateOfFd(int fd, const DateStamp *date, int64_t instant);
// The same in two steps: the time that date (made from instant) names, as
// seconds since 1970 and nanoseconds (0 for no date), and that time set on
// the open file (0 on failure). The first step reads the time zone; the
// second touches nothing but the file, so that any thread may take it.
int32_t ResolveFileDate(const DateStamp *date, int64_t instant, int64_t *seconds,
                        long *nanoseconds);
int32_t SetFileTimeOfFd(int fd, int64_t seconds, long nanoseconds);
int32_t SetProtectionOfFd(int fd, uint32_t protection);
int32_t SetCommentOfFd(int fd, const char *comment);
// A link at name to target: a soft link (a symbolic link on POSIX) when soft
// is set, else a hard one. Non-zero on success; on failure errno says why
// (on POSIX EPERM or EOPNOTSUPP where the file system keeps no links).
int32_t MakeLink(const char *name, const char *target, int32_t soft);
// The soft link and its date for a name within a directory that is kept
// open, given by its POSIX descriptor. The date is set on the link itself,
// never on what it names.
int32_t MakeLinkAt(int dir_fd, const char *name, const char *target);
int32_t SetLinkDateAt(int dir_fd, const char *name, const DateStamp *date, int64_t instant);
BPTR Lock(const char *path, int32_t mode);  // 0 when the name does not exist
void UnLock(BPTR lock);

// exec.library
struct Process {
    BPTR cli_input;       // the console input, whatever standard input is
    intptr_t window_ptr;  // -1 suppresses system requesters
};
Process *FindTask(const char *name);  // null name: the own process
void Signal(Process *task, uint32_t signals);

// The console window size through the disk-info packet to the console
// handler: non-zero on success with the highest column and row numbers.
int32_t console_disk_info(BPTR console, int32_t *max_column, int32_t *max_row);

// Whether file dates on this host reach past 2038-01-19 03:14:07 UTC: on
// AROS they end there with the C library's 32-bit time values; a host with a
// 64-bit time_t keeps every date a ZIP archive can hold.
int host_dates_beyond_2038();

// locale.library: the default locale's offset from GMT (minutes west) and
// country code. Returns 0 when no locale can be opened.
struct LocaleInfo {
    int32_t gmt_offset;
    uint32_t country_code;
};
int OpenDefaultLocale(LocaleInfo *info);

// The file whose existence shows that the user has chosen a locale; the
// zone source tests it with a shared Lock.
const char *locale_prefs_file();

// The rule of the system's own time zone as a POSIX TZ text (for example
// "CET-1CEST,M3.5.0,M10.5.0/3"), when the system keeps one: 1 with the text
// stored in rule (always terminated), 0 when there is none or it does not
// fit. A host that only knows a locale offset returns 0.
int platform_zone_rule(char *rule, int32_t size);

// Test seam: a stand-in for the zone sources above. Null members keep the
// host's own source; set_host_zone_source(nullptr) restores all of them.
struct HostZoneSource {
    int (*zone_rule)(char *rule, int32_t size);
    int (*open_locale)(LocaleInfo *info);
    const char *prefs_file;
};
void set_host_zone_source(const HostZoneSource *source);
