// The archive input buffer, string fields, field readers and name filtering.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include "test_fixture.h"

namespace {

// The pause hook is a plain function with no test object to write to, so its results go into these
// file-level variables. SetUp zeroes the count before each test.
int pauses;
std::string pause_prompt;
void count_pause(Globals *, const char *prompt, int) {
    pauses++;
    pause_prompt = prompt;
}

// Fixture for tests that read an archive from disk. SetUp prepares the buffers and a temporary
// path, a test calls open_with to put chosen bytes in the file and stand at offset 0, and TearDown
// closes and deletes it. The tests then compare results with the bytes they wrote, and the
// reported text with said and said_flags.
class InputTest : public PelkoTest {
   protected:
    std::string path;
    void SetUp() override {
        PelkoTest::SetUp();
        // This buffer must come from new_input_buffer: refill_keeping_input moves unread bytes to
        // addresses below buffer, so there has to be room in front of the pointer as well as for
        // the block itself.
        G.work.in.buffer = new_input_buffer();
        G.input_hold = G.work.in.buffer + INPUT_BUFFER_SIZE;
        G.work.out.buffer = (uch *)calloc(OUT_BUFFER_SIZE + 1, 1);
        G.pause_hook = count_pause;
        pauses = 0;
        path = temp_file("pelko-input");
        // -1 stands for no open archive. TearDown tests for it, so a test that fails to open a
        // file, or closes it and sets -1 again, causes no stray close.
        G.archive_fd = -1;
    }
    void TearDown() override {
        if (G.archive_fd >= 0) close(G.archive_fd);
        unlink(path.c_str());
        PelkoTest::TearDown();
    }
    // Write the archive file and open it with the input positioned at 0.
    void open_with(const std::string &bytes) {
        // Mode "wb" empties the file first, so a table-driven test can call this once per case. An
        // ASSERT that fails in here returns from this helper only; the calling test goes on.
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        // Points into path itself, so path must keep its contents and its storage for as long as
        // the archive is in use.
        G.archive_name = &path[0];
        ASSERT_EQ(open_input_file(), 0);
        // Marks the buffer as holding no block. Without this, a second open_with in the same test
        // could find offset 0 already buffered, and seek_zipf would move the pointer over the
        // previous file's bytes instead of reading.
        G.work.in.buffer_start = -1;
        // An empty file has no byte at offset 0, so RC_EOF is the expected answer there and not a
        // failure of the setup.
        ASSERT_EQ(seek_zipf(0), bytes.empty() ? RC_EOF : 0);
    }
    // Makes bytes that tell the blocks apart. i * 7 alone repeats every 256 bytes and so would
    // look the same in every 8192-byte block; i / 251 adds 32 or 33 from one block to the next, so
    // data from the wrong block fails a comparison.
    static std::string pattern(size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; i++) s[i] = (char)(i * 7 + i / 251);
        return s;
    }
};

TEST_F(InputTest, OpenFailureNamesTheArchiveAndTheReason) {
    G.archive_name = (char *)"/nonexistent/dir/x.zip";
    EXPECT_EQ(open_input_file(), 1);
    // The expected reason is built with strerror, so the check does not depend on how the C
    // library words ENOENT.
    EXPECT_EQ(said, "error:  cannot open zipfile [ /nonexistent/dir/x.zip ]\n        " +
                        std::string(strerror(ENOENT)) + "\n");
    EXPECT_EQ(said_flags[0], 0x401);
}

TEST_F(InputTest, ReadbufCrossesBlocksAndStopsShortAtTheEnd) {
    std::string data = pattern(20000);
    open_with(data);
    // Ten bytes larger than the file, because the third read asks for 11000 bytes at offset 9010
    // and the request should fit even though it is not filled.
    char out[20010];
    EXPECT_EQ(readbuf(out, 10), 10u);
    EXPECT_EQ(readbuf(out + 10, 9000), 9000u);
    // 9010 bytes have been taken, which is 818 bytes into the second block, so that block's file
    // offset is what buffer_start holds.
    EXPECT_EQ(G.work.in.buffer_start, 8192);
    EXPECT_EQ(readbuf(out + 9010, 11000), 10990u);  // 20000 in all
    EXPECT_EQ(memcmp(out, data.data(), 20000), 0);
    // At the end of the file readbuf reports 0 bytes; running out shows in the count, as it did in
    // the short read before.
    EXPECT_EQ(readbuf(out, 1), 0u);
}

TEST_F(InputTest, SeekInsideTheBufferedBlockMovesOnlyThePointer) {
    std::string data = pattern(20000);
    open_with(data);
    ASSERT_EQ(seek_zipf(8192 + 100), 0);
    EXPECT_EQ(G.work.in.buffer_start, 8192);
    // count is what remains from ptr to the end of the block: 8192 - 100.
    EXPECT_EQ(G.work.in.count, 8092);
    // Make the file unreadable through the descriptor: a re-read would fail.
    int saved = dup(G.archive_fd);
    // The duplicate in saved keeps the archive open while its descriptor is swapped for one that
    // yields no data. Any seek that still succeeds must have been served from the buffer.
    close(G.archive_fd);
    G.archive_fd = open("/dev/null", O_RDONLY);
    EXPECT_EQ(seek_zipf(8192 + 5000), 0);
    EXPECT_EQ(G.work.in.ptr, G.work.in.buffer + 5000);
    EXPECT_EQ(G.work.in.count, 8192 - 5000);
    EXPECT_EQ(*G.work.in.ptr, (uch)data[8192 + 5000]);
    // Going backwards inside the block works the same way, down to its first byte, and makes the
    // full 8192 bytes available again.
    EXPECT_EQ(seek_zipf(8192), 0);
    EXPECT_EQ(G.work.in.count, 8192);
    close(G.archive_fd);
    // The real archive is needed again for the next seek, which leaves the buffered block, and for
    // the close in TearDown.
    G.archive_fd = saved;
    // The last, short block.
    ASSERT_EQ(seek_zipf(16384 + 3000), 0);
    // The last block holds only 3616 bytes, so 616 remain after offset 3000; count follows the
    // bytes read, not the buffer size.
    EXPECT_EQ(G.work.in.count, 20000 - 16384 - 3000);
    EXPECT_EQ(*G.work.in.ptr, (uch)data[16384 + 3000]);
}

