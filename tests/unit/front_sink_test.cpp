// The message sink: stream choice, line ends and the pager's line count.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include "test_fixture.h"

namespace {

// Sends standard output and standard error to files while a test runs.
class Captured {
   public:
    // Both stdio buffers are flushed before the descriptors change hands; otherwise text buffered
    // before the test would be written into the capture files.
    Captured() {
        fflush(stdout);
        fflush(stderr);
        for (int i = 0; i < 2; i++) {
            paths[i] = temp_file(i ? "pelko-sink-err" : "pelko-sink-out");
            int fd = open(paths[i].c_str(), O_WRONLY | O_TRUNC);
            // Index i stands for descriptor i + 1: 0 is standard output, 1 is standard error. The
            // duplicate keeps the real stream open for restore() while dup2 puts the file in its
            // place.
            saved[i] = dup(i + 1);
            dup2(fd, i + 1);
            close(fd);
        }
    }
    ~Captured() { restore(); }
    // Puts the real streams back and then loads both files into text. out(), err() and the
    // destructor all come through here, and a negative saved[0] makes each call after the first
    // return at once. The first call to out() or err() therefore ends the capture, so a test has
    // to finish its output before it.
    void restore() {
        if (saved[0] < 0) return;
        // The flushes have to run while descriptors 1 and 2 still lead to the files; after the
        // dup2 below, pending text would land on the real streams.
        flush_standard_output();
        fflush(stdout);
        fflush(stderr);
        for (int i = 0; i < 2; i++) {
            dup2(saved[i], i + 1);
            close(saved[i]);
            saved[i] = -1;
            FILE *f = fopen(paths[i].c_str(), "rb");
            char buf[4096];
            size_t n;
            while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) text[i].append(buf, n);
            if (f) fclose(f);
            unlink(paths[i].c_str());
        }
    }
    std::string out() {
        restore();
        return text[0];
    }
    std::string err() {
        restore();
        return text[1];
    }

   private:
    std::string paths[2];
    int saved[2] = {-1, -1};
    std::string text[2];
};

// A plain counter at namespace level, because the hook is a bare function with no object to keep
// state in. SetUp sets it back to zero.
int pauses;
void count_pause(Globals *, const char *, int) { pauses++; }

// The real sink, not the capturing one.
class SinkTest : public PelkoTest {
   protected:
    void SetUp() override {
        PelkoTest::SetUp();
        G.message_sink = PelkoMessagePrnt;
        pauses = 0;
    }
    // Passes text through the decompression window, without its terminating zero, so the sink has
    // to go by the length n. The text must fit in the window.
    int say(const char *text, int flags) {
        size_t n = strlen(text);
        memcpy(G.work.dec.window, text, n);
        return PelkoMessagePrnt(&G, G.work.dec.window, n, flags);
    }
};

// The flags 0x401 are the same in both calls; only opt_test moves the second message to standard
// output.
TEST_F(SinkTest, ErrorsGoToStandardErrorExceptWhileTesting) {
    Captured c;
    say("info\n", 0);
    say("bad\n", 0x401);
    G.opt_test = 1;
    say("test error\n", 0x401);
    EXPECT_EQ(c.out(), "info\ntest error\n");
    EXPECT_EQ(c.err(), "bad\n");
}

TEST_F(SinkTest, EndLineAddsANewlineOnlyWhereOneIsMissing) {
    Captured c;
    say("", msg_end_line);  // at a line start: nothing
    say("part", 0);
    EXPECT_EQ(G.at_line_start, 0);
    say("", msg_end_line);  // mid-line: a newline
    EXPECT_EQ(G.at_line_start, 1);
    say("whole\n", msg_end_line);
    say("open", msg_end_line);
    EXPECT_EQ(c.out(), "part\nwhole\nopen\n");
}

// Four of the five bytes are passed, so the newline for the open line has to be written
// separately. A sink that stored it behind the text would overwrite the '#'.
TEST_F(SinkTest, EndLineLeavesTheCallersTextAlone) {
    Captured c;
    const uch text[] = {'o', 'p', 'e', 'n', '#'};  // '#': the byte after the text
    EXPECT_EQ(PelkoMessagePrnt(&G, text, 4, msg_end_line), 0);
    EXPECT_EQ(text[4], '#');
    EXPECT_EQ(G.at_line_start, 1);
    EXPECT_EQ(c.out(), "open\n");
}

// The missing newline goes to the stream of the message that asks for it: "progress " is still
// open, so the error text itself begins with one and standard output gets none. The empty
// fresh-line message then closes "next ", and "again" needs no newline because the line is already
// fresh.
TEST_F(SinkTest, FreshLineStartsErrorsOnANewLine) {
    Captured c;
    say("progress ", 0);
    say("error:  oops\n", 0x421);
    say("next ", 0);
    say("", msg_fresh_line);
    say("again\n", msg_fresh_line);
    EXPECT_EQ(c.out(), "progress next \nagain\n");
    EXPECT_EQ(c.err(), "\nerror:  oops\n");
}

