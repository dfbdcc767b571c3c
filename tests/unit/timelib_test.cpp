// The time library: TZ parsing, transitions, local and UTC conversions, the
// platform zone through a stand-in zone source, and cross-checks against the
// C library's own conversions of the same POSIX rules.
#include "test_fixture.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// ---- A stand-in platform ------------------------------------------------------

struct FakePlatform {
    // Null means the platform has no rule, so fake_rule reports failure and the locale is the only
    // source left.
    const char *rule = nullptr;  // the system zone rule, or none
    bool locale_opens = false;
    // Minutes west of UTC, the sign opposite to utc_offset: 300 gives a zone 18000 seconds behind
    // UTC, -60 one 3600 seconds ahead.
    int32_t gmt_offset = 0;
    uint32_t country = 0;
    // A path that does not exist, so a test that needs the preferences file has to name one of its
    // own.
    const char *prefs_file = "/nonexistent/locale.prefs";
};
// The two callbacks below take no context argument, so they read their answers from this one
// global. Change it through install, which also registers the callbacks.
FakePlatform fake;

// Copies the rule into the caller's buffer and returns 1, or returns 0 and leaves the buffer
// alone. The test is >= because the terminator needs a byte too: a rule of size - 1 characters is
// the longest that fits.
int fake_rule(char *rule, int32_t size) {
    if (!fake.rule || (int32_t)strlen(fake.rule) >= size) return 0;
    strcpy(rule, fake.rule);
    return 1;
}

// Mimics a locale that may fail to open: on 0 nothing is written to info, so the caller must not
// read it.
int fake_locale(LocaleInfo *info) {
    if (!fake.locale_opens) return 0;
    info->gmt_offset = fake.gmt_offset;
    info->country_code = fake.country;
    return 1;
}

// The callbacks look at the global on each call, but prefs_file goes into the source as a pointer.
// The string it points to must therefore outlive the use of the source.
void install(const FakePlatform &platform) {
    fake = platform;
    HostZoneSource source = {fake_rule, fake_locale, fake.prefs_file};
    set_host_zone_source(&source);
}

// Sets TZ (null: unset) and determines the zone afresh.
void use_tz(const char *tz) {
    // An unset TZ forgets the remembered value, so the next call parses.
    unsetenv("TZ");
    // With TZ unset this call turns to the installed zone source, so install has to come before
    // use_tz. For a null tz the work ends here and the platform's zone is the result.
    ztime::tzset();
    if (tz) {
        setenv("TZ", tz, 1);
        ztime::tzset();
    }
}

// The library keeps its zone, its names and the zone source in globals, and TZ belongs to the
// whole process. Each test therefore starts from UTC0 with an empty platform and puts both back
// afterwards.
class TimeLib : public ::testing::Test {
   protected:
    void SetUp() override {
        globalsCtor();
        // Must precede use_tz, whose first tzset runs without TZ and would otherwise consult the
        // source an earlier test left behind.
        install(FakePlatform());  // no platform zone unless a test gives one
        use_tz("UTC0");
    }
    void TearDown() override {
        set_host_zone_source(nullptr);
        use_tz("UTC0");
    }
};

// Broken-down time in calendar numbers: the full year and months from 1, unlike struct tm. Tables
// can then be read as dates.
struct Wall {
    int year, mon, mday, hour, min, sec, isdst;
};

// Copies the fields out, which matters because localtime hands back a shared record that a later
// call overwrites.
Wall wall_of(const struct tm *tm) {
    return {tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour,
            tm->tm_min,         tm->tm_sec,     tm->tm_isdst};
}

// A bytewise comparison works because Wall is seven ints with no padding between them. A member of
// another size could add padding bytes and make equal values differ.
bool operator==(const Wall &a, const Wall &b) { return memcmp(&a, &b, sizeof a) == 0; }

// Lets the test framework print both sides of a failed comparison and lets SCOPED_TRACE take a
// Wall.
std::ostream &operator<<(std::ostream &os, const Wall &w) {
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d dst=%d", w.year, w.mon, w.mday,
             w.hour, w.min, w.sec, w.isdst);
    return os << text;
}

Wall local(ztime::time32 t) { return wall_of(ztime::localtime(&t)); }

// Takes calendar numbers and stores them without any range check. Month 13, day 0 or second -1 go
// in as they are, which is how the tests feed unnormalised input to the conversions.
struct tm make_tm(int year, int mon, int mday, int hour, int min, int sec) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // A negative flag leaves it to mktime to find out whether daylight time applies.
    tm.tm_isdst = -1;
    return tm;
}

// Packs the date into the upper 16 bits and the time into the lower 16. Seconds are halved, so odd
// ones are lost, and the seven year bits reach from 1980 to 2107. 1 January 1980 at midnight is 1
// << 21 | 1 << 16 = 0x00210000, a literal used further down.
uint32_t dos_stamp(int year, int mon, int mday, int hour, int min, int sec) {
    return (uint32_t)(year - 1980) << 25 | (uint32_t)mon << 21 | (uint32_t)mday << 16 |
           (uint32_t)hour << 11 | (uint32_t)min << 5 | (uint32_t)(sec / 2);
}

// ---- TZ parsing ---------------------------------------------------------------

struct TzCase {
    const char *tz;
    bool accepted;
    // Seconds west of UTC, as POSIX counts them: EST5 gives 18000, IST-5:30 gives -19800.
    int64_t timezone;
    int daylight;
    // For a zone without daylight time both names are the standard one. A null dst_name skips the
    // comparison.
    const char *std_name, *dst_name;
    int64_t dst_offset;  // seconds east of the daylight type
};

