// The host services on POSIX: console size and raw keys on a pseudo
// terminal, file dates, protection bits, filenotes, the existence test, the
// own process, and the reading of compiled zone files.
#include "test_fixture.h"
#include "host/posix_host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

class Host : public ::testing::Test {
   protected:
    std::string dir;
    void SetUp() override {
        globalsCtor();
        dir = temp_dir("pelko-host");
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup";
        set_host_zone_source(nullptr);
        setenv("TZ", "UTC0", 1);
        ztime::tzset();
    }
    std::string make_file(const char *name) {
        std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "w");
        if (f) {
            fputs("data\n", f);
            fclose(f);
        }
        return path;
    }
};

// A pseudo terminal: the master end for the test, the slave end as the
// program's console.
struct Pty {
    // -1 marks an end that was never opened, so the destructor closes the right descriptors even
    // when open_pair gives up halfway.
    int master = -1, slave = -1;
    // The slave can be opened only after grantpt and unlockpt have succeeded on the master.
    // O_NOCTTY keeps either end from becoming the controlling terminal of the test process.
    bool open_pair() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        const char *name = ptsname(master);
        if (!name) return false;
        slave = open(name, O_RDWR | O_NOCTTY);
        return slave >= 0;
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

// Shifts descriptors by one so that descriptor 0 becomes handle 1 and handle 0 stays free to mean
// "no file", which the tests below pass as the invalid case.
BPTR handle(int fd) { return (BPTR)fd + 1; }

// ---- Console ------------------------------------------------------------------

TEST_F(Host, ConsoleSizeOfATerminalAndFailureOtherwise) {
    Pty pty;
    if (!pty.open_pair()) GTEST_SKIP() << "no pseudo terminals here";
    // The first two fields are rows and then columns: 25 rows of 80 characters.
    struct winsize size = {25, 80, 0, 0};
    ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(IsInteractive(handle(pty.slave)), 1);
    // The results are the last zero-based positions, not counts: 80 columns give 79 and 25 rows
    // give 24. Starting from -1 shows that the call really wrote them.
    int32_t column = -1, row = -1;
    EXPECT_NE(console_disk_info(handle(pty.slave), &column, &row), 0);
    EXPECT_EQ(column, 79);
    EXPECT_EQ(row, 24);
    // A terminal that reports no size is no usable console.
    struct winsize none = {0, 0, 0, 0};
    ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &none), 0);
    EXPECT_EQ(console_disk_info(handle(pty.slave), &column, &row), 0);

    // A pipe is an open, valid descriptor without being a terminal, so both calls must look at the
    // kind of file and not just at whether the handle works.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(IsInteractive(handle(pipe_fds[1])), 0);
    EXPECT_EQ(console_disk_info(handle(pipe_fds[1]), &column, &row), 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_EQ(IsInteractive(0), 0);
    EXPECT_EQ(console_disk_info(0, &column, &row), 0);
    EXPECT_NE(Output(), 0);
}