TEST_F(SinkTest, PagerCountsLinesWithoutAScreenSize) {
    // Standard output is a file here: the screen size is unknown, so the
    // page is as good as endless and no pause comes, but lines are counted.
    Captured c;
    G.opt_more = 1;
    G.pause_hook = count_pause;
    say("one\ntwo\nthree\n", 0);
    say("four", 0);
    EXPECT_EQ(G.lines_printed, 3u);
    // The unfinished line holds the four characters of "four"; lines_printed counts only the three
    // newlines.
    EXPECT_EQ(G.line_chars, 4);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(c.out(), "one\ntwo\nthree\nfour");
}

TEST_F(SinkTest, MessageFormatsInTheThreadsOwnStateNotTheWindow) {
    Captured c;
    memset(G.work.dec.window, 'w', 8);
    message(0, "%s=%d\n", "x", 42);
    EXPECT_EQ(std::string(thread_messages()->text, 5), "x=42\n");
    EXPECT_EQ(std::string((char *)G.work.dec.window, 5), "wwwww");
    EXPECT_EQ(c.out(), "x=42\n");
}

// Standard output and standard error both into one file, as 2>&1 does.
class OneFile {
   public:
    // One open() serves both descriptors, so they share a file offset and the file shows writes in
    // the order they were made. With two separate opens each stream would start at offset 0 and
    // overwrite the other.
    OneFile() {
        fflush(stdout);
        fflush(stderr);
        path = temp_file("pelko-sink-both");
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
        for (int i = 0; i < 2; i++) {
            saved[i] = dup(i + 1);
            dup2(fd, i + 1);
        }
        close(fd);
    }
    ~OneFile() {
        for (int i = 0; i < 2; i++) {
            dup2(saved[i], i + 1);
            close(saved[i]);
        }
        unlink(path.c_str());
    }
    // Reads the file by its path while the redirection stays in force, so a test can look at it
    // repeatedly. Nothing is flushed here: gathered text that has not been written yet is absent.
    std::string text() {
        std::string t;
        FILE *f = fopen(path.c_str(), "rb");
        char buf[4096];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) t.append(buf, n);
        if (f) fclose(f);
        return t;
    }

   private:
    std::string path;
    int saved[2];
};

class GatheredSinkTest : public SinkTest {
   protected:
    void SetUp() override {
        SinkTest::SetUp();
        begin_standard_output();
        gather_standard_output();
    }
    void TearDown() override {
        begin_standard_output();
        SinkTest::TearDown();
    }
};

TEST_F(GatheredSinkTest, StandardOutputWaitsForAFullBlockOrAFlush) {
    OneFile f;
    say("listing line\n", 0);
    EXPECT_EQ(f.text(), "");
    // 100,000 bytes in lines of 100: a full block goes out on its own, the
    // rest at the flush, with no byte lost or repeated at the seam.
    std::string line(99, 'x');
    line += '\n';
    std::string all = "listing line\n";
    for (int i = 0; i < 1000; i++) {
        // The changing first letter makes neighbouring lines differ, so a line lost or repeated
        // where two blocks meet breaks the comparison.
        line[0] = (char)('a' + i % 26);
        say(line.c_str(), 0);
        all += line;
    }
    std::string written = f.text();
    EXPECT_GE(written.size(), 65536u);
    // The total is 13 + 100,000 bytes, so at least one block of 65,536 is out while a remainder is
    // still held back.
    EXPECT_LT(written.size(), all.size());
    EXPECT_EQ(all.compare(0, written.size(), written), 0);
    EXPECT_EQ(flush_standard_output(), 0);
    EXPECT_EQ(f.text(), all);
}

TEST_F(GatheredSinkTest, EverythingGatheredGoesOutBeforeStandardError) {
    OneFile f;
    say("  Length      Date    Time    Name\n", 0);
    say("part of a line ", 0);
    say("error:  oops\n", 0x421);  // a fresh line first, then the error
    say("more\n", 0);
    G.opt_test = 1;
    say("while testing an error stays on standard output\n", 0x401);
    EXPECT_EQ(flush_standard_output(), 0);
    EXPECT_EQ(f.text(),
              "  Length      Date    Time    Name\npart of a line \nerror:  oops\nmore\n"
              "while testing an error stays on standard output\n");
}

TEST_F(GatheredSinkTest, AFailedWriteIsKeptForTheEndOfTheRun) {
    int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "/dev/full not available";
    // Each write to /dev/full fails with ENOSPC. The results are kept in variables and checked
    // only after descriptor 1 is restored, since a failure report printed earlier would be lost as
    // well.
    int saved = dup(1);
    dup2(full, 1);
    close(full);
    say("a line\n", 0);
    int flushed = flush_standard_output();
    // The | operator, unlike ||, makes both calls run even if the first one already reports an
    // error.
    int later = say("later\n", 0) | flush_standard_output();
    int error = standard_output_error();
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(flushed, 1);
    EXPECT_EQ(later, 1);
    EXPECT_EQ(error, ENOSPC);
}

TEST_F(SinkTest, ScreenSizeOfAFileIsUnknown) {
    Captured c;
    int rows = 0, columns = 0;
    EXPECT_EQ(screensize(&rows, &columns), 1);
    EXPECT_EQ(rows, 2147483647);
    EXPECT_EQ(columns, 2147483647);
    EXPECT_EQ(screensize(nullptr, nullptr), 1);
}

}  // namespace