TEST_F(TimeLib, ParsesOrRejectsTzValues) {
    // Names of 49 and 50 characters straddle the limit. With a terminator for each name the limit
    // is 50 in both forms: 49 + 1 fits, and so does "EST" with its terminator plus 45 + 1, while
    // one more letter is refused.
    std::string long_std(49, 'A'), too_long_std(50, 'A');
    std::string fits = long_std + "5", too_long = too_long_std + "5";
    std::string dst_fits = "EST5" + std::string(45, 'D'),
                dst_too_long = "EST5" + std::string(46, 'D');
    // Without an offset of its own, daylight time is one hour ahead of standard time: EST5EDT is
    // 18000 west, so its daylight type is 14400 west, or -14400. EST5EDT3 states its own and gives
    // -10800. Bracketed names and signed switch times are refused here, though the same forms are
    // accepted in a platform rule, as PlatformZoneFromRuleOrLocale checks.
    const TzCase cases[] = {
        {"EST5EDT", true, 18000, 1, "EST", "EDT", -14400},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true, -3600, 1, "CET", "CEST", 7200},
        {"UTC0", true, 0, 0, "UTC", "UTC", 0},
        {"IST-5:30", true, -19800, 0, "IST", "IST", 0},
        {"NST3:30:15", true, 12615, 0, "NST", "NST", 0},
        {"AAA+167:59:60", true, 167 * 3600 + 59 * 60 + 60, 0, "AAA", "AAA", 0},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", true, -43200, 1, "NZST", "NZDT", 46800},
        {"EST5EDT4,J60/1:30,300", true, 18000, 1, "EST", "EDT", -14400},
        {"EST5EDT3;M4.1.0,M10.5.0", true, 18000, 1, "EST", "EDT", -10800},
        {"EST5EDT+4,M3.2.0/02:00:00,M11.1.0/2", true, 18000, 1, "EST", "EDT", -14400},
        {fits.c_str(), true, 18000, 0, long_std.c_str(), long_std.c_str(), 0},
        {too_long.c_str(), false, 0, 0, "", "", 0},
        {dst_fits.c_str(), true, 18000, 1, "EST", nullptr, -14400},
        {dst_too_long.c_str(), false, 0, 0, "", "", 0},
        {"GMT", false, 0, 0, "", "", 0},
        {"AB0", false, 0, 0, "", "", 0},
        {"", false, 0, 0, "", "", 0},
        {"EST", false, 0, 0, "", "", 0},
        {"EST+", false, 0, 0, "", "", 0},
        {"EST168", false, 0, 0, "", "", 0},
        {"EST5:60", false, 0, 0, "", "", 0},
        {"EST5:", false, 0, 0, "", "", 0},
        {"EST5ED", false, 0, 0, "", "", 0},
        {"EST5EDT,", false, 0, 0, "", "", 0},
        {"EST5EDT,M4.1.0", false, 0, 0, "", "", 0},
        {"EST5EDT,M4.1.0,", false, 0, 0, "", "", 0},
        {"EST5EDT,M13.1.0,M10.5.0", false, 0, 0, "", "", 0},
        {"EST5EDT,M4.6.0,M10.5.0", false, 0, 0, "", "", 0},
        {"EST5EDT,M4.1.7,M10.5.0", false, 0, 0, "", "", 0},
        {"EST5EDT,J0,J100", false, 0, 0, "", "", 0},
        {"EST5EDT,366,100", false, 0, 0, "", "", 0},
        {"EST5EDT,M4.1.0/-2,M10.5.0", false, 0, 0, "", "", 0},
        {"EST5EDT,M4.1.0,M10.5.0x", false, 0, 0, "", "", 0},
        {"EST5EDT4x", false, 0, 0, "", "", 0},
        {"<+03>-3", false, 0, 0, "", "", 0},
        {":Europe/Paris", false, 0, 0, "", "", 0},
    };
    for (const TzCase &c : cases) {
        SCOPED_TRACE(c.tz);
        use_tz(c.tz);
        // A refused TZ makes the library ask the platform, and the empty one from SetUp has no
        // zone to offer. The flag therefore shows whether the text itself was accepted.
        ASSERT_EQ(ztime::real_timezone_is_set, c.accepted ? 1 : 0);
        // Checked for refused texts as well: they must report 0 here and for daylight, not the
        // values of the zone before.
        EXPECT_EQ(ztime::timezone, c.timezone);
        EXPECT_EQ(ztime::daylight, c.daylight);
        if (!c.accepted) continue;
        EXPECT_STREQ(ztime::tzname[0], c.std_name);
        if (c.daylight) {
            if (c.dst_name) {
                EXPECT_STREQ(ztime::tzname[1], c.dst_name);
            }
            EXPECT_EQ(ztime::zone.type_count, 2);
            // Two changes a year for the 68 years from 1970 to 2037 make 136.
            EXPECT_EQ(ztime::zone.transition_count, 136);
            EXPECT_EQ(ztime::zone.types[1].utc_offset, c.dst_offset);
            EXPECT_EQ(ztime::zone.types[1].is_dst, 1);
        } else {
            EXPECT_EQ(ztime::zone.type_count, 1);
            EXPECT_EQ(ztime::zone.transition_count, 0);
        }
    }
}

TEST_F(TimeLib, UnchangedTzIsNotParsedAgain) {
    use_tz("EST5EDT");
    // Damages the zone on purpose: if the value is still there after tzset, the unchanged text was
    // not parsed again.
    ztime::zone.types[0].utc_offset = 1234;  // a re-parse would restore it
    ztime::tzset();
    EXPECT_EQ(ztime::zone.types[0].utc_offset, 1234);
    // Set directly, because use_tz would unset TZ first and so force a parse even for an unchanged
    // text.
    setenv("TZ", "EST5", 1);
    ztime::tzset();
    EXPECT_EQ(ztime::zone.types[0].utc_offset, -18000);
    EXPECT_EQ(ztime::daylight, 0);
}

