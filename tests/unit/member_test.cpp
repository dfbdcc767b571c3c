#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "pelko.h"

namespace {

std::string said;
int capture_sink(Globals *, const uch *text, unsigned long length, int) {
    said.append((const char *)text, length);
    return 0;
}

class MemberTest : public ::testing::Test {
protected:
    void SetUp() override {
        globalsCtor();
        G.window = (uch *)calloc(65536, 1);
        G.message_sink = capture_sink;
        G.current_entry = &G.entry_batch[0];
        said.clear();
        strcpy(G.filename, "name.txt");
        G.central_header.version_needed[0] = 20;
        G.central_header.version_needed[1] = 0;
        G.central_header.external_attributes = 0100644u << 16;
        G.current_entry->host_system = 3;
    }
    void TearDown() override {
        free(G.current_entry->central_name);
        G.current_entry->central_name = nullptr;
        free(G.window);
        globalsCtor();
    }
};

TEST_F(MemberTest, AcceptedEntryRecordsWhatLaterStepsNeed) {
    CentralHeader &c = G.central_header;
    c.general_flags = 1 | 8;
    c.internal_attributes = 1;
    c.file_crc = 0xDEADBEEF;
    c.compressed_size = 100;
    c.uncompressed_size = 200;
    c.local_header_offset = 12345;
    c.disk_number_start = 0;
    c.compression_method = 8;
    G.opt_text = 1;
    ASSERT_EQ(store_member_info(), 1);
    EntryInfo *e = G.current_entry;
    EXPECT_TRUE(e->encrypted);
    EXPECT_TRUE(e->has_data_descriptor);
    EXPECT_TRUE(e->text_file);
    EXPECT_TRUE(e->text_mode);
    EXPECT_EQ(e->crc, 0xDEADBEEFu);
    EXPECT_EQ(e->offset, 12345);
    EXPECT_EQ(e->compressed_size, 100u);
    EXPECT_STREQ(e->central_name, "name.txt");
    EXPECT_EQ(e->file_attr, 13u);
    EXPECT_EQ(said, "");
}

TEST_F(MemberTest, TextModeFollowsTheOptionCount) {
    const struct { int opt, text_flag, mode; } cases[] = {
        {0, 1, 0}, {1, 0, 0}, {1, 1, 1}, {2, 0, 1}, {3, 0, 1}};
    for (const auto &c : cases) {
        G.opt_text = c.opt;
        G.central_header.internal_attributes = (ush)c.text_flag;
        ASSERT_EQ(store_member_info(), 1);
        EXPECT_EQ((int)G.current_entry->text_mode, c.mode) << c.opt << c.text_flag;
    }
}

struct RefusalCase {
    int version, host, method;
    const char *message;
};

TEST_F(MemberTest, UnsupportedVersionsAndMethodsAreRefusedWithTheirMessage) {
    const RefusalCase cases[] = {
        {45, 0, 8, "   skipping: name.txt                need PK compat. v4.5 (can do v2.1)\n"},
        {50, 2, 0, "   skipping: name.txt                need VMS compat. v5.0 (can do v4.2)\n"},
        {20, 0, 12, "   skipping: name.txt                `bzip2' method not supported\n"},
        {20, 0, 2, "   skipping: name.txt                `reduce' method not supported\n"},
        {20, 0, 7, "   skipping: name.txt                `tokenize' method not supported\n"},
        {20, 0, 11, "   skipping: name.txt                unsupported compression method 11\n"},
        {20, 0, 99, "   skipping: name.txt                unsupported compression method 99\n"},
    };
    for (const auto &c : cases) {
        said.clear();
        G.central_header.version_needed[0] = (uch)c.version;
        G.central_header.version_needed[1] = (uch)c.host;
        G.central_header.compression_method = (ush)c.method;
        EXPECT_EQ(store_member_info(), 0);
        EXPECT_EQ(said, c.message);
    }
    // Quietly with -q.
    G.opt_quiet = 1;
    said.clear();
    EXPECT_EQ(store_member_info(), 0);
    EXPECT_EQ(said, "");
}

TEST_F(MemberTest, AcceptedMethods) {
    for (int m : {0, 1, 6, 8, 9}) {
        G.central_header.compression_method = (ush)m;
        EXPECT_EQ(store_member_info(), 1) << m;
    }
}

TEST_F(MemberTest, VmsMembersAreExtractedOnlyWhenTheUserAgrees) {
    G.central_header.version_needed[1] = 2;
    G.opt_test = 1;  // no question while testing
    EXPECT_EQ(store_member_info(), 1);
    G.opt_test = 0;
    G.overwrite_mode = 1;  // nor with -o
    EXPECT_EQ(store_member_info(), 1);
}

}  // namespace
