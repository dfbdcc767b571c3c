/*
 * Tests two steps in handling an archive member. store_member_info reads the central header in G,
 * then either fills G.current_entry and returns 1 or returns 0 with a message, which the tests
 * read back from said. check_extra_blocks walks a byte array of extra-field blocks and returns a
 * result code, again with text in said. The second fixture derives from the first, switches test
 * mode on and builds the blocks byte by byte, so that sizes, methods and checksums can be made
 * wrong one at a time.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "test_fixture.h"

namespace {

// Prepares a header that store_member_info accepts as it stands, so a test changes only the fields
// it is about.
class MemberTest : public PelkoTest {
   protected:
    void SetUp() override {
        // The base set-up goes first because the lines after it write into G and through
        // G.current_entry.
        PelkoTest::SetUp();
        strcpy(G.filename, "name.txt");
        // The low byte is the version times ten, so 20 means 2.0; the high byte is the host system
        // that the version refers to.
        G.central_header.version_needed[0] = 20;
        G.central_header.version_needed[1] = 0;
        // ZIP keeps a Unix mode in the upper 16 bits of the attributes, and host 3 is Unix. This
        // is a regular file with mode 0644.
        G.central_header.external_attributes = 0100644u << 16;
        G.current_entry->host_system = 3;
    }
};

TEST_F(MemberTest, AcceptedEntryRecordsWhatLaterStepsNeed) {
    CentralHeader &c = G.central_header;
    // Bit 0 marks encryption and bit 3 a data descriptor; both are expected back as separate
    // fields of the entry.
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
    // Octal 6 for the owner becomes 13 in the low bits, and 4 for group and other becomes 8, moved
    // up by 8 and 12 bits: 13 + 2048 + 32768 = 34829.
    EXPECT_EQ(e->file_attr, 13u | 8u << 8 | 8u << 12);  // 0644: owner, group, other
    EXPECT_EQ(said, "");
}

TEST_F(MemberTest, TextModeFollowsTheOptionCount) {
    const struct {
        // With the option at 0 a text flag is ignored, at 1 the flag decides, and from 2 up text
        // mode is on even without it.
        int opt, text_flag, mode;
    } cases[] = {{0, 1, 0}, {1, 0, 0}, {1, 1, 1}, {2, 0, 1}, {3, 0, 1}};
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
    char beyond[100];
    // The ceiling depends on the decoders built in, so this text is made at run time. With a
    // ceiling of 63 it ends in "(can do v6.3)", and 64 lies above that.
    snprintf(beyond, sizeof beyond,
             "   skipping: name.txt                need PK compat. v6.4 (can do v%u.%u)\n",
             highest_supported_version() / 10, highest_supported_version() % 10);
    // Rows for optional decoders are compiled in only when the decoder is absent, since the method
    // would otherwise be accepted. Some refused methods are named in the message and others appear
    // by number alone.
    const RefusalCase cases[] = {
        {64, 0, 8, beyond},
        {50, 2, 0, "   skipping: name.txt                need VMS compat. v5.0 (can do v4.2)\n"},
#ifndef PELKO_HAVE_BZIP2
        {20, 0, 12, "   skipping: name.txt                `bzip2' method not supported\n"},
#endif
#ifndef PELKO_HAVE_ZSTD
        {20, 0, 93, "   skipping: name.txt                unsupported compression method 93\n"},
#endif
        {20, 0, 98, "   skipping: name.txt                `PPMd' method not supported\n"},
        {20, 0, 2, "   skipping: name.txt                `reduce' method not supported\n"},
        {20, 0, 7, "   skipping: name.txt                `tokenize' method not supported\n"},
        {20, 0, 11, "   skipping: name.txt                unsupported compression method 11\n"},
        {20, 0, 99, "   skipping: name.txt                unsupported compression method 99\n"},
    };
    for (const auto &c : cases) {
        // Cleared for each row so that the comparison sees this row's message alone.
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
    // The header still holds the last row of the table, so the member is refused as before and
    // only the message is gone.
    EXPECT_EQ(store_member_info(), 0);
    EXPECT_EQ(said, "");
}

TEST_F(MemberTest, VersionsUpToTheHighestSupportedAreAccepted) {
    // zip64 (4.5) is supported; the ceiling only grows with the build's features.
    unsigned highest = highest_supported_version();
    EXPECT_GE(highest, 45u);
    // The list ends with the ceiling itself, which must still be accepted: the limit is inclusive.
    for (unsigned v : {10u, 20u, 21u, 45u, highest}) {
        said.clear();
        G.central_header.version_needed[0] = (uch)v;
        EXPECT_EQ(store_member_info(), 1) << v;
        EXPECT_EQ(said, "") << v;
    }
    // One above it is refused, and the message names the ceiling.
    unsigned above = highest + 1;
    G.central_header.version_needed[0] = (uch)above;
    said.clear();
    EXPECT_EQ(store_member_info(), 0);
    char expected[128];
    // With a ceiling of 45, for example, the refused version is 46 and the text reads "need PK
    // compat. v4.6 (can do v4.5)".
    snprintf(expected, sizeof expected,
             "   skipping: name.txt                need PK compat. v%u.%u (can do v%u.%u)\n",
             above / 10, above % 10, highest / 10, highest % 10);
    EXPECT_EQ(said, expected);
}

TEST_F(MemberTest, AcceptedMethods) {
    // These methods need no optional library, so they are accepted whatever the build.
    for (int m : {0, 1, 6, 8, 9}) {
        G.central_header.compression_method = (ush)m;
        EXPECT_EQ(store_member_info(), 1) << m;
    }
}

TEST_F(MemberTest, VmsMembersAreExtractedOnlyWhenTheUserAgrees) {
    // The version stays at 2.0, below the VMS limit of 4.2, so the member is not refused for its
    // version and only the question to the user remains.
    G.central_header.version_needed[1] = 2;
    G.opt_test = 1;  // no question while testing
    EXPECT_EQ(store_member_info(), 1);
    // Test mode has to be off again, or the second call would pass without depending on the
    // overwrite mode.
    G.opt_test = 0;
    G.overwrite_mode = 1;  // nor with -o
    EXPECT_EQ(store_member_info(), 1);
}

}  // namespace

namespace {

// The extra-field test that follows a correct CRC in test mode.
class ExtraBlocksTest : public MemberTest {
   protected:
    std::vector<uch> block(unsigned tag, const std::vector<uch> &data) {
        // An extra-field block is a two-byte tag and a two-byte data length, low byte first, then
        // the data. Tag 0x5455 with five data bytes starts 55 54 05 00. The length has 16 bits, so
        // data must stay below 65536 bytes.
        std::vector<uch> b(4 + data.size());
        b[0] = (uch)tag;
        b[1] = (uch)(tag >> 8);
        b[2] = (uch)data.size();
        b[3] = (uch)(data.size() >> 8);
        std::copy(data.begin(), data.end(), b.begin() + 4);
        return b;
    }
    // OS/2 EA data: expanded size, then a stored compressed-data header.
    std::vector<uch> os2_stored(const std::string &payload, unsigned method = 0,
                                bool bad_crc = false) {
        // Flipping the lowest bit makes the stored checksum wrong while the payload stays intact,
        // so a failure can come only from the CRC comparison.
        uint32_t crc = crc32(0, (const uch *)payload.data(), payload.size()) ^ (bad_crc ? 1 : 0);
        std::vector<uch> d;
        // Size (4 bytes), method (2) and CRC (4) go in low byte first, which puts ten bytes before
        // the payload. "attrs" therefore starts 05 00 00 00.
        for (int i = 0; i < 4; i++) d.push_back((uch)(payload.size() >> (8 * i)));
        d.push_back((uch)method);
        d.push_back((uch)(method >> 8));
        for (int i = 0; i < 4; i++) d.push_back((uch)(crc >> (8 * i)));
        d.insert(d.end(), payload.begin(), payload.end());
        return block(0x0009, d);
    }
    void SetUp() override {
        MemberTest::SetUp();
        // Set after the inherited set-up so that it holds for the test body.
        G.opt_test = 1;
    }
    void TearDown() override {
        // Freed before the inherited tear-down, while the fixture's state is still in place.
        free_crc_table();
        MemberTest::TearDown();
    }
};

TEST_F(ExtraBlocksTest, GoodBlocksEndWithOk) {
    auto ef = os2_stored("extended attributes");
    auto ut = block(0x5455, {1, 0, 0, 0, 0});
    // A second block with another tag follows the first, so the walk has to step over one block
    // correctly to reach the next, and a single OK ends the line for both.
    ef.insert(ef.end(), ut.begin(), ut.end());
    EXPECT_EQ(check_extra_blocks("", ef.data(), (unsigned)ef.size()), 0);
    EXPECT_EQ(said, " OK\n");
}

TEST_F(ExtraBlocksTest, FailuresGiveTheirMessageAndValue) {
    auto bad_crc = os2_stored("attrs", 0, true);
    // 0x802 is 2 + 256 * 8: a 2 in the low byte and a detail value above it.
    EXPECT_EQ(check_extra_blocks("", bad_crc.data(), (unsigned)bad_crc.size()), 0x802);
    EXPECT_EQ(said, " bad CRC for extended attributes\n");
    said.clear();
    auto odd_method = os2_stored("attrs", 5);
    // Here the upper part carries the refused method itself, giving 1282 for method 5.
    EXPECT_EQ(check_extra_blocks("", odd_method.data(), (unsigned)odd_method.size()), 2 + 256 * 5);
    EXPECT_EQ(said, " unknown compression method for EAs (5)\n");
    said.clear();
    // Five data bytes less the ten needed for size, method and CRC leave -5, the count shown in
    // the message.
    auto too_short = block(0x0009, {9, 0, 0, 0, 0});
    EXPECT_EQ(check_extra_blocks("", too_short.data(), (unsigned)too_short.size()), 79);
    EXPECT_EQ(said, " compressed EA data missing (-5 bytes)\n");
    said.clear();
    // Written by hand because block() would store the true length. The header claims 0x40, or 64,
    // bytes and two follow.
    std::vector<uch> overlong = {0x09, 0x00, 0x40, 0x00, 1, 2};
    EXPECT_EQ(check_extra_blocks("", overlong.data(), (unsigned)overlong.size()), RC_ERR);
    EXPECT_EQ(said,
              "bad extra-field entry:\n      EF block length (64 bytes) exceeds remaining EF data "
              "(2 bytes)\n");
}

// A block whose first four bytes claim far more than its data can inflate
// to is damaged data, found before anything is allocated.
TEST_F(ExtraBlocksTest, ClaimBeyondWhatTheBlockCanHoldIsBadData) {
    struct Kind {
        unsigned tag;
        // Its length differs by tag, and the bytes are zero. For tag 0x334D that leaves the flag
        // for uncompressed data clear, so the block is treated as compressed.
        std::vector<uch> between;  // after the size, before the data header
    };
    const Kind kinds[] = {{0x0009, {}},  {0x4C41, {}},  {0x4453, {0}},
                          {0x6542, {0}}, {0x7441, {0}}, {0x334D, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
    // Each block ends in ten payload bytes and claims 4294967295. At the rates checked in
    // ExpansionBoundsByMethod, ten bytes give at most 10320 for method 8, 291280 for method 9 and
    // 10 for method 0.
    for (unsigned method : {8u, 9u, 0u}) {
        for (const Kind &k : kinds) {
            std::vector<uch> d = {0xFF, 0xFF, 0xFF, 0xFF};
            d.insert(d.end(), k.between.begin(), k.between.end());
            // The method and an arbitrary CRC; the claimed size is refused first, so the CRC value
            // does not matter.
            std::vector<uch> header = {(uch)method, 0, 1, 2, 3, 4};
            d.insert(d.end(), header.begin(), header.end());
            while (d.size() < 20 + k.between.size()) d.push_back(0x4B);
            auto ef = block(k.tag, d);
            said.clear();
            EXPECT_EQ(check_extra_blocks("", ef.data(), (unsigned)ef.size()), RC_ERR)
                << std::hex << k.tag << " method " << method;
            EXPECT_EQ(said, " invalid compressed data for EAs\n") << std::hex << k.tag;
        }
    }
}

TEST_F(ExtraBlocksTest, SoundBlockNearTheDeflateLimitIsTested) {
    // A million zero bytes deflated by zlib into 985 bytes, about 1015:1.
    std::vector<uch> stream = {0xed, 0xc1, 0x01, 0x01, 0,    0,    0,   0x82,
                               0x20, 0xff, 0xaf, 0x6e, 0x48, 0x40, 0x01};
    // 15 bytes above, 968 zeros and 2 closing bytes make up the 985.
    stream.insert(stream.end(), 968, 0);
    stream.push_back(0xaf);
    stream.push_back(0x06);
    ASSERT_EQ(stream.size(), 985u);
    // Both describe the expanded data. The bound for 985 bytes is 985 * 1032 = 1016520, just above
    // this size, so the block must pass the size check and then really be inflated to match the
    // CRC.
    const uint32_t size = 1000000, crc = 0x1279cb9e;
    std::vector<uch> d;
    for (int i = 0; i < 4; i++) d.push_back((uch)(size >> (8 * i)));
    d.push_back(8);
    d.push_back(0);
    for (int i = 0; i < 4; i++) d.push_back((uch)(crc >> (8 * i)));
    d.insert(d.end(), stream.begin(), stream.end());
    auto ef = block(0x0009, d);
    EXPECT_EQ(check_extra_blocks("", ef.data(), (unsigned)ef.size()), 0);
    EXPECT_EQ(said, " OK\n");
}

TEST_F(ExtraBlocksTest, ExpansionBoundsByMethod) {
    EXPECT_EQ(expansion_bound(0, 100), 100u);
    // The bound is 1032 output bytes per input byte for method 8 and 29128 for method 9.
    EXPECT_EQ(expansion_bound(8, 100), 103200u);
    EXPECT_EQ(expansion_bound(9, 100), 2912800u);
    EXPECT_EQ(expansion_bound(12, 100), 0u);
    // A Kelo VMS block whose deflated payload cannot hold its size is left out.
    std::vector<uch> vms = {'V', 'F', 'A', 'B', 2, 0, 0xFF, 0xFF, 0,    0,   0,
                            0,   8,   0,   1,   2, 3, 4,    0x4B, 0x04, 0x00};
    // The block claims 0xFFFF, or 65535, bytes, but only nine follow its 12-byte head, and 9 *
    // 1032 = 9288.
    EXPECT_EQ(extract_kelovms_block(vms.data(), (unsigned)vms.size(), nullptr, nullptr, 0),
              nullptr);
}

TEST_F(ExtraBlocksTest, UncompressedMacBlockIsNotTested) {
    // Flags bit 2 set and the size field matching: stored as it is.
    std::vector<uch> d = {2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'};
    auto ef = block(0x334D, d);
    EXPECT_EQ(check_extra_blocks("", ef.data(), (unsigned)ef.size()), 0);
}

TEST_F(ExtraBlocksTest, KeloVmsBitPackedPayload) {
    // Bits are read from the low end: a 0 stands for a zero byte, a 1 is followed by eight bits of
    // data. 0x06 gives 0, then 1 and the six bits 1 0 0 0 0 0; 0x01 adds 1 0, which makes 0x41.
    std::vector<uch> data = {'V', 'F', 'A', 'B', 1, 0, 2, 0, 0, 0, 0, 0, 0x06, 0x01};
    unsigned length = 0;
    uch *x = extract_kelovms_block(data.data(), (unsigned)data.size(), &length, nullptr, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(x[0], 0x00);
    EXPECT_EQ(x[1], 0x41);
    // The caller owns the returned buffer and frees it before x is used again.
    free(x);
    // A payload that ends early never reads past its end.
    data[6] = 200;
    x = extract_kelovms_block(data.data(), (unsigned)data.size(), &length, nullptr, 0);
    ASSERT_NE(x, nullptr);
    // The length reported is the declared one, although two payload bytes cannot fill it; the
    // contents are left unchecked.
    EXPECT_EQ(length, 200u);
    free(x);
    data[4] = 5;  // invalid type
    EXPECT_EQ(extract_kelovms_block(data.data(), (unsigned)data.size(), nullptr, nullptr, 0),
              nullptr);
}

}  // namespace