// The remembered TZ text must be forgotten once the platform supplies a zone. Otherwise the second
// EST5EDT would look unchanged and the JST zone would stay in force.
TEST_F(TimeLib, SameTzAfterAPlatformZoneIsParsedAgain) {
    use_tz("EST5EDT");
    FakePlatform platform;
    platform.rule = "JST-9";
    install(platform);
    unsetenv("TZ");
    ztime::tzset();
    // Proves that the platform zone really took over, without which the last check would pass on
    // the leftover EST5EDT zone.
    ASSERT_EQ(ztime::timezone, -32400);
    setenv("TZ", "EST5EDT", 1);
    ztime::tzset();
    EXPECT_EQ(ztime::timezone, 18000);
}

TEST_F(TimeLib, RejectedTzLeavesZoneAndReportsNoRealZone) {
    use_tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // Goes straight from the accepted rule to the refused text, without the unset step of use_tz,
    // so the zone left in place is the Central European one.
    setenv("TZ", "GMT", 1);
    ztime::tzset();
    EXPECT_EQ(ztime::real_timezone_is_set, 0);
    EXPECT_EQ(ztime::timezone, 0);
    EXPECT_EQ(ztime::daylight, 0);
    // localtime keeps asking; the zone itself stays what it was.
    EXPECT_EQ(ztime::zone.types[0].utc_offset, 3600);
    // A repeated call must not take the leftover zone for a real one and raise the flag.
    ztime::__tzset();
    EXPECT_EQ(ztime::real_timezone_is_set, 0);
}

// Arbitrary TZ texts end in a zone or in the fallback: never a crash, a loop
// or a read past the text (the sanitizer build checks the latter).
TEST_F(TimeLib, HostileTzValuesAreHandled) {
    // Well-formed texts that together use names, signed offsets, both kinds of switch dates and
    // times with minutes and seconds, so that cutting them short stops the parser in many
    // different states.
    const char *valid[] = {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT4,J60/1:30:59,300/4",
                           "NZST-12:45:10NZDT-13:45,M9.5.0/2:45,M4.1.0/3:45"};
    // Runs one text through tzset and localtime and checks only what must hold for any outcome. TZ
    // is not unset between texts, so each one meets the state left by the one before.
    auto check = [](const std::string &text) {
        SCOPED_TRACE(text);
        // The empty prefix stands for an unset TZ here. A TZ that is set but empty is covered in
        // TzsetFallsBackToThePlatform.
        if (!text.empty())
            setenv("TZ", text.c_str(), 1);
        else
            unsetenv("TZ");
        ztime::tzset();
        ztime::time32 t = 1000000000;
        struct tm *tm = ztime::localtime(&t);
        ASSERT_NE(tm, nullptr);
        // 69 is the lowest year a time from 0 upwards can show, at instant 0 in a zone west of
        // UTC. The bound makes no assumption about the zone in force.
        EXPECT_GE(tm->tm_year, 69);
        EXPECT_LE(ztime::zone.transition_count, (int)ztime::MAX_TRANSITIONS);
        EXPECT_LE(ztime::zone.type_count, 2);
    };
    for (const char *v : valid) {
        std::string s(v);
        // Tries each prefix from the empty one up to and including the whole text.
        for (size_t n = 0; n <= s.size(); n++) check(s.substr(0, n));
    }
    // Three lengths out of all proportion: a name that fits no buffer, and numbers whose digits
    // overflow an int unless the parser stops early.
    check(std::string(100000, 'A'));
    check("EST" + std::string(100000, '9'));
    check("EST5EDT,M" + std::string(100000, '1'));
    // The fixed seed gives the same sequence of random numbers on every run, so a failing text can
    // be produced again.
    std::mt19937 rng(12345);
    const char alphabet[] = "ABCJM0123456789,.;:/+-<> \x80\xff";
    for (int i = 0; i < 3000; i++) {
        std::string s;
        int length = (int)(rng() % 40) + 1;
        for (int k = 0; k < length; k++) {
            // Odd rounds draw from characters the grammar uses, plus a few strangers, to get
            // deeper into the parser. Even rounds take byte values 1 to 255, since a zero would
            // end the string that setenv receives. The - 1 leaves out the alphabet's own
            // terminator.
            char c = (i % 2) ? alphabet[rng() % (sizeof alphabet - 1)] : (char)(rng() % 255 + 1);
            s += c;
        }
        check(s);
    }
}

// ---- Transitions and local time -------------------------------------------------

struct LocalCase {
    const char *tz;
    ztime::time32 t;
    Wall expected;
};