TEST_F(Host, RawModeReadsOneKeyAndRestoresTheTerminal) {
    Pty pty;
    if (!pty.open_pair()) GTEST_SKIP() << "no pseudo terminals here";
    struct termios before;
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    // The terminal has to start in line mode, or finding ICANON cleared later would prove nothing
    // about SetMode.
    ASSERT_TRUE(before.c_lflag & ICANON);
    BPTR console = handle(pty.slave);
    ASSERT_NE(SetMode(console, MODE_RAW), 0);
    struct termios raw;
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    // Ctrl-C is a key like any other while raw; no newline is needed.
    ASSERT_EQ(write(pty.master, "\x03q", 2), 2);
    unsigned char key = 0;
    EXPECT_EQ(Read(console, &key, 1), 1);
    EXPECT_EQ(key, 3);
    // Both bytes were written at once; the first Read must take just one of them and leave the q
    // for this one.
    EXPECT_EQ(Read(console, &key, 1), 1);
    EXPECT_EQ(key, 'q');
    EXPECT_NE(SetMode(console, MODE_NORMAL), 0);
    struct termios after;
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // The control characters are compared too, because c_cc also holds VMIN and VTIME, which
    // govern reads outside line mode. Restoring the flags alone could leave those changed.
    EXPECT_EQ(memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

// Written by the signal handler and read by the test, hence the volatile atomic type.
volatile sig_atomic_t interrupted;
tcflag_t flags_in_handler;
int handler_tty = -1;

// Samples the terminal flags at the moment the handler runs, which is the only way to tell a
// restore before the handler from one after it. tcgetattr may be called from a signal handler.
void record_interrupt(int) {
    struct termios now;
    if (tcgetattr(handler_tty, &now) == 0) flags_in_handler = now.c_lflag;
    interrupted = 1;
}

TEST_F(Host, AnInterruptWhileRawRestoresTheTerminalFirst) {
    Pty pty;
    if (!pty.open_pair()) GTEST_SKIP() << "no pseudo terminals here";
    struct termios before;
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    struct sigaction mine, old;
    memset(&mine, 0, sizeof mine);
    mine.sa_handler = record_interrupt;
    sigemptyset(&mine.sa_mask);
    // Installed before raw mode is entered, so that this is the handler SetMode finds in place and
    // has to pass the interrupt on to.
    ASSERT_EQ(sigaction(SIGINT, &mine, &old), 0);
    handler_tty = pty.slave;
    interrupted = 0;
    flags_in_handler = 0;
    ASSERT_NE(SetMode(handle(pty.slave), MODE_RAW), 0);
    // raise returns only after the handler has run, so the results can be checked at once.
    raise(SIGINT);
    EXPECT_EQ(interrupted, 1);
    EXPECT_EQ(flags_in_handler, before.c_lflag);
    // The program's own handler is in place again.
    struct sigaction now;
    // A null new action only queries the current handler.
    ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, record_interrupt);
    // The interrupt has already restored the terminal; going back to normal mode once more must
    // still count as success.
    EXPECT_NE(SetMode(handle(pty.slave), MODE_NORMAL), 0);
    // The break signal reaches the same handler.
    interrupted = 0;
    Signal(FindTask(nullptr), SIGBREAKF_CTRL_C);
    EXPECT_EQ(interrupted, 1);
    interrupted = 0;
    // An empty signal mask must not reach the handler.
    Signal(FindTask(nullptr), 0);
    EXPECT_EQ(interrupted, 0);
    // Needed because record_interrupt would otherwise stay installed and look at a descriptor that
    // Pty closes when the test ends.
    sigaction(SIGINT, &old, nullptr);
}

TEST_F(Host, ReadGivesZeroAtEndAndMinusOneOnError) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(write(pipe_fds[1], "k", 1), 1);
    // With the write end closed, the second Read meets the end of the pipe after the k; with it
    // open, that Read would block.
    close(pipe_fds[1]);
    char key = 0;
    EXPECT_EQ(SetMode(handle(pipe_fds[0]), MODE_RAW), 0);  // no terminal: nothing to switch
    EXPECT_EQ(Read(handle(pipe_fds[0]), &key, 1), 1);
    EXPECT_EQ(key, 'k');
    EXPECT_EQ(Read(handle(pipe_fds[0]), &key, 1), 0);
    // Unlike raw mode, a return to normal succeeds on a pipe, since there is nothing to undo.
    EXPECT_EQ(SetMode(handle(pipe_fds[0]), MODE_NORMAL), 1);
    close(pipe_fds[0]);
    // Reading through a closed descriptor is an error and must be distinguishable from the 0 given
    // at the end of data.
    EXPECT_EQ(Read(handle(pipe_fds[0]), &key, 1), -1);
    EXPECT_EQ(Read(0, &key, 1), -1);
}

TEST_F(Host, FindTaskGivesTheOwnProcess) {
    Process *self = FindTask(nullptr);
    ASSERT_NE(self, nullptr);
    // Repeated calls must give the same object, so callers may compare or keep the pointer.
    EXPECT_EQ(FindTask(nullptr), self);
    EXPECT_NE(self->cli_input, 0);
    EXPECT_EQ(FindTask("somebody else"), nullptr);
}

// ---- File dates -----------------------------------------------------------------

// The DateStamp of a time value as the closing of extracted files computes
// it from the local broken-down time.
DateStamp stamp_of(ztime::time32 t) {
    static const int before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    ztime::tzset();
    struct tm *tm = ztime::localtime(&t);
    DateStamp ds = {0, 0, 0};
    int y = tm->tm_year;
    if (y + 1900 <= 1977) return ds;
    int leap = ((y + 1900) % 4 == 0 && (y + 1900) % 100 != 0) || (y + 1900) % 400 == 0;
    ds.ds_Days = (y - 78) * 365 + (y - 77) / 4 - (y - 1) / 100 + (y + 299) / 400 +
                 (tm->tm_mday - 1) + before_month[tm->tm_mon] + (tm->tm_mon >= 2 && leap ? 1 : 0);
    ds.ds_Minute = tm->tm_hour * 60 + tm->tm_min;
    ds.ds_Tick = tm->tm_sec * TICKS_PER_SECOND;
    return ds;
}

