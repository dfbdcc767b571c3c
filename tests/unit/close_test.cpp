/*
 * Checks what an extracted file is left with on disk once it is closed: its date, its protection
 * bits and its filenote. The fixture makes a temporary file for each test and removes it
 * afterwards, and mtime reads back the date that was set. The tests of a whole member describe it
 * in G and then go through open_outfile, take_member_facts, close_outfile and commit_outfile in
 * that order.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include "test_fixture.h"

namespace {

class CloseTest : public PelkoTest {
   protected:
    std::string file;
    const char *path = nullptr;
    void SetUp() override {
        PelkoTest::SetUp();
        // With a zone of offset zero, the local time in a DOS stamp and the UTC seconds expected
        // below agree whatever the host's zone is.
        setenv("TZ", "UTC0", 1);
        file = temp_file("pelko-close");
        path = file.c_str();
    }
    void TearDown() override {
        unlink(path);
        PelkoTest::TearDown();
    }
    time_t mtime() {
        struct stat st;
        EXPECT_EQ(stat(path, &st), 0);
        return st.st_mtime;
    }
};

TEST_F(CloseTest, FileDateRoundTripsThroughTheDateStamp) {
    const int64_t times[] = {
        252460800,   // 1978-01-01 00:00:00: DateStamp 0, 0, 0
        320761815,   // 1980-03-01 12:30:15
        978307200,   // 2001-01-01
        951782400,   // 2000-02-29, a leap day of a century year
        1700000001,  // an odd second
    };
    for (int64_t t : times) {
        // FileDate reports success as nonzero, the opposite of stamp_file.
        EXPECT_NE(FileDate(path, &t), 0);
        EXPECT_EQ(mtime(), (time_t)t) << t;
    }
}

TEST_F(CloseTest, TimesBefore1978BecomeTheEpochOfTheDateStamp) {
    // 252460800 is 2922 days of 86400 seconds, the eight years from 1970 with their two leap days.
    // 100000000 lies below it, so the date is raised to it.
    int64_t t = 100000000;  // 1973
    EXPECT_NE(FileDate(path, &t), 0);
    EXPECT_EQ(mtime(), (time_t)252460800);
}

TEST_F(CloseTest, StampFileReportsSuccessAsZero) {
    EXPECT_EQ(stamp_file(path, 978307200), 0);
    EXPECT_EQ(mtime(), (time_t)978307200);
    EXPECT_NE(stamp_file("/nonexistent-pelko/x", 978307200), 0);
}

TEST_F(CloseTest, CloseOutfileSetsDosTimeAndProtection) {
    strcpy(G.filename, path);
    ASSERT_EQ(open_outfile(&G.work, G.filename), 0);
    // 2020-06-15 12:30:00
    G.local_header.dos_datetime =
        ((uint64_t)((40 << 9) | (6 << 5) | 15) << 16) | (12 << 11) | (30 << 5);
    // 13 is 8 + 4 + 1, so of the low four bits only 2 is missing. That must clear the x bits of
    // the mode (0111) while the owner's write bit (0200) stays.
    G.current_entry->file_attr = 13;  // read, write, delete; not execute
    take_member_facts(&G.work);
    close_outfile(&G.work);
    ASSERT_EQ(commit_outfile(&G.work), 0);
    EXPECT_EQ(G.work.out.file, nullptr);
    EXPECT_EQ(mtime(), (time_t)1592224200);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    EXPECT_NE(st.st_mode & 0200, 0u);
    EXPECT_EQ(said, "");
}

TEST_F(CloseTest, NoTimesTwiceLeavesTheDateButConsumesTheFilenote) {
    strcpy(G.filename, path);
    ASSERT_EQ(open_outfile(&G.work, G.filename), 0);
    struct stat before;
    ASSERT_EQ(fstat(fileno(G.work.out.file), &before), 0);
    G.opt_no_times = 2;
    G.opt_filenotes = 1;
    // The entry and its note share index 3, which is how take_member_facts can find the one from
    // the other.
    G.current_entry = &G.entry_batch[3];
    G.filenotes[3] = strdup("a note");
    G.local_header.dos_datetime = (uint64_t)((1 << 5) | 1) << 16;  // 1980-01-01
    G.current_entry->file_attr = 15;
    take_member_facts(&G.work);
    EXPECT_EQ(G.filenotes[3], nullptr);  // the work owns it now
    close_outfile(&G.work);
    ASSERT_EQ(commit_outfile(&G.work), 0);
    EXPECT_EQ(mtime(), before.st_mtime);
    EXPECT_EQ(G.work.m.filenote, nullptr);
}

TEST_F(CloseTest, StandardOutputIsNeverClosed) {
    G.opt_to_stdout = 1;
    G.work.out.file = stdout;
    close_outfile(current_work());
    EXPECT_EQ(G.work.out.file, stdout);
}

}  // namespace