TEST_F(TimeLib, LocalTimeAroundTransitions) {
    // Pairs one second apart pin the exact moment of a change. 638953200 is 07:00 UTC on 1 April
    // 1990, 02:00 EST, so the clock goes from 01:59:59 straight to 03:00:00. In autumn 657093600
    // is 06:00 UTC and the clock falls from 01:59:59 back to 01:00:00.
    const LocalCase cases[] = {
        // EST5EDT with its default rules: first daylight second of 1990.
        {"EST5EDT", 638953199, {1990, 4, 1, 1, 59, 59, 0}},
        {"EST5EDT", 638953200, {1990, 4, 1, 3, 0, 0, 1}},
        {"EST5EDT", 657093599, {1990, 10, 28, 1, 59, 59, 1}},
        {"EST5EDT", 657093600, {1990, 10, 28, 1, 0, 0, 0}},
        // Central Europe: back at 03:00 daylight time on the last Sunday of October.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990799, {2024, 10, 27, 2, 59, 59, 1}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800, {2024, 10, 27, 2, 0, 0, 0}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846799, {2024, 3, 31, 1, 59, 59, 0}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800, {2024, 3, 31, 3, 0, 0, 1}},
        // Southern hemisphere: January is daylight time.
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", 1704067200, {2024, 1, 1, 13, 0, 0, 1}},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", 1719792000, {2024, 7, 1, 12, 0, 0, 0}},
        // Before the first transition of 1970 and after the last of 2037.
        {"EST5EDT", 0, {1969, 12, 31, 19, 0, 0, 0}},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", 0, {1970, 1, 1, 13, 0, 0, 1}},
        {"EST5EDT", 2147483647, {2038, 1, 18, 22, 14, 7, 0}},
        {"JST-9", 2147483647, {2038, 1, 19, 12, 14, 7, 0}},
        {"UTC0", 951782400, {2000, 2, 29, 0, 0, 0, 0}},
    };
    for (const LocalCase &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.t));
        use_tz(c.tz);
        EXPECT_EQ(local(c.t), c.expected);
    }
}

// Transitions are stored by time, not as start and end pairs. In a southern year the April change
// to type 0 comes before the September change to type 1, so code that takes the even entries for
// daylight starts would be wrong there.
TEST_F(TimeLib, SouthernRulePutsTheEndTransitionFirst) {
    use_tz("NZST-12NZDT,M9.5.0,M4.1.0/3");
    ASSERT_EQ(ztime::zone.transition_count, 136);
    for (int k = 0; k < 68; k++) {
        EXPECT_EQ(ztime::zone.transition_types[2 * k], 0);
        EXPECT_EQ(ztime::zone.transition_types[2 * k + 1], 1);
    }
    // Strictly rising across year boundaries too, as each entry marks the end of the period before
    // it.
    for (int i = 1; i < 136; i++)
        EXPECT_LT(ztime::zone.transitions[i - 1], ztime::zone.transitions[i]);
    use_tz("EST5EDT");
    EXPECT_EQ(ztime::zone.transition_types[0], 1);
    EXPECT_EQ(ztime::zone.transition_types[1], 0);
}

TEST_F(TimeLib, GmtimeFieldsAndWeekdays) {
    // Chosen for the calendar's edges: 2000 is a leap year although it divides by 100, so its last
    // day has index 365. Weekdays count from Sunday as 0, and 1 January 1970 is a Thursday, 4.
    struct Case {
        ztime::time32 t;
        Wall w;
        int wday, yday;
    } cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 0}, 4, 0},
        {951782400, {2000, 2, 29, 0, 0, 0, 0}, 2, 59},
        {978307199, {2000, 12, 31, 23, 59, 59, 0}, 0, 365},
        {2147483647, {2038, 1, 19, 3, 14, 7, 0}, 2, 18},
    };
    for (const Case &c : cases) {
        struct tm *tm = ztime::gmtime(&c.t);
        EXPECT_EQ(wall_of(tm), c.w);
        EXPECT_EQ(tm->tm_wday, c.wday);
        EXPECT_EQ(tm->tm_yday, c.yday);
        // UTC results carry no offset and a null zone name, so callers must not print tm_zone
        // unchecked.
        EXPECT_EQ(tm->tm_gmtoff, 0);
        EXPECT_EQ(tm->tm_zone, nullptr);
    }
}

// ---- mkgmtime and mktime ------------------------------------------------------

TEST_F(TimeLib, MkgmtimeNormalisesAndKeepsItsBounds) {
    // 0xFFFFFFFF is the failure value, so the last instant that can be reported is 4294967294,
    // 06:28:14 on 7 February 2106. One second later has that very number and cannot be told from
    // an error. The fields are normalised even when the result is a failure, as the 1969 entry
    // shows.
    struct Case {
        struct tm in;
        uint32_t result;
        Wall normalised;
    } cases[] = {
        {make_tm(1970, 1, 2, 0, 0, -1), 86399u, {1970, 1, 1, 23, 59, 59, 0}},
        {make_tm(2106, 2, 7, 6, 28, 14), 4294967294u, {2106, 2, 7, 6, 28, 14, 0}},
        {make_tm(2106, 2, 7, 6, 28, 15), 0xFFFFFFFFu, {2106, 2, 7, 6, 28, 15, 0}},
        {make_tm(1969, 12, 31, 23, 59, 59), 0xFFFFFFFFu, {1969, 12, 31, 23, 59, 59, 0}},
        {make_tm(1970, 1, 1, 0, 0, 0), 0u, {1970, 1, 1, 0, 0, 0, 0}},
        {make_tm(2000, 13, 1, 0, 0, 0), 978307200u, {2001, 1, 1, 0, 0, 0, 0}},
        {make_tm(2000, 3, 0, 0, 0, 0), 951782400u, {2000, 2, 29, 0, 0, 0, 0}},
        {make_tm(2001, 3, 0, 0, 0, 0), 983318400u, {2001, 2, 28, 0, 0, 0, 0}},
        {make_tm(2000, 1, 1, 0, -1, 0), 946684740u, {1999, 12, 31, 23, 59, 0, 0}},
        {make_tm(2000, 1, 1, 48, 0, 0), 946857600u, {2000, 1, 3, 0, 0, 0, 0}},
        {make_tm(2000, 0, 1, 0, 0, 0), 944006400u, {1999, 12, 1, 0, 0, 0, 0}},
        {make_tm(2000, 1, 366, 0, 0, 0), 978220800u, {2000, 12, 31, 0, 0, 0, 0}},
        {make_tm(2100, 3, 0, 0, 0, 0), 4107456000u, {2100, 2, 28, 0, 0, 0, 0}},
    };
    // By non-const reference, since mkgmtime writes the normalised date back into its argument.
    // The wall time can be checked only after the call.
    for (Case &c : cases) {
        SCOPED_TRACE(c.normalised);
        EXPECT_EQ(ztime::mkgmtime(&c.in), c.result);
        EXPECT_EQ(wall_of(&c.in), c.normalised);
    }
    // Second -1 of 2 January is 23:59:59 on 1 January, so weekday and day of the year must be
    // those of the new date, Thursday and 0.
    struct tm day = make_tm(1970, 1, 2, 0, 0, -1);
    ztime::mkgmtime(&day);
    EXPECT_EQ(day.tm_wday, 4);
    EXPECT_EQ(day.tm_yday, 0);
}