// Gives -1 if the file cannot be examined, and then leaves nsec untouched.
int64_t mtime_of(const std::string &path, long *nsec = nullptr) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    if (nsec) *nsec = st.st_mtim.tv_nsec;
    return st.st_mtim.tv_sec;
}

TEST_F(Host, SetFileDateInvertsTheLocalDateStamp) {
    std::string path = make_file("dated");
    const char *zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT",
                           "NZST-12NZDT,M9.5.0,M4.1.0/3", "IST-5:30"};
    for (const char *tz : zones) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        ztime::tzset();
        std::vector<ztime::time32> times = {252460800, 315532800, 1000000000, 2147483646};
        // Every quarter hour around the switches of 2024.
        for (int i = 0; i < ztime::zone.transition_count; i++) {
            if (ztime::zone.transitions[i] < 1700000000 || ztime::zone.transitions[i] > 1740000000)
                continue;
            for (int d = -3 * 3600; d <= 3 * 3600; d += 900)
                times.push_back(ztime::zone.transitions[i] + d);
        }
        for (ztime::time32 t : times) {
            DateStamp ds = stamp_of(t);
            ASSERT_NE(SetFileDate(path.c_str(), &ds), 0);
            int64_t got = mtime_of(path);
            if (got == t) continue;
            // Only a wall time of the repeated hour may name the other instant.
            DateStamp again = stamp_of((ztime::time32)got);
            EXPECT_EQ(memcmp(&again, &ds, sizeof ds), 0) << t << " became " << got;
        }
    }
}

TEST_F(Host, SetFileDateOfGivesTheInstantExactlyInTheRepeatedHour) {
    std::string path = make_file("instant");
    const char *zones[] = {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT", "NZST-12NZDT,M9.5.0,M4.1.0/3"};
    for (const char *tz : zones) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        ztime::tzset();
        for (int i = 0; i < ztime::zone.transition_count; i++) {
            if (ztime::zone.transitions[i] < 1690000000 || ztime::zone.transitions[i] > 1740000000)
                continue;
            for (int d = -2 * 3600; d <= 2 * 3600; d += 60) {
                ztime::time32 t = ztime::zone.transitions[i] + d;
                DateStamp ds = stamp_of(t);
                ASSERT_NE(SetFileDateOf(path.c_str(), &ds, t), 0);
                EXPECT_EQ(mtime_of(path), t);
            }
        }
    }
    // A date that does not stand for the instant is read as a wall time.
    setenv("TZ", "UTC0", 1);
    ztime::tzset();
    DateStamp zero = {0, 0, 0};
    ASSERT_NE(SetFileDateOf(path.c_str(), &zero, 100), 0);
    EXPECT_EQ(mtime_of(path), 252460800);
}

TEST(ZoneFileOfTz, NamesBelowTheZoneDirectoryOrAbsolute) {
    struct Case {
        const char *tz, *path;
    } cases[] = {
        {"Europe/Berlin", "/usr/share/zoneinfo/Europe/Berlin"},
        {":Europe/Berlin", "/usr/share/zoneinfo/Europe/Berlin"},
        {"/etc/zone", "/etc/zone"},
        {":/etc/zone", "/etc/zone"},
        {"", nullptr},
        {":", nullptr},
        {"../../etc/passwd", nullptr},  // a relative name stays inside the directory
        {"Europe/../../x", nullptr},
        {"Europe/..", nullptr},
    };
    for (const Case &c : cases) {
        char path[256];
        int named = zone_file_of_tz(c.tz, path, sizeof path);
        EXPECT_EQ(named, c.path != nullptr) << c.tz;
        if (named && c.path) {
            EXPECT_STREQ(path, c.path);
        }
    }
    char small[8];
    EXPECT_EQ(zone_file_of_tz("Europe/Berlin", small, sizeof small), 0);
}

