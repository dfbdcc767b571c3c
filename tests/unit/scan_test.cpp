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
    auto put16 = [&](unsigned v) {
        r += (char)(v & 0xFF);
        r += (char)(v >> 8 & 0xFF);
    };
    put16(this_disk);
    put16(cd_disk);
    put16(0);
    put16(0);
    r += std::string(8, '\0');  // size and offset of the central directory
    put16(comment_length);
    return r + comment;
}

void put_le(std::string &r, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) r += (char)(v >> (8 * i) & 0xFF);
}

// A zip64 end record at offset 0, its locator and a classic end record:
// classic counts of classic_entries (0xFFFF: the marker) and the markers
// for size and offset.
std::string zip64_end_records(uint64_t entries, uint64_t size, uint64_t offset,
                              unsigned classic_entries = 0xFFFF) {
    std::string r("PK\x06\x06", 4);
    put_le(r, 44, 8);
    put_le(r, 45, 2);
    put_le(r, 45, 2);
    put_le(r, 0, 4);
    put_le(r, 0, 4);
    put_le(r, entries, 8);
    put_le(r, entries, 8);
    put_le(r, size, 8);
    put_le(r, offset, 8);
    r += std::string("PK\x06\x07", 4);
    put_le(r, 0, 4);
    put_le(r, 0, 8);  // the zip64 record's offset
    put_le(r, 1, 4);
    r += std::string("PK\x05\x06", 4);
    put_le(r, 0, 4);
    put_le(r, classic_entries, 2);
    put_le(r, classic_entries, 2);
    put_le(r, 0xFFFFFFFFu, 4);
    put_le(r, 0xFFFFFFFFu, 4);
    put_le(r, 0, 2);
    return r;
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
        EXPECT_EQ(G.work.dec.window, nullptr);  // released with the other buffers
        EXPECT_EQ(G.work.in.buffer, nullptr);
        EXPECT_EQ(G.work.out.buffer, nullptr);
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
    EXPECT_NE(
        said.find("The zipfile comment is 12 bytes long and contains the following text:\n"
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
    EXPECT_NE(
        said.find("cut========================= zipfile comment ends ===========================\n"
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
    EXPECT_NE(said.find("\n   [" + name() +
                        "]:\n     Zipfile is disk 2 of a multi-disk archive, "
                        "and this is not the disk on\n     which the central zipfile directory "
                        "begins (disk 1).\n"),
              std::string::npos)
        << said;
    start_over();
    G.opt_velumin_mode = 1;
    EXPECT_EQ(run(end_record(0, 3, "")), RC_WARN);
    EXPECT_NE(said.find("\nwarning [" + name() +
                        "]:  end-of-central-directory record claims this\n"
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
    EXPECT_NE(said.find("velumin:  cannot find zipfile directory in " + name() +
                        ",\n"
                        "          and cannot find " +
                        name() + ".zip, period.\n"),
              std::string::npos)
        << said;
}

TEST_F(ScanTest, Zip64EndRecordValuesAreTakenWhole) {
    // Counts, size and offset of 4 GiB and more, all 64 bits of them.
    const uint64_t entries = 0x100000003ull, size = 0x100000010ull, offset = 0x200000000ull;
    G.opt_velumin_mode = 1;
    G.opt_list_format = 10;
    run(zip64_end_records(entries, size, offset));
    EXPECT_NE(said.find("  Actual end-cent-dir record offset:             0 (00000000h)\n"
                        "  Expected end-cent-dir record offset: 12884901904 (300000010h)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("  central directory contains 4294967299 entries.\n"
                        "  The central directory is 4294967312 (100000010h) bytes long,\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("  is 8589934592 (200000000h).\n"), std::string::npos) << said;

    // Extraction mode: the directory would end that far beyond the record.
    start_over();
    EXPECT_GE(run(zip64_end_records(entries, size, offset)), RC_ERR);
    EXPECT_NE(said.find("error [" + name() + "]:  missing 12884901904 bytes in zipfile\n"),
              std::string::npos)
        << said;
}

TEST_F(ScanTest, Zip64CountsAreComparedWhole) {
    // The classic record counts 3, the zip64 record 2^32 + 3: they disagree
    // (the low 32 bits alone would agree), so the classic values stand.
    G.opt_velumin_mode = 1;
    G.opt_list_format = 10;
    run(zip64_end_records(0x100000003ull, 0, 0, 3));
    EXPECT_NE(said.find("  central directory contains 3 entries.\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("4294967299"), std::string::npos) << said;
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
    EXPECT_EQ(said.substr(0, 67),
              "Warning: TZ environment variable not found, cannot use UTC times!!\n");
}

}  // namespace
