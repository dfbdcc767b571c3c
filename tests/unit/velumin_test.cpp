// Velumin mode: option parsing, the time formatter, the attribute strings of
// the one-line formats, and the verbose report with its extra-field dump.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>
#include "byte_writer.h"
#include "test_fixture.h"
#include "listing/velumin.h"

namespace {

// Drives the option parser, the time formatter, the attribute string makers and the verbose report
// of velumin mode directly, and compares their results with tables of expected values. Input goes
// in through the global G, so the table loops that parse options or print reports call start_over
// first to begin from a fresh state. The parser is judged by the moved argc and argv and by the
// fields it leaves in G, the formatters by the text in the caller's buffer. The report is judged
// by the text captured in said and by the offset it leaves in the walk, from which the gap before
// the next member is worked out.
class VeluminTest : public PelkoTest {};

// ---------------------------------------------------------------------------
// Options

struct OptsCase {
    // Archive and member names are written out here together with the options, because telling
    // them apart is part of what the parser has to do.
    std::vector<const char *> args;  // after the program name
    // Here argc is what remains after the call: the number of names behind the archive, which
    // itself ends up in av[0]. The field totals is compared with G.opt_test.
    int result, argc, format, header, totals;
    int comment_only = -1;  // -1: not checked
};

// Shows how the defaults depend on one another. With no format letter the format is 3, with header
// and totals on when no member names follow and off when some do. Asking for -h or -t alone
// without names gives format 0, while -t with a name keeps 3. A negated --h is not such a request:
// it leaves format 3 with totals still on.
TEST_F(VeluminTest, OptionsChooseFormatHeaderAndTotals) {
    // The numbers in a row are result, argc, format, header, totals and, if given, comment_only.
    // The -1 row expects header, totals and comment_only to be 0 although -h, -t and -z are all
    // given, whereas -2ht keeps both of its extras. The row -v --Zh ends with header 0, because
    // the second minus reaches past Z to the h.
    const OptsCase cases[] = {
        {{"a.zip"}, 0, 0, 3, 1, 1},
        {{"a.zip", "x"}, 0, 1, 3, 0, 0},
        {{"-h", "-t", "a.zip", "x", "y"}, 0, 2, 3, 1, 1},
        {{"-m", "a.zip"}, 0, 0, 4, 1, 1},
        {{"-l", "a.zip", "x"}, 0, 1, 5, 0, 0},
        {{"-1", "-h", "-t", "-z", "a.zip"}, 0, 0, 1, 0, 0, 0},
        {{"-2", "a.zip"}, 0, 0, 2, 0, 0},
        {{"-2ht", "a.zip"}, 0, 0, 2, 1, 1},
        {{"-h", "a.zip"}, 0, 0, 0, 1, 0},
        {{"-t", "a.zip"}, 0, 0, 0, 0, 1},
        {{"-t", "a.zip", "x"}, 0, 1, 3, 0, 1},
        {{"-v", "a.zip"}, 0, 0, 10, 1, 0},
        {{"-v", "a.zip", "x"}, 0, 1, 10, 1, 0},
        {{"-vt", "a.zip"}, 0, 0, 10, 1, 1},
        {{"--s", "a.zip"}, 0, 0, 3, 1, 1},  // a negated format is no format
        {{"-v", "--v", "a.zip"}, 0, 0, 3, 1, 1},
        {{"--h", "a.zip"}, 0, 0, 3, 0, 1},
        {{"-s-h", "a.zip"}, 0, 0, 3, 0, 1},
        {{"-", "-h", "a.zip"}, 0, 0, 0, 1, 0},  // a lone dash is an empty group
        {{"-m", "--t", "a.zip"}, 0, 0, 4, 1, 0},
        {{"-v", "-Z-h", "a.zip"}, 0, 0, 10, 0, 0},
        {{"-v", "-", "-Zh", "a.zip"}, 0, 0, 10, 1, 0},
        {{"-v", "--Zh", "a.zip"}, 0, 0, 10, 0, 0},  // Z leaves the negation pending
        {{"-ht", "--h", "a.zip", "x"}, 0, 1, 3, 0, 1},
        {{"-z", "a.zip"}, 0, 0, 3, 1, 1, 1},
        {{"-z", "--z", "a.zip"}, 0, 0, 3, 1, 1, 0},
    };
    // A fresh start per row keeps the expected numbers independent of the order of the rows, so
    // rows can be added or moved freely.
    for (const OptsCase &c : cases) {
        start_over();
        // The vector must outlive the call, since the parser works on pointers into it. The casts
        // drop const because argv is a list of plain char pointers, as in main.
        std::vector<char *> argv = {(char *)"velumin"};
        for (const char *a : c.args) argv.push_back((char *)a);
        // The list ends with a null pointer as main's argv does, and that entry is not counted
        // below. For -m a.zip the vector holds velumin, -m, a.zip and the null, so argc is 4 - 1 =
        // 3.
        argv.push_back(nullptr);
        int argc = (int)argv.size() - 1;
        // A separate pointer is handed over because velumin_opts moves it forward to the archive
        // name, while the vector keeps the start of the list.
        char **av = argv.data();
        std::string shown;
        // Joins the words of the row into one line, so that a failed check names the options it
        // belongs to.
        for (const char *a : c.args) shown += std::string(a) + " ";
        SCOPED_TRACE(shown);
        G.opt_velumin_mode = 1;
        EXPECT_EQ(velumin_opts(&argc, &av), c.result);
        EXPECT_EQ(argc, c.argc);
        EXPECT_STREQ(av[0], "a.zip");
        EXPECT_EQ(G.opt_list_format, c.format);
        EXPECT_EQ(G.opt_header, c.header);
        EXPECT_EQ(G.opt_test, c.totals);
        // Rows that leave out the last number keep the default of -1 and skip this check.
        if (c.comment_only >= 0) {
            EXPECT_EQ(G.opt_comment_only, c.comment_only);
        }
        // Listing turns extraction off whatever the options are. The next test sets the flag to 1
        // beforehand to show that the parser really clears it.
        EXPECT_EQ(G.extract_flag, 0);
        // A valid command line prints nothing; usage text here would mean that an option was
        // refused or the archive name was missed.
        EXPECT_EQ(said, "");
    }
}

// Covers the switches that are plain fields in G: set in one group, then taken back by separate
// negated arguments. The first run also has a different program name, a -Z before the other
// letters and a member name, so argc must come down from 5 to 1.
TEST_F(VeluminTest, OptionSwitchesAndTheirNegations) {
    std::vector<char *> argv = {(char *)"pelko", (char *)"-Z", (char *)"-TC",
                                (char *)"a.zip", (char *)"m",  nullptr};
    int argc = 5;
    char **av = argv.data();
    G.opt_velumin_mode = 1;
    // Starts at 1 so that the 0 expected below can come only from the parser.
    G.extract_flag = 1;
    EXPECT_EQ(velumin_opts(&argc, &av), 0);
    EXPECT_EQ(argc, 1);
    EXPECT_STREQ(av[0], "a.zip");
    EXPECT_EQ(G.opt_timestamp, 1);
    EXPECT_EQ(G.opt_ignore_case, 1);
    EXPECT_EQ(G.extract_flag, 0);

    start_over();
    // T and C are switched on together and then negated in arguments of their own, so a value of 0
    // shows that the later argument wins over the earlier one. M is given without a negation.
    argv = {(char *)"velumin", (char *)"-TCM",  (char *)"--T",
            (char *)"--C",     (char *)"a.zip", nullptr};
    argc = 5;
    // The pointer has to be taken anew: the first call moved av forward, and assigning to the
    // vector may have given it other storage.
    av = argv.data();
    G.opt_velumin_mode = 1;
    EXPECT_EQ(velumin_opts(&argc, &av), 0);
    EXPECT_EQ(G.opt_timestamp, 0);
    EXPECT_EQ(G.opt_ignore_case, 0);
    // On a terminal the value of opt_more is left unchecked, so this test passes both under a
    // build tool and when run by hand.
    if (!isatty(1)) {  // no pager for a redirected output
        EXPECT_EQ(G.opt_more, 0);
    }
}

// Separates two reasons for the usage text. A missing archive name gives result 0 and ordinary
// output; a bad letter gives result 10 and error output, even when an archive name follows. In the
// row -q a.zip x y the parser still finds the archive and leaves argc at 2.
TEST_F(VeluminTest, OptionErrorsAndMissingArchiveGiveUsage) {
    struct {
        std::vector<const char *> args;
        // As argc counts the names behind the archive, -1 stands for no archive name at all.
        int result, argc;
        // Chooses which value of the msg_error bit the messages must carry.
        bool usage_on_stderr;
    } cases[] = {
        {{}, 0, -1, false},
        {{"-s"}, 0, -1, false},
        {{"-q"}, 10, -1, true},
        {{"-q", "a.zip", "x", "y"}, 10, 2, true},
        {{"-sq-", "-v", "a.zip"}, 10, 0, true},  // the walk goes on after a bad letter
    };
    for (const auto &c : cases) {
        start_over();
        std::vector<char *> argv = {(char *)"velumin"};
        for (const char *a : c.args) argv.push_back((char *)a);
        argv.push_back(nullptr);
        int argc = (int)argv.size() - 1;
        char **av = argv.data();
        G.opt_velumin_mode = 1;
        EXPECT_EQ(velumin_opts(&argc, &av), c.result);
        EXPECT_EQ(argc, c.argc);
        // With argc at -1 there is no archive name for av[0] to point to, and a string comparison
        // would have nothing valid to read.
        if (c.argc >= 0) {
            EXPECT_STREQ(av[0], "a.zip");
        }
        // The text is expected in all rows, including those with result 0, so the result alone
        // does not tell whether usage was shown.
        EXPECT_NE(said.find("usage:  velumin"), std::string::npos) << said;
        // Each recorded message is checked, so usage text split over several messages may not be
        // divided between the two outputs. The comparison with 1 relies on msg_error being the
        // lowest bit.
        for (int f : said_flags) EXPECT_EQ(f & msg_error, c.usage_on_stderr ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------
// Time formatter

TEST_F(VeluminTest, TimeFromTheDosDateAndTime) {
    // The DOS value packs, from the top, the years since 1980 in 7 bits, month in 4, day in 5,
    // hour in 5, minute in 6 and half the seconds in 5. In 0x50CF63C0 the date half 0x50CF gives
    // 40, 6 and 15, so June 15, 2020, and the time half 0x63C0 gives 12:30:00. Months outside 1 to
    // 12 appear as a three-digit number, and other impossible values are printed as they are: all
    // bits set gives second 31 * 2 = 62.
    struct {
        uint32_t dos;
        int format, timestamp;
        const char *text;
    } cases[] = {
        {0x50CF63C0, 3, 0, "20-Jun-15 12:30"},
        {0x50CF63C0, 3, 1, "20200615.123000"},
        {0x50CF63C0, 10, 0, "2020 Jun 15 12:30:00"},
        {0x50CF63C0, 10, 1, "2020 Jun 15 12:30:00"},  // -T does not touch -v
        // Last DOS time of 2019: December 31, 23:59:58.
        {(39u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u, 4, 1,
         "20191231.235958"},
        {(39u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u, 4, 0,
         "19-Dec-31 23:59"},
        {0, 3, 0, "80-000-00 00:00"},
        {0, 3, 1, "19800000.000000"},
        {0, 10, 0, "1980 000 0 00:00:00"},
        {(13u << 21) | (1u << 16), 5, 0, "80-013-01 00:00"},
        {0xFFFFFFFF, 10, 0, "2107 015 31 31:63:62"},
    };
    for (const auto &c : cases) {
        // With a null time pointer velumin_time takes the date and time from the central header in
        // G, and the layout from the two option fields set here.
        G.central_header.dos_datetime = c.dos;
        G.opt_list_format = c.format;
        G.opt_timestamp = c.timestamp;
        // The longest text, that of format 10, has 20 characters, as in 2020 Jun 15 12:30:00, and
        // needs one more byte for the terminating null.
        char text[21];
        text[0] = 1;  // ignored without a time
        EXPECT_STREQ(velumin_time(nullptr, text), c.text);
    }
}

TEST_F(VeluminTest, TimeFromAUnixTimeInUtcAndLocalTime) {
    // EST5 is five hours behind UTC and has no daylight saving rule, so the local result is
    // 07:30:45 in June as well. The call to tzset is needed for the changed variable to take
    // effect.
    setenv("TZ", "EST5", 1);
    ztime::tzset();
    int32_t t = 1592224245;  // 2020-06-15 12:30:45 UTC
    char text[21];
    G.opt_list_format = 10;
    // The buffer is also an input: a nonzero first byte asks for UTC, a zero for local time. The
    // call overwrites it with the text, so the byte must be set again before the next call.
    text[0] = 1;
    EXPECT_STREQ(velumin_time(&t, text), "2020 Jun 15 12:30:45");
    text[0] = 0;
    EXPECT_STREQ(velumin_time(&t, text), "2020 Jun 15 07:30:45");
    G.opt_list_format = 3;
    text[0] = 0;
    EXPECT_STREQ(velumin_time(&t, text), "20-Jun-15 07:30");
    // The timestamp layout applies to Unix times too, and here keeps the 45 seconds that the short
    // layout of format 3 leaves out.
    G.opt_timestamp = 1;
    text[0] = 1;
    EXPECT_STREQ(velumin_time(&t, text), "20200615.123045");
    // The zone belongs to the whole process, so it is put back to UTC for the tests that follow.
    // EXPECT checks do not leave the function, so this runs even after a failed one.
    setenv("TZ", "UTC0", 1);
    ztime::tzset();
}

// ---------------------------------------------------------------------------
// Attribute strings

TEST_F(VeluminTest, UnixModeStrings) {
    // The special bits share the execute columns: lower case s or t when execute is set as well,
    // upper case when it is not. So 0104755 gives rws for the owner and 0104644 gives rwS. A mode
    // whose file type is zero or unknown, such as 0600 or 070000, starts with a question mark but
    // still shows its permissions.
    struct {
        unsigned mode;
        const char *text;
    } cases[] = {
        {0100755, "-rwxr-xr-x"}, {0100644, "-rw-r--r--"}, {0104755, "-rwsr-xr-x"},
        {0104644, "-rwSr--r--"}, {0102750, "-rwxr-s---"}, {0102740, "-rwxr-S---"},
        {041777, "drwxrwxrwt"},  {041776, "drwxrwxrwT"},  {0120777, "lrwxrwxrwx"},
        {010600, "prw-------"},  {020600, "crw-------"},  {060600, "brw-------"},
        {0140600, "srw-------"}, {0600, "?rw-------"},    {070000, "?---------"},
    };
    for (const auto &c : cases) {
        // Ten columns, one for the type and nine for the permissions, plus the terminating null.
        char out[11];
        velumin_unix_string(c.mode, out);
        EXPECT_STREQ(out, c.text) << std::oct << c.mode;
    }
}

TEST_F(VeluminTest, AmigaTheosAndVmsStrings) {
    char out[16];
    // The first column comes from the bits 0xC00: 0x800 gives d, 0x400 gives a minus, and both
    // together give a question mark. The eight lower bits stand for the letters h to d from the
    // highest down, so 0x90 = 0x80 + 0x10 shows h and a.
    velumin_amiga_string(0x800 | 0xFF, out);
    EXPECT_STREQ(out, "dhsparwed");
    velumin_amiga_string(0x400 | 0x0F, out);
    EXPECT_STREQ(out, "-----rwed");
    velumin_amiga_string(0xC00 | 0x90, out);
    EXPECT_STREQ(out, "?h--a----");

    // Here a set bit takes a letter away, the reverse of the Amiga string: 0x8000 alone shows the
    // full row behind the S. In the third call 0x400 removes the H and 0x2 the first W, and 0x1000
    // is a type without a letter of its own.
    velumin_theos_string(0x8000, out);
    EXPECT_STREQ(out, "SHMWREXWR");
    velumin_theos_string(0x4000 | 0xFC6, out);
    EXPECT_STREQ(out, "D........");
    velumin_theos_string(0x1000 | 0x402, out);
    EXPECT_STREQ(out, "?.M.REXWR");

    // The second argument is the shift that brings a group of three bits down: 0x1C0 >> 6 is 7,
    // which is read, write and execute. Delete has no bit and comes with write, so 0x28 >> 3 = 5
    // gives RE without a D. The last call looks at the low group of the same 0x1C0, which is
    // empty, and must still terminate the string.
    velumin_vms_group(0x1C0, 6, out);
    EXPECT_STREQ(out, "RWED");
    velumin_vms_group(0x28, 3, out);  // read and execute
    EXPECT_STREQ(out, "RE");
    velumin_vms_group(0x2, 0, out);  // write brings delete
    EXPECT_STREQ(out, "WD");
    velumin_vms_group(0x1C0, 0, out);
    EXPECT_STREQ(out, "");
}

struct AttributeCase {
    // The version is ten times the printed one: 21 is shown as 2.1 and 100 as 10.0.
    unsigned host, version;
    // The upper 16 bits hold the mode in the notation of the host, the lowest byte the DOS
    // attributes.
    uint32_t external;
    const char *name, *field;
};

TEST_F(VeluminTest, AttributeFieldForEveryHostNotation) {
    // For host 0 the choice of notation hangs on whether both halves agree. Mode 0100644 with 0x20
    // is writable in both, so the Unix string is shown; with 0x21 the DOS half says read-only, so
    // the DOS string is. In the DOS string the x comes from being a directory or from the first
    // three letters of the extension in either case, so RUN.BATCH gets one, while a name exe
    // without a dot and a volume label DISK.EXE do not. Long VMS groups push out the version.
    const AttributeCase cases[] = {
        {3, 30, 0100755u << 16, "x", "-rwxr-xr-x  3.0"},
        {3, 100, 0100644u << 16, "x", "-rw-r--r--  10.0"},
        {19, 21, 040755u << 16, "x", "drwxr-xr-x  2.1"},
        {25, 63, 0100600u << 16, "x", "-rw-------  6.3"},
        {0, 20, 0x21, "a.txt", "-r--a--     2.0"},
        // FAT with matching Unix owner bits: a Unix string.
        {0, 20, (0x100u << 16) | 0x21, "a.txt", "?r--------  2.0"},
        {0, 20, (0100644u << 16) | 0x20, "a.txt", "-rw-r--r--  2.0"},
        {0, 20, (0040755u << 16) | 0x10, "d", "drwxr-xr-x  2.0"},
        // ... and bits that do not match: the DOS string.
        {0, 20, (0100644u << 16) | 0x21, "a.txt", "-r--a--     2.0"},
        {0, 20, 0x20, "README.EXE", "-rwxa--     2.0"},
        {0, 20, 0x20, "RUN.BATCH", "-rwxa--     2.0"},
        {0, 20, 0x20, "tool.Cmd", "-rwxa--     2.0"},
        {0, 20, 0x20, "exe", "-rw-a--     2.0"},
        {0, 20, 0x20, "a.ex", "-rw-a--     2.0"},
        {0, 20, 0x08, "DISK.EXE", "Vrw----     2.0"},
        {0, 20, 0x18, "DISK", "Vrwx---     2.0"},
        {0, 20, 0x16, "DIR", "drwx-hs     2.0"},
        {11, 45, 0x01, "f", "-r-----     4.5"},
        {6, 20, 0x27, "f", "-r--ahs     2.0"},
        {14, 20, 0, "f", "-rw----     2.0"},
        {1, 20, 0x08FFu << 16, "f", "dhsparwed   2.0"},
        {2, 30, 0x1C0u << 16, "f", "RWED,,      3.0"},
        {2, 30, 0x1FFu << 16, "f", "RWED,RWED,RWED "},
        {2, 30, 0x1EDu << 16, "f", "RWED,RE,RE  3.0"},  // blank in column 10
        {2, 30, 0x1FDu << 16, "f", "RWED,RWED,RE   "},  // blank in column 12
        {2, 30, 0, "f", ",,          3.0"},
        {18, 20, 0x8000u << 16, "f", "SHMWREXWR   2.0"},
    };
    for (const AttributeCase &c : cases) {
        G.central_header.external_attributes = c.external;
        G.current_entry->host_system = (uch)c.host;
        G.current_entry->host_version = (uch)c.version;
        // The name has to be set along with the attributes because the extension decides the x of
        // the DOS string.
        snprintf(G.filename, sizeof G.filename, "%s", c.name);
        char field[40];
        velumin_attributes(field);
        EXPECT_STREQ(field, c.field) << "host " << c.host << " name " << c.name;
    }
}

// ---------------------------------------------------------------------------
// Verbose report

std::string bytes_from(unsigned first, unsigned count) {
    // Rising values make a wrong start, order or cut visible in a dump: 30 bytes from 0x40 must be
    // shown up to 0x53 when the report prints just the first 20.
    std::string s;
    for (unsigned i = 0; i < count; i++) s += (char)(first + i);
    return s;
}

// Puts a member into G for velumin_report, works out where the next one should begin and cuts the
// extra-field part out of the captured text. Calls to member replace the whole central header, so
// tests that need other values must change them afterwards.
class VeluminReportTest : public VeluminTest {
   protected:
    // The entry number 7 appears in the heading of the report. The expected offset of 0 means that
    // there is nothing to compare with, so no gap note is printed.
    VeluminWalk walk = {7, 0, RC_OK};
    // Sets up a member: a Unix file at offset 1000 with a 4-byte name, 60
    // bytes of data, and the given central extra field held in an exactly
    // sized allocation (so that a read past it is caught by the sanitizer).
    void member(const std::string &extra, unsigned host = 3, int64_t offset = 1000) {
        CentralHeader &c = G.central_header;
        // Clears what an earlier case left behind, so fields not set below, such as flags, disk
        // number and comment length, are 0.
        memset(&c, 0, sizeof c);
        c.version_made_by[0] = 30;
        c.version_made_by[1] = (uch)host;
        c.version_needed[0] = 20;
        c.compression_method = 8;
        c.dos_datetime = 0x50CF63C0;
        c.file_crc = 0x1234ABCD;
        c.compressed_size = 60;
        c.uncompressed_size = 100;
        c.filename_length = 4;
        c.extra_length = (ush)extra.size();
        c.external_attributes = 0100644u << 16;
        c.local_header_offset = offset;
        // The header keeps the full host number, which the report prints even for 200, while the
        // copy in the current entry is held to 31 at most.
        G.current_entry->host_system = (uch)(host > 31 ? 31 : host);
        G.current_entry->host_version = 30;
        strcpy(G.filename, "name");
        // G owns this block from malloc, so the old one is freed before it is replaced. With an
        // empty extra field the pointer stays null and the length 0, which
        // ExtraFieldWithoutACopyEndsTheWalk uses to pair a length with no data.
        free(G.extra_field);
        G.extra_field = nullptr;
        if (!extra.empty()) {
            G.extra_field = (uch *)malloc(extra.size());
            memcpy(G.extra_field, extra.data(), extra.size());
        }
    }
    // The expected offset the report leaves behind without corrections.
    uint64_t plain_next() const {
        const CentralHeader &c = G.central_header;
        // Adds the 30 fixed bytes of a local header, the 4-byte name, the extra field and 60 bytes
        // of data. The extra length is the central one, taken for the local one as well; an empty
        // field at offset 1000 gives 1094.
        return (uint64_t)c.local_header_offset + 30 + 4 + c.extra_length + 60;
    }
    // Returns the text from the newline before the heading up to the newline before the comment
    // line, so the closing newline of the last block is included. Without the heading the result
    // is empty; without the comment line it is the rest of the text, which then fails the
    // comparison visibly.
    std::string dump() {
        size_t at = said.find("\n  The central-directory extra field contains:");
        if (at == std::string::npos) return "";
        size_t end = said.find("\n  There is no file comment.\n", at);
        return said.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
};

// Compares the complete report, so a change in wording, spacing or order of lines shows up here
// first. The other report tests look for single lines or parts.
TEST_F(VeluminReportTest, EveryFieldOfAMember) {
    member("");
    G.central_header.general_flags = 0x0B;  // encrypted, maximum, descriptor
    G.central_header.internal_attributes = 1;
    // Added to the Unix mode in the upper half, so that both attribute lines have something to
    // show: 0x21 is read-only and archive.
    G.central_header.external_attributes |= 0x21;
    // Disks are stored from 0 and printed from 1, hence disk 3 in the text.
    G.central_header.disk_number_start = 2;
    G.central_header.comment_length = 0;
    G.opt_list_format = 10;
    EXPECT_EQ(velumin_report(&walk), 0);
    EXPECT_EQ(said,
              "\nCentral directory entry #7:\n---------------------------\n\n"
              "  name\n"
              "\n  offset of local header from start of archive:   1000 (000003E8h) bytes\n"
              "  file system or operating system of origin:      Unix\n"
              "  version of encoding software:                   3.0\n"
              "  minimum file system compatibility required:     MS-DOS, OS/2 or NT FAT\n"
              "  minimum software version required to extract:   2.0\n"
              "  compression method:                             deflated\n"
              "  compression sub-type (deflation):               maximum\n"
              "  file security status:                           encrypted\n"
              "  extended local header:                          yes\n"
              "  file last modified on (DOS date/time):          2020 Jun 15 12:30:00\n"
              "  32-bit CRC value (hex):                         1234abcd\n"
              "  compressed size:                                60 bytes\n"
              "  uncompressed size:                              100 bytes\n"
              "  length of filename:                             4 characters\n"
              "  length of extra field:                          0 bytes\n"
              "  length of file comment:                         0 characters\n"
              "  disk number on which file begins:               disk 3\n"
              "  apparent file type:                             text\n"
              "  Unix file attributes (100644 octal):            -rw-r--r--\n"
              "  MS-DOS file attributes (21 hex):                rdo arc \n"
              "\n  There is no file comment.\n");
    // The report also moves the walk on, to 1000 + 30 + 4 + 60 = 1094, where the next local header
    // should start.
    EXPECT_EQ(walk.expected_offset, 1000u + 30 + 4 + 60);
}

TEST_F(VeluminReportTest, MethodsHostsAndTypes) {
    struct {
        // The flags mean different things for different methods. With 6, bits 1 and 2 are both
        // set: for method 6 they select the 8K dictionary and 3 trees, for method 9 together the
        // superfast sub-type.
        unsigned method, flags, host, needed_host;
        uint16_t internal;
        std::vector<std::string> lines;
    } cases[] = {
        {6,
         6,
         3,
         0,
         0,
         {"  compression method:                             imploded\n"
          "  size of sliding dictionary (implosion):         8K\n"
          "  number of Shannon-Fano trees (implosion):       3\n"}},
        {6,
         0,
         3,
         0,
         0,
         {"  size of sliding dictionary (implosion):         4K\n"
          "  number of Shannon-Fano trees (implosion):       2\n"}},
        {9,
         6,
         3,
         0,
         0,
         {"  compression method:                             deflated (enhanced-64k)\n"
          "  compression sub-type (deflation):               superfast\n"}},
        {13,
         0,
         3,
         0,
         2,
         {"  compression method:                             unknown (13)\n"
          "  file security status:                           not encrypted\n",
          "  apparent file type:                             ebcdic\n"}},
        {98,
         0,
         25,
         40,
         0,
         {"  compression method:                             PPMd-ed\n",
          "  file system or operating system of origin:      unknown (25)\n",
          "  minimum file system compatibility required:     unknown (40)\n"}},
        {0,
         0,
         200,
         30,
         0,
         {"  file system or operating system of origin:      unknown (200)\n",
          "  minimum file system compatibility required:     AtheOS\n"}},
        {0, 0, 19, 0, 0, {"  file system or operating system of origin:      Mac OS/X (Darwin)\n"}},
        {99,
         1,
         3,
         0,
         0,
         {"  compression method:                             WinZip AES-encrypted\n"}},
        {93,
         0,
         30,
         0,
         0,
         {"  compression method:                             Zstandard\n",
          "  file system or operating system of origin:      AtheOS\n"}},
    };
    for (const auto &c : cases) {
        start_over();
        member("", c.host);
        // These values go in after member, which would otherwise overwrite them.
        G.central_header.compression_method = (ush)c.method;
        G.central_header.general_flags = (ush)c.flags;
        G.central_header.version_needed[1] = (uch)c.needed_host;
        G.central_header.internal_attributes = c.internal;
        G.opt_list_format = 10;
        EXPECT_EQ(velumin_report(&walk), 0);
        for (const std::string &line : c.lines)
            EXPECT_NE(said.find(line), std::string::npos) << line << "\n---\n" << said;
        // The dictionary and tree lines belong to method 6 alone. The word searched for is in
        // those lines but not in the method name, which reads imploded.
        if (c.method != 6) {
            EXPECT_EQ(said.find("implosion"), std::string::npos);
        }
        // Likewise the sub-type line must be missing outside methods 8 and 9, even when flag bits
        // are set, as they are for method 6.
        if (c.method != 8 && c.method != 9) {
            EXPECT_EQ(said.find("deflation"), std::string::npos);
        }
    }
}

TEST_F(VeluminReportTest, HostAndDosAttributeLines) {
    // The report has its own reading of some bits: 0102740, set-group-ID without group execute, is
    // shown here with an l, where velumin_unix_string gives S. For host 0 the value 0x12345621 is
    // split into 123456 for the upper three bytes and 21 for the DOS byte. The VMS line has four
    // groups made from three: octal 750 shows the RWED of the first group twice, then RE and an
    // empty one.
    struct {
        unsigned host;
        uint32_t external;
        const char *host_line, *dos_line;
    } cases[] = {
        {3, (0102750u << 16), "  Unix file attributes (102750 octal):            -rwxr-s---\n",
         "  MS-DOS file attributes (00 hex):                none\n"},
        {3, (0102740u << 16) | 1, "  Unix file attributes (102740 octal):            -rwxr-l---\n",
         "  MS-DOS file attributes (01 hex):                read-only\n"},
        {3, (0100640u << 16) | 0xFF,
         "  Unix file attributes (100640 octal):            -rw-r-----\n",
         "  MS-DOS file attributes (FF hex):                rdo hid sys lab dir arc lnk exe\n"},
        {0, 0x12345621, "  non-MSDOS external file attributes:             123456 hex\n",
         "  MS-DOS file attributes (21 hex):                rdo arc \n"},
        {11, 0x10, "  non-MSDOS external file attributes:             000000 hex\n",
         "  MS-DOS file attributes (10 hex):                dir \n"},
        {1, (0x08FFu << 16), "  Amiga file attributes (004377 octal):           dhsparwed\n",
         nullptr},
        {2, (0x1E8u << 16), "  VMS file attributes (000750 octal):             (RWED,RWED,RE,)\n",
         nullptr},
        {18, (0x8006u << 16),
         "  Theos file attributes (8006 hex):               Sequential  HM..EXWR\n", nullptr},
        {18, (0x3000u << 16),
         "  Theos file attributes (3000 hex):               ???         HMWREXWR\n", nullptr},
        {16, (0100600u << 16), "  Unix file attributes (100600 octal):            -rw-------\n",
         nullptr},
    };
    for (const auto &c : cases) {
        start_over();
        member("", c.host);
        G.central_header.external_attributes = c.external;
        G.opt_list_format = 10;
        EXPECT_EQ(velumin_report(&walk), 0);
        EXPECT_NE(said.find(c.host_line), std::string::npos) << c.host_line << said;
        // A null dos_line leaves the DOS line of that host unchecked.
        if (c.dos_line) {
            EXPECT_NE(said.find(c.dos_line), std::string::npos) << said;
        }
    }
}

TEST_F(VeluminReportTest, GapNoteAgainstTheExpectedOffset) {
    member("");
    G.opt_list_format = 10;
    // The gap is the offset of the local header less the expected one, here 1000 - 996 = 4. Each
    // report replaces the expected offset, so it has to be set again before the next call.
    walk.expected_offset = 996;
    velumin_report(&walk);
    EXPECT_NE(said.find("  There are an extra 4 bytes preceding this file.\n\n  name\n"),
              std::string::npos);
    start_over();
    member("");
    walk.expected_offset = 1000;  // back to back
    velumin_report(&walk);
    EXPECT_EQ(said.find("There are an extra"), std::string::npos);
    start_over();
    member("");
    walk.expected_offset = 0;  // first member, or the first after a skipped one
    velumin_report(&walk);
    EXPECT_EQ(said.find("There are an extra"), std::string::npos);
    start_over();
    member("");
    walk.expected_offset = 1010;  // overlapping members show a negative gap
    velumin_report(&walk);
    EXPECT_NE(said.find("  There are an extra -10 bytes preceding this file.\n"),
              std::string::npos);
}

// One extra field with the dump it must produce and the effect on the walk. The last two members
// have defaults, so rows name a host or an offset just where the correction depends on them.
struct DumpCase {
    const char *what;
    std::string extra;
    std::string text;    // the dump, from its heading to its closing newline
    long offset_change;  // against the uncorrected next offset; LONG_MIN: cleared
    unsigned host = 3;
    int64_t offset = 1000;
};

// A marker far outside the real corrections in the table, which run from -12 to 100. It says that
// the report gives up the expected offset and sets it to 0, so that no gap is claimed before the
// next member.
const long CLEARED = -0x7FFFFFFF;

TEST_F(VeluminReportTest, ExtraFieldBlocks) {
    // The heading has no newline at its end; the text of a block begins with one, and the last
    // line closes with one. Two stray bytes, too few for the 4-byte header of a block, therefore
    // leave the heading and a newline.
    const std::string head = "\n  The central-directory extra field contains:";
    const std::string ul = "\n  - A subfield with ID ";
    // The offset change is the difference between the local and the central extra field. A time
    // block with flags 7 has three times locally but one centrally, so 8 bytes are added. For a
    // far offset with 8 bytes of zip64 data the whole block of 4 + 8 = 12 is taken off; with 16
    // bytes just 8 are. Uncompressed attributes add their stated size, while compressed ones have
    // an unknown size and clear the offset. Rows with a cut block keep the ID from block and write
    // a false length behind it.
    const DumpCase cases[] = {
        {"two stray bytes", "\x01\x02", head + "\n", 0},
        {"UT with three flags, central copy", block(0x5455, "\x07" + le32(1592224245)),
         head + ul +
             "0x5455 (universal time) and 5 data bytes.\n"
             "    The local extra field has UTC/GMT modification/access/creation times.\n",
         8},
        {"UT with mtime", block(0x5455, "\x01" + le32(1)),
         head + ul +
             "0x5455 (universal time) and 5 data bytes.\n"
             "    The local extra field has UTC/GMT modification time.\n",
         0},
        {"UT with no flags", block(0x5455, std::string(1, '\0')),
         head + ul + "0x5455 (universal time) and 1 data bytes.\n", 0},
        {"UT without data", block(0x5455, ""),
         head + ul + "0x5455 (universal time) and 0 data bytes.\n", 0},
        {"unknown, 30 bytes", block(0x1234, bytes_from(0x40, 30)),
         head + ul +
             "0x1234 (unknown) and 30 data bytes.  The first\n"
             "    20 are:   40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 51 52 53.\n",
         0},
        {"unknown, 24 bytes", block(0x1234, bytes_from(0, 24)),
         head + ul +
             "0x1234 (unknown) and 24 data bytes:\n"
             "    00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17.\n",
         0},
        {"zip64, 8 bytes, far offset", block(0x0001, le32(0) + le32(1)),
         head + ul +
             "0x0001 (PKWARE 64-bit sizes) and 8 data bytes:\n"
             "    00 00 00 00 01 00 00 00.\n",
         -12, 3, 0x100000000LL},
        {"zip64, 16 bytes, far offset", block(0x0001, std::string(16, '\0')),
         head + ul +
             "0x0001 (PKWARE 64-bit sizes) and 16 data bytes:\n"
             "    00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00.\n",
         -8, 3, 0x100000000LL},
        {"zip64, near offset", block(0x0001, std::string(8, '\0')),
         head + ul +
             "0x0001 (PKWARE 64-bit sizes) and 8 data bytes:\n"
             "    00 00 00 00 00 00 00 00.\n",
         0},
        {"block longer than the field", block(0x4154, "").substr(0, 2) + le16(10) + "abc",
         head +
             "\n\n  error: EF data block (type 0x4154) size 10 exceeds remaining extra field\n"
             "         space 3; block length has been truncated.\n" +
             ul + "0x4154 (Tandem NSK) and 3 data bytes:\n    61 62 63.\n",
         0},
        {"a second block after a cut one is never reached",
         block(0x4154, "").substr(0, 2) + le16(0xFFFF) + block(0x5455, "\x07"),
         head +
             "\n\n  error: EF data block (type 0x4154) size 65535 exceeds remaining extra field\n"
             "         space 5; block length has been truncated.\n" +
             ul + "0x4154 (Tandem NSK) and 5 data bytes:\n    55 54 01 00 07.\n",
         0},
        {"header of a block cut short", block(0x5455, "\x01" + le32(1)) + "\x55\x54\x01",
         head + ul +
             "0x5455 (universal time) and 5 data bytes.\n"
             "    The local extra field has UTC/GMT modification time.\n",
         0},
        {"OS/2", block(0x0009, le32(1234)),
         head + ul +
             "0x0009 (OS/2) and 4 data bytes.\n"
             "    The local extra field has 1234 bytes of OS/2 extended attributes.\n"
             "    (May not match OS/2 \"dir\" amount due to storage method).\n",
         CLEARED},
        {"OS/2, too short", block(0x0009, "abc"),
         head + ul + "0x0009 (OS/2) and 3 data bytes:\n    61 62 63.\n", 0},
        {"old Macintosh",
         block(0x07C8, "JLEETEXTttxt" + std::string(19, '\0') + "\x01" + std::string(8, '\0')),
         head + ul +
             "0x07c8 (old Kelo Macintosh) and 40 data bytes.\n"
             "    The associated file has type code `TEXT' and creator code `ttxt'.\n"
             "    File is marked as Data-fork.\n",
         0},
        {"old Macintosh, binary codes",
         block(0x07C8, "JLEE\x01\x02\x03\x04\xAB\xCD\xEF\x10" + std::string(28, '\0')),
         head + ul +
             "0x07c8 (old Kelo Macintosh) and 40 data bytes.\n"
             "    The associated file has type code `0x1020304' and creator code "
             "`0xabcdef10'.\n"
             "    File is marked as Resource-fork.\n",
         0},
        {"old Macintosh without signature", block(0x07C8, std::string(40, 'x')),
         head + ul +
             "0x07c8 (old Kelo Macintosh) and 40 data bytes.  The first\n"
             "    20 are:   78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78.\n",
         0},
        {"ZipIt with long name", block(0x2605, std::string("ZPIT\x05") + "HelloAPPLMACS"),
         head + ul +
             "0x2605 (ZipIt Macintosh) and 18 data bytes.\n"
             "    The Mac long filename is Hello.\n"
             "    The associated file has type code `APPL' and creator code `MACS'.\n",
         0},
        {"ZipIt with a name longer than the block",
         block(0x2605,
               "ZPIT\x40"
               "abc"),
         head + ul + "0x2605 (ZipIt Macintosh) and 8 data bytes.\n", 0},
        {"ZipIt name with control bytes",
         block(0x2605, std::string("ZPIT\x03") + "a\x1b"
                                                 "bAPPLMACS"),
         head + ul +
             "0x2605 (ZipIt Macintosh) and 16 data bytes.\n"
             "    The Mac long filename is a^[b.\n"
             "    The associated file has type code `APPL' and creator code `MACS'.\n",
         0},
        {"ZipIt short", block(0x2705, "ZPITAPPLMACS"),
         head + ul +
             "0x2705 (ZipIt Macintosh (short)) and 12 data bytes.\n"
             "    The associated file has type code `APPL' and creator code `MACS'.\n",
         0},
        {"ZipIt short without codes", block(0x2705, "ZPIT\x01"),
         head + ul + "0x2705 (ZipIt Macintosh (short)) and 5 data bytes.\n", 0},
        {"new Macintosh, uncompressed", block(0x334D, le32(100) + le16(0x0D) + "TEXTttxt"),
         head + ul +
             "0x334d (new Kelo Macintosh) and 14 data bytes.\n"
             "    The local extra field has 100 bytes of uncompressed Macintosh\n"
             "    finder attributes.\n"
             "    File is marked as Data-fork, File Dates are in 64 Bit.\n"
             "    The associated file has type code `TEXT' and creator code `ttxt'.\n",
         100},
        {"new Macintosh, compressed", block(0x334D, le32(100) + le16(0) + "TEXTttxt"),
         head + ul +
             "0x334d (new Kelo Macintosh) and 14 data bytes.\n"
             "    The local extra field has 100 bytes of compressed Macintosh\n"
             "    finder attributes.\n"
             "    File is marked as Resource-fork, File Dates are in 32 Bit.\n"
             "    The associated file has type code `TEXT' and creator code `ttxt'.\n",
         CLEARED},
        {"Tandem edit file", block(0x4154, std::string("\x00\x65", 2) + std::string(18, '\0')),
         head + ul +
             "0x4154 (Tandem NSK) and 20 data bytes.\n"
             "    The file was originally a Tandem Edit file, with file code 101.\n",
         0},
        {"Tandem key-sequenced file",
         block(0x4154, std::string("\x01\x00", 2) + std::string(16, '\0') + "\x60" + '\0'),
         head + ul +
             "0x4154 (Tandem NSK) and 20 data bytes.\n"
             "    The file was originally a Tandem Key Sequenced file, with file code 256.\n",
         0},
        {"NT security descriptor", block(0x4453, le32(77) + "xx"),
         head + ul +
             "0x4453 (Security Descriptor) and 6 data bytes.\n"
             "    The local extra field has 77 bytes of NT security descriptor data.\n",
         CLEARED},
        {"MD5", block(0x4B46, bytes_from(0, 16) + "abc"),
         head + ul +
             "0x4b46 (Tobrin MD5) and 19 data bytes.\n"
             "    The 128-bit MD5 signature is 0f0e0d0c0b0a09080706050403020100.\n",
         0},
        {"MD5, too short", block(0x4B46, bytes_from(0, 16)),
         head + ul +
             "0x4b46 (Tobrin MD5) and 16 data bytes:\n"
             "    00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f.\n",
         0},
        {"OS/2 ACL", block(0x4C41, le32(5)),
         head + ul +
             "0x4c41 (OS/2 ACL) and 4 data bytes.\n"
             "    The local extra field has 5 bytes of access control list information.\n",
         CLEARED},
        {"VMS attributes", block(0x4D49, "VFAB" + le16(2) + le16(44)),
         head + ul +
             "0x4d49 (Kelo VMS) and 8 data bytes.  The extra\n"
             "    field is deflated and has 44 bytes of VMS FAB information.\n",
         0},
        {"VMS version", block(0x4D49, "VMSV" + le16(7) + le16(8) + "xxxxV7.2"),
         head + ul +
             "0x4d49 (Kelo VMS) and 16 data bytes.  The extra\n"
             "    field is compressed(?) and has 8 bytes of VMS version information (V7.2).\n",
         0},
        {"VMS unknown tag", block(0x4D49, "QQQQ" + le16(1) + le16(3)),
         head + ul +
             "0x4d49 (Kelo VMS) and 8 data bytes.  The extra\n"
             "    field is run-length encoded and has 3 bytes of VMS unknown information.\n",
         0},
        {"SmartZip",
         block(0x4D63,
               "dZipTEXTttxt" + std::string(20, '\0') + "\x05" + "Hello" + std::string(26, '\0')),
         head + ul +
             "0x4d63 (SmartZip Macintosh) and 64 data bytes.\n"
             "    The associated file has type code `TEXT' and creator code `ttxt'.\n"
             "    The Mac long filename is Hello.\n",
         0},
        {"SmartZip with an overlong name length",
         block(0x4D63, "dZipTEXTttxt" + std::string(20, '\0') + "\xFF" + std::string(31, 'n')),
         head + ul +
             "0x4d63 (SmartZip Macintosh) and 64 data bytes.\n"
             "    The associated file has type code `TEXT' and creator code `ttxt'.\n"
             "    The Mac long filename is " +
             std::string(31, 'n') + ".\n",
         0},
        {"AOS/VS", block(0x5356, "abcd\x0f"),
         head + ul +
             "0x5356 (AOS/VS) and 5 data bytes.\n"
             "    The AOS/VS extra field revision is 1.5.\n",
         0},
        {"old Unix time block on Unix", block(0x5855, le32(1) + le32(2)),
         head + ul +
             "0x5855 (old Kelo Unix/OS2/NT) and 8 data bytes:\n"
             "    01 00 00 00 02 00 00 00.\n",
         4},
        {"old Unix time block elsewhere", block(0x5855, le32(1) + le32(2)),
         head + ul +
             "0x5855 (old Kelo Unix/OS2/NT) and 8 data bytes:\n"
             "    01 00 00 00 02 00 00 00.\n",
         0, 0},
        {"UTF8 path, short", block(0x7075, "\x01" + le32(0xDEADBEEF) + "ab"),
         head + ul +
             "0x7075 (UTF8 path name) and 7 data bytes.\n"
             "    The UTF8 data of the extra field (V1, ASCII name CRC `deadbeef') are:\n"
             "    61 62.\n",
         0},
        {"UTF8 comment, long", block(0x6375, "\x01" + le32(0x01020304) + bytes_from(0x61, 26)),
         head + ul +
             "0x6375 (UTF8 entry comment) and 31 data bytes. The first\n"
             "    24 UTF8 bytes in the extra field (V1, ASCII name CRC `01020304') are:\n"
             "    61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 73 74 75 76 77 78.\n",
         0},
        {"BeOS, uncompressed", block(0x6542, le32(40) + "\x01"),
         head + ul +
             "0x6542 (BeOS) and 5 data bytes.\n"
             "    The local extra field has 40 bytes of uncompressed BeOS file attributes.\n",
         40},
        {"AtheOS, compressed", block(0x7441, le32(40) + std::string(1, '\0')),
         head + ul +
             "0x7441 (AtheOS) and 5 data bytes.\n"
             "    The local extra field has 40 bytes of compressed AtheOS file attributes.\n",
         CLEARED},
        {"Unix ids, 16-bit", block(0x7855, ""),
         head + ul + "0x7855 (Unix UID/GID (16-bit)) and 0 data bytes.\n", 4},
        {"Unix ids, any size", block(0x7875, "\x01\x04" + le32(1000) + "\x04" + le32(1000)),
         head + ul +
             "0x7875 (Unix UID/GID (any size)) and 11 data bytes:\n"
             "    01 04 e8 03 00 00 04 e8 03 00 00.\n",
         0},
        {"QDOS", block(0xFB4A, "qdos"),
         head + ul +
             "0xfb4a (SMS/QDOS) and 4 data bytes.\n"
             "    The QDOS extra field subtype is `qdos'.\n",
         0},
        {"named blocks with a byte dump",
         block(0x0007, "a") + block(0x000A, "b") + block(0x000C, "c") + block(0x000D, "d") +
             block(0x4341, "e") + block(0x4704, "f") + block(0x470F, "g") + block(0x6854, "h") +
             block(0x756E, "i"),
         head + ul + "0x0007 (PKWARE AV) and 1 data bytes:\n    61." + ul +
             "0x000a (PKWARE Win32) and 1 data bytes:\n    62." + ul +
             "0x000c (PKWARE VMS) and 1 data bytes:\n    63." + ul +
             "0x000d (PKWARE Unix) and 1 data bytes:\n    64." + ul +
             "0x4341 (Acorn SparkFS) and 1 data bytes:\n    65." + ul +
             "0x4704 (VM/CMS) and 1 data bytes:\n    66." + ul +
             "0x470f (MVS) and 1 data bytes:\n    67." + ul +
             "0x6854 (Theos) and 1 data bytes:\n    68." + ul +
             "0x756e (ASi Unix) and 1 data bytes:\n    69.\n",
         0},
    };
    for (const DumpCase &c : cases) {
        SCOPED_TRACE(c.what);
        start_over();
        // The report before has moved the expected offset on, and a leftover value would bring a
        // gap note into this one.
        walk = {7, 0, RC_OK};
        member(c.extra, c.host, c.offset);
        G.opt_list_format = 10;
        EXPECT_EQ(velumin_report(&walk), 0);
        // The whole dump is compared, so a block printed twice, or one printed after a cut block,
        // is caught too.
        EXPECT_EQ(dump(), c.text) << said;
        // A cleared offset is compared with 0 itself. In the other rows the unsigned difference is
        // turned into a signed one, so that an offset 12 below the plain one reads as -12.
        if (c.offset_change == CLEARED)
            EXPECT_EQ(walk.expected_offset, 0u);
        else
            EXPECT_EQ((long)(walk.expected_offset - plain_next()), c.offset_change);
    }
}

TEST_F(VeluminReportTest, TruncationErrorGoesToAFreshLineOnStandardError) {
    // The header announces 9 bytes but 2 follow, which makes the report print its truncation
    // message.
    member(block(0x1234, "").substr(0, 2) + le16(9) + "ab");
    G.opt_list_format = 10;
    velumin_report(&walk);
    bool seen = false;
    // Other messages of the report are recorded as well, so it is enough that one of them carries
    // exactly this combination of flags.
    for (int f : said_flags) seen |= f == 0x421;
    EXPECT_TRUE(seen);
}

TEST_F(VeluminReportTest, ExtraFieldWithoutACopyEndsTheWalk) {
    member("");
    G.central_header.extra_length = 9;  // the reader could not keep it
    G.opt_list_format = 10;
    // The failure has to show in both places: the return value stops the caller, and the level in
    // the walk keeps the error for the end result. The dump must not begin, since there are no
    // bytes behind the stated length.
    EXPECT_NE(velumin_report(&walk), 0);
    EXPECT_EQ(walk.level, RC_ERR);
    EXPECT_EQ(said.find("extra field contains"), std::string::npos);
}

TEST_F(VeluminReportTest, UniversalTimeLinesNeedAKnownZone) {
    setenv("TZ", "EST5", 1);
    ztime::tzset();
    // The block gives 12:30:45 while the DOS time of the member has 00 seconds, so the lines show
    // which source each was taken from. Flag 1 says that a modification time is present.
    member(block(0x5455, "\x01" + le32(1592224245)));
    G.opt_list_format = 10;
    G.timezone_known = 1;
    velumin_report(&walk);
    EXPECT_NE(
        said.find("  file last modified on (DOS date/time):          2020 Jun 15 12:30:00\n"
                  "  file last modified on (UT extra field modtime): 2020 Jun 15 07:30:45 local\n"
                  "  file last modified on (UT extra field modtime): 2020 Jun 15 12:30:45 UTC\n"
                  "  32-bit CRC"),
        std::string::npos)
        << said;
    start_over();
    member(block(0x5455, "\x01" + le32(1592224245)));
    G.opt_list_format = 10;
    // The same block as before, now with the zone unknown: both lines must go, the one in UTC
    // included.
    G.timezone_known = 0;
    velumin_report(&walk);
    EXPECT_EQ(said.find("UT extra field modtime"), std::string::npos);
    // Puts the process back to UTC, as the zone set above would reach into later tests.
    setenv("TZ", "UTC0", 1);
    ztime::tzset();
}

// The old mark of a local-only Unix time field (external attributes bit 15)
// is also 7-Zip's mark of a Unix mode: the note is given only when the local
// header, read from the archive, holds such a block.
TEST_F(VeluminReportTest, LocalOnlyTimeFieldNote) {
    // The two sizes of the old block: 8 bytes for two times, and 12 when user and group IDs follow
    // them. The fill bytes are arbitrary, as the note depends on the ID and the length.
    const std::string times = block(0x5855, std::string(8, 't'));
    const std::string with_ids = block(0x5855, std::string(12, 'u'));
    const char *const times_note =
        "\n  There is a local extra field with ID 0x5855 (old Kelo Unix/OS2/NT) and\n"
        "  8 data bytes (GMT modification/access times only).\n";
    // A note needs the mark in the attributes, a host for which it counts and a matching local
    // block. In the row with 0xCAFE in front of the times the search has to step over a foreign
    // block; with host 6 it finds nothing but such a block. Bit 15 counts for hosts 0 and 3, yet
    // host 0 with 0xC000 gets no note, nor does host 3 with 0x4000 alone.
    struct {
        unsigned host;
        uint32_t low;
        std::string local_extra;
        const char *note;
    } cases[] = {
        {3, 0x8000, times, times_note},
        {11, 0xC000, with_ids,
         "\n  There is a local extra field with ID 0x5855 (old Kelo Unix/OS2/NT) and\n"
         "  12 data bytes (GMT modification/access times and Unix UID/GID).\n"},
        {0, 0x8000, block(0xCAFE, "ab") + times, times_note},
        {3, 0x8000, "", nullptr},  // 7-Zip: the mode bit, no local block
        {6, 0x8000, block(0xCAFE, "abcdefgh"), nullptr},
        {0, 0xC000, with_ids, nullptr},
        {1, 0x8000, times, nullptr},
        {3, 0x4000, times, nullptr},
    };
    // The descriptor is swapped for one of the test's own in each round, so the original is kept
    // for the end.
    int saved_fd = G.archive_fd;
    for (const auto &c : cases) {
        start_over();
        walk = {1, 0, RC_OK};
        member("", c.host);
        // Keeps the Unix mode in the upper half and adds the mark below it, after member has set
        // the plain attributes.
        G.central_header.external_attributes = (0100644u << 16) | c.low;
        G.opt_list_format = 10;
        // The archive: 1000 bytes, then the member's local header and data.
        std::string archive(1000, 'x');
        // Builds the fixed part of a local header: 4 bytes of signature, 22 zeros and two lengths
        // of 2 bytes make 30. It starts at 1000, the offset that member puts into the central
        // header by default.
        archive +=
            "PK\3\4" + std::string(22, '\0') + le16(4) + le16((unsigned)c.local_extra.size());
        archive += "name" + c.local_extra + std::string(60, 'd');
        // An unnamed file in memory gives the report a real descriptor to read from and leaves
        // nothing on disk. After the write its position is at the end, so the report has to go to
        // the local header by offset.
        G.archive_fd = memfd_create("archive", 0);
        ASSERT_GE(G.archive_fd, 0);
        ASSERT_EQ(write(G.archive_fd, archive.data(), archive.size()), (ssize_t)archive.size());
        velumin_report(&walk);
        close(G.archive_fd);
        size_t at = said.find("local extra field with ID");
        if (c.note) {
            // The comment line is part of the text searched for, so the note must be the last
            // thing before it.
            EXPECT_NE(said.find(std::string(c.note) + "\n  There is no file comment.\n"),
                      std::string::npos)
                << said;
            // The local header was read: the next member is expected after it.
            EXPECT_EQ(walk.expected_offset, plain_next() + c.local_extra.size());
        } else {
            EXPECT_EQ(at, std::string::npos) << c.host << " " << c.low << said;
            // Without a note the plain offset stays, even where the local header has a block: for
            // host 1 it is 1094, not 1094 + 12.
            EXPECT_EQ(walk.expected_offset, plain_next());
        }
    }
    // Gives G its own descriptor back, as the last one used above is closed.
    G.archive_fd = saved_fd;
}

}  // namespace
