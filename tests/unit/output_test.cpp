#include <cstdlib>
#include <dirent.h>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include "test_fixture.h"

namespace {

// Standard output goes through the sink: said is what reached the output.
class OutputTest : public PelkoTest {
   protected:
    void SetUp() override {
        PelkoTest::SetUp();
        G.work.out.buffer = (uch *)malloc(65537);
        G.opt_to_stdout = 1;
        begin_member();
    }
    void TearDown() override {
        free_crc_table();
        PelkoTest::TearDown();
    }
    void begin_member() {
        G.work.out.crc = 0;
        G.work.out.disk_full = 0;
        G.work.out.new_member = 1;
    }
    // Flushes each part as one buffer; returns what reached the output.
    std::string run(const std::vector<std::string> &parts) {
        said.clear();
        for (const auto &p : parts) {
            std::vector<uch> b(p.begin(), p.end());
            EXPECT_EQ(flush(current_work(), b.data(), b.size(), 0), 0);
        }
        return said;
    }
};

TEST_F(OutputTest, TestModeComputesTheCrcButWritesNothing) {
    G.opt_test = 1;
    EXPECT_EQ(run({"1234", "56789"}), "");
    EXPECT_EQ((uint32_t)G.work.out.crc, 0xCBF43926u);
}

TEST_F(OutputTest, ZeroLengthBufferLeavesEverythingAlone) {
    uch b[1] = {'x'};
    G.work.out.crc = 0x1234;
    EXPECT_EQ(flush(current_work(), b, 0, 0), 0);
    EXPECT_EQ(G.work.out.crc, 0x1234u);
    EXPECT_EQ(said, "");
}

TEST_F(OutputTest, BinaryModeLeavesLineEndsAlone) {
    // The literal has eight characters, so a length of 9 takes in its closing zero byte and shows
    // that NUL passes through as well.
    std::string data("a\r\nb\rc\x1a\n", 9);
    EXPECT_EQ(run({data}), data);
}

struct TextCase {
    std::vector<std::string> parts;
    std::string expected;
};

TEST_F(OutputTest, TextModeConvertsLineEnds) {
    G.current_entry->text_mode = 1;
    const TextCase cases[] = {
        {{"a\r\nb\r\n"}, "a\nb\n"},
        {{"a\r\rb"}, "a\n\nb"},
        {{"a\x1a"
          "b"},
         "ab"},
        {{"a\nb"}, "a\nb"},
        {{"line\r", "\nnext"}, "line\nnext"},  // CR LF split over two buffers
        {{"line\r", "\n", "x"}, "line\nx"},    // a buffer holding only that LF
        {{"a\r", "b"}, "a\nb"},
        {{"\n"}, "\n"},  // a first LF is kept
    };
    for (const auto &c : cases) {
        begin_member();
        EXPECT_EQ(run(c.parts), c.expected) << c.expected;
    }
}

TEST_F(OutputTest, CrcCoversTheBytesBeforeConversion) {
    G.current_entry->text_mode = 1;
    std::string data = "a\r\nb";
    run({data});
    EXPECT_EQ((uint32_t)G.work.out.crc, crc32(0, (const uch *)data.data(), data.size()));
}

TEST_F(OutputTest, UnshrinkOutputIsConvertedThroughTheSecondBuffer) {
    G.current_entry->text_mode = 1;
    memcpy(G.work.out.buffer, "x\r\ny", 4);
    EXPECT_EQ(flush(current_work(), G.work.out.buffer, 4, 1), 0);
    EXPECT_EQ(said, "x\ny");
}

// A VMS member whose PKWARE VMS block says variable-length records.
void give_vms_record_block(bool good_crc) {
    std::vector<uch> attrs = {4, 0, 1, 0, 2};  // item 4, length 1, record format 2
    std::vector<uch> block = {0x0c, 0, 0, 0, 0, 0, 0, 0};
    block.insert(block.end(), attrs.begin(), attrs.end());
    block[2] = (uch)(block.size() - 4);
    uint32_t crc = crc32(0, attrs.data(), attrs.size());
    if (!good_crc) crc ^= 1;
    for (int i = 0; i < 4; i++) block[4 + i] = (uch)(crc >> (8 * i));
    free(G.work.m.extra_field);
    G.work.m.extra_field = (uch *)malloc(block.size());
    memcpy(G.work.m.extra_field, block.data(), block.size());
    G.local_header.extra_length = (ush)block.size();
    G.current_entry->host_system = 2;
    G.current_entry->text_mode = 1;
}

TEST_F(OutputTest, RecordModeTurnsRecordsIntoLines) {
    give_vms_record_block(true);
    std::string in1(
        "\x03\x00"
        "abc"
        "\x00"
        "\x01\x00"
        "d"
        "\x00",
        10);
    EXPECT_EQ(run({in1}), "abc\nd\n");
    begin_member();
    std::string in2(
        "\x03\x00"
        "abc"
        "\x00"
        "\x02\x00"
        "de",
        10);
    EXPECT_EQ(run({in2}), "abc\nde");
}

TEST_F(OutputTest, RecordModeStateSurvivesBufferBoundaries) {
    give_vms_record_block(true);
    std::string in(
        "\x03\x00"
        "abc"
        "\x00"
        "\x01\x00"
        "d"
        "\x00"
        "\x02\x00"
        "ef",
        14);
    // Split at every position: length bytes, data and pad bytes straddle.
    for (size_t cut = 1; cut < in.size(); cut++) {
        begin_member();
        EXPECT_EQ(run({in.substr(0, cut), in.substr(cut)}), "abc\nd\nef") << cut;
    }
}

TEST_F(OutputTest, LongRecordIsSplitWithoutLosingBytes) {
    give_vms_record_block(true);
    // Two buffers: a 40000-byte record, then a 50000-byte record and a short one.
    std::string r1(40000, 'x'), r2(50000, 'y');
    std::string stream;
    // The length is a 16-bit value, low byte first, so a record can hold at most 65535 bytes; odd
    // ones get a pad byte.
    auto add = [&](const std::string &rec) {
        stream += (char)(rec.size() & 0xFF);
        stream += (char)(rec.size() >> 8);
        stream += rec;
        if (rec.size() & 1) stream += '\0';
    };
    add(r1);
    add(r2);
    add("end");
    // The first record takes 40002 bytes and the second length field two more, so 25532 of the
    // 50000 y's are in the first buffer and 24468 in the second.
    std::string first = stream.substr(0, 65536), second = stream.substr(65536);
    std::string out = run({first, second});
    EXPECT_EQ(out, r1 + "\n" + r2 + "\n" + "end\n");
}

TEST_F(OutputTest, BadPkwareBlockCrcFallsBackToLineEnds) {
    give_vms_record_block(false);
    std::string out = run({"a\r\nb"});
    // The warning and the converted data share the captured text, so each is searched for
    // separately.
    EXPECT_NE(out.find("[Warning: CRC error, discarding PKWARE extra field]\n"), std::string::npos);
    EXPECT_NE(out.find("a\nb"), std::string::npos);
}

TEST_F(OutputTest, WarningAtTheFirstBufferLeavesWindowData) {
    // The stored copy and the decompressors flush straight out of window.
    give_vms_record_block(false);
    const char data[] = "first line of the member\r\nsecond line\r\n";
    memcpy(G.work.dec.window, data, sizeof data - 1);
    said.clear();
    EXPECT_EQ(flush(current_work(), G.work.dec.window, sizeof data - 1, 0), 0);
    EXPECT_EQ(said,
              "[Warning: CRC error, discarding PKWARE extra field]\n"
              "first line of the member\nsecond line\n");
}

TEST_F(OutputTest, AfterAWriteErrorNothingMoreIsWritten) {
    G.work.out.disk_full = 1;
    uch b[3] = {'a', 'b', 'c'};
    EXPECT_EQ(flush(current_work(), b, 3, 0), RC_DISK);
    EXPECT_EQ(said, "");
    EXPECT_EQ((uint32_t)G.work.out.crc, crc32(0, b, 3));
}

// The member's declared size bounds what flush takes, counted before the
// text conversion, in test mode too; the bytes up to it go out and into
// the CRC, and every later call takes nothing.
TEST_F(OutputTest, OutputPastTheDeclaredSizeIsCutThere) {
    struct Case {
        const char *name;
        int test_mode, text_mode;
        std::vector<std::string> parts;
        uint64_t limit;
        std::vector<int> results;
        std::string written;
    } cases[] = {
        {"exactly the size", 0, 0, {"abcd", "efgh"}, 8, {0, 0}, "abcdefgh"},
        {"past it within one buffer", 0, 0, {"abcdefghij"}, 4, {FLUSH_BEYOND_SIZE}, "abcd"},
        {"past it in the second buffer",
         0,
         0,
         {"abcdef", "ghijkl", "mn"},
         8,
         {0, FLUSH_BEYOND_SIZE, FLUSH_BEYOND_SIZE},
         "abcdefgh"},
        {"a size of 0", 0, 0, {"a"}, 0, {FLUSH_BEYOND_SIZE}, ""},
        // CR LF pairs shrink to LF; the count is of the bytes before that.
        {"text counted before conversion",
         0,
         1,
         {"a\r\nb\r\n", "c\r\n"},
         7,
         {0, FLUSH_BEYOND_SIZE},
         "a\nb\nc"},
        {"test mode", 1, 0, {"abcdef"}, 3, {FLUSH_BEYOND_SIZE}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        begin_member();
        G.opt_test = c.test_mode;
        G.current_entry->text_mode = c.text_mode;
        said.clear();
        std::string taken;
        limit_member_output(&G.work, c.limit);
        for (size_t i = 0; i < c.parts.size(); i++) {
            std::vector<uch> b(c.parts[i].begin(), c.parts[i].end());
            EXPECT_EQ(flush(current_work(), b.data(), b.size(), 0), c.results[i]) << i;
            taken += c.parts[i];
        }
        limit_member_output(&G.work, NO_OUTPUT_LIMIT);
        EXPECT_EQ(said, c.written);
        taken.resize(c.limit < taken.size() ? c.limit : taken.size());
        EXPECT_EQ((uint32_t)G.work.out.crc, crc32(0, (const uch *)taken.data(), taken.size()));
    }
    G.opt_test = 0;
    G.current_entry->text_mode = 0;
}

TEST_F(OutputTest, FileOutputIsWrittenWhole) {
    G.opt_to_stdout = 0;
    std::string file = temp_file("pelko-output");
    const char *name = file.c_str();
    strcpy(G.filename, name);
    ASSERT_EQ(open_outfile(&G.work, G.filename), 0);
    std::vector<uch> data(65536);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uch)i;
    EXPECT_EQ(flush(current_work(), data.data(), data.size(), 0), 0);
    ASSERT_EQ(commit_outfile(&G.work), 0);
    EXPECT_EQ(G.work.out.file, nullptr);
    FILE *f = fopen(name, "rb");
    std::vector<uch> back(70000);
    size_t n = fread(back.data(), 1, back.size(), f);
    fclose(f);
    unlink(name);
    ASSERT_EQ(n, data.size());
    EXPECT_EQ(memcmp(back.data(), data.data(), n), 0);
}

TEST_F(OutputTest, OpenOutfileReplacesASymlinkInsteadOfFollowingIt) {
    std::string dir = temp_dir("pelko-outlink");
    std::string victim = dir + "/victim", link = dir + "/link";
    FILE *v = fopen(victim.c_str(), "wb");
    fputs("keep", v);
    fclose(v);
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    strcpy(G.filename, link.c_str());
    G.opt_to_stdout = 0;
    ASSERT_EQ(open_outfile(&G.work, G.filename), 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));  // untouched until the data is complete
    ASSERT_EQ(commit_outfile(&G.work), 0);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
    unlink(link.c_str());
    unlink(victim.c_str());
    rmdir(dir.c_str());
}

