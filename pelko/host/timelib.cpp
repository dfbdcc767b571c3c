// The time library: POSIX TZ rules, the platform's zone, local and UTC
// broken-down times, and MS-DOS date/time conversion. Time values are 32-bit
// seconds since 1970; the arithmetic inside is done in 64 bits so that no
// field, however far out of range, can overflow.
#include "pelko.h"

#include <cstdlib>
#include <cstring>

namespace ztime {

ZoneState zone;
// Until a zone is set both names are the empty string at the start of names.
char *tzname[2] = {zone.names, zone.names};
int64_t timezone;
int daylight;
int real_timezone_is_set;

static char *saved_tz;
static struct tm tm_buf;

static const int year_lengths[2] = {365, 366};
static const int days_before_month[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
static const int month_lengths[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

static int is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

static int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

static int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days from 1970-01-01 to the first of the given month (1-12) of the given
// Gregorian year, for any year.
static int64_t days_from_civil(int64_t year, int64_t month) {
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - era * 400;
    int64_t mp = (month + 9) % 12;
    int64_t doy = (153 * mp + 2) / 5;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Year, month (0-11) and day (1-31) of a day count since 1970-01-01.
static void civil_from_days(int64_t days, int64_t *year, int *month, int *mday) {
    days += 719468;
    int64_t era = floor_div(days, 146097);
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *mday = (int)(doy - (153 * mp + 2) / 5 + 1);
    int m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (m <= 2 ? 1 : 0);
    *month = m - 1;
}

static int clamp_int(int64_t v) {
    return v > 2147483647 ? 2147483647 : v < -2147483647 - 1 ? -2147483647 - 1 : (int)v;
}

// ---- Broken-down times --------------------------------------------------------

// UTC broken-down time of any 64-bit time value.
static void breakdown(int64_t t, struct tm *out) {
    memset(out, 0, sizeof *out);
    int64_t days = floor_div(t, 86400), secs = t - days * 86400;
    int64_t year;
    int month, mday;
    civil_from_days(days, &year, &month, &mday);
    out->tm_year = clamp_int(year - 1900);
    out->tm_mon = month;
    out->tm_mday = mday;
    out->tm_yday = days_before_month[is_leap(year)][month] + mday - 1;
    out->tm_wday = (int)floor_mod(days + 4, 7);  // 1970-01-01 was a Thursday
    out->tm_hour = (int)(secs / 3600);
    out->tm_min = (int)(secs / 60 % 60);
    out->tm_sec = (int)(secs % 60);
}

static int64_t rule_time(int64_t jan1, int year, const DstRule *rule, int64_t offset_west);

// Past the transitions (which end in 2037) the zone's rules, when it has
// them, place t in daylight or standard time for its own year.
static const ZoneType *type_by_rules(const ZoneState *z, int64_t t) {
    struct tm local;
    breakdown(t + z->types[0].utc_offset, &local);
    int year = local.tm_year + 1900;
    int64_t jan1 = days_from_civil(year, 1) * 86400;
    int64_t on = rule_time(jan1, year, &z->rules[0], -z->types[0].utc_offset);
    int64_t off = rule_time(jan1, year, &z->rules[1], -z->types[1].utc_offset);
    int dst = off < on ? !(t >= off && t < on) : (t >= on && t < off);
    return &z->types[dst ? 1 : 0];
}

// The first instant after the transitions: 2038-01-01 00:00:00 UTC.
static const int64_t AFTER_TRANSITIONS = 2145916800;

// The zone type in force at t: that of the last transition at or before t.
// Without transitions it is the first standard type. Before the first one it
// is the type that the first transition ends, which in the northern
// hemisphere is standard time and in the southern daylight time (January
// 1970 in Sydney was summer).
static const ZoneType *type_at(const ZoneState *z, int64_t t) {
    int types = z->type_count < 1 ? 1 : z->type_count > 2 ? 2 : z->type_count;
    int count = z->transition_count < 0                 ? 0
                : z->transition_count > MAX_TRANSITIONS ? MAX_TRANSITIONS
                                                        : z->transition_count;
    if (count == 0 || types < 2) {
        if (z->types[0].is_dst && types > 1 && !z->types[1].is_dst) return &z->types[1];
        return &z->types[0];
    }
    if (t < z->transitions[0]) return &z->types[z->transition_types[0] == 0 ? 1 : 0];
    if (z->has_rules == 1 && count == 136 && types == 2 && t >= AFTER_TRANSITIONS)
        return type_by_rules(z, t);
    int i = 1;
    while (i < count && t >= z->transitions[i]) i++;
    int index = z->transition_types[i - 1];
    return &z->types[index < types ? index : 0];
}

static void local_breakdown(int64_t t, struct tm *out) {
    const ZoneType *type = type_at(&zone, t);
    breakdown(t + type->utc_offset, out);
    out->tm_isdst = type->is_dst ? 1 : 0;
}

struct tm *gmtime(const time32 *t) {
    breakdown(t ? *t : 0, &tm_buf);
    return &tm_buf;
}

struct tm *localtime(const time32 *t) {
    if (!real_timezone_is_set) tzset();
    local_breakdown(t ? *t : 0, &tm_buf);
    return &tm_buf;
}

struct tm *localtime64(const int64_t *t) {
    if (!real_timezone_is_set) tzset();
    local_breakdown(t ? *t : 0, &tm_buf);
    return &tm_buf;
}

// Normalises the record and returns its seconds since 1970 read as UTC,
// without any range limit.
static int64_t normalise(struct tm *tm) {
    int64_t sec = tm->tm_sec, min = tm->tm_min, hour = tm->tm_hour;
    int64_t mon = tm->tm_mon, year = (int64_t)tm->tm_year + 1900;
    min += floor_div(sec, 60);
    sec = floor_mod(sec, 60);
    hour += floor_div(min, 60);
    min = floor_mod(min, 60);
    int64_t day = (int64_t)tm->tm_mday - 1 + floor_div(hour, 24);
    hour = floor_mod(hour, 24);
    year += floor_div(mon, 12);
    mon = floor_mod(mon, 12);
    // Carrying the day through the months is the same as counting days from
    // the first of the month and reading the date back.
    int64_t days = days_from_civil(year, mon + 1) + day;
    int64_t y;
    int m, d;
    civil_from_days(days, &y, &m, &d);
    tm->tm_sec = (int)sec;
    tm->tm_min = (int)min;
    tm->tm_hour = (int)hour;
    tm->tm_mday = d;
    tm->tm_mon = m;
    tm->tm_year = clamp_int(y - 1900);
    tm->tm_isdst = 0;
    tm->tm_yday = days_before_month[is_leap(y)][m] + d - 1;
    tm->tm_wday = (int)floor_mod(days + 4, 7);
    return days * 86400 + hour * 3600 + min * 60 + sec;
}

int64_t mkgmtime64(struct tm *tm) { return tm ? normalise(tm) : -1; }

uint32_t mkgmtime(struct tm *tm) {
    if (!tm) return 0xFFFFFFFFu;
    int64_t t = normalise(tm);
    // 2106-02-07 06:28:15 would be the error value itself.
    if (t < 0 || t >= 0xFFFFFFFFll) return 0xFFFFFFFFu;
    return (uint32_t)t;
}

// Local wall time (normalised in place) to a 64-bit time: 1 with *result
// when the wall time exists, 0 in a spring-forward gap. On success the
// record receives the local broken-down time with its daylight flag.
static int local_to_time(struct tm *tm, int64_t *result) {
    int64_t g = normalise(tm);
    int64_t t = g;
    for (int attempt = 0; attempt < 3; attempt++) {
        struct tm local;
        local_breakdown(t, &local);
        int64_t g2 = normalise(&local);
        local.tm_isdst = type_at(&zone, t)->is_dst ? 1 : 0;
        if (g2 == g) {
            *tm = local;
            *result = t;
            return 1;
        }
        t += g - g2;
    }
    return 0;
}

time32 mktime(struct tm *tm) {
    if (!tm) return -1;
    if (!real_timezone_is_set) tzset();
    int isdst = tm->tm_isdst;
    struct tm work = *tm;
    if (mkgmtime(&work) == 0xFFFFFFFFu) {
        *tm = work;
        tm->tm_isdst = isdst;
        return -1;
    }
    int64_t t;
    if (!local_to_time(&work, &t) || t < -2147483647 - 1 || t > 2147483647) {
        *tm = work;
        tm->tm_isdst = isdst;
        return -1;
    }
    if (tm != &tm_buf)
        *tm = work;
    else
        tm_buf = work;
    return (time32)t;
}

int64_t local_to_utc(int64_t wall) {
    if (!real_timezone_is_set) tzset();
    struct tm tm;
    breakdown(wall, &tm);
    int64_t t;
    if (local_to_time(&tm, &t)) return t;
    for (int i = 0; i < 2; i++)
        if (!zone.types[i].is_dst) return wall - zone.types[i].utc_offset;
    return wall - zone.types[0].utc_offset;
}

DosFields dos_fields(uint64_t dos_datetime) {
    uint32_t d = (uint32_t)dos_datetime;
    DosFields f;
    f.year = (d >> 25) + 1980;
    f.month = (d >> 21) & 0x0F;
    f.day = (d >> 16) & 0x1F;
    f.hour = (d >> 11) & 0x1F;
    f.minute = (d >> 5) & 0x3F;
    f.second = (d & 0x1F) * 2;
    return f;
}

// The date and time fields of tm from a DOS stamp; the others stay.
static void dos_into_tm(uint32_t d, struct tm *tm) {
    DosFields f = dos_fields(d);
    tm->tm_year = (int)f.year - 1900;
    tm->tm_mon = (int)f.month - 1;
    tm->tm_mday = (int)f.day;
    tm->tm_hour = (int)f.hour;
    tm->tm_min = (int)f.minute;
    tm->tm_sec = (int)f.second;
}

// A wall time that the clocks skipped when they were put forward does not
// exist. A file stamped with one was stamped by a clock not yet put forward,
// so it is read with the smaller of the zone's offsets, the one in force just
// before the gap. Returns -1 when the time cannot be represented at all.
static time32 gap_time(uint32_t d) {
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    dos_into_tm(d, &fields);
    uint32_t wall = mkgmtime(&fields);
    if (wall == 0xFFFFFFFFu || zone.type_count < 1) return -1;
    int64_t offset = zone.types[0].utc_offset;
    if (zone.type_count > 1 && zone.types[1].utc_offset < offset) offset = zone.types[1].utc_offset;
    int64_t t = (int64_t)wall - offset;
    return t >= 0 && t <= 0x7FFFFFFF ? (time32)t : -1;
}

time32 dos_to_unix_time(uint64_t dos_datetime) {
    uint32_t d = (uint32_t)dos_datetime;
    time32 now = (time32)::time(nullptr);
    struct tm *tm = ztime::localtime(&now);
    tm->tm_isdst = -1;
    dos_into_tm(d, tm);
    time32 t = ztime::mktime(tm);
    if (t == -1) t = gap_time(d);
    if ((d > 0x7431FFFFu && (uint32_t)t <= 0x6FFFFFFFu) || t < 0) return 0x7FFFFFFF;
    return t;
}

// The instant of a DOS date in 64 bits. A wall time in a spring-forward gap
// is read with the smaller of the zone's offsets, as gap_time does.
int64_t dos_to_unix_time64(uint64_t dos_datetime) {
    uint32_t d = (uint32_t)dos_datetime;
    if (!real_timezone_is_set) tzset();
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    dos_into_tm(d, &fields);
    struct tm work = fields;
    int64_t t;
    if (local_to_time(&work, &t)) return t;
    int64_t wall = normalise(&fields);
    int64_t offset = zone.types[0].utc_offset;
    if (zone.type_count > 1 && zone.types[1].utc_offset < offset) offset = zone.types[1].utc_offset;
    return wall - offset;
}

int64_t dos_to_file_time(uint64_t dos_datetime) {
    if (host_dates_beyond_2038()) return dos_to_unix_time64(dos_datetime);
    return dos_to_unix_time(dos_datetime);
}

// ---- POSIX TZ rules -----------------------------------------------------------

// A decimal number within [min, max]; fails as soon as it exceeds max.
static bool scan_number(const char *&p, int min, int max, int *value) {
    if (*p < '0' || *p > '9') return false;
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        if (n > max) return false;
        p++;
    }
    if (n < min) return false;
    *value = n;
    return true;
}

// [+|-]hh[:mm[:ss]] in seconds, positive west; without a sign when
// signed_form is false.
static bool scan_offset(const char *&p, bool signed_form, int64_t *seconds) {
    int sign = 1;
    if (signed_form && (*p == '+' || *p == '-')) {
        if (*p == '-') sign = -1;
        p++;
    }
    int hh, mm = 0, ss = 0;
    if (!scan_number(p, 0, 167, &hh)) return false;
    if (*p == ':') {
        p++;
        if (!scan_number(p, 0, 59, &mm)) return false;
        if (*p == ':') {
            p++;
            if (!scan_number(p, 0, 60, &ss)) return false;
        }
    }
    *seconds = sign * ((int64_t)hh * 3600 + mm * 60 + ss);
    return true;
}

// Jn, n or Mm.w.d, then an optional /time (02:00:00 by default). Switch
// times carry a sign only in the extended form of the system zone file.
static bool scan_rule(const char *&p, bool extended, DstRule *rule) {
    memset(rule, 0, sizeof *rule);
    if (*p == 'J') {
        p++;
        rule->kind = JulianDay;
        if (!scan_number(p, 1, 365, &rule->day)) return false;
    } else if (*p == 'M') {
        p++;
        rule->kind = MonthWeekDay;
        if (!scan_number(p, 1, 12, &rule->month) || *p++ != '.') return false;
        if (!scan_number(p, 1, 5, &rule->week) || *p++ != '.') return false;
        if (!scan_number(p, 0, 6, &rule->day)) return false;
    } else {
        rule->kind = DayOfYear;
        if (!scan_number(p, 0, 365, &rule->day)) return false;
    }
    rule->switch_time = 7200;
    if (*p == '/') {
        p++;
        if (!scan_offset(p, extended, &rule->switch_time)) return false;
    }
    return true;
}

// A zone name: at least three characters up to a NUL, digit, ",", "-" or
// "+"; in the extended form also <...> with the brackets dropped.
static bool scan_name(const char *&p, bool extended, const char **name, size_t *length) {
    if (extended && *p == '<') {
        const char *start = ++p;
        while (*p && *p != '>') p++;
        if (*p != '>') return false;
        *name = start;
        *length = (size_t)(p - start);
        p++;
    } else {
        const char *start = p;
        while (*p && !(*p >= '0' && *p <= '9') && *p != ',' && *p != '-' && *p != '+') p++;
        *name = start;
        *length = (size_t)(p - start);
    }
    return *length >= 3;
}

// The day offset within the year at which a rule switches, turned into a
// time value: the switch happens at its wall time in the zone in force
// before it (offset_west).
static int64_t rule_time(int64_t jan1, int year, const DstRule *rule, int64_t offset_west) {
    int leap = is_leap(year);
    int64_t day = 0;
    switch (rule->kind) {
    case JulianDay: day = rule->day - 1 + (leap && rule->day >= 60 ? 1 : 0); break;
    case DayOfYear: day = rule->day; break;
    default: {
        int month = rule->month < 1 ? 1 : rule->month > 12 ? 12 : rule->month;
        // Zeller's congruence: the weekday of the first of the month.
        int m1 = (month + 9) % 12 + 1;
        int yy0 = month <= 2 ? year - 1 : year;
        int yy1 = yy0 / 100, yy2 = yy0 % 100;
        int dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
        if (dow < 0) dow += 7;
        int d = rule->day - dow;
        if (d < 0) d += 7;
        for (int week = 1; week < rule->week; week++) {
            if (d + 7 >= month_lengths[leap][month - 1]) break;
            d += 7;
        }
        day = days_before_month[leap][month - 1] + d;
    }
    }
    return jan1 + day * 86400 + rule->switch_time + offset_west;
}

static int32_t to_time32(int64_t t) {
    return t > 2147483647 ? 2147483647 : t < -2147483647 - 1 ? -2147483647 - 1 : (int32_t)t;
}

// The two switches of every year from 1970 to 2037.
static int fill_transitions(ZoneState *z, const DstRule *start, const DstRule *end) {
    z->transition_count = 136;
    z->rules[0] = *start;
    z->rules[1] = *end;
    z->has_rules = 1;
    int64_t jan1 = 0;
    for (int year = 1970; year <= 2037; year++) {
        int64_t on = rule_time(jan1, year, start, -z->types[0].utc_offset);
        int64_t off = rule_time(jan1, year, end, -z->types[1].utc_offset);
        int k = (year - 1970) * 2;
        if (off < on) {  // southern hemisphere: the year begins in daylight time
            z->transitions[k] = to_time32(off);
            z->transition_types[k] = 0;
            z->transitions[k + 1] = to_time32(on);
            z->transition_types[k + 1] = 1;
        } else {
            z->transitions[k] = to_time32(on);
            z->transition_types[k] = 1;
            z->transitions[k + 1] = to_time32(off);
            z->transition_types[k + 1] = 0;
        }
        jan1 += (int64_t)year_lengths[is_leap(year)] * 86400;
    }
    return 0;
}

// std offset [dst [offset] [rule]] into *z; 0 on success, -1 otherwise (*z
// is then unspecified). The extended form reads the system zone file's rule
// text, which may use <...> names and signed switch times.
static int parse_tz(const char *text, ZoneState *z, bool extended) {
    const char *p = text;
    const char *std_name, *dst_name;
    size_t std_length, dst_length;
    int64_t std_offset, dst_offset;
    if (!scan_name(p, extended, &std_name, &std_length)) return -1;
    if (!scan_offset(p, true, &std_offset)) return -1;
    memset(z, 0, sizeof *z);
    if (!*p) {
        if (std_length + 1 > ZONE_NAME_BYTES) return -1;
        z->type_count = 1;
        z->types[0] = {-std_offset, 0, 0};
        memcpy(z->names, std_name, std_length);
        z->name_bytes = (int32_t)std_length + 1;
        return 0;
    }
    if (!scan_name(p, extended, &dst_name, &dst_length)) return -1;
    if (std_length + dst_length + 2 > ZONE_NAME_BYTES) return -1;
    dst_offset = std_offset - 3600;
    if ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-') {
        if (!scan_offset(p, true, &dst_offset)) return -1;
    }
    DstRule start, end;
    static const char default_rule[] = ",M4.1.0,M10.5.0";
    if (!*p) {
        const char *q = default_rule;
        if (!scan_rule(++q, false, &start) || *q++ != ',' || !scan_rule(q, false, &end)) return -1;
    } else if (*p == ',' || *p == ';') {
        p++;
        if (!scan_rule(p, extended, &start) || *p++ != ',') return -1;
        if (!scan_rule(p, extended, &end) || *p) return -1;
    } else {
        return -1;  // anything else after the daylight part is malformed
    }
    z->type_count = 2;
    z->types[0] = {-std_offset, 0, 0};
    z->types[1] = {-dst_offset, 1, (int32_t)std_length + 1};
    memcpy(z->names, std_name, std_length);
    memcpy(z->names + std_length + 1, dst_name, dst_length);
    z->name_bytes = (int32_t)(std_length + dst_length + 2);
    fill_transitions(z, &start, &end);
    return 0;
}

// ---- Zone determination -------------------------------------------------------

int GetPlatformLocalTimezone(ZoneState *z, FillTransitionsFn fill) {
    if (!z) return 0;
    Process *self = FindTask(nullptr);
    intptr_t window = 0;
    if (self) {
        window = self->window_ptr;
        self->window_ptr = -1;  // no system requesters while asking
    }
    int result = 0;
    // A host that keeps the zone's own rule gives it exactly.
    char rule[160];
    static ZoneState parsed;
    if (platform_zone_rule(rule, (int32_t)sizeof rule) && parse_tz(rule, &parsed, true) == 0) {
        *z = parsed;
        result = 1;
    } else {
        // Otherwise the locale: an offset and a country, and guessed rules.
        LocaleInfo locale;
        memset(&locale, 0, sizeof locale);
        if (OpenDefaultLocale(&locale)) {
            int64_t g = locale.gmt_offset;
            bool usable = true;
            if (g == -300) {
                // The offset a locale reports when nobody ever chose one.
                BPTR lock = Lock(locale_prefs_file(), ACCESS_READ);
                if (lock)
                    UnLock(lock);
                else
                    usable = false;
            }
            if (usable) {
                memset(z, 0, sizeof *z);
                z->type_count = 1;
                z->name_bytes = 2;
                z->types[0] = {-60 * g, 0, 0};
                z->types[1] = {-60 * g + 3600, 1, 1};
                DstRule start = {MonthWeekDay, 0, 0, 0, 7200}, end = {MonthWeekDay, 0, 5, 10, 7200};
                bool dst = false;
                if (g >= -180 && g <= 149) {
                    start.week = 5;
                    start.month = 3;
                    dst = true;
                } else if (g >= 150 && g <= 480 &&
                           (locale.country_code == 0x55534100u ||
                            locale.country_code == 0x43414E00u)) {
                    start.week = 1;
                    start.month = 4;
                    dst = true;
                }
                if (dst) {
                    z->type_count = 2;
                    (fill ? fill : fill_transitions)(z, &start, &end);
                }
                result = 1;
            }
        }
    }
    if (self) self->window_ptr = window;
    return result;
}

void tzset() {
    const char *tz = getenv("TZ");
    if (saved_tz && tz && strcmp(tz, saved_tz) == 0) return;
    static ZoneState parsed;
    bool found = false;
    if (tz && *tz && parse_tz(tz, &parsed, false) == 0) {
        zone = parsed;
        found = true;
    }
    if (!found) found = GetPlatformLocalTimezone(&zone, fill_transitions) == 1;
    if (!found) {
        timezone = 0;
        daylight = 0;
        real_timezone_is_set = 0;
        free(saved_tz);
        saved_tz = nullptr;
        return;
    }
    daylight = zone.type_count > 1 ? 1 : 0;
    int std_type = zone.type_count > 1 && zone.types[0].is_dst && !zone.types[1].is_dst ? 1 : 0;
    int dst_type = 1 - std_type;
    timezone = -zone.types[std_type].utc_offset;
    int last = ZONE_NAME_BYTES - 1;
    zone.names[last] = 0;
    int std_index = zone.types[std_type].name_index, dst_index = zone.types[dst_type].name_index;
    tzname[0] = zone.names + (std_index >= 0 && std_index < last ? std_index : last);
    tzname[1] = zone.names + (dst_index >= 0 && dst_index < last ? dst_index : last);
    real_timezone_is_set = 1;
    if (tz) {
        size_t length = strlen(tz) + 1;
        char *copy = (char *)realloc(saved_tz, length);
        if (copy) {
            memcpy(copy, tz, length);
            saved_tz = copy;
        } else {
            free(saved_tz);
            saved_tz = nullptr;
        }
    } else {
        // The platform is asked on every call while TZ is unset; a value
        // remembered from before must not short-cut a later TZ of the same
        // text to a zone that meanwhile came from the platform.
        free(saved_tz);
        saved_tz = nullptr;
    }
}

void __tzset() {
    if (!real_timezone_is_set) tzset();
}

}  // namespace ztime
