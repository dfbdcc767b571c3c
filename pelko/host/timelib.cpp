// The time library.
#include "pelko.h"

namespace ztime {
ZoneState zone;
char *tzname[2];
int64_t timezone;
int daylight;
int real_timezone_is_set;
void tzset() {}
void __tzset() {}
static struct tm tm_buf;
struct tm *localtime(const time32 *) { return &tm_buf; }
struct tm *gmtime(const time32 *) { return &tm_buf; }
uint32_t mkgmtime(struct tm *) { return 0xFFFFFFFFu; }
time32 mktime(struct tm *) { return -1; }
time32 dos_to_unix_time(uint64_t) { return 0; }
int GetPlatformLocalTimezone(ZoneState *, FillTransitionsFn) { return 0; }
int64_t local_to_utc(int64_t wall) { return wall + timezone; }
}  // namespace ztime