TEST_F(Host, SetFileDateTakesTicksAndReportsFailure) {
    std::string path = make_file("ticks");
    setenv("TZ", "UTC0", 1);
    ztime::tzset();
    // 790 days lead to the date, 750 minutes are 12:30, and 775 ticks at 50 a second are 15.5
    // seconds. The odd 25 ticks must survive as 500000000 nanoseconds.
    DateStamp ds = {790, 750, 750 + 25};  // 1980-03-01 12:30:15.5
    ASSERT_NE(SetFileDate(path.c_str(), &ds), 0);
    long nsec = -1;
    EXPECT_EQ(mtime_of(path, &nsec), 320761815);
    EXPECT_EQ(nsec, 500000000);
    // A zero stamp is a real date, the start of 1978, and must be set like any other.
    DateStamp zero = {0, 0, 0};
    ASSERT_NE(SetFileDate(path.c_str(), &zero), 0);
    EXPECT_EQ(mtime_of(path), 252460800);
    EXPECT_EQ(SetFileDate((dir + "/missing").c_str(), &ds), 0);
    EXPECT_EQ(SetFileDate(nullptr, &ds), 0);
}

// ---- Protection bits ----------------------------------------------------------

// A protection word as the closing of files passes it: the owner's four bits
// set to forbid, the group's and other's (read 8, write 4, execute 2,
// delete 1) set to allow.
static uint32_t word(uint32_t owner, uint32_t group, uint32_t other) {
    return (owner ^ 0x0F) | group << 8 | other << 12;
}

TEST_F(Host, ProtectionBitsToPermissions) {
    struct Case {
        uint32_t protection;
        mode_t mask, mode;
    } cases[] = {
        {word(13, 8, 8), 022, 0644},  // a 0644 member
        {word(13, 0, 0), 022, 0600},  // a private file stays private
        {word(15, 10, 10), 022, 0755},
        {word(15, 15, 15), 022, 0755},  // the umask still applies
        {word(15, 15, 15), 002, 0775},
        {word(13, 0, 0), 0, 0600},  // no umask makes nothing wider
        {word(8, 8, 8), 022, 0444},
        {word(0, 0, 0), 022, 0},
        {word(15, 15, 15), 077, 0700},
        {word(15, 15, 15), 0, 0777},
        {word(15, 0, 0) | FIBF_PURE | FIBF_SCRIPT, 022, 0700},  // the Amiga bits have no effect
        {FIBF_EXECUTE | FIBF_GRP_READ | FIBF_GRP_WRITE | FIBF_GRP_EXECUTE, 0, 0670},
        {FIBF_READ | FIBF_WRITE | FIBF_EXECUTE | FIBF_OTR_WRITE, 0, 0002},
        {0xFFFF0000u | word(15, 15, 15), 0, 0777},  // never set-id or sticky
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.protection);
        EXPECT_EQ(protection_to_mode(c.protection, c.mask), c.mode);
    }
}