// Pairs each extreme with each other one and spreads them over all six fields, so that carries
// from seconds up to years pile up in the same direction.
TEST_F(TimeLib, MkgmtimeSurvivesExtremeFields) {
    const int extremes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
    for (int a : extremes)
        for (int b : extremes) {
            struct tm tm = make_tm(2000, 1, 1, 0, 0, 0);
            // The fields are set directly because make_tm subtracts 1900 and 1 from year and
            // month, which would overflow with INT_MIN.
            tm.tm_sec = a;
            tm.tm_mday = b;
            tm.tm_year = a;
            tm.tm_mon = b;
            tm.tm_hour = a;
            tm.tm_min = b;
            uint32_t r = ztime::mkgmtime(&tm);
            // Month and day must come out in range even when the date cannot be represented.
            EXPECT_GE(tm.tm_mon, 0);
            EXPECT_LE(tm.tm_mon, 11);
            EXPECT_GE(tm.tm_mday, 1);
            // When a is near either end of int, the year is about two billion away. The months in
            // b move it by at most some 179 million years, so no carry brings it back into range.
            // The small years are left out of this check.
            if (a != 0 && a != 1 && a != -1) {
                EXPECT_EQ(r, 0xFFFFFFFFu);
            }
            struct tm copy = make_tm(2000, 1, 1, 0, 0, 0);
            copy.tm_year = a;
            copy.tm_mday = b;
            ztime::time32 t = ztime::mktime(&copy);
            // Each of the seven extremes lies outside 69 to 200, so each of these mktime calls has
            // to fail, whatever the day is.
            if (a < 69 || a > 200) {
                EXPECT_EQ(t, -1);
            }
        }
}

TEST_F(TimeLib, MkgmtimeMatchesTimegm) {
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) {
        // Months run from -13 to 26, days from -30 to 69, and hours, minutes and seconds go past
        // both of their ends. Years from 1970 to 2109 cross the lower and the upper bound of the
        // result.
        struct tm tm =
            make_tm(1970 + (int)(rng() % 140), (int)(rng() % 40) - 13, (int)(rng() % 100) - 30,
                    (int)(rng() % 60) - 10, (int)(rng() % 200) - 70, (int)(rng() % 200) - 70);
        struct tm theirs = tm;
        theirs.tm_isdst = 0;
        int64_t expected = (int64_t)timegm(&theirs);
        uint32_t ours = ztime::mkgmtime(&tm);
        // The upper bound excludes 4294967295, whose 32-bit value is the failure code.
        if (expected < 0 || expected > 4294967294ll) {
            EXPECT_EQ(ours, 0xFFFFFFFFu);
        } else {
            ASSERT_EQ(ours, (uint32_t)expected) << i;
        }
        // Compared for failures as well: normalising must agree with the C library even where the
        // result does not fit.
        EXPECT_EQ(wall_of(&tm), wall_of(&theirs));
        EXPECT_EQ(tm.tm_wday, theirs.tm_wday);
        EXPECT_EQ(tm.tm_yday, theirs.tm_yday);
    }
}

// Noon on 1 July is 10:00 UTC, two hours back, and noon on 1 January is 11:00 UTC, one hour back.
// Both get their daylight flag filled in.
TEST_F(TimeLib, MktimeConvertsLocalWallTimes) {
    use_tz("CET-1CEST,M3.5.0,M10.5.0/3");
    struct tm summer = make_tm(2024, 7, 1, 12, 0, 0);
    EXPECT_EQ(ztime::mktime(&summer), 1719828000);
    EXPECT_EQ(summer.tm_isdst, 1);
    struct tm winter = make_tm(2024, 1, 1, 12, 0, 0);
    EXPECT_EQ(ztime::mktime(&winter), 1704106800);
    EXPECT_EQ(winter.tm_isdst, 0);
    // 02:30 on the last Sunday of March does not exist.
    struct tm gap = make_tm(2024, 3, 31, 2, 30, 0);
    // Unlike the DOS conversion, which reads such a time as standard time, mktime refuses it and
    // leaves the flag at -1.
    EXPECT_EQ(ztime::mktime(&gap), -1);
    EXPECT_EQ(gap.tm_isdst, -1);
    // Out of range for 32-bit time values.
    struct tm late = make_tm(2040, 1, 1, 0, 0, 0);
    EXPECT_EQ(ztime::mktime(&late), -1);
    struct tm early = make_tm(1960, 1, 1, 0, 0, 0);
    EXPECT_EQ(ztime::mktime(&early), -1);
    // The static record itself can be passed back.
    ztime::time32 t = 1719828000;
    struct tm *again = ztime::localtime(&t);
    // localtime has set the flag to 1. Resetting it makes mktime work out daylight time again, and
    // the result has to be right although its input is the library's own record.
    again->tm_isdst = -1;
    EXPECT_EQ(ztime::mktime(again), 1719828000);
}