// The driver goes back to the central directory after each batch of members:
// the block is read again, or the failed read is reported and nothing stays
// buffered.
TEST_F(InputTest, ReturnToPositionRereadsTheBlockOrReportsTheReadError) {
    std::string data = pattern(20000);
    open_with(data);
    ASSERT_EQ(seek_zipf(8192 + 100), 0);
    char skip[50];
    ASSERT_EQ(readbuf(skip, sizeof skip), sizeof skip);
    // The position recorded is 8192 + 100 + 50 = 8342, that is, 150 bytes into the block at 8192.
    // It has to be taken before the next seek replaces that block.
    InputPosition at = input_position();
    ASSERT_EQ(seek_zipf(0), 0);  // the buffer now holds another block
    EXPECT_EQ(return_to_position(&at), 0);
    EXPECT_EQ(G.work.in.buffer_start, 8192);
    EXPECT_EQ(G.work.in.ptr, G.work.in.buffer + 150);
    EXPECT_EQ(G.work.in.count, 8192 - 150);
    EXPECT_EQ(*G.work.in.ptr, (uch)data[8192 + 150]);
    EXPECT_EQ(said, "");

    // Block 0 is loaded first so that returning needs a real read. With the block at 8192 still
    // buffered, the swapped descriptor would not be noticed.
    ASSERT_EQ(seek_zipf(0), 0);
    close(G.archive_fd);
    G.archive_fd = open("/dev/null", O_RDONLY);  // reads nothing
    EXPECT_EQ(return_to_position(&at), RC_BADERR);
    EXPECT_EQ(said, "error:  zipfile read error\n");
    EXPECT_EQ(said_flags[0], msg_warning);
    EXPECT_EQ(G.work.in.count, 0);
    // With count 0 and buffer_start -1, no later read or seek can mistake the old contents for the
    // block that could not be read.
    EXPECT_EQ(G.work.in.buffer_start, -1);
}

TEST_F(InputTest, SeekAddsExtraBytesAndRefusesToSeekBeforeTheStart) {
    std::string data = pattern(9000);
    open_with(data);
    G.extra_bytes = 100;
    ASSERT_EQ(seek_zipf(8000), 0);
    // The offset passed in is relative: 8000 plus extra_bytes gives byte 8100 of the file.
    EXPECT_EQ(*G.work.in.ptr, (uch)data[8100]);
    // The input state is saved here because a refused seek must leave it untouched. The target
    // below is 10 - 50 = -40, which is rejected before anything moves.
    uch *ptr = G.work.in.ptr;
    int count = G.work.in.count;
    zoff_t start = G.work.in.buffer_start;
    G.extra_bytes = -50;
    EXPECT_EQ(seek_zipf(10), RC_BADERR);
    EXPECT_EQ(said, "error [" + path +
                        "]:  attempt to seek before beginning of zipfile\n"
                        "  (please check that you have transferred or created the zipfile in the\n"
                        "  appropriate BINARY mode and that you have compiled Pelko properly)\n");
    EXPECT_EQ(said_flags[0], 1);
    EXPECT_EQ(G.work.in.ptr, ptr);
    EXPECT_EQ(G.work.in.count, count);
    EXPECT_EQ(G.work.in.buffer_start, start);
    G.extra_bytes = 0;
    // The file has 9000 bytes, so the block at 16384 is wholly past its end. That is RC_EOF,
    // unlike the RC_BADERR of a negative target.
    EXPECT_EQ(seek_zipf(16384), RC_EOF);
}

TEST_F(InputTest, FenceKeepsTheDecompressorInsideItsMember) {
    std::string data = pattern(20000);
    open_with(data);
    ASSERT_EQ(seek_zipf(100), 0);
    // A member of 50 bytes whose data starts here.
    G.work.in.compressed_unread = 50;
    // Of the 8092 bytes buffered after offset 100, 50 stay visible in count and the other 8042 are
    // set aside in leftover_count. A decompressor that reads on count alone therefore stops at its
    // member's end.
    defer_leftover_input(&G.work.in);
    EXPECT_EQ(G.work.in.count, 50);
    EXPECT_EQ(G.work.in.leftover_count, 8092 - 50);
    std::string got;
    int c;
    while ((c = next_byte(&G.work)) >= 0) got += (char)c;
    EXPECT_EQ(got, data.substr(100, 50));
    EXPECT_EQ(G.work.in.compressed_unread, -1);
    EXPECT_EQ(next_byte(&G.work), -1);  // goes one further below zero each time
    EXPECT_EQ(G.work.in.compressed_unread, -2);
    // The two calls past the end took the counter below zero. It goes back to 0, the value of a
    // member that has been used up, before the bytes set aside are returned.
    G.work.in.compressed_unread = 0;
    undefer_input(&G.work.in);
    // The bytes after the member are back.
    char next[4];
    ASSERT_EQ(readbuf(next, 4), 4u);
    EXPECT_EQ(std::string(next, 4), data.substr(150, 4));
}