TEST_F(Host, SetProtectionHonoursTheUmask) {
    std::string path = make_file("protected");
    mode_t old = umask(027);
    EXPECT_NE(SetProtection(path.c_str(), word(15, 15, 15)), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_NE(SetProtection(path.c_str(), word(13, 13, 13)), 0);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    umask(old);
    EXPECT_EQ(SetProtection((dir + "/missing").c_str(), 0), 0);
}

// ---- Filenotes ------------------------------------------------------------------

TEST_F(Host, SetCommentStoresTheFilenote) {
    std::string path = make_file("noted");
    // Some file systems refuse user attributes. Trying one directly first separates that from a
    // failure of SetComment.
    if (setxattr(path.c_str(), "user.pelko.probe", "x", 1, 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << strerror(errno);
    ASSERT_NE(SetComment(path.c_str(), "a member comment"), 0);
    char value[64] = {0};
    // The attribute holds 16 bytes without a terminator; reading one byte less than the zeroed
    // buffer keeps value a valid string.
    ssize_t n = getxattr(path.c_str(), "user.xdg.comment", value, sizeof value - 1);
    ASSERT_EQ(n, 16);
    EXPECT_STREQ(value, "a member comment");
    EXPECT_NE(SetComment(path.c_str(), ""), 0);
    // An empty note must remove the attribute altogether: a negative result means it is absent,
    // while an empty attribute would give 0.
    EXPECT_LT(getxattr(path.c_str(), "user.xdg.comment", value, sizeof value), 0);
    EXPECT_NE(SetComment(path.c_str(), ""), 0);  // nothing to remove is fine
    EXPECT_EQ(SetComment((dir + "/missing").c_str(), "x"), 0);
}

// ---- Existence test -------------------------------------------------------------

TEST_F(Host, LockTellsWhetherANameExists) {
    std::string path = make_file("there");
    BPTR lock = Lock(path.c_str(), ACCESS_READ);
    EXPECT_NE(lock, 0);
    UnLock(lock);
    EXPECT_NE(Lock(dir.c_str(), ACCESS_READ), 0);
    EXPECT_NE(Lock("", ACCESS_READ), 0);  // the current directory
    // An absent name and a null name both give the zero lock.
    EXPECT_EQ(Lock((dir + "/absent").c_str(), ACCESS_READ), 0);
    EXPECT_EQ(Lock(nullptr, ACCESS_READ), 0);
}

// ---- Compiled zone files --------------------------------------------------------

std::vector<uint8_t> read_all(const char *path) {
    std::vector<uint8_t> data;
    FILE *f = fopen(path, "rb");
    if (!f) return data;
    // An int, so that a data byte 0xFF is not mistaken for EOF.
    int c;
    while ((c = fgetc(f)) != EOF) data.push_back((uint8_t)c);
    fclose(f);
    return data;
}

// A minimal version 2 zone file: no transitions, one type, and a footer.
std::vector<uint8_t> tiny_zone(const char *rule, int32_t offset, const char *abbreviation) {
    std::vector<uint8_t> out;
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back((uint8_t)(v >> s));
    };
    for (int block = 0; block < 2; block++) {
        out.insert(out.end(), {'T', 'Z', 'i', 'f', '2'});
        out.insert(out.end(), 15, 0);
        size_t chars = strlen(abbreviation) + 1;
        be32(0);
        be32(0);
        be32(0);
        be32(0);
        be32(1);
        be32((uint32_t)chars);
        be32((uint32_t)offset);
        out.push_back(0);
        out.push_back(0);
        out.insert(out.end(), abbreviation, abbreviation + chars);
    }
    out.push_back('\n');
    out.insert(out.end(), rule, rule + strlen(rule));
    out.push_back('\n');
    return out;
}

TEST_F(Host, ZoneFileFooterAndStandardOffset) {
    ZoneFileInfo info;
    // The rule counts hours west of UTC as positive, the file's offset counts seconds east: XYZ-3
    // therefore goes with +10800.
    std::vector<uint8_t> tiny = tiny_zone("XYZ-3", 10800, "XYZ");
    parse_zone_file(tiny.data(), tiny.size(), &info);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.has_rule, 1);
    EXPECT_STREQ(info.rule, "XYZ-3");
    EXPECT_EQ(info.std_offset, 10800);

    std::vector<uint8_t> empty = tiny_zone("", 3600, "ABC");
    parse_zone_file(empty.data(), empty.size(), &info);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.has_rule, 0);
    EXPECT_EQ(info.std_offset, 3600);

    // A version 1 file has no footer; its data still gives the offset.
    std::vector<uint8_t> v1 = tiny_zone("", -18000, "EST");
    v1[4] = 0;
    // The 110 bytes are two blocks of 54 and two newlines. Half is 55: the first block and one
    // stray byte, which must not make the file invalid.
    v1.resize(v1.size() / 2);
    parse_zone_file(v1.data(), v1.size(), &info);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.has_rule, 0);
    EXPECT_EQ(info.std_offset, -18000);

    struct Real {
        const char *path, *rule;
        // Seconds east of UTC in standard time: 7200 for Helsinki, even though its summer offset
        // is 10800.
        int64_t std_offset;
    } real[] = {
        {"/usr/share/zoneinfo/Europe/Helsinki", "EET-2EEST,M3.5.0/3,M10.5.0/4", 7200},
        {"/usr/share/zoneinfo/America/New_York", "EST5EDT,M3.2.0,M11.1.0", -18000},
        {"/usr/share/zoneinfo/Australia/Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3", 36000},
        {"/usr/share/zoneinfo/Etc/UTC", "UTC0", 0},
    };
    for (const Real &r : real) {
        std::vector<uint8_t> data = read_all(r.path);
        if (data.empty()) continue;  // zone data not installed
        SCOPED_TRACE(r.path);
        parse_zone_file(data.data(), data.size(), &info);
        EXPECT_EQ(info.valid, 1);
        EXPECT_STREQ(info.rule, r.rule);
        EXPECT_EQ(info.std_offset, r.std_offset);
    }
}

