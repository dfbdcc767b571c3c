// The archive scan in Velumin mode and the run loop around it, driven on
// archives that hold only an end record, so that no listing is reached.
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "test_fixture.h"

namespace {

std::string end_record(unsigned this_disk, unsigned cd_disk, const std::string &comment,
                       unsigned comment_length = ~0u) {
    if (comment_length == ~0u) comment_length = (unsigned)comment.size();
    std::string r("PK\x05\x06", 4);
    auto put16 = [&](unsigned v) { r += (char)(v & 0xFF); r += (char)(v >> 8 & 0xFF); };
    put16(this_disk);
    put16(cd_disk);
    put16(0);
    put16(0);
    r += std::string(8, '\0');  // size and offset of the central directory
    put16(comment_length);
    return r + comment;
}

class ScanTest : public PelkoTest {
protected:
    std::string path;
    void SetUp() override {
        PelkoTest::SetUp();
        setenv("TZ", "UTC0", 1);
        path = temp_file("pelko-scan");
    }
    void TearDown() override {
        unlink(path.c_str());
        set_host_zone_source(nullptr);
        setenv("TZ", "UTC0", 1);
        ztime::tzset();
        PelkoTest::TearDown();
    }
    // One run of the archive loop over the file holding bytes, once after
    // each SetUp: the run releases the window with the other buffers.
    int run(const std::string &bytes) {
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        G.archive_pattern = &path[0];
        int r = process_zipfiles();
        EXPECT_EQ(G.window, nullptr);  // released with the other buffers
        EXPECT_EQ(G.input_buffer, nullptr);
        EXPECT_EQ(G.out_buffer, nullptr);
        return r;
    }
    std::string name() const { return path; }
};

TEST_F(ScanTest, ExtractionModeEmptyArchive) {
    EXPECT_EQ(run(end_record(0, 0, "")), RC_WARN);
    EXPECT_EQ(said, "Archive:  " + name() + "\nwarning [" + name() + "]:  zipfile is empty\n");
}

TEST_F(ScanTest, VeluminEmptyArchiveInShortAndVerboseFormats) {
    G.opt_velumin_mode = 1;
    EXPECT_EQ(run(end_record(0, 0, "")), RC_WARN);
    EXPECT_NE(said.find("Empty zipfile.\n"), std::string::npos);
    EXPECT_EQ(said.find("Archive:"), std::string::npos);  // only with the header option
    start_over();
    G.opt_velumin_mode = 1;
    G.opt_list_format = 10;
    G.opt_header = 1;
    EXPECT_EQ(run(end_record(0, 0, "")), RC_WARN);
    EXPECT_EQ(said.substr(0, 10 + name().size() + 1), "Archive:  " + name() + "\n");
    EXPECT_NE(said.find("There is no zipfile comment.\n"), std::string::npos);
    EXPECT_NE(said.find("\n  Empty zipfile.\n"), std::string::npos);
}

TEST_F(ScanTest, VeluminVerboseFramesTheComment) {
    G.opt_velumin_mode = 1;
    G.opt_list_format = 10;
    EXPECT_EQ(run(end_record(0, 0, "hello\r\nthere")), RC_WARN);
    EXPECT_NE(said.find("The zipfile comment is 12 bytes long and contains the following text:\n"
                        "======================== zipfile comment begins ==========================\n"
                        "hello\nthere\n"
                        "========================= zipfile comment ends ===========================\n"),
              std::string::npos)
        << said;
    start_over();
    G.opt_velumin_mode = 1;
    G.opt_list_format = 10;
    EXPECT_EQ(run(end_record(0, 0, "cut", 500)), RC_WARN);
    // The cut text is followed at once by the closing line.
    EXPECT_NE(said.find("cut========================= zipfile comment ends ===========================\n"
                        "\n  The zipfile comment is truncated.\n"),
              std::string::npos)
        << said;
}

TEST_F(ScanTest, VeluminShowsTheCommentOnlyWhenAsked) {
    G.opt_velumin_mode = 1;
    G.opt_list_format = 3;
    run(end_record(0, 0, "words"));
    EXPECT_EQ(said.find("words"), std::string::npos);
    start_over();
    G.opt_velumin_mode = 1;
    G.opt_list_format = 3;
    G.opt_comment_only = 1;
    run(end_record(0, 0, "words"));
    EXPECT_NE(said.find("words\n"), std::string::npos);
    // Unlike extraction mode, -z does not stop the run at the comment.
    EXPECT_NE(said.find("Empty zipfile."), std::string::npos);
}

TEST_F(ScanTest, VeluminMultiDiskChecks) {
    G.opt_velumin_mode = 1;
    EXPECT_EQ(run(end_record(2, 1, "")), RC_FIND);
    EXPECT_NE(said.find("\n   [" + name() + "]:\n     Zipfile is disk 2 of a multi-disk archive, "
                        "and this is not the disk on\n     which the central zipfile directory "
                        "begins (disk 1).\n"),
              std::string::npos)
        << said;
    start_over();
    G.opt_velumin_mode = 1;
    EXPECT_EQ(run(end_record(0, 3, "")), RC_WARN);
    EXPECT_NE(said.find("\nwarning [" + name() + "]:  end-of-central-directory record claims this\n"
                        "  is disk 0 but that the central directory starts on disk 3; this is a\n"
                        "  contradiction.  Attempting to process anyway.\n"),
              std::string::npos)
        << said;
}

TEST_F(ScanTest, VeluminSearchesTheWholeFile) {
    // The search of extraction mode ends some 66000 bytes (rounded up to
    // whole blocks) before the end.
    std::string bytes = end_record(0, 0, "") + std::string(90000, 'z');
    EXPECT_EQ(run(bytes), RC_NOZIP);  // extraction mode: too far back
    start_over();
    G.opt_velumin_mode = 1;
    EXPECT_EQ(run(bytes), RC_WARN);
    EXPECT_NE(said.find("Empty zipfile."), std::string::npos) << said;
}

TEST_F(ScanTest, VeluminNamesTheArchiveInMessages) {
    G.opt_velumin_mode = 1;
    EXPECT_EQ(run("no archive here"), RC_NOZIP);
    EXPECT_EQ(said.substr(0, name().size() + 3), "[" + name() + "]\n");
    EXPECT_NE(said.find("velumin:  cannot find zipfile directory in " + name() + ",\n"
                        "          and cannot find " + name() + ".zip, period.\n"),
              std::string::npos)
        << said;
}

int no_zone_rule(char *, int32_t) { return 0; }
int no_locale(LocaleInfo *) { return 0; }

TEST_F(ScanTest, MissingTimeZoneIsAWarning) {
    // A host without a zone of its own: no zone rule and no locale.
    HostZoneSource none = {no_zone_rule, no_locale, "/nonexistent/locale.prefs"};
    set_host_zone_source(&none);
    unsetenv("TZ");
    ztime::tzset();
    ASSERT_EQ(ztime::real_timezone_is_set, 0);
    EXPECT_EQ(run(end_record(0, 0, "")), RC_WARN);
    EXPECT_EQ(said.substr(0, 67), "Warning: TZ environment variable not found, cannot use UTC times!!\n");
}

}  // namespace
