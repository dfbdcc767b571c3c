// The program's own time library: POSIX TZ rules, local and UTC broken-down
// times, and MS-DOS date/time conversion. Kept in its own namespace so that
// its tzset, localtime and friends never mix with the C library's.
#pragma once
#include <cstdint>
#include <ctime>

namespace ztime {

typedef int32_t time32;

struct ZoneType {
    int64_t utc_offset;  // seconds east of UTC
    int32_t is_dst;
    int32_t name_index;
};

enum { JulianDay = 0, DayOfYear = 1, MonthWeekDay = 2 };
struct DstRule {
    int32_t kind;
    int32_t day;
    int32_t week;
    int32_t month;
    int64_t switch_time;
};

enum { MAX_TRANSITIONS = 272, ZONE_NAME_BYTES = 50 };
struct ZoneState {
    int32_t transition_count;
    int32_t type_count;
    int32_t name_bytes;
    time32 transitions[MAX_TRANSITIONS];
    uint8_t transition_types[MAX_TRANSITIONS];
    ZoneType types[2];
    char names[ZONE_NAME_BYTES];
    // The two rules the transitions were made from (start of daylight time,
    // its end) when has_rules is 1: times after 2037, beyond the
    // transitions, are placed by them.
    DstRule rules[2];
    int32_t has_rules;
};

extern ZoneState zone;
extern char *tzname[2];
extern int64_t timezone;
extern int daylight;
extern int real_timezone_is_set;

typedef int (*FillTransitionsFn)(ZoneState *zone, const DstRule *start, const DstRule *end);

void tzset();
void __tzset();
struct tm *localtime(const time32 *t);
struct tm *gmtime(const time32 *t);
uint32_t mkgmtime(struct tm *tm);
time32 mktime(struct tm *tm);
time32 dos_to_unix_time(uint64_t dos_datetime);

// The same conversion without the 32-bit limit: every DOS date (1980 to
// 2107) gives its instant in 64 bits.
int64_t dos_to_unix_time64(uint64_t dos_datetime);
// The modification time a file gets for a DOS date: the instant itself on a
// host whose file dates reach past 2038 (a 64-bit time_t), else what
// dos_to_unix_time gives.
int64_t dos_to_file_time(uint64_t dos_datetime);
// localtime and mkgmtime for 64-bit time values: no limit at 2038 or 2106.
struct tm *localtime64(const int64_t *t);
int64_t mkgmtime64(struct tm *tm);

// The fields of an MS-DOS date and time (low 32 bits of dos_datetime), as
// stored: year in full from 1980, month 1-12 and day 1-31 unless the stamp
// lies, seconds in steps of two.
struct DosFields {
    unsigned year, month, day, hour, minute, second;
};
DosFields dos_fields(uint64_t dos_datetime);
int GetPlatformLocalTimezone(ZoneState *zone, FillTransitionsFn fill_transitions);

// The instant (seconds since 1970, 64 bits) whose local wall-clock time, read
// as if it were UTC, is wall: the inverse of localtime. A wall time that does
// not exist (a spring-forward gap) is taken as standard time.
int64_t local_to_utc(int64_t wall);

}  // namespace ztime
