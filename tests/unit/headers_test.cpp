/*
 * Checks how archive headers and extra fields are decoded: byte strings are built field by field,
 * given to the parsers, and the results compared with what went in. For the header readers the
 * fixture puts the bytes into a memory file and resets the input buffer, so that they are read as
 * the start of an archive. The zip64 and time stamp scanners take a pointer and a length instead,
 * and several tests hand them heap copies of the exact size to expose reads past the end. Results
 * arrive largely in the shared state G, so tests set the fields they depend on first.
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

// The flags byte and the number of times are independent, so a block can promise more than it
// carries: ut(7, {1000}) announces three times but holds only five data bytes.
Bytes ut(unsigned flags, std::vector<uint32_t> times) {
    Bytes d{(uch)flags};
    for (uint32_t t : times) put32(d, t);
    return block(0x5455, d);
}
// The access time comes first, in the arguments as in the block: old_unix(0x5855, 2000, 1000) has
// modification time 1000.
Bytes old_unix(unsigned id, uint32_t atime, uint32_t mtime) {
    Bytes d;
    put32(d, atime);
    put32(d, mtime);
    return block(id, d);
}

// The 42 bytes after a central header signature.
struct Central {
    uch made_version = 30, made_host = 3;
    unsigned flags = 0, method = 8;
    uint32_t datetime = 0x50CF6000, crc = 0x12345678, csize = 100, usize = 200;
    // The three lengths are only claims in the header; bytes() appends no name, extra field or
    // comment.
    unsigned name_len = 5, extra_len = 0, comment_len = 0, disk = 0, internal = 1;
    // The upper 16 bits of the external attributes hold the Unix mode, here a regular file with
    // permissions 0644.
    uint32_t external = 0100644u << 16, offset = 4321;
    // The order of the puts is the order in the file, so it must stay as it is even if the members
    // above are rearranged.
    Bytes bytes() const {
        Bytes b{made_version, made_host, 20, 0};
        put16(b, flags);
        put16(b, method);
        put32(b, datetime);
        put32(b, crc);
        put32(b, csize);
        put32(b, usize);
        put16(b, name_len);
        put16(b, extra_len);
        put16(b, comment_len);
        put16(b, disk);
        put16(b, internal);
        put32(b, external);
        put32(b, offset);
        return b;
    }
};

class HeadersTest : public PelkoTest {
   protected:
    void SetUp() override {
        PelkoTest::SetUp();
        G.work.in.buffer = new_input_buffer();
        G.work.in.ptr = G.work.in.buffer;
        // Marks that no archive is open, so that the first feed() and TearDown() do not close a
        // descriptor they do not own.
        G.archive_fd = -1;
    }
    void TearDown() override {
        if (G.archive_fd >= 0) close(G.archive_fd);
        PelkoTest::TearDown();
    }
    // Make the given bytes the archive, read from its start.
    void feed(const Bytes &b) {
        // A test may feed several archives in turn; the previous memory file is closed here and
        // the last one in TearDown().
        if (G.archive_fd >= 0) close(G.archive_fd);
        G.archive_fd = memfd_create("archive", 0);
        ASSERT_GE(G.archive_fd, 0);
        ASSERT_EQ(write(G.archive_fd, b.data(), b.size()), (ssize_t)b.size());
        // No block read yet: the next is the first.
        G.work.in.buffer_start = -INPUT_BUFFER_SIZE;
        // With a count of zero no bytes of a former archive are left to hand out, so the reader
        // has to fetch a block.
        G.work.in.count = 0;
        G.work.in.ptr = G.work.in.buffer;
    }
};

TEST_F(HeadersTest, CentralHeaderFieldsAreDecoded) {
    // Neighbouring fields get different values, so that one read from the wrong place or with the
    // wrong width shows up in the checks.
    Central c;
    c.flags = 0x0809;
    c.name_len = 7;
    c.extra_len = 9;
    c.comment_len = 11;
    c.disk = 2;
    feed(c.bytes());
    ASSERT_EQ(process_cdir_file_hdr(), RC_OK);
    const CentralHeader &h = G.central_header;
    EXPECT_EQ(h.version_made_by[0], 30);
    EXPECT_EQ(h.version_made_by[1], 3);
    EXPECT_EQ(h.version_needed[0], 20);
    EXPECT_EQ(h.general_flags, 0x0809);
    EXPECT_EQ(h.compression_method, 8);
    EXPECT_EQ(h.dos_datetime, 0x50CF6000u);
    EXPECT_EQ(h.file_crc, 0x12345678u);
    EXPECT_EQ(h.compressed_size, 100u);
    EXPECT_EQ(h.uncompressed_size, 200u);
    EXPECT_EQ(h.filename_length, 7);
    EXPECT_EQ(h.extra_length, 9);
    EXPECT_EQ(h.comment_length, 11);
    EXPECT_EQ(h.disk_number_start, 2);
    EXPECT_EQ(h.internal_attributes, 1);
    EXPECT_EQ(h.external_attributes, 0100644u << 16);
    EXPECT_EQ(h.local_header_offset, 4321);
    EXPECT_EQ(G.current_entry->host_version, 30);
    EXPECT_EQ(G.current_entry->host_system, 3);
}

TEST_F(HeadersTest, FullSizeFieldsAreWidenedWithoutSignExtension) {
    Central c;
    c.csize = c.usize = c.offset = 0xFFFFFFFFu;
    c.datetime = 0xFFFFFFFFu;
    feed(c.bytes());
    ASSERT_EQ(process_cdir_file_hdr(), RC_OK);
    EXPECT_EQ(G.central_header.compressed_size, 0xFFFFFFFFu);
    // A 32-bit value widened through a signed type would turn into -1 here; the offset must be
    // 4294967295.
    EXPECT_EQ(G.central_header.local_header_offset, 0xFFFFFFFFll);
    EXPECT_EQ(G.central_header.dos_datetime, 0xFFFFFFFFu);
}

TEST_F(HeadersTest, HeadersAtTheEndOfTheArchiveGiveEndOfFile) {
    feed(Bytes{});
    EXPECT_EQ(process_cdir_file_hdr(), RC_EOF);
    feed(Bytes{});
    EXPECT_EQ(process_local_file_hdr(), RC_EOF);
}

// One row: the host byte, the number of -L options and the external attributes go in; the
// remaining fields are what the current entry must hold afterwards.
struct HostCase {
    unsigned host, opt_lowercase;
    uint32_t external;
    unsigned expect_host, lowercase, volume_label, unix_attrs;
};

TEST_F(HeadersTest, HostFactsFollowHostOptionAndAttributes) {
    const HostCase cases[] = {
        {40, 0, 0x20, 31, 0, 0, 0},          // unknown host is clamped
        {0, 1, 0x20, 0, 1, 0, 0},            // -L: FAT names are upper case
        {3, 1, 0100644u << 16, 3, 0, 0, 1},  // -L: a Unix name keeps its case
        {2, 1, 0, 2, 1, 0, 0},               // VMS
        {17, 1, 0, 17, 1, 0, 0},             // Tandem
        {11, 1, 0, 11, 0, 0, 0},             // NTFS is mixed case
        {3, 2, 0100644u << 16, 3, 1, 0, 1},  // -LL: every host
        {0, 1, 0x08, 0, 0, 1, 0},            // a FAT volume label keeps its case
        {11, 2, 0x08, 11, 0, 1, 0},          // so does an NTFS one under -LL
        {3, 2, 0x08, 3, 1, 0, 0},            // bit 3 means nothing for Unix
        {0, 0, 0x10000, 0, 0, 0, 1},         // any upper bit counts as Unix mode
    };
    for (const HostCase &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "host " << k.host << " -L x" << k.opt_lowercase << " attr " << k.external);
        G.opt_lowercase = (int)k.opt_lowercase;
        Central c;
        c.made_host = (uch)k.host;
        c.external = k.external;
        feed(c.bytes());
        ASSERT_EQ(process_cdir_file_hdr(), RC_OK);
        EXPECT_EQ(G.current_entry->host_system, k.expect_host);
        EXPECT_EQ(G.current_entry->lowercase, k.lowercase);
        EXPECT_EQ(G.current_entry->volume_label, k.volume_label);
        EXPECT_EQ(G.current_entry->has_unix_attributes, k.unix_attrs);
    }
}

// The 26 bytes after a local header signature. The name and extra lengths are fixed at 3 and 4,
// with no such bytes following, since only the fixed part is read here.
Bytes local_bytes(unsigned flags, uint32_t crc, uint32_t csize, uint32_t usize) {
    Bytes b{20, 0};
    put16(b, flags);
    put16(b, 8);
    put32(b, 0x50CF6000);
    put32(b, crc);
    put32(b, csize);
    put32(b, usize);
    put16(b, 3);
    put16(b, 4);
    return b;
}

// Flag bit 3 says that the sizes and CRC follow the data, so the zeros in the local header are
// replaced by the values known from the central directory. The second header lacks the bit: its
// own 5 and 6 win although the entry still holds 77 and 99. The count of unread compressed bytes
// follows the size chosen in both cases.
TEST_F(HeadersTest, LocalHeaderWithDescriptorTakesCentralValues) {
    EntryInfo *e = G.current_entry;
    e->compressed_size = 77;
    e->uncompressed_size = 99;
    e->crc = 0xCAFEF00D;
    feed(local_bytes(8, 0, 0, 0));
    ASSERT_EQ(process_local_file_hdr(), RC_OK);
    EXPECT_EQ(G.local_header.compressed_size, 77u);
    EXPECT_EQ(G.local_header.uncompressed_size, 99u);
    EXPECT_EQ(G.local_header.file_crc, 0xCAFEF00Du);
    EXPECT_EQ(G.local_header.filename_length, 3);
    EXPECT_EQ(G.local_header.extra_length, 4);
    EXPECT_EQ(G.work.in.compressed_unread, 77);

    feed(local_bytes(0, 0x11111111, 5, 6));
    ASSERT_EQ(process_local_file_hdr(), RC_OK);
    EXPECT_EQ(G.local_header.compressed_size, 5u);
    EXPECT_EQ(G.local_header.uncompressed_size, 6u);
    EXPECT_EQ(G.local_header.file_crc, 0x11111111u);
    EXPECT_EQ(G.work.in.compressed_unread, 5);
}

// ---- zip64 extended information

class Zip64Test : public HeadersTest {
   protected:
    // Sets each chosen field to its all-ones marker, which says that the real value is in the
    // zip64 block. The others get small distinct values (10, 20, 30, 0), so a field changed by
    // mistake is noticed. The two sizes are mirrored in the local header.
    void markers(bool usize, bool csize, bool offset, bool disk) {
        CentralHeader &c = G.central_header;
        c.uncompressed_size = usize ? 0xFFFFFFFFu : 10;
        c.compressed_size = csize ? 0xFFFFFFFFu : 20;
        c.local_header_offset = offset ? 0xFFFFFFFFll : 30;
        c.disk_number_start = disk ? 0xFFFF : 0;
        G.local_header.uncompressed_size = c.uncompressed_size;
        G.local_header.compressed_size = c.compressed_size;
    }
};

// A zip64 block holds only the marked fields, so a value's position depends on which ones are
// marked. In the first part the single value belongs to the compressed size; a reader with fixed
// positions would store it as the uncompressed size.
TEST_F(Zip64Test, OnlyMarkedFieldsAreReadInOrder) {
    markers(false, true, false, false);
    Bytes d;
    put64(d, 123456);
    Bytes x = block(1, d);
    getZip64Data(x.data(), (unsigned)x.size());
    EXPECT_EQ(G.central_header.compressed_size, 123456u);
    EXPECT_EQ(G.local_header.compressed_size, 123456u);
    EXPECT_EQ(G.work.in.compressed_unread, 123456);
    EXPECT_EQ(G.central_header.uncompressed_size, 10u);
    EXPECT_EQ(G.central_header.local_header_offset, 30);

    markers(true, true, true, true);
    d.clear();
    put64(d, 1);
    put64(d, 2);
    put64(d, 3);
    // The disk number takes four bytes in the block but is kept in 16 bits, so 0x00050004 comes
    // out as 4.
    put32(d, 0x00050004);
    Bytes y = block(0x5455, Bytes{1, 0, 0, 0, 0}) + block(1, d);  // after another block
    getZip64Data(y.data(), (unsigned)y.size());
    EXPECT_EQ(G.central_header.uncompressed_size, 1u);
    EXPECT_EQ(G.local_header.uncompressed_size, 1u);
    EXPECT_EQ(G.central_header.compressed_size, 2u);
    EXPECT_EQ(G.central_header.local_header_offset, 3);
    EXPECT_EQ(G.central_header.disk_number_start, 4);
}

// The central size is an ordinary 10, and only the local one carries the marker; the value read
// still replaces both.
TEST_F(Zip64Test, LocalMarkerAloneIsEnough) {
    markers(false, false, false, false);
    G.local_header.uncompressed_size = 0xFFFFFFFFu;
    Bytes d;
    put64(d, 4096);
    Bytes x = block(1, d);
    getZip64Data(x.data(), (unsigned)x.size());
    EXPECT_EQ(G.central_header.uncompressed_size, 4096u);
    EXPECT_EQ(G.local_header.uncompressed_size, 4096u);
}

// Each value needs more than 32 bits, so a cut would show: 0x100000007 would become 7.
TEST_F(Zip64Test, SizesOfFourGigabytesAndMoreAreReadInFull) {
    markers(true, true, true, false);
    Bytes d;
    put64(d, 0x100000000ull * 5);
    put64(d, 0x100000000ull + 7);
    put64(d, 0x123456789ull);
    Bytes x = block(1, d);
    getZip64Data(x.data(), (unsigned)x.size());
    EXPECT_EQ(G.central_header.uncompressed_size, 0x100000000ull * 5);
    EXPECT_EQ(G.central_header.compressed_size, 0x100000000ull + 7);
    EXPECT_EQ(G.work.in.compressed_unread, (zoff_t)0x100000007ll);
    EXPECT_EQ(G.central_header.local_header_offset, 0x123456789ll);
}

TEST_F(Zip64Test, ACompressedSizePast63BitsIsFencedAtTheLimit) {
    // The size is kept as it is; what the input fence counts, a signed
    // offset, stops at its largest value instead of going negative.
    markers(false, true, false, false);
    Bytes d;
    put64(d, ~0ull);
    Bytes x = block(1, d);
    getZip64Data(x.data(), (unsigned)x.size());
    EXPECT_EQ(G.central_header.compressed_size, ~0ull);
    EXPECT_EQ(G.work.in.compressed_unread, INT64_MAX);
}

TEST_F(Zip64Test, LyingOrShortBlocksReadNothingBeyondThem) {
    // Each field exactly fills a heap allocation of the block's size, so a
    // read past the block is caught by the sanitizer build.
    markers(true, true, true, true);
    Bytes d;
    put64(d, 42);
    // The fields are served in order until the data runs out: the uncompressed size gets 42, and
    // the three others keep their markers.
    Bytes shortblock = block(1, d);  // room for the first field only
    uch *heap = (uch *)malloc(shortblock.size());
    memcpy(heap, shortblock.data(), shortblock.size());
    getZip64Data(heap, (unsigned)shortblock.size());
    free(heap);
    EXPECT_EQ(G.central_header.uncompressed_size, 42u);
    EXPECT_EQ(G.central_header.compressed_size, 0xFFFFFFFFu);
    EXPECT_EQ(G.central_header.local_header_offset, 0xFFFFFFFFll);
    EXPECT_EQ(G.central_header.disk_number_start, 0xFFFF);

    markers(true, false, false, false);
    Bytes lie;
    put16(lie, 1);
    // Eight bytes follow, enough for the one marked field, yet the block must be refused as a
    // whole because its length of 200 runs past the end.
    put16(lie, 200);  // claims more than there is
    put64(lie, 7);
    heap = (uch *)malloc(lie.size());
    memcpy(heap, lie.data(), lie.size());
    getZip64Data(heap, (unsigned)lie.size());
    free(heap);
    EXPECT_EQ(G.central_header.uncompressed_size, 0xFFFFFFFFu);

    // Lengths 0 to 3 are too short for the four-byte head of id and size. At least one byte is
    // allocated, since malloc(0) may return null.
    for (unsigned n = 0; n < 4; n++) {  // fragments of a block head
        heap = (uch *)malloc(n ? n : 1);
        memset(heap, 1, n ? n : 1);
        getZip64Data(heap, n);
        free(heap);
    }
    getZip64Data(nullptr, 0);
}

// ---- time stamps in extra fields

const uint32_t DOS_MIN = 0x00210000u;  // 1980-01-01 00:00
// In DOS format 0x50CF is year 1980 + 40, month 6, day 15, and 0x6000 is 12:00.
const uint32_t DOS_2020 = 0x50CF6000u;
// Read as a signed 32-bit time this is -2147483647, a moment before 1970.
const uint32_t NEG = 0x80000001u;  // bit 31 set

struct TimeCase {
    const char *what;
    Bytes extra;
    int central;
    uint32_t dos;
    // Bit 0 stands for the modification time, bit 1 for the access time and bit 2 for the creation
    // time. Times whose bit is clear are not compared, so their zeros in the table are mere
    // fillers.
    unsigned flags;
    int32_t mtime, atime, ctime;  // checked when the flag says so
};

// A negative modification time is accepted only when the DOS time is the earliest possible one;
// otherwise the whole block yields nothing, as the UX row with access time 5 shows. A negative
// access time costs only itself. Between blocks, UT replaces an earlier UX and is not replaced by
// a later one, while the newer Ux and ux blocks carry no times and still suppress those of UX.
TEST_F(HeadersTest, TimeStampBlocksAndWhichOneWins) {
    const TimeCase cases[] = {
        {"UT local, all three", ut(7, {1000, 2000, 3000}), 0, DOS_2020, 7, 1000, 2000, 3000},
        {"UT central carries only the mtime", ut(7, {1000, 2000, 3000}), 1, DOS_2020, 7, 1000, 0,
         0},
        {"UT flags 7 with mtime only", ut(7, {1000}), 0, DOS_2020, 1, 1000, 0, 0},
        {"UT mtime and atime, ctime cut", ut(7, {1000, 2000}), 0, DOS_2020, 3, 1000, 2000, 0},
        {"UT flags only, mtime missing", ut(1, {}), 0, DOS_2020, 0, 0, 0, 0},
        {"UT empty block", block(0x5455, Bytes{}), 0, DOS_2020, 0, 0, 0, 0},
        {"UT negative mtime, ordinary DOS time", ut(1, {NEG}), 0, DOS_2020, 0, 0, 0, 0},
        {"UT negative mtime, earliest DOS time", ut(3, {NEG, NEG}), 0, DOS_MIN, 3, (int32_t)NEG,
         (int32_t)NEG, 0},
        {"UT negative atime not allowed", ut(3, {1000, NEG}), 0, DOS_2020, 1, 1000, 0, 0},
        {"UX alone", old_unix(0x5855, 2000, 1000), 0, DOS_2020, 3, 1000, 2000, 0},
        {"PKWARE Unix alone", old_unix(0x000D, 2000, 1000), 0, DOS_2020, 3, 1000, 2000, 0},
        {"UX with negative atime", old_unix(0x5855, NEG, 1000), 0, DOS_2020, 1, 1000, 0, 0},
        {"UX negative mtime, earliest DOS", old_unix(0x5855, 5, NEG), 0, DOS_MIN, 3, (int32_t)NEG,
         5, 0},
        {"UX negative mtime otherwise", old_unix(0x5855, 5, NEG), 0, DOS_2020, 0, 0, 0, 0},
        {"UX too short", block(0x5855, Bytes{1, 2, 3, 4, 5, 6, 7}), 0, DOS_2020, 0, 0, 0, 0},
        {"UX then UT: UT wins", old_unix(0x5855, 2000, 1000) + ut(1, {5555}), 0, DOS_2020, 1, 5555,
         0, 0},
        {"UT then UX: UX ignored", ut(1, {5555}) + old_unix(0x5855, 2000, 1000), 0, DOS_2020, 1,
         5555, 0, 0},
        {"UX then Ux: Ux clears", old_unix(0x5855, 2000, 1000) + block(0x7855, Bytes{0, 0, 0, 0}),
         0, DOS_2020, 0, 0, 0, 0},
        {"ux then UX: UX ignored", block(0x7875, Bytes{1}) + old_unix(0x5855, 2000, 1000), 0,
         DOS_2020, 0, 0, 0, 0},
        {"unknown blocks are skipped", block(0x9999, Bytes{1, 2, 3}) + ut(1, {77}), 0, DOS_2020, 1,
         77, 0, 0},
        {"lying length ends the walk", ut(1, {77}) + Bytes{0x55, 0x54, 0xFF, 0x00, 1}, 0, DOS_2020,
         1, 77, 0, 0},
    };
    for (const TimeCase &k : cases) {
        SCOPED_TRACE(k.what);
        UnixTimes t{0, 0, 0};
        // An exact-size heap copy so that any read past the field is caught.
        uch *heap = (uch *)malloc(k.extra.size());
        memcpy(heap, k.extra.data(), k.extra.size());
        unsigned flags =
            ef_scan_for_keloux(heap, (unsigned)k.extra.size(), k.central, k.dos, &t, nullptr);
        free(heap);
        EXPECT_EQ(flags, k.flags);
        if (flags & 1) {
            EXPECT_EQ(t.modify_time, k.mtime);
        }
        if (flags & 2) {
            EXPECT_EQ(t.access_time, k.atime);
        }
        if (flags & 4) {
            EXPECT_EQ(t.create_time, k.ctime);
        }
    }
}

// Zero is returned for a null field whatever its length, for a field shorter than a block head,
// and when there is no destination for times. Asking for the ids alone gives zero too, since the
// field holds no block with ids.
TEST_F(HeadersTest, TimeScanNeedsAFieldAndADestination) {
    Bytes x = ut(1, {1000});
    UnixTimes t{};
    EXPECT_EQ(ef_scan_for_keloux(nullptr, 9, 0, DOS_2020, &t, nullptr), 0u);
    EXPECT_EQ(ef_scan_for_keloux(x.data(), 3, 0, DOS_2020, &t, nullptr), 0u);
    EXPECT_EQ(ef_scan_for_keloux(x.data(), (unsigned)x.size(), 0, DOS_2020, nullptr, nullptr), 0u);
    ulg ids[2] = {0, 0};
    EXPECT_EQ(ef_scan_for_keloux(x.data(), (unsigned)x.size(), 0, DOS_2020, nullptr, ids), 0u);
    // Truncated blocks of every length: never a read past the end.
    Bytes full = ut(7, {1, 2, 3}) + old_unix(0x5855, 4, 5);
    // The field is 17 + 12 = 29 bytes long, so the cuts fall in both heads, in the flags byte and
    // within the times. The result does not matter here; the point is that the scan stays inside n
    // bytes.
    for (size_t n = 0; n <= full.size(); n++) {
        uch *heap = (uch *)malloc(n ? n : 1);
        memcpy(heap, full.data(), n);
        ef_scan_for_keloux(heap, (unsigned)n, 0, DOS_2020, &t, nullptr);
        free(heap);
    }
}

}  // namespace