TEST_F(OutputTest, OpenOutfileFailureIsReported) {
    G.opt_to_stdout = 0;
    strcpy(G.filename, "/nonexistent-dir-pelko/x");
    EXPECT_EQ(open_outfile(&G.work, G.filename), 1);
    EXPECT_NE(said.find("error:  cannot create /nonexistent-dir-pelko/x\n        "),
              std::string::npos);
}

std::string contents(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "(missing)";
    char b[256];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    fclose(f);
    return s;
}

// A member whose name is free: written as a partial file that has no name
// (a named one only where the file system cannot link unnamed files), then
// given the member's name whole.
class FreeNameTest : public OutputTest {
   protected:
    std::string dir;
    void SetUp() override {
        OutputTest::SetUp();
        G.opt_to_stdout = 0;
        G.current_entry->file_attr = 13;
        dir = temp_dir("pelko-free");
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        OutputTest::TearDown();
    }
    // Opens the member name under dir as free (or, with replace, decided to
    // replace what stands there) and writes data to it.
    void write_member(const char *name, const char *data, int replace = 0) {
        snprintf(G.filename, sizeof G.filename, "%s/%s", dir.c_str(), name);
        note_output_replace(replace);
        ASSERT_EQ(open_outfile(&G.work, G.filename), 0);
        begin_member();
        ASSERT_EQ(flush(current_work(), (uch *)data, strlen(data), 0), 0);
        std::vector<std::string> partial = partial_names(dir);
        if (G.work.out.partial_unnamed) {
            EXPECT_TRUE(partial.empty());
        } else {
            ASSERT_EQ(partial.size(), 1u);
            struct stat st;
            ASSERT_EQ(stat((dir + "/" + partial[0]).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        EXPECT_EQ(contents(dir + "/" + name), "(missing)");
    }
};

TEST_F(FreeNameTest, TheDataTakesTheNameOnlyWhenComplete) {
    [[maybe_unused]] int unnamed = 0;
    for (const char *name : {"a", "b", "c"}) {
        write_member(name, name);
        unnamed += G.work.out.partial_unnamed;
        close_outfile(current_work());
        ASSERT_EQ(commit_outfile(&G.work), 0);
        EXPECT_EQ(G.work.out.file, nullptr);
        EXPECT_EQ(contents(dir + "/" + name), name);
        EXPECT_TRUE(partial_names(dir).empty());
    }
#ifdef O_TMPFILE
    EXPECT_EQ(unnamed, 3);
#endif
}

// A file made under the member's name while the member is written is
// replaced only when extraction was decided as a replacement; over a name
// found free the member gives way and says why.
TEST_F(FreeNameTest, ANameTakenMeanwhileIsReplacedOnlyByADecisionToReplace) {
    struct Case {
        int replace;
        int committed;
        const char *left;
        bool warned;
    } cases[] = {{0, COMMIT_NAME_TAKEN, "made meanwhile", true}, {1, 0, "new", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.replace);
        said.clear();
        unlink((dir + "/m").c_str());
        write_member("m", "new", c.replace);
        FILE *f = fopen((dir + "/m").c_str(), "wb");
        fputs("made meanwhile", f);
        fclose(f);
        close_outfile(current_work());
        EXPECT_EQ(commit_outfile(&G.work), c.committed);
        EXPECT_EQ(G.work.out.file, nullptr);
        EXPECT_EQ(contents(dir + "/m"), c.left);
        EXPECT_TRUE(partial_names(dir).empty());
        EXPECT_EQ(said.find("warning:  " + dir +
                            "/m not extracted (a file of that name appeared "
                            "meanwhile)\n") != std::string::npos,
                  c.warned)
            << said;
    }
}

// A directory made under the name meanwhile takes the name as a file would;
// a decision to replace cannot put a file over it.
TEST_F(FreeNameTest, ADirectoryMeanwhileFailsAndLeavesNothing) {
    struct Case {
        int replace;
        int committed;
        const char *message;
    } cases[] = {{0, COMMIT_NAME_TAKEN, "not extracted (a file of that name appeared meanwhile)"},
                 {1, COMMIT_FAILED, "error:  cannot create"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.replace);
        said.clear();
        rmdir((dir + "/d").c_str());
        write_member("d", "data", c.replace);
        ASSERT_EQ(mkdir((dir + "/d").c_str(), 0777), 0);
        close_outfile(current_work());
        EXPECT_EQ(commit_outfile(&G.work), c.committed);
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(G.work.out.file, nullptr);
        EXPECT_TRUE(partial_names(dir).empty());
        struct stat st;
        ASSERT_EQ(lstat((dir + "/d").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}

TEST_F(FreeNameTest, ADiscardedMemberLeavesNothing) {
    write_member("warm", "w");
    close_outfile(current_work());
    ASSERT_EQ(commit_outfile(&G.work), 0);
    write_member("gone", "partial data");
    discard_outfile(&G.work);
    EXPECT_EQ(contents(dir + "/gone"), "(missing)");
    EXPECT_TRUE(partial_names(dir).empty());
}

// Where unnamed files cannot be linked the partial file has a name of its
// own while it is written: only the owner may read it, a signal's cleanup
// removes it, and at the end it is renamed without replacing a file that
// took the name meanwhile, unless replacing was decided.
class NamedPartialTest : public FreeNameTest {
   protected:
    void SetUp() override {
        FreeNameTest::SetUp();
        target_force_named_partials(1);
    }
    void TearDown() override {
        target_force_named_partials(0);
        FreeNameTest::TearDown();
    }
};

TEST_F(NamedPartialTest, ANameTakenMeanwhileIsReplacedOnlyByADecisionToReplace) {
    for (int replace : {0, 1}) {
        SCOPED_TRACE(replace);
        said.clear();
        unlink((dir + "/m").c_str());
        write_member("m", "new", replace);
        ASSERT_EQ(G.work.out.partial_unnamed, 0);
        ASSERT_EQ(partial_names(dir).size(), 1u);
        FILE *f = fopen((dir + "/m").c_str(), "wb");
        fputs("made meanwhile", f);
        fclose(f);
        close_outfile(current_work());
        EXPECT_EQ(commit_outfile(&G.work), replace ? 0 : COMMIT_NAME_TAKEN);
        EXPECT_EQ(contents(dir + "/m"), replace ? "new" : "made meanwhile");
        EXPECT_TRUE(partial_names(dir).empty());
    }
}

TEST_F(NamedPartialTest, AFreeNameIsTakenAndTheCleanupRemovesTheFile) {
    write_member("free", "data");
    close_outfile(current_work());
    EXPECT_EQ(commit_outfile(&G.work), 0);
    EXPECT_EQ(contents(dir + "/free"), "data");
    write_member("cut", "partial data");
    ASSERT_EQ(partial_names(dir).size(), 1u);
    remove_partial_output();  // what the signal handler does
    EXPECT_TRUE(partial_names(dir).empty());
    discard_outfile(&G.work);
    EXPECT_EQ(contents(dir + "/cut"), "(missing)");
}

}  // namespace