// ---- DOS date/time ------------------------------------------------------------

TEST_F(TimeLib, DosToUnixTime) {
    // Results stop at 0x7FFFFFFF. 03:14:06 on 19 January 2038 is still exact with 2147483646, and
    // the next DOS step, 03:14:08, is already beyond the limit. Hour 24 carries into the next day,
    // so 31 December 1999 becomes 1 January 2000.
    struct Case {
        const char *tz;
        uint32_t dos;
        ztime::time32 expected;
    } cases[] = {
        {"UTC0", 0x00210000u, 315532800},
        {"UTC0", dos_stamp(2040, 6, 1, 0, 0, 0), 0x7FFFFFFF},
        {"UTC0", dos_stamp(2038, 1, 18, 12, 0, 0), 2147428800},
        {"UTC0", dos_stamp(2038, 1, 19, 3, 14, 6), 2147483646},
        {"UTC0", dos_stamp(2038, 1, 19, 3, 14, 8), 0x7FFFFFFF},
        {"UTC0", dos_stamp(2107, 12, 31, 23, 59, 58), 0x7FFFFFFF},
        {"UTC0", dos_stamp(2000, 2, 29, 23, 59, 58), 951868798},
        {"UTC0", 0, 312768000},  // month 0, day 0: 30 November 1979
        {"UTC0", dos_stamp(1999, 12, 31, 24, 0, 0), 946684800},
        {"CET-1CEST,M3.5.0,M10.5.0/3", dos_stamp(2024, 7, 1, 12, 0, 0), 1719828000},
        // 02:30 was skipped that night: read as 02:30 CET, 01:30 UTC.
        {"CET-1CEST,M3.5.0,M10.5.0/3", dos_stamp(2024, 3, 31, 2, 30, 0), 1711848600},
        // The same in a southern zone whose clocks go forward in October.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", dos_stamp(2024, 10, 6, 2, 30, 0), 1728145800},
        {"EST5EDT", 0x00210000u, 315550800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.dos));
        use_tz(c.tz);
        EXPECT_EQ(ztime::dos_to_unix_time(c.dos), c.expected);
        // Only the low 32 bits count, so rubbish in the upper half must not change the result.
        EXPECT_EQ(ztime::dos_to_unix_time(0xFFFFFFFF00000000ull | c.dos), c.expected);
    }
}

// Without the 32-bit limit every DOS date gives its own instant, daylight
// time after 2037 included: the zone's rules go on past the transitions.
TEST_F(TimeLib, DosToUnixTime64ReachesEveryDosDate) {
    const char *const cet = "CET-1CEST,M3.5.0,M10.5.0/3";
    const char *const sydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";
    struct Case {
        const char *tz;
        uint32_t dos;
        int64_t expected;
        // The flag expected from localtime64 at that instant. It shows that the daylight rule
        // itself is applied after 2037, beyond the stored transitions.
        int isdst;
    } cases[] = {
        {"UTC0", dos_stamp(2024, 7, 1, 12, 0, 0), 1719835200, 0},
        {"UTC0", dos_stamp(2040, 7, 1, 12, 0, 0), 2224756800, 0},
        {"UTC0", dos_stamp(2100, 3, 1, 0, 0, 2), 4107542402, 0},  // 2100: no leap day
        {"UTC0", dos_stamp(2107, 12, 31, 23, 59, 58), 4354819198, 0},
        {cet, dos_stamp(2024, 7, 1, 12, 0, 0), 1719828000, 1},
        {cet, dos_stamp(2040, 7, 1, 12, 0, 0), 2224749600, 1},
        {cet, dos_stamp(2040, 1, 15, 12, 0, 0), 2210238000, 0},
        {cet, dos_stamp(2100, 3, 1, 0, 0, 2), 4107538802, 0},
        {sydney, dos_stamp(2040, 1, 15, 12, 0, 0), 2210202000, 1},
        {sydney, dos_stamp(2040, 7, 1, 12, 0, 0), 2224720800, 0},
        {"EST5", dos_stamp(2040, 7, 1, 12, 0, 0), 2224774800, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.dos));
        use_tz(c.tz);
        EXPECT_EQ(ztime::dos_to_unix_time64(c.dos), c.expected);
        // Converts back: the local time of the expected instant, packed again, must give the stamp
        // it came from. That works because the table has no skipped times and only even seconds.
        struct tm *tm = ztime::localtime64(&c.expected);
        EXPECT_EQ(tm->tm_isdst, c.isdst);
        // tm_year counts from 1900 and DOS years from 1980, hence the 80.
        EXPECT_EQ((uint32_t)(tm->tm_year - 80) << 25 | (uint32_t)(tm->tm_mon + 1) << 21 |
                      (uint32_t)tm->tm_mday << 16 | (uint32_t)tm->tm_hour << 11 |
                      (uint32_t)tm->tm_min << 5 | (uint32_t)(tm->tm_sec / 2),
                  c.dos);
        // This host's file dates reach past 2038: the file time is the instant.
        EXPECT_EQ(ztime::dos_to_file_time(c.dos), c.expected);
    }
    // The wall time skipped in spring 2040 is read as standard time.
    use_tz(cet);
    EXPECT_EQ(ztime::dos_to_unix_time64(dos_stamp(2040, 3, 25, 2, 30, 0)), 2216251800);
}

