// The message sink: stream choice, line ends and the pager's line count.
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
    Captured() {
        fflush(stdout);
        fflush(stderr);
        for (int i = 0; i < 2; i++) {
            paths[i] = temp_file(i ? "pelko-sink-err" : "pelko-sink-out");
            int fd = open(paths[i].c_str(), O_WRONLY | O_TRUNC);
            saved[i] = dup(i + 1);
            dup2(fd, i + 1);
            close(fd);
        }
    }
    ~Captured() { restore(); }
    void restore() {
        if (saved[0] < 0) return;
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
    std::string out() { restore(); return text[0]; }
    std::string err() { restore(); return text[1]; }

private:
    std::string paths[2];
    int saved[2] = {-1, -1};
    std::string text[2];
};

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
    int say(const char *text, int flags) {
        size_t n = strlen(text);
        memcpy(G.window, text, n);
        return PelkoMessagePrnt(&G, G.window, n, flags);
    }
};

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
    EXPECT_EQ(G.line_chars, 4);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(c.out(), "one\ntwo\nthree\nfour");
}

TEST_F(SinkTest, MessageFormatsIntoTheWindow) {
    Captured c;
    message(0, "%s=%d\n", "x", 42);
    EXPECT_EQ(std::string((char *)G.window, 5), "x=42\n");
    EXPECT_EQ(c.out(), "x=42\n");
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