TEST_F(InputTest, FencedReadRefillsAcrossBlocks) {
    std::string data = pattern(30000);
    open_with(data);
    ASSERT_EQ(seek_zipf(8000), 0);
    // The member covers 8000 to 17999: 192 bytes from the first block, all 8192 of the second and
    // 1616 of the third.
    G.work.in.compressed_unread = 10000;  // runs over two block boundaries
    defer_leftover_input(&G.work.in);
    // Only 192 bytes are buffered and the member needs them all, so there is nothing to set aside
    // yet. The fence matters later, when the third block holds more than the member's last 1616
    // bytes.
    EXPECT_EQ(G.work.in.leftover_count, 0);
    std::string got;
    int c;
    while ((c = next_byte(&G.work)) >= 0) got += (char)c;
    EXPECT_EQ(got, data.substr(8000, 10000));
    G.work.in.compressed_unread = 0;
    undefer_input(&G.work.in);
    char next[3];
    ASSERT_EQ(readbuf(next, 3), 3u);
    EXPECT_EQ(std::string(next, 3), data.substr(18000, 3));
}

// A decompressor near the end of a block goes on into the next one with
// the bytes it has not taken still in front of it; where the member's data
// end, in memory, or with more left than the headroom, nothing changes.
TEST_F(InputTest, RefillKeepingInputPutsTheRestInFrontOfTheNextBlock) {
    std::string data = pattern(20000);
    // Each case stands at file offset at with member_bytes of compressed data still to come. In
    // the first, 5 bytes are left in the block and the member goes on, so 5 + 8192 bytes become
    // available; in the last, 7 kept bytes are joined by the 3616 of the short final block.
    struct Case {
        const char *name;
        zoff_t at, member_bytes;
        int in_memory;
        int count_after;  // -1: unchanged
    } cases[] = {
        {"five bytes kept", 8192 - 5, 9000, 0, 5 + 8192},
        {"none kept", 8192, 9000, 0, -1},  // a full block is buffered: more than the headroom
        {"the block holds the member's end", 8192 - 5, 5, 0, -1},
        {"in memory", 8192 - 5, 9000, 1, -1},
        {"the last block", 16384 + 3616 - 7, 100, 0, -1},
        {"a member longer than the file", 16384 - 7, 50000, 0, 7 + 3616},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open_with(data);
        ASSERT_EQ(seek_zipf(c.at), 0);
        G.work.in.compressed_unread = c.member_bytes;
        defer_leftover_input(&G.work.in);
        G.work.in_memory = c.in_memory;
        const uch *before = G.work.in.ptr;
        int count = G.work.in.count;
        int got = refill_keeping_input(&G.work);
        // The flag is meant for this one call. Cleared here, it cannot affect the open and seek of
        // the next case.
        G.work.in_memory = 0;
        EXPECT_EQ(got, G.work.in.count);
        if (c.count_after < 0) {
            EXPECT_EQ(G.work.in.ptr, before);
            EXPECT_EQ(G.work.in.count, count);
        } else {
            EXPECT_EQ(G.work.in.count, c.count_after);
            // The kept bytes end exactly where buffer begins, so the new block sits in its usual
            // place and the two parts read as one run.
            EXPECT_EQ(G.work.in.ptr + count, G.work.in.buffer);
            EXPECT_EQ(memcmp(G.work.in.ptr, data.data() + c.at, (size_t)G.work.in.count), 0);
        }
        close(G.archive_fd);
        // The descriptor is closed already; -1 keeps TearDown from closing the same number again.
        G.archive_fd = -1;
    }
}

TEST_F(InputTest, ReadbyteReportsEndInMemoryMode) {
    std::string data = pattern(100);
    open_with(data);
    // With an empty count readbyte has to look for more input, and in memory mode there is none,
    // even though the open file still has 100 bytes. No byte is taken, so compressed_unread stays
    // at 10.
    G.work.in.count = 0;
    G.work.in_memory = 1;
    G.work.in.compressed_unread = 10;
    EXPECT_EQ(readbyte(&G.work), -1);
    EXPECT_EQ(G.work.in.compressed_unread, 10);
}

TEST_F(InputTest, EncryptedMembersAreDecryptedOnRefill) {
    // Two copies of the keys: one drives readbyte, one the expected bytes.
    std::string data = pattern(9000);
    open_with(data);
    // The traditional zip cipher steps its keys with CRC-32, so the table is set up before
    // init_keys runs.
    G.crc_table = get_crc_table();
    ASSERT_TRUE(G.crc_table);
    // Four bytes before the block boundary: these are in the buffer before decryption is switched
    // on, and the other 96 arrive through a refill. Decryption belongs to the refill, so only the
    // 96 are changed.
    ASSERT_EQ(seek_zipf(8192 - 4), 0);
    G.work.in.compressed_unread = 100;
    defer_leftover_input(&G.work.in);
    MemberCrypt *crypt = new_member_crypt();
    ASSERT_TRUE(crypt);
    init_keys(crypt_keys(crypt), "secret");
    G.work.in.crypt = crypt;
    G.work.in.decrypting = 1;
    // The four bytes buffered at the start are taken as they are here.
    std::string got;
    int c;
    while ((c = next_byte(&G.work)) >= 0) got += (char)c;
    // The input must stop referring to the key state before free_member_crypt releases it.
    G.work.in.decrypting = 0;
    G.work.in.crypt = nullptr;
    uint32_t saved[3];
    ASSERT_EQ(got.size(), 100u);  // 4 buffered, 96 read later
    // Copied out now because the keys live inside the object freed on the next line.
    memcpy(saved, crypt_keys(crypt), sizeof saved);
    free_member_crypt(crypt);
    uint32_t test_keys[3];
    init_keys(test_keys, "secret");
    for (int i = 0; i < 96; i++) {
        // The order matters: the key byte comes from the current keys, and then the decrypted
        // byte, not the stored one, moves the keys on. One wrong byte would spoil all that follow.
        int plain = (uch)data[8192 + i] ^ decrypt_byte(test_keys);
        update_keys(test_keys, plain);
        EXPECT_EQ((uch)got[4 + i], (uch)plain) << i;
    }
    // Equal keys at the end show that exactly the member's 96 refilled bytes went through the
    // cipher. Decrypting the rest of the block too would have moved the keys further.
    EXPECT_EQ(memcmp(saved, test_keys, sizeof saved), 0);
    EXPECT_EQ(got.substr(0, 4), data.substr(8188, 4));
    free_crc_table();
    G.crc_table = nullptr;
}