TEST_F(TimeLib, LocalToUtcInvertsLocaltime) {
    use_tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // From two hours before the spring change to two hours after it. The odd step of 601 seconds
    // shifts minutes and seconds each time. Around this change a wall time belongs to one instant
    // at most, so the inverse must be exact.
    for (ztime::time32 t = 1711846800 - 7200; t < 1711846800 + 7200; t += 601) {
        struct tm *tm = ztime::localtime(&t);
        struct tm copy = *tm;
        // Reading the local fields as if they were UTC gives the wall time as a count of seconds,
        // the form local_to_utc expects. It works on a copy because mkgmtime writes to its
        // argument.
        int64_t wall = (int64_t)ztime::mkgmtime(&copy);
        EXPECT_EQ(ztime::local_to_utc(wall), t);
    }
    // A wall time in the spring gap is read as standard time.
    EXPECT_EQ(ztime::local_to_utc(1711852200), 1711852200 - 3600);
    // Beyond 2038 the 64-bit arithmetic goes on in standard time.
    EXPECT_EQ(ztime::local_to_utc(4102444800ll), 4102444800ll - 3600);
}

// ---- The platform zone ----------------------------------------------------------

struct PlatformCase {
    const char *what;
    FakePlatform platform;
    // Puts an existing file in place of the default path, which only the -300 cases depend on.
    bool prefs_present;
    int result;
    int64_t std_offset;  // seconds east
    int type_count;
    // Calendar months in which daylight time starts and ends, both 0 when the zone has a single
    // type.
    int start_month, end_month;  // of the daylight rules, when two types
};

TEST_F(TimeLib, PlatformZoneFromRuleOrLocale) {
    std::string prefs_file = temp_file("pelko-prefs");
    const char *prefs_path = prefs_file.c_str();
    auto with = [](const char *rule, bool opens, int32_t g, uint32_t country) {
        FakePlatform p;
        p.rule = rule;
        p.locale_opens = opens;
        p.gmt_offset = g;
        p.country = country;
        return p;
    };
    // Three ASCII letters from the top byte down and a zero byte: 0x55, 0x53, 0x41 are U, S, A.
    const uint32_t USA = 0x55534100u, CANADA = 0x43414E00u, FINLAND = 0x46494E00u;
    // A usable rule wins over the locale: the first entry has both and gets the offset from the
    // rule. From the locale alone, offsets -180 to 149 get March to October rules, shown at both
    // edges. 300 and 480 get April to October, but only with a matching country. The others that
    // succeed have no daylight time, and -300 needs the preferences file.
    const PlatformCase cases[] = {
        {"rule", with("CET-1CEST,M3.5.0,M10.5.0/3", true, 300, USA), false, 1, 3600, 2, 3, 10},
        {"bracketed rule", with("<+0330>-3:30", false, 0, 0), false, 1, 12600, 1, 0, 0},
        {"bracketed daylight rule", with("<-04>4<-03>,M9.1.6/24,M4.1.6/24", false, 0, 0), false, 1,
         -14400, 2, 9, 4},
        {"signed switch time", with("<-02>2<-01>,M3.5.0/-1,M10.5.0/0", false, 0, 0), false, 1,
         -7200, 2, 3, 10},
        {"unusable rule, no locale", with("junk", false, 0, 0), false, 0, 0, 0, 0, 0},
        {"no rule, no locale", with(nullptr, false, 0, 0), false, 0, 0, 0, 0, 0},
        {"unusable rule, locale", with("GMT", true, -60, FINLAND), false, 1, 3600, 2, 3, 10},
        {"Europe", with(nullptr, true, -60, FINLAND), false, 1, 3600, 2, 3, 10},
        {"edge -180", with(nullptr, true, -180, FINLAND), false, 1, 10800, 2, 3, 10},
        {"edge 149", with(nullptr, true, 149, FINLAND), false, 1, -8940, 2, 3, 10},
        {"beyond -180", with(nullptr, true, -181, FINLAND), false, 1, 10860, 1, 0, 0},
        {"USA", with(nullptr, true, 300, USA), false, 1, -18000, 2, 4, 10},
        {"Canada", with(nullptr, true, 480, CANADA), false, 1, -28800, 2, 4, 10},
        {"America elsewhere", with(nullptr, true, 300, FINLAND), false, 1, -18000, 1, 0, 0},
        {"USA beyond 480", with(nullptr, true, 600, USA), false, 1, -36000, 1, 0, 0},
        {"-300 without prefs", with(nullptr, true, -300, FINLAND), false, 0, 0, 0, 0, 0},
        {"-300 with prefs", with(nullptr, true, -300, FINLAND), true, 1, 18000, 1, 0, 0},
    };
    // By value, so that the path can be filled in for one case while the table stays constant.
    for (PlatformCase c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prefs_present) c.platform.prefs_file = prefs_path;
        install(c.platform);
        Process *self = FindTask(nullptr);
        ASSERT_NE(self, nullptr);
        // A marker value: whatever the call does to this field of the running process, it must
        // have put it back on return, in the failing cases too.
        self->window_ptr = 77;
        ztime::ZoneState z;
        // Fills the state with a pattern, so that the comparison after a failure shows any byte
        // the call has touched.
        memset(&z, 0x5A, sizeof z);
        ztime::ZoneState before = z;
        int result = ztime::GetPlatformLocalTimezone(&z, nullptr);
        EXPECT_EQ(self->window_ptr, 77);
        ASSERT_EQ(result, c.result);
        if (!result) {
            EXPECT_EQ(memcmp(&z, &before, sizeof z), 0);
            continue;
        }
        EXPECT_EQ(z.type_count, c.type_count);
        EXPECT_EQ(z.types[0].utc_offset, c.std_offset);
        EXPECT_EQ(z.types[0].is_dst, 0);
        if (c.type_count == 2) {
            EXPECT_EQ(z.transition_count, 136);
            // The zone's own transitions show the months of the rules.
            ztime::ZoneState saved = ztime::zone;
            ztime::zone = z;
            ztime::time32 on = z.transitions[0], off = z.transitions[1];
            // The first two transitions belong to 1970. If the first one leads to type 0, the zone
            // is southern and its daylight start is the second.
            if (z.transition_types[0] == 0) std::swap(on, off);
            struct tm *tm = ztime::gmtime(&on);
            EXPECT_EQ(tm->tm_mon + 1, c.start_month);
            tm = ztime::gmtime(&off);
            EXPECT_EQ(tm->tm_mon + 1, c.end_month);
            // Puts the library's own zone back, so that the next case does not start from this
            // one.
            ztime::zone = saved;
        } else {
            EXPECT_EQ(z.transition_count, 0);
        }
    }
    unlink(prefs_path);
}