// Truncated or damaged files give no rule, never a crash or a read outside
// the data (checked by the sanitizer build).
TEST_F(Host, DamagedZoneFilesAreRejectedSafely) {
    std::vector<uint8_t> data = read_all("/usr/share/zoneinfo/Europe/Helsinki");
    if (data.empty()) data = tiny_zone("EET-2EEST,M3.5.0/3,M10.5.0/4", 7200, "EET");
    ZoneFileInfo info;
    // Tries each proper prefix, from no bytes to all but the last. Even the longest lacks the
    // newline that ends the footer, so none may yield a rule.
    for (size_t n = 0; n < data.size(); n++) {
        // A separate copy holding just n bytes lets the sanitizer notice a read past the cut,
        // which a shorter length over the full data would hide.
        std::vector<uint8_t> cut(data.begin(), data.begin() + (long)n);
        parse_zone_file(cut.data(), cut.size(), &info);
        EXPECT_EQ(info.has_rule, 0) << n;
    }
    parse_zone_file(nullptr, 100, &info);
    EXPECT_EQ(info.valid, 0);
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 rng(99);
    for (int round = 0; round < 2000; round++) {
        std::vector<uint8_t> bad = data;
        for (int k = 0; k < 4; k++) bad[rng() % bad.size()] = (uint8_t)rng();
        std::vector<uint8_t> copy(bad);
        parse_zone_file(copy.data(), copy.size(), &info);
        // Random damage may miss the footer or leave a readable one, so a rule is allowed here; it
        // only has to end inside its buffer.
        if (info.has_rule) {
            EXPECT_LT(strlen(info.rule), sizeof info.rule);
        }
    }
    // Counts that promise more than the file holds.
    std::vector<uint8_t> huge = tiny_zone("UTC0", 0, "UTC");
    // Bytes 32 to 35 of the header are the big-endian transition count. Setting the low two makes
    // it 65535, far more than this 114-byte file can hold.
    huge[35] = 0xFF;
    huge[34] = 0xFF;
    parse_zone_file(huge.data(), huge.size(), &info);
    EXPECT_EQ(info.valid, 0);
    // A footer without its closing newline, or too long to keep.
    std::vector<uint8_t> open_footer = tiny_zone("UTC0", 0, "UTC");
    open_footer.pop_back();
    parse_zone_file(open_footer.data(), open_footer.size(), &info);
    EXPECT_EQ(info.has_rule, 0);
    // A rule that does not fit must be dropped whole, since a shortened one could describe a
    // different zone.
    std::string long_rule(ZONE_RULE_BYTES + 10, 'A');
    std::vector<uint8_t> long_footer = tiny_zone(long_rule.c_str(), 0, "UTC");
    parse_zone_file(long_footer.data(), long_footer.size(), &info);
    EXPECT_EQ(info.has_rule, 0);
}

TEST_F(Host, DefaultLocaleCountryFromTheEnvironment) {
    struct Case {
        const char *lc_all, *lc_time, *lang;
        uint32_t country;
    } cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", 0x55534100u},
        {nullptr, nullptr, "fr_CA", 0x43414E00u},
        {"en_US", nullptr, "fi_FI.UTF-8", 0x55534100u},
        {nullptr, "en_CA@euro", "en_US", 0x43414E00u},
        {"", "", "en_us.utf8", 0x55534100u},
        {nullptr, nullptr, "fi_FI.UTF-8", 0x46490000u},
        {nullptr, nullptr, "C", 0},
        {nullptr, nullptr, "en_USA", 0},
        {nullptr, nullptr, "en_", 0},
        {nullptr, nullptr, nullptr, 0},
    };
    VariablesForCases variables({"LC_ALL", "LC_TIME", "LANG"});
    LocaleInfo info;
    if (!OpenDefaultLocale(&info)) GTEST_SKIP() << "no system zone file to stand for the locale";
    for (const Case &c : cases) {
        variables.set({c.lc_all, c.lc_time, c.lang});
        ASSERT_EQ(OpenDefaultLocale(&info), 1);
        EXPECT_EQ(info.country_code, c.country) << (c.lang ? c.lang : "(none)");
    }
}

}  // namespace