// --- do_string -------------------------------------------------------------

TEST_F(InputTest, NamesUpTo1023BytesAreReadWhole) {
    std::string name(1023, 'n');
    open_with(name + "XYZ");
    EXPECT_EQ(do_string(1023, DS_FN), 0);
    EXPECT_EQ(std::string(G.filename), name);
    EXPECT_EQ(said, "");
}

TEST_F(InputTest, LongerNamesAreTruncatedWithAWarning) {
    std::string name(1023, 'n');
    open_with(name + "QXYZ");
    // The length covers the 1023 letters and Q. The cut name is still usable, so the result is a
    // warning, and the whole field is consumed so that the next one starts in the right place.
    EXPECT_EQ(do_string(1024, DS_FN), RC_WARN);
    EXPECT_EQ(std::string(G.filename), name);
    EXPECT_EQ(said, "warning:  filename too long--truncating.\n[ " + name + " ]\n");
    char next[3];
    ASSERT_EQ(readbuf(next, 3), 3u);  // the excess byte Q was skipped
    EXPECT_EQ(std::string(next, 3), "XYZ");
}

TEST_F(InputTest, NameCodePageFollowsTheHostRules) {
    // Conversion depends on host, version, attributes and mode together. For host 0 in local mode
    // it is not a threshold on the version: 26 and 40 leave the bytes alone, while 30 converts
    // them.
    struct Case {
        uch host, version;
        int unix_attributes, mode;
        bool converted;
    } cases[] = {
        {0, 20, 0, DS_FN, true},     // MS-DOS
        {0, 25, 0, DS_FN, true},     // MS-DOS, version 2.5, central header
        {0, 25, 1, DS_FN, false},    // ... but with Unix attributes
        {0, 40, 0, DS_FN_L, false},  // local header of version 4.0
        {0, 26, 0, DS_FN_L, false}, {0, 30, 0, DS_FN_L, true},
        {6, 20, 0, DS_FN, true},                               // OS/2 HPFS
        {11, 50, 0, DS_FN, true},                              // NTFS 5.0
        {11, 20, 0, DS_FN, false},  {3, 30, 0, DS_FN, false},  // Unix
    };
    for (const Case &c : cases) {
        // The literal is split because a hex escape takes in all hex digits that follow it, and
        // the letter a is one.
        open_with(
            "\x81\x9F"
            "a");  // u-umlaut, the florin sign
        G.current_entry->host_system = c.host;
        G.current_entry->host_version = c.version;
        G.current_entry->has_unix_attributes = c.unix_attributes;
        EXPECT_EQ(do_string(3, c.mode), 0);
        EXPECT_EQ(std::string(G.filename), c.converted ? "\xFC\x83"
                                                         "a"
                                                       : "\x81\x9F"
                                                         "a")
            << (int)c.host << " " << (int)c.version << " " << c.mode;
        close(G.archive_fd);
        G.archive_fd = -1;
    }
}