TEST_F(TimeLib, TzsetFallsBackToThePlatform) {
    FakePlatform platform;
    platform.locale_opens = true;
    platform.gmt_offset = -60;
    install(platform);
    // A refused text, so the zone comes from the locale. The offset of -60 minutes makes timezone
    // -3600, and since a locale supplies no names, both stay empty.
    use_tz("GMT");
    EXPECT_EQ(ztime::real_timezone_is_set, 1);
    EXPECT_EQ(ztime::timezone, -3600);
    EXPECT_EQ(ztime::daylight, 1);
    EXPECT_STREQ(ztime::tzname[0], "");
    EXPECT_STREQ(ztime::tzname[1], "");
    use_tz(nullptr);
    EXPECT_EQ(ztime::real_timezone_is_set, 1);
    EXPECT_EQ(ztime::timezone, -3600);
    // The guessed European rules: 1 July is daylight time.
    EXPECT_EQ(local(1719835200), (Wall{2024, 7, 1, 14, 0, 0, 1}));

    // The locale still opens, but the rule now takes precedence. A TZ that is set but empty counts
    // as none, so the platform is asked again.
    platform.rule = "EET-2EEST,M3.5.0/3,M10.5.0/4";
    install(platform);
    use_tz("");
    EXPECT_EQ(ztime::timezone, -7200);
    EXPECT_STREQ(ztime::tzname[1], "EEST");

    install(FakePlatform());
    use_tz(nullptr);
    EXPECT_EQ(ztime::real_timezone_is_set, 0);
    EXPECT_EQ(ztime::timezone, 0);
}

// ---- Cross-check with the C library ------------------------------------------------

// The same POSIX rules through the C library's own conversions, over many
// instants from 1970 to 2037 and every second next to a transition.
TEST_F(TimeLib, AgreesWithTheCLibrary) {
    const char *zones[] = {
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "EST5EDT,M3.2.0,M11.1.0",
        "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "AEST-10AEDT,M10.1.0,M4.1.0/3",
        "IST-5:30",
        "NPT-5:45",
        "HST10",
        "XXX3YYY,J60/1:30,J300/4",
        "ABC-2DEF-3:30,100/0:30,250/23",
    };
    std::mt19937 rng(2024);
    for (const char *tz : zones) {
        SCOPED_TRACE(tz);
        // Leaves the rule in the environment, where the C library's tzset then finds it, so both
        // sides work from the same text.
        use_tz(tz);
        ASSERT_EQ(ztime::real_timezone_is_set, 1);
        ::tzset();
        std::vector<int64_t> instants;
        for (int i = 0; i < 4000; i++) instants.push_back((int64_t)(rng() % 2147483647u));
        // Offsets -2 to 1 cover the last two seconds of the old period and the first two of the
        // new one. Zones without transitions add nothing here.
        for (int i = 0; i < ztime::zone.transition_count; i++)
            for (int d = -2; d <= 1; d++)
                instants.push_back((int64_t)ztime::zone.transitions[i] + d);
        int mismatches = 0;
        for (int64_t v : instants) {
            // The offsets can step outside the 32-bit range that localtime takes.
            if (v < 0 || v > 2147483647) continue;
            ztime::time32 t = (ztime::time32)v;
            time_t ct = (time_t)v;
            struct tm theirs;
            ASSERT_NE(::localtime_r(&ct, &theirs), nullptr);
            Wall ours = local(t);
            if (!(ours == wall_of(&theirs))) {
                // Reports the first four mismatches per zone in full, enough to fail the test
                // without flooding its output.
                if (++mismatches < 5)
                    ADD_FAILURE() << t << ": " << ours << " vs " << wall_of(&theirs);
                continue;
            }
            // mktime: the same instant back, or in the repeated hour another
            // instant with the same wall time.
            struct tm in = theirs;
            // Hides which of the two repeated hours was meant, so both libraries have to decide by
            // themselves.
            in.tm_isdst = -1;
            struct tm in_c = in;
            ztime::time32 back = ztime::mktime(&in);
            time_t back_c = ::mktime(&in_c);
            if (theirs.tm_year < 70) continue;  // before 1970 as a wall time
            if (back != t) {
                // Only in the repeated hour, where the C library may pick
                // either instant too.
                ASSERT_NE(back, -1) << t;
                Wall again = local(back);
                // Two instants with the same wall time differ only in the flag, so it is evened
                // out before the comparison.
                again.isdst = ours.isdst;
                EXPECT_EQ(again, ours) << t;
                // The C library's choice must fit too: it has our flag exactly when it returned
                // the original instant.
                EXPECT_EQ(local((ztime::time32)back_c).isdst == ours.isdst, back_c == ct) << t;
            } else {
                EXPECT_EQ(in.tm_isdst, theirs.tm_isdst);
            }
        }
    }
    // TearDown resets only the library under test. The C library keeps the last zone until its own
    // tzset runs again.
    setenv("TZ", "UTC0", 1);
    ::tzset();
}

}  // namespace
