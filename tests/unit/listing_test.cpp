/*
 * Builds central directories in memory, has the lister read them through a file descriptor, and
 * compares the printed text and return codes. Entries are serialised by central, joined by feed
 * and put into a memory file by feed_bytes, which also resets the input state. list_files or
 * get_time_stamp then works from the global G, and its output collects in said. A run consumes the
 * archive, so each further run needs a new feed, and said has to be cleared where old text could
 * satisfy a search. Options set in G stay in force for the rest of a test.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include "byte_writer.h"
#include "test_fixture.h"

namespace {

// One directory entry with usable defaults, so that a test sets only the fields it is about.
// Nothing ties the values together: sizes, method and CRC are merely declared, as no member data
// exists.
struct Entry {
    std::string name = "file.txt";
    unsigned method = 0, flags = 0, host = 3;
    // The upper half 0x50CF holds year 40 after 1980, month 6, day 15; the lower half 0x63C0 holds
    // hour 12, minute 30.
    uint32_t dos = 0x50CF63C0;  // 2020-06-15 12:30
    uint32_t crc = 0x89ABCDEF, csize = 50, usize = 100;
    std::string extra, comment;
    // A Unix host keeps the file mode in the upper 16 bits, here a regular file with rw-r--r--.
    uint32_t external = 0100644u << 16;
};

// Appends a 46-byte fixed header, then name, extra field and comment in that order. The three
// lengths come from the strings themselves, so they agree with what follows as long as each fits
// 16 bits. The local header offset is 0 for each entry, since no local headers are written.
void central(Bytes &b, const Entry &e) {
    put32(b, 0x02014B50);
    b.push_back(30);
    b.push_back((uch)e.host);
    put16(b, 20);
    put16(b, e.flags);
    put16(b, e.method);
    put32(b, e.dos);
    put32(b, e.crc);
    put32(b, e.csize);
    put32(b, e.usize);
    put16(b, (unsigned)e.name.size());
    put16(b, (unsigned)e.extra.size());
    put16(b, (unsigned)e.comment.size());
    put16(b, 0);
    put16(b, 0);
    put32(b, e.external);
    put32(b, 0);
    append(b, e.name);
    append(b, e.extra);
    append(b, e.comment);
}

// Makes a "UT" extra block: tag, data size 5, a flag byte saying that a modification time is
// present, then the time in little-endian order. For 1000000000 (0x3B9ACA00) the last bytes are 00
// CA 9A 3B. The explicit length 5 is needed because the literal contains a zero byte.
std::string ut_central(int32_t mtime) {
    std::string s("\x55\x54\x05\x00\x01", 5);
    for (int i = 0; i < 4; i++) s.push_back((char)((uint32_t)mtime >> (8 * i)));
    return s;
}

class ListingTest : public PelkoTest {
   protected:
    void SetUp() override {
        PelkoTest::SetUp();
        G.work.in.buffer = new_input_buffer();
        G.work.out.buffer = (uch *)calloc(OUT_BUFFER_SIZE + 1, 1);
        G.work.in.ptr = G.work.in.buffer;
        G.process_all = 1;
        G.opt_verbose = 2;
        G.timezone_known = 1;
        G.archive_fd = -1;
        // central writes its signature as the bytes 50 4B 01 02, so the shared signature arrays
        // need "PK" in front to equal what the archive holds.
        for (uch *s : {local_hdr_sig, central_hdr_sig, end_central_sig, end_centloc64_sig,
                       end_central64_sig}) {
            s[0] = 'P';
            s[1] = 'K';
        }
        // A fixed zone makes the expected times independent of the machine; tzset must follow each
        // change of TZ for it to take effect.
        setenv("TZ", "UTC0", 1);
        ztime::tzset();
    }
    void TearDown() override {
        if (G.archive_fd >= 0) close(G.archive_fd);
        PelkoTest::TearDown();
    }
    // The central directory of the entries, then the given end signature;
    // the recorded entry count defaults to the real one.
    void feed(const std::vector<Entry> &entries, long recorded = -1,
              uint32_t end_sig = 0x06054B50) {
        Bytes b;
        for (const Entry &e : entries) central(b, e);
        put32(b, end_sig);
        feed_bytes(b);
        // A negative count stands for the real number of entries; tests pass another to make the
        // record disagree with the directory.
        G.end_record.total_entries = (uint32_t)(recorded < 0 ? (long)entries.size() : recorded);
    }
    void feed_bytes(const Bytes &b) {
        if (G.archive_fd >= 0) close(G.archive_fd);
        G.archive_fd = memfd_create("archive", 0);
        // A failed ASSERT returns from this function only, which therefore has to be void; feed
        // would still go on to set the entry count.
        ASSERT_GE(G.archive_fd, 0);
        ASSERT_EQ(write(G.archive_fd, b.data(), b.size()), (ssize_t)b.size());
        lseek(G.archive_fd, 0, SEEK_SET);
        // Drops whatever was buffered from the previous archive. The buffer start lies one whole
        // buffer before offset 0, so a refill that advances by INPUT_BUFFER_SIZE arrives at 0.
        G.work.in.buffer_start = -INPUT_BUFFER_SIZE;
        G.work.in.count = 0;
        G.work.in.ptr = G.work.in.buffer;
    }
    // The member lines only: the text between the second header line and
    // the totals.
    std::vector<std::string> lines() {
        // Splits all of said, headings and totals included: in a verbose listing entry i is at
        // index i + 2. A final newline adds no empty element.
        std::vector<std::string> out;
        size_t start = 0;
        while (start < said.size()) {
            size_t end = said.find('\n', start);
            if (end == std::string::npos) end = said.size();
            out.push_back(said.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
};

TEST(Ratio, TenthsOfAPercent) {
    // Results are rounded to the nearest tenth: 4000000000 against 4294967295 gives -73.7, hence
    // -74. A zero uncompressed size yields 0 instead of a division, and the last case, about
    // -4.3e12, is held at -INT32_MAX. The large sizes need products wider than 32 bits.
    const struct {
        uint64_t u, z;
        int expected;
    } cases[] = {
        {0, 0, 0},
        {0, 100, 0},
        {100, 0, 1000},
        {100, 50, 500},
        {100, 100, 0},
        {100, 200, -1000},
        {3, 2, 333},  // (1 + 1000) / 3
        {3, 4, -333},
        {2000000, 1000000, 500},
        {2000001, 1000000, 500},
        {4000000000u, 1000000000u, 750},
        {4000000000u, 4294967295u, -74},
        {1, 4294967295u, -INT32_MAX},  // a 1-byte member declared as 4 GiB compressed
    };
    for (const auto &k : cases) EXPECT_EQ(ratio(k.u, k.z), k.expected) << k.u << " " << k.z;
}

TEST_F(ListingTest, VerboseLinesMethodsRatiosAndTotals) {
    std::vector<Entry> v(9);
    v[0].method = 8;                                    // Defl:N
    // Flag bits 1 and 2 pick the letter after a deflate method: 0 is N, 2 is X, 4 is F and 6 is S.
    v[1].method = 8, v[1].flags = 2;                    // Defl:X
    v[2].method = 8, v[2].flags = 4;                    // Defl:F
    v[3].method = 9, v[3].flags = 6;                    // Def64S
    v[4].method = 13;                                   // Unk:013
    v[5].csize = 0, v[5].usize = 0;                     // stored empty:  0%
    v[6].csize = 0, v[6].usize = 7;                     // 100%
    v[7].csize = 200, v[7].usize = 100;                 // grew by 100%: 100% unsigned
    // The 12-byte encryption header is not counted as data: 62 - 12 = 50.
    v[8].flags = 1, v[8].csize = 62, v[8].usize = 100;  // encrypted: 50 shown
    feed(v);
    G.timezone_known = 0;
    EXPECT_EQ(list_files(), RC_OK);
    std::vector<std::string> l = lines();
    ASSERT_EQ(l.size(), 2u + 9u + 2u) << said;
    EXPECT_EQ(l[0], " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name");
    EXPECT_EQ(l[1], "--------  ------  ------- ---- ---------- ----- --------  ----");
    EXPECT_EQ(l[2], "     100  Defl:N       50  50% 06-15-2020 12:30 89abcdef  file.txt");
    EXPECT_EQ(l[3].substr(10, 6), "Defl:X");
    EXPECT_EQ(l[4].substr(10, 6), "Defl:F");
    EXPECT_EQ(l[5].substr(10, 6), "Def64S");
    EXPECT_EQ(l[6].substr(10, 7), "Unk:013");
    EXPECT_EQ(l[7], "       0  Stored        0   0% 06-15-2020 12:30 89abcdef  file.txt");
    // Column 25 starts the five-character percentage. Entries 6 and 7 have ratios of +100% and
    // -100%, and this form prints both without a sign.
    EXPECT_EQ(l[8].substr(25, 5), " 100%");
    EXPECT_EQ(l[9].substr(25, 5), " 100%");
    EXPECT_EQ(l[10].substr(17, 13), "      50  50%");
    EXPECT_EQ(l[11], "--------          -------  ---                            -------");
    // 100*5 + 0 + 7 + 100 + 100 = 707 uncompressed; 50*5 + 0 + 0 + 200 + 50 = 500 shown
    EXPECT_EQ(l[12], "     707              500  29%                            9 files");
}

TEST_F(ListingTest, ShortLinesCaseMarkAndSingularTotal) {
    Entry e;
    e.name = "readme.txt";  // as -L leaves it for an MS-DOS member
    e.host = 0;
    e.usize = 123456789;
    feed({e});
    G.opt_verbose = 1;
    // Together with host 0 this brings the "^" before the name and the longer heading that
    // explains it.
    G.opt_lowercase = 1;
    EXPECT_EQ(list_files(), RC_OK);
    EXPECT_EQ(said,
              "  Length      Date    Time    Name (\"^\" ==> case\n"
              "---------  ---------- -----   ----   conversion)\n"
              "123456789  06-15-2020 12:30  ^readme.txt\n"
              "---------                     -------\n"
              "123456789                     1 file\n");
}

TEST_F(ListingTest, TimeStampBlockNeedsAKnownZone) {
    Entry e;
    e.extra = ut_central(1000000000);  // 2001-09-09 01:46:40 UTC
    feed({e});
    G.opt_quiet = 2;
    EXPECT_EQ(list_files(), RC_OK);
    EXPECT_NE(said.find(" 09-09-2001 01:46 "), std::string::npos) << said;

    said.clear();
    // POSIX zone strings count westward, so CET-1 is one hour ahead of UTC and 01:46 becomes
    // 02:46.
    setenv("TZ", "CET-1", 1);
    ztime::tzset();
    feed({e});
    EXPECT_EQ(list_files(), RC_OK);
    EXPECT_NE(said.find(" 09-09-2001 02:46 "), std::string::npos) << said;

    said.clear();
    // With the zone unknown the extra block is passed over and the DOS time is printed as stored,
    // although TZ is still set.
    G.timezone_known = 0;
    feed({e});
    EXPECT_EQ(list_files(), RC_OK);
    EXPECT_NE(said.find(" 06-15-2020 12:30 "), std::string::npos) << said;
}

TEST_F(ListingTest, DosDatesAreShownWithoutRangeChecks) {
    Entry zero, odd;
    zero.dos = 0;
    // All bits set give month 15, day 31, year 1980 + 127 = 2107, hour 31 and minute 63.
    odd.dos = 0xFFFFFFFFu;
    feed({zero, odd});
    G.opt_quiet = 2;
    G.opt_verbose = 1;
    EXPECT_EQ(list_files(), RC_OK);
    EXPECT_NE(said.find("00-00-1980 00:00"), std::string::npos) << said;
    EXPECT_NE(said.find("15-31-2107 31:63"), std::string::npos) << said;
}

TEST_F(ListingTest, CommentsAreShownUnlessQuiet) {
    Entry e;
    e.comment = "a note";
    feed({e});
    G.opt_verbose = 1;
    EXPECT_EQ(list_files(), RC_OK);
    EXPECT_NE(said.find("file.txt\na note\n"), std::string::npos) << said;
    said.clear();
    feed({e});
    // Level 1 silences the entry comment but leaves the totals line.
    G.opt_quiet = 1;
    EXPECT_EQ(list_files(), RC_OK);
    EXPECT_EQ(said.find("a note"), std::string::npos) << said;
    EXPECT_NE(said.find("1 file"), std::string::npos) << said;
}

TEST_F(ListingTest, SelectionByIncludeAndExcludePatterns) {
    std::vector<Entry> v(3);
    v[0].name = "src/a.c";
    v[1].name = "src/b.h";
    v[2].name = "doc/A.C";
    v[2].comment = "skipped with its entry";
    char inc[] = "*.c", exc[] = "doc/*";
    char *incs[] = {inc}, *excs[] = {exc};
    // The patterns count only once process_all is off. "*.c" finds src/a.c, so the star also
    // matches across a slash.
    G.process_all = 0;
    G.include_patterns = incs;
    G.include_count = 1;
    G.exclude_patterns = excs;
    G.exclude_count = 1;
    G.opt_quiet = 2;
    feed(v);
    EXPECT_EQ(list_files(), RC_OK);
    EXPECT_NE(said.find("src/a.c"), std::string::npos);
    EXPECT_EQ(said.find("b.h"), std::string::npos);
    EXPECT_EQ(said.find("A.C"), std::string::npos);

    said.clear();
    G.exclude_count = 0;
    G.opt_ignore_case = 1;
    feed(v);
    EXPECT_EQ(list_files(), RC_OK);
    EXPECT_NE(said.find("doc/A.C"), std::string::npos) << said;

    said.clear();
    char none[] = "*.none";
    // G.include_patterns still points to incs, so replacing the element changes the pattern in
    // use.
    incs[0] = none;
    G.opt_quiet = 0;
    feed(v);
    EXPECT_EQ(list_files(), RC_FIND);
    EXPECT_NE(said.find("       0                0   0%                            0 files\n"),
              std::string::npos)
        << said;
}

TEST_F(ListingTest, EntryCountCheckAndEndSignature) {
    std::vector<Entry> v(2);
    // Two entries with a recorded count of 3: the end signature stands where header 3 is expected,
    // so the error names file #3.
    feed(v, 3);
    G.opt_quiet = 2;
    EXPECT_EQ(list_files(), RC_BADERR);
    EXPECT_NE(said.find("error:  expected central file header signature not found (file #3).\n"
                        "  (please check that you have transferred or created the zipfile in "
                        "the\n"),
              std::string::npos)
        << said;

    said.clear();
    G.opt_quiet = 0;
    feed(v, 2, 0x12345678);
    EXPECT_EQ(list_files(), RC_WARN);
    size_t totals = said.find("2 files");
    size_t note =
        said.find("\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
    ASSERT_NE(note, std::string::npos) << said;
    // If the totals were missing, find would give npos, the largest size_t, and this comparison
    // would fail too.
    EXPECT_LT(totals, note);

    said.clear();
    G.end_record.has_zip64_end = 1;
    feed(v, 2, 0x06064B50);
    G.end_record.has_zip64_end = 1;
    EXPECT_EQ(list_files(), RC_OK) << said;

    said.clear();
    feed(v, 2, 0x12345678);
    // For a zip64 archive an unknown signature after the last entry is accepted without the note.
    G.end_record.is_zip64 = 1;
    EXPECT_EQ(list_files(), RC_OK) << said;
}

TEST_F(ListingTest, EntryCountWrapsAtSixteenBitsWithoutZip64) {
    std::vector<Entry> v(65537);
    for (size_t i = 0; i < v.size(); i++) v[i].name = "f" + std::to_string(i);
    G.opt_quiet = 2;
    feed(v, 1);  // 65537 mod 65536
    EXPECT_EQ(list_files(), RC_OK);
    said.clear();
    feed(v, 1);
    // Now 65537 is compared with 1 unreduced, and the same bytes that passed above fail.
    G.end_record.has_zip64_end = 1;  // the full count is compared
    EXPECT_EQ(list_files(), RC_BADERR);
    said.clear();
    feed(v, 65537);
    G.end_record.has_zip64_end = 1;
    int64_t newest;
    uint64_t count;
    EXPECT_EQ(get_time_stamp(&newest, &count), RC_OK);
    EXPECT_EQ(count, 65537u);
}

TEST_F(ListingTest, TruncatedDirectoriesEndWithEndOfFile) {
    Entry e;
    e.extra = ut_central(5);
    e.comment = "comment";
    Bytes whole;
    central(whole, e);
    G.opt_quiet = 2;
    // Cut anywhere inside the header, name, extra field or comment.
    for (size_t cut = 1; cut < whole.size(); cut++) {
        SCOPED_TRACE(cut);
        said.clear();
        feed_bytes(Bytes(whole.begin(), whole.begin() + (long)cut));
        G.end_record.total_entries = 1;
        int r = list_files();
        EXPECT_TRUE(r == RC_EOF || r == RC_BADERR || r == RC_FIND || r == RC_WARN) << r;
    }
}

TEST_F(ListingTest, LongNamesAreCutWithAWarning) {
    Entry e;
    e.name = std::string(1500, 'n');
    feed({e});
    G.opt_quiet = 2;
    // Truncation only raises the result to a warning; the entry is still listed, and the message
    // appears even at quiet level 2.
    EXPECT_EQ(list_files(), RC_WARN);
    EXPECT_NE(said.find("warning:  filename too long--truncating.\n"), std::string::npos);
    EXPECT_NE(said.find(std::string(1023, 'n') + "\n"), std::string::npos);
}

TEST_F(ListingTest, TimeStampScanSkipsDirectories) {
    std::vector<Entry> v(4);
    v[0].name = "old.txt";
    v[0].dos = 0x40210000;  // 2012-01-01
    v[1].name = "new.txt";
    v[1].extra = ut_central(1600000000);
    v[2].name = "dir/";
    v[2].extra = ut_central(2000000000);
    // A backslash at the end marks a directory for host 0. Both directories carry later times than
    // the files, so counting either would change newest.
    v[3].name = "DOSDIR\\";
    v[3].host = 0;
    v[3].dos = 0x7F210000;  // 2043: later than everything else
    feed(v);
    // Start values that no correct result here equals, so both outputs must really be written.
    int64_t newest = -1;
    uint64_t count = 99;
    EXPECT_EQ(get_time_stamp(&newest, &count), RC_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(newest, 1600000000);
    EXPECT_EQ(said, "");

    // Only directories: nothing counted.
    feed({v[2], v[3]});
    EXPECT_EQ(get_time_stamp(&newest, &count), RC_FIND);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(newest, 0);

    // Without a known zone the DOS time counts.
    G.timezone_known = 0;
    // The UT time of new.txt is ignored now; its default DOS date in 2020 still beats 2012.
    feed({v[0], v[1]});
    EXPECT_EQ(get_time_stamp(&newest, &count), RC_OK);
    EXPECT_EQ(newest, ztime::dos_to_unix_time(v[1].dos));
}

TEST_F(ListingTest, FnprintShowsControlCharacters) {
    // The literal is split so that the hex escape ends before "b", itself a hex digit. Escape,
    // 0x1B, is shown as "^" and the character 0x40 higher, "[".
    strcpy(G.filename,
           "a\x1b"
           "b");
    fnprint();
    EXPECT_EQ(said, "a^[b\n");
}

}  // namespace