TEST_F(InputTest, NameFormDependsOnTheFlagAndTheHostCharacterSet) {
    // In the case M\x81ller on a UTF-8 host, the lone 0x81 is not valid UTF-8, so the code page
    // rule turns it into 0xFC and that becomes the two bytes C3 BC. Valid UTF-8 skips both steps.
    struct Case {
        int utf8_host;
        uch host;
        bool flagged;
        std::string stored, read;
    } cases[] = {
        // A flagged name is never read as code page 850, on either host.
        {0, 0, true, "caf\xC3\xA9", "caf\xC3\xA9"},
        {1, 0, true, "caf\xC3\xA9", "caf\xC3\xA9"},
        // On a UTF-8 host valid UTF-8 stays; anything else is ISO 8859-1
        // after the code page rule, converted to UTF-8.
        {1, 3, false, "na\xC3\xAFve", "na\xC3\xAFve"},
        {1, 0, false, "M\x81ller", "M\xC3\xBCller"},
        {1, 3, false, "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
        {1, 3, false, "\x85", "\xC2\x85"},  // a C1 control stays a control
        // An ISO 8859-1 host keeps the bytes, with the code page rule.
        {0, 0, false, "M\x81ller", "M\xFCller"},
        {0, 3, false, "\xE9t\xE9", "\xE9t\xE9"},
    };
    for (const Case &c : cases) {
        set_host_utf8(c.utf8_host);
        open_with(c.stored);
        G.current_entry->host_system = c.host;
        // Host 0 with version 20 is a combination whose names are converted, so the flagged cases
        // would come out changed if the flag were ignored.
        G.current_entry->host_version = 20;
        G.current_entry->name_is_utf8 = c.flagged;
        EXPECT_EQ(do_string((unsigned)c.stored.size(), DS_FN), 0);
        EXPECT_EQ(std::string(G.filename), c.read) << c.utf8_host << " " << c.stored;
        // Kept as stored for a Unicode Path block, which only a UTF-8 host reads.
        EXPECT_EQ(std::string(G.stored_name, G.stored_name_length),
                  c.utf8_host ? c.stored : std::string());
        close(G.archive_fd);
        G.archive_fd = -1;
    }
}

TEST_F(InputTest, LocalNameFollowsTheLocalFlag) {
    set_host_utf8(0);
    open_with("\xC3\xA9");
    G.current_entry->host_system = 0;
    G.current_entry->host_version = 20;
    // For a local name the flag is taken from the local header just read; the entry's name_is_utf8
    // is not set in this test.
    G.local_header.general_flags = GPF_UTF8;
    EXPECT_EQ(do_string(2, DS_FN_L), 0);
    EXPECT_EQ(std::string(G.filename), "\xC3\xA9");
}

TEST_F(InputTest, ConvertedLongNameIsCutBetweenCharacters) {
    set_host_utf8(1);
    std::string stored(1023, '\xE9');
    open_with(stored);
    G.current_entry->host_system = 3;
    EXPECT_EQ(do_string(1023, DS_FN), 0);
    // Each stored byte grows to two, 2046 in all. 511 characters take 1022 bytes, and the one byte
    // left over stays unused because half a character would be invalid. The stored length was
    // within the limit, so there is no warning.
    EXPECT_EQ(strlen(G.filename), 1022u);  // 511 two-byte characters
    EXPECT_TRUE(is_utf8_text(G.filename));
}

// An extra field holding one Unicode Path block for the given stored name.
static std::string unicode_path(int version, const std::string &stored, const std::string &name) {
    uint32_t crc = crc32(0, (const uch *)stored.data(), stored.size());
    std::string block = "\x75\x70";
    // The size counts what follows it: one version byte, four CRC bytes and the name.
    unsigned size = 5 + (unsigned)name.size();
    block += (char)(size & 0xFF);
    block += (char)(size >> 8);
    block += (char)version;
    for (int i = 0; i < 4; i++) block += (char)(crc >> (8 * i));
    return block + name;
}

TEST_F(InputTest, UnicodePathBlockReplacesTheNameOnAUtf8Host) {
    struct Case {
        int utf8_host, version;
        std::string for_name, name, expected;
    } cases[] = {
        {1, 1, "old", "\xC3\x9Cn\xC3\xAF", "\xC3\x9Cn\xC3\xAF"},
        {1, 1, "other", "\xC3\x9Cn\xC3\xAF", "old"},  // belongs to another name
        {1, 2, "old", "\xC3\x9Cn\xC3\xAF", "old"},    // unknown version
        {1, 1, "old", "\xFF\xFE", "old"},             // no UTF-8
        // Not UTF-8 throughout: an encoded surrogate, a stray byte or a cut
        // character anywhere makes the whole block no name.
        {1, 1, "old", "report\xED\xA0\x80-a.txt", "old"},
        {1, 1, "old",
         "ab\x80"
         "cd",
         "old"},
        {1, 1, "old", "abc\xC3", "old"},
        {0, 1, "old", "\xC3\x9Cn\xC3\xAF", "old"},  // an ISO 8859-1 host keeps the header name
    };
    for (const Case &c : cases) {
        set_host_utf8(c.utf8_host);
        std::string extra = unicode_path(c.version, c.for_name, c.name);
        // The extra field follows the name in the file, and it must be read second: the block is
        // checked against the stored name that the first do_string call leaves behind.
        open_with("old" + extra);
        G.current_entry->host_system = 3;
        // The entry is shared by all cases, so a flag set by an earlier one has to be cleared.
        G.current_entry->unicode_path_name = 0;
        EXPECT_EQ(do_string(3, DS_FN), 0);
        EXPECT_EQ(do_string((unsigned)extra.size(), EXTRA_FIELD), 0);
        EXPECT_EQ(std::string(G.filename), c.expected) << c.for_name << " " << c.version;
        // No replacement name in the table is "old", so a result other than "old" means the block
        // was used, and the flag must say the same.
        EXPECT_EQ(G.current_entry->unicode_path_name, c.expected != "old");
        close(G.archive_fd);
        G.archive_fd = -1;
    }
}

TEST_F(InputTest, LongUnicodePathIsCutBetweenCharacters) {
    set_host_utf8(1);
    // 1021 ASCII bytes, then characters of two bytes: the 1023-byte buffer
    // ends inside the second one, which goes whole.
    std::string name = std::string(1021, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9";
    std::string extra = unicode_path(1, "old", name);
    open_with("old" + extra);
    G.current_entry->host_system = 3;
    EXPECT_EQ(do_string(3, DS_FN), 0);
    EXPECT_EQ(do_string((unsigned)extra.size(), EXTRA_FIELD), 0);
    EXPECT_EQ(std::string(G.filename), std::string(1021, 'a') + "\xC3\xA9");
    close(G.archive_fd);
    G.archive_fd = -1;
    // A bad sequence before the cut is still no name.
    name = "\xED\xA0\x80" + std::string(1100, 'b');
    extra = unicode_path(1, "old", name);
    open_with("old" + extra);
    EXPECT_EQ(do_string(3, DS_FN), 0);
    EXPECT_EQ(do_string((unsigned)extra.size(), EXTRA_FIELD), 0);
    EXPECT_EQ(std::string(G.filename), "old");
    close(G.archive_fd);
    G.archive_fd = -1;
}

TEST_F(InputTest, CommentsShowC1ControlsLikeEsc) {
    // A C1 control is shown as ESC plus the byte less 0x40: 0x9B gives 0x5B, hence ^[[. On a UTF-8
    // host both the encoded form C2 9B and a stray 9B count. A line end is added unless the text
    // already has one.
    struct Case {
        int utf8_host;
        std::string raw, shown;
    } cases[] = {
        {0,
         "a\x9B"
         "2Jb\x1B[0m",
         "a^[[2Jb^[[0m\n"},
        {1,
         "a\xC2\x9B"
         "2J\x9B"
         "c",
         "a^[[2J^[[c\n"},
        {1, "\xE6\x97\xA5\t\xC3\xA9\n", "\xE6\x97\xA5\t\xC3\xA9\n"},  // text, tabs, line ends kept
        {0, "\x07\x08", "\x07\x08\n"},
    };
    for (const Case &c : cases) {
        set_host_utf8(c.utf8_host);
        said.clear();
        open_with(c.raw);
        EXPECT_EQ(do_string((unsigned)c.raw.size(), DISPLAY), 0);
        EXPECT_EQ(said, c.shown);
        close(G.archive_fd);
        G.archive_fd = -1;
    }
}

TEST_F(InputTest, CommentOfAFlaggedEntryIsNotReadAsCodePage850) {
    open_with("\xC3\xA9");
    // Host 0 and version 20 would have this comment converted. The entry's UTF-8 flag prevents it,
    // so the flag governs the comment as well as the name.
    G.current_entry->host_system = 0;
    G.current_entry->host_version = 20;
    G.current_entry->name_is_utf8 = 1;
    EXPECT_EQ(do_string(2, DISPL_8), 0);
    EXPECT_EQ(said, "\xC3\xA9\n");
}

TEST_F(InputTest, LowercaseAndVolumeLabelNames) {
    open_with("MIXED.TxT");
    G.current_entry->host_system = 3;
    G.current_entry->lowercase = 1;
    EXPECT_EQ(do_string(9, DS_FN), 0);
    EXPECT_STREQ(G.filename, "mixed.txt");
    // open_with does not close an earlier descriptor, so this is done before the next file is
    // opened.
    close(G.archive_fd);
    G.current_entry->lowercase = 0;
    G.current_entry->volume_label = 1;
    open_with("DISKNAME.ABC");
    EXPECT_EQ(do_string(12, DS_FN), 0);
    // In a volume label the dot after eight characters is dropped, joining the two parts. The dot
    // in SHORT.AB comes earlier and is kept.
    EXPECT_STREQ(G.filename, "DISKNAMEABC");
    close(G.archive_fd);
    open_with("SHORT.AB");
    EXPECT_EQ(do_string(8, DS_FN), 0);
    EXPECT_STREQ(G.filename, "SHORT.AB");
}

TEST_F(InputTest, NameAtTheEndOfTheFileIsAnEndOfArchive) {
    open_with("");
    EXPECT_EQ(do_string(5, DS_FN), RC_EOF);
}

TEST_F(InputTest, CommentShowsEscapesDropsReturnsAndEndsTheLine) {
    open_with("one\r\ntwo\x1b[1m");
    EXPECT_EQ(do_string(12, DISPLAY), 0);
    EXPECT_EQ(said, "one\ntwo^[[1m\n");
    EXPECT_EQ(said_flags.back(), msg_end_line);
}

TEST_F(InputTest, CommentPauseMarkPausesOnlyWhenExtracting) {
    for (int extracting = 0; extracting < 2; extracting++) {
        said.clear();
        pauses = 0;
        G.extract_flag = extracting;
        open_with("page1\x13\r\npage2\n");
        EXPECT_EQ(do_string(14, DISPLAY), 0);
        EXPECT_EQ(said, "page1\npage2\n");
        // The loop variable is also the expected count: no pause at 0, one pause at 1. The mark
        // itself is left out of the text either way.
        EXPECT_EQ(pauses, extracting);
        close(G.archive_fd);
    }
    EXPECT_EQ(pause_prompt, "--- Press `Q' to quit, or any other key to continue ---");
}

TEST_F(InputTest, CommentTextEndsAtAnEmbeddedNul) {
    // The length is given explicitly because the string would otherwise end at the embedded zero.
    // The field is 5 + 1 + 6 = 12 bytes.
    open_with(std::string("shown\0hidden", 12) + "after");
    EXPECT_EQ(do_string(12, DISPLAY), 0);
    EXPECT_EQ(said, "shown\n");
    char next[5];
    ASSERT_EQ(readbuf(next, 5), 5u);  // the whole field was consumed
    EXPECT_EQ(std::string(next, 5), "after");
}

TEST_F(InputTest, CommentLongerThanTheFileShowsWhatIsThereAndFails) {
    open_with("short comment");
    EXPECT_EQ(do_string(5000, DISPLAY), RC_EOF);
    // The 13 bytes present are shown, but no line end is added when the field breaks off.
    EXPECT_EQ(said, "short comment");
}

TEST_F(InputTest, LargeCommentsArePrintedInBoundedPieces) {
    std::string text(70000, 'c');
    for (size_t i = 0; i < text.size(); i += 100) text[i] = 0x1b;  // each one doubles
    open_with(text);
    EXPECT_EQ(do_string((unsigned)text.size(), DISPLAY), 0);
    // Every hundredth byte is an ESC, 700 in all, and each is shown as two characters; the last 1
    // is the line end added. A piece lost or repeated between buffers would change the sum.
    EXPECT_EQ(said.size(), 70000u + 700u + 1u);
}

TEST_F(InputTest, MemberCommentCodePageFollowsTheCentralRule) {
    open_with("\x81");
    G.current_entry->host_system = 0;
    G.current_entry->host_version = 20;
    EXPECT_EQ(do_string(1, DISPL_8), 0);
    EXPECT_EQ(said, "\xFC\n");
    said.clear();
    close(G.archive_fd);
    open_with("\xA0");
    EXPECT_EQ(do_string(1, DISPLAY), 0);  // the archive comment is never converted
    EXPECT_EQ(said, "\xA0\n");
}

TEST_F(InputTest, FilenotesTurnControlRunsIntoSingleSpaces) {
    struct Case {
        std::string raw, note;
    } cases[] = {
        {"line one\r\nline two", "line one line two"},
        {"tab\there", "tab here"},
        {"a\n b", "a b"},
        {"\x01\x02", " "},
        {std::string(200, 'x'), std::string(79, 'x')},
    };
    for (const Case &c : cases) {
        open_with(c.raw + "NEXT");
        // The slot selects which element of filenotes receives the text. The cases show that a run
        // of controls becomes one space, that a note of nothing but controls becomes a single
        // space, and that 79 characters are kept.
        G.filenote_slot = 7;
        EXPECT_EQ(do_string((unsigned)c.raw.size(), FILENOTE), 0);
        ASSERT_TRUE(G.filenotes[7]);
        EXPECT_EQ(std::string(G.filenotes[7]), c.note);
        char next[4];
        ASSERT_EQ(readbuf(next, 4), 4u);
        EXPECT_EQ(std::string(next, 4), "NEXT");
        close(G.archive_fd);
    }
}

TEST_F(InputTest, FilenoteKeepsOnly159BytesBeforeCutting) {
    // A control character at 159 is beyond what is read, so it is not seen.
    std::string raw = std::string(78, 'a') + "\x01" + std::string(80, 'b') + "\x01" + "zz";
    open_with(raw);
    G.filenote_slot = 0;
    EXPECT_EQ(do_string((unsigned)raw.size(), FILENOTE), 0);
    // The 78 letters and the space made from the control byte fill the 79 characters, so none of
    // the b's remain.
    EXPECT_EQ(std::string(G.filenotes[0]), std::string(78, 'a') + " ");
}

TEST_F(InputTest, EmptyFilenoteClearsTheSlot) {
    open_with("x");
    G.filenotes[3] = strdup("old");
    G.filenote_slot = 3;
    open_with("");
    EXPECT_EQ(do_string(1, FILENOTE), RC_EOF);
    close(G.archive_fd);
    // A field holding only a zero byte is an empty note. The slot becomes null rather than
    // pointing to an empty string, so the null test alone tells whether a note exists.
    open_with(std::string("\0", 1));
    EXPECT_EQ(do_string(1, FILENOTE), 0);
    EXPECT_EQ(G.filenotes[3], nullptr);
}

TEST_F(InputTest, ExtraFieldIsReadIntoItsOwnAllocation) {
    // A four-byte block header with size 5 and five data bytes make 9. The explicit length is
    // needed because the fourth byte is zero.
    open_with(std::string("\x55\x54\x05\x00\x01\x01\x02\x03\x04", 9) + "NEXT");
    EXPECT_EQ(do_string(9, EXTRA_FIELD), 0);
    ASSERT_TRUE(G.extra_field);
    EXPECT_EQ(memcmp(G.extra_field, "\x55\x54\x05\x00\x01\x01\x02\x03\x04", 9), 0);
    char next[4];
    ASSERT_EQ(readbuf(next, 4), 4u);
    EXPECT_EQ(std::string(next, 4), "NEXT");
}

TEST_F(InputTest, SkipAndUnknownModes) {
    open_with("0123456789");
    EXPECT_EQ(do_string(4, SKIP), 0);
    // An unknown mode returns 0 and consumes nothing, unlike SKIP. After the four skipped bytes
    // the input therefore still stands at 4, and a length of 0 does not move it either.
    EXPECT_EQ(do_string(3, 7), 0);
    EXPECT_EQ(do_string(0, DS_FN), 0);
    char next[2];
    ASSERT_EQ(readbuf(next, 2), 2u);
    EXPECT_EQ(std::string(next, 2), "45");
}

// --- field readers, numbers, names ------------------------------------------

TEST(FieldReaders, LittleEndianAndWhole64BitValues) {
    const uch b[] = {0x01, 0x02, 0x03, 0x84, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(makeword(b), 0x0201);
    EXPECT_EQ(makelong(b), 0x84030201u);
    // The top bit of the fourth byte is set on purpose. Assembled in a signed 32-bit value and
    // then widened, it would fill the upper half with ones.
    EXPECT_EQ(makeint64(b), 0x84030201u);
    // 4 GiB and more read whole: zip64 fields exist to carry such values.
    const uch big[] = {0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(makeint64(big), 0x100000000ull);
    const uch ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(makeint64(ones), 4294967295u);
    const uch every[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(makeint64(every), 0x8807060504030201ull);
}

TEST(NumberFormat, FormatsAndRotatesFourBuffers) {
    // This test has no fixture, so the globals are set up by hand before the first fzofft call.
    globalsCtor();
    EXPECT_STREQ(fzofft(-42, nullptr, nullptr), "-42");
    EXPECT_STREQ(fzofft(42, FZOFFT_FMT, nullptr), "      42");
    EXPECT_STREQ(fzofft(255, FZOFFT_HEX_WID, "X"), "000000FF");
    // The width and the conversion are passed separately. The value exceeds a signed 32-bit int,
    // and its ten digits are padded to eleven.
    EXPECT_STREQ(fzofft(3000000000LL, "11", "u"), " 3000000000");
    char *first = fzofft(1, nullptr, nullptr);
    fzofft(2, nullptr, nullptr);
    fzofft(3, nullptr, nullptr);
    char *fourth = fzofft(4, nullptr, nullptr);
    EXPECT_STREQ(first, "1");  // still valid after three more
    EXPECT_STREQ(fourth, "4");
    char *fifth = fzofft(5, nullptr, nullptr);
    // The fifth result takes over the first buffer, so a caller can use at most four results
    // together, for example in one message.
    EXPECT_EQ(fifth, first);
}

TEST(NameFilter, ControlBytesBecomeCaretPairs) {
    set_host_utf8(0);
    uch area[64];
    // A control byte is shown as a caret and the byte plus 0x40: 0x1B gives [ and the tab, 0x09,
    // gives I.
    EXPECT_STREQ(fnfilter("a\x1b"
                          "b\tc",
                          area, sizeof area),
                 "a^[b^Ic");
    EXPECT_STREQ(fnfilter("", area, sizeof area), "");
    EXPECT_STREQ(fnfilter("\xe9t\xe9", area, sizeof area), "\xe9t\xe9");
    // C1 controls, as bytes (0x9B is CSI to an 8-bit terminal) or as UTF-8
    // code points, in their ESC form; other UTF-8 characters stay whole.
    EXPECT_STREQ(fnfilter("a\x9b"
                          "31m\x85\xa0",
                          area, sizeof area),
                 "a^[[31m^[E\xa0");
    // Whole sequences are recognised before single bytes are judged. The 0x97 inside the
    // three-byte character would count as a C1 control if taken alone, but here it is left in
    // place.
    EXPECT_STREQ(fnfilter("\xC2\x9B"
                          "2J\xE6\x97\xA5",
                          area, sizeof area),
                 "^[[2J\xE6\x97\xA5");
}

TEST(NameFilter, Utf8HostShowsCharactersAndMakesC1ControlsVisible) {
    set_host_utf8(1);
    uch area[64];
    EXPECT_STREQ(fnfilter("\xE6\x97\xA5\xE6\x9C\xAC.txt", area, sizeof area),
                 "\xE6\x97\xA5\xE6\x9C\xAC.txt");
    EXPECT_STREQ(fnfilter("a\xC2\x9B"
                          "31m\x1B",
                          area, sizeof area),
                 "a^[[31m^[");
    // Bytes that start no sequence: ISO 8859-1, as they reach the disk.
    EXPECT_STREQ(fnfilter("\xE9\x9B", area, sizeof area), "\xC3\xA9^[[");
    // The setting outlives the test, so it is put back for those that run later in the same
    // process.
    set_host_utf8(0);
}

TEST(NameFilter, CutNeverSplitsACharacter) {
    set_host_utf8(1);
    // The name takes 36 bytes and fits none of these sizes, so it is cut every time. Sizes that
    // rise by one place the cut at each position within a three-byte character.
    for (size_t size = 8; size < 24; size++) {
        uch area[32];
        memset(area, 'Z', sizeof area);
        std::string name;
        for (int i = 0; i < 12; i++) name += "\xE6\x97\xA5";
        fnfilter(name.c_str(), area, size);
        std::string shown((const char *)area);
        ASSERT_LT(shown.size(), size) << size;
        ASSERT_EQ(shown.substr(shown.size() - 3), "...") << size;
        EXPECT_TRUE(is_utf8_text(shown.c_str())) << size;
        // The fill byte just past the given size is intact, so the terminating zero was written
        // inside the area too.
        EXPECT_EQ(area[size], 'Z');
    }
    set_host_utf8(0);
}

TEST(NameFilter, LongNamesAreCutWithAnEllipsisInsideTheArea) {
    set_host_utf8(0);
    // Guard bytes around a small area show any write past its end.
    for (size_t size = 8; size <= 24; size++) {
        // Plain names, and names with C0 or C1 controls (shown in 2 or 3 bytes).
        for (int ctl = 0; ctl < 3; ctl++) {
            // Eight guard bytes lie in front of the area and eight behind it, hence size + 16.
            std::vector<uch> buf(size + 16, 0xAA);
            uch *area = buf.data() + 8;
            std::string name;
            const char control = ctl == 1 ? '\x01' : '\x9B';
            // A control at every third position makes the cut fall before, inside and after a
            // multi-byte display form as the size changes. With ctl 0 the name has no controls.
            for (int i = 0; i < 40; i++) name += (ctl && i % 3 == 1) ? control : 'n';
            fnfilter(name.c_str(), area, size);
            std::string out((char *)area);
            EXPECT_LT(out.size(), size);
            EXPECT_EQ(out.substr(out.size() - 3), "...");
            for (size_t i = 0; i < 8; i++) {
                EXPECT_EQ(buf[i], 0xAA);
                EXPECT_EQ(buf[8 + size + i], 0xAA) << size;
            }
        }
    }
    uch area[16];
    // Sixteen characters and the terminator need 17 bytes, so 12 characters and three dots are
    // kept, 15 bytes plus the zero. The 14-character name below needs only 15 and stays whole.
    EXPECT_STREQ(fnfilter("0123456789abcdef", area, 16), "0123456789ab...");
    EXPECT_STREQ(fnfilter("0123456789abcd", area, 16), "0123456789abcd");
}

TEST(CodePages, TablesMapTheSharedCharactersBothWays) {
    // Both tables cover only the upper half of the character set, so an index is the character
    // less 0x80.
    ASSERT_TRUE(oem2iso && iso2oem);
    EXPECT_EQ(oem2iso[0x81 - 0x80], 0xFC);  // u-umlaut
    EXPECT_EQ(oem2iso[0x9F - 0x80], 0x83);
    EXPECT_EQ(oem2iso[0xD5 - 0x80], 0x69);
    EXPECT_EQ(oem2iso[0xC4 - 0x80], 0x2D);
    EXPECT_EQ(oem2iso[0xE1 - 0x80], 0xDF);  // sharp s
    EXPECT_EQ(iso2oem[0xFC - 0x80], 0x81);
    // Some results lie below 0x80, such as this one and the next. They cannot be looked up in
    // oem2iso, where the index would be negative, so the round trip below starts at 0xA0.
    EXPECT_EQ(iso2oem[0x95 - 0x80], 0x07);
    EXPECT_EQ(iso2oem[0x9F - 0x80], 0x59);
    // Every ISO character from 0xA0 on goes to code page 850 and back.
    for (int c = 0xA0; c <= 0xFF; c++) EXPECT_EQ(oem2iso[iso2oem[c - 0x80] - 0x80], c) << c;
    char out[8];
    // ASCII passes unchanged, 0xFC goes through the table to 0x81, and 0x80, which has no
    // counterpart, becomes a question mark.
    EXPECT_STREQ(str2oem(out, "a\xFC\x80"), "a\x81?");
}

}  // namespace
