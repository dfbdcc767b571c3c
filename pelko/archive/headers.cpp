// Central and local headers and extra fields.
#include "pelko.h"

// Sizes of the fixed parts that follow the 4-byte signatures.
enum { CREC_SIZE = 42, LREC_SIZE = 26 };

// Host systems of the version-made-by byte that matter here.
enum {
    HOST_FAT = 0,
    HOST_VMS = 2,
    HOST_VM_CMS = 4,
    HOST_ATARI = 5,
    HOST_HPFS = 6,
    HOST_CPM = 9,
    HOST_TOPS20 = 10,
    HOST_NTFS = 11,
    HOST_MVS = 15,
    HOST_TANDEM = 17,
    HOST_LAST = 31,
};

// A 32-bit size or offset with all bits set means that the real value is in the zip64 block.
static const uint64_t SIZE_MARKER = 0xFFFFFFFFu;
// The date is the upper half: 0x0021 is year 0 (1980), month 1, day 1.
static const uint64_t DOSTIME_MINIMUM = 0x00210000u;  // 1980-01-01 00:00

// Hosts that store their names in upper case; -L lowercases only these.
static int host_uses_uppercase(unsigned host) {
    switch (host) {
    case HOST_FAT:
    case HOST_VMS:
    case HOST_VM_CMS:
    case HOST_CPM:
    case HOST_TOPS20:
    case HOST_MVS:
    case HOST_TANDEM: return 1;
    default: return 0;
    }
}

int process_cdir_file_hdr() {
    uch b[CREC_SIZE];
    if (readbuf((char *)b, CREC_SIZE) != CREC_SIZE) return RC_EOF;  // a cut header is no header
    FieldReader r = field_reader(b, CREC_SIZE);
    CentralHeader &c = G.central_header;
    c.version_made_by[0] = (uch)read_u8(&r);
    c.version_made_by[1] = (uch)read_u8(&r);
    c.version_needed[0] = (uch)read_u8(&r);
    c.version_needed[1] = (uch)read_u8(&r);
    c.general_flags = read_u16(&r);
    c.compression_method = read_u16(&r);
    c.dos_datetime = read_u32(&r);
    c.file_crc = read_u32(&r);
    c.compressed_size = read_u32(&r);
    c.uncompressed_size = read_u32(&r);
    c.filename_length = read_u16(&r);
    c.extra_length = read_u16(&r);
    c.comment_length = read_u16(&r);
    c.disk_number_start = read_u16(&r);
    c.internal_attributes = read_u16(&r);
    c.external_attributes = read_u32(&r);
    c.local_header_offset = (int64_t)read_u32(&r);

    EntryInfo *e = G.current_entry;
    e->host_version = c.version_made_by[0];
    unsigned host = c.version_made_by[1];
    e->host_system = (uch)(host > (unsigned)HOST_LAST ? (unsigned)HOST_LAST : host);

    e->lowercase = 0;
    if (G.opt_lowercase == 1)
        e->lowercase = host_uses_uppercase(e->host_system);
    else if (G.opt_lowercase >= 2)
        e->lowercase = 1;

    // A volume label keeps its case.
    if ((c.external_attributes & 0x08) &&
        (e->host_system == HOST_FAT || e->host_system == HOST_ATARI ||
         e->host_system == HOST_HPFS || e->host_system == HOST_NTFS)) {
        e->volume_label = 1;
        e->lowercase = 0;
    } else {
        e->volume_label = 0;
    }
    e->has_unix_attributes = (c.external_attributes & 0xFFFF0000u) != 0;
    e->name_is_utf8 = (c.general_flags & GPF_UTF8) != 0;
    e->unicode_path_name = 0;
    return RC_OK;
}

int process_local_file_hdr() {
    uch b[LREC_SIZE];
    if (readbuf((char *)b, LREC_SIZE) != LREC_SIZE) return RC_EOF;
    FieldReader r = field_reader(b, LREC_SIZE);
    LocalHeader &l = G.local_header;
    l.version_needed[0] = (uch)read_u8(&r);
    l.version_needed[1] = (uch)read_u8(&r);
    l.general_flags = read_u16(&r);
    l.compression_method = read_u16(&r);
    l.dos_datetime = read_u32(&r);
    l.file_crc = read_u32(&r);
    l.compressed_size = read_u32(&r);
    l.uncompressed_size = read_u32(&r);
    l.filename_length = read_u16(&r);
    l.extra_length = read_u16(&r);

    // With a data descriptor the local fields may be zero: the central
    // directory's values are the ones to trust.
    if ((l.general_flags & 8) && G.current_entry) {
        l.compressed_size = G.current_entry->compressed_size;
        l.uncompressed_size = G.current_entry->uncompressed_size;
        l.file_crc = G.current_entry->crc;
    }
    G.work.in.compressed_unread = unread_for_size(l.compressed_size);
    return RC_OK;
}

uint64_t size_without_encryption_header(uint64_t compressed_size, int encrypted) {
    if (!encrypted) return compressed_size;
    return compressed_size >= ENCRYPTION_HEADER ? compressed_size - ENCRYPTION_HEADER : 0;
}

zoff_t unread_for_size(uint64_t compressed_size) {
    return compressed_size > (uint64_t)INT64_MAX ? INT64_MAX : (zoff_t)compressed_size;
}

int getZip64Data(const uch *extra, unsigned length) {
    CentralHeader &c = G.central_header;
    LocalHeader &l = G.local_header;
    ExtraBlocks blocks = extra_blocks(extra, length);
    ExtraBlock b;
    while (next_extra_block(&blocks, &b) == EXTRA_BLOCK) {
        if (b.tag != EF_ZIP64) continue;
        // Values are present only for fields that hold their marker, read in
        // full (they exist to carry 4 GiB and more); a block too short for a
        // field leaves that field and the later ones.
        FieldReader r = field_reader(b.data, b.length);
        if (c.uncompressed_size == SIZE_MARKER || l.uncompressed_size == SIZE_MARKER) {
            uint64_t v = read_u64(&r);
            if (r.short_read) continue;
            c.uncompressed_size = l.uncompressed_size = v;
        }
        if (c.compressed_size == SIZE_MARKER || l.compressed_size == SIZE_MARKER) {
            uint64_t v = read_u64(&r);
            if (r.short_read) continue;
            c.compressed_size = l.compressed_size = v;
            G.work.in.compressed_unread = unread_for_size(c.compressed_size);
        }
        if ((uint64_t)c.local_header_offset == SIZE_MARKER) {
            uint64_t v = read_u64(&r);
            if (r.short_read) continue;
            c.local_header_offset = (int64_t)v;
        }
        if (c.disk_number_start == 0xFFFF) {
            uint64_t v = read_u32(&r);
            if (r.short_read) continue;
            c.disk_number_start = (ush)(v & 0xFFFF);
        }
    }
    return 0;
}

// A time with bit 31 set is trusted only when the DOS stamp is the earliest
// one possible, i.e. the writer could not represent the date otherwise.
static int negative_allowed(uint64_t dos_datetime) {
    return (dos_datetime & 0xFFFFFFFFu) == DOSTIME_MINIMUM;
}

unsigned ef_scan_for_keloux(const uch *extra, unsigned length, int is_central,
                            uint64_t dos_datetime, UnixTimes *times, ulg *owner_ids) {
    if (!extra || length <= 3 || (!times && !owner_ids)) return 0;
    unsigned flags = 0;
    int newer = 0;  // a block type that outranks the old Unix blocks was seen
    int allow_negative = 0;

    ExtraBlocks blocks = extra_blocks(extra, length);
    ExtraBlock b;
    while (next_extra_block(&blocks, &b) == EXTRA_BLOCK) {
        const uch *data = b.data;
        unsigned size = b.length;
        switch (b.tag) {
        case EF_TIME: {
            if (size == 0 || !times) {
                flags = 0;
                newer = 1;
                break;
            }
            flags = data[0];
            unsigned i = 1;
            if (flags & EB_UT_FL_MTIME) {
                if (size <= 4) {
                    flags &= ~EB_UT_FL_MTIME;
                } else {
                    uint32_t t = (uint32_t)makelong(data + i);
                    int negative = (t & 0x80000000u) != 0;
                    if (negative && !negative_allowed(dos_datetime)) {
                        flags = 0;
                        newer = 1;
                        break;
                    }
                    times->modify_time = (int32_t)t;
                    allow_negative = negative;
                    i = 5;
                }
            }
            newer = 1;
            if (is_central) break;
            if (flags & EB_UT_FL_ATIME) {
                if (i + 4 > size) {
                    flags &= ~(EB_UT_FL_ATIME | EB_UT_FL_CTIME);
                    break;
                }
                uint32_t t = (uint32_t)makelong(data + i);
                i += 4;
                if ((t & 0x80000000u) && !allow_negative)
                    flags &= ~EB_UT_FL_ATIME;
                else
                    times->access_time = (int32_t)t;
            }
            if (flags & EB_UT_FL_CTIME) {
                if (i + 4 > size) {
                    flags &= ~EB_UT_FL_CTIME;
                } else {
                    uint32_t t = (uint32_t)makelong(data + i);
                    if ((t & 0x80000000u) && !allow_negative) {
                        flags &= ~EB_UT_FL_CTIME;
                        allow_negative = 0;
                    } else {
                        times->create_time = (int32_t)t;
                    }
                }
            }
            break;
        }
        case EF_IZUNIX2:
            if (!newer) {
                flags = 0;
                newer = 1;
            }
            break;
        case EF_IZUNIX3: newer = 2; break;
        case EF_IZUNIX:
        case EF_PKUNIX:
            if (newer || size <= 7 || !times) break;
            {
                uint32_t atime = (uint32_t)makelong(data);
                uint32_t mtime = (uint32_t)makelong(data + 4);
                times->modify_time = (int32_t)mtime;
                int mneg = (mtime & 0x80000000u) != 0;
                int aneg = (atime & 0x80000000u) != 0;
                if (!mneg && !aneg) {
                    times->access_time = (int32_t)atime;
                    flags |= EB_UT_FL_MTIME | EB_UT_FL_ATIME;
                    allow_negative = 0;
                } else if (!mneg) {
                    flags = (flags & ~EB_UT_FL_ATIME) | EB_UT_FL_MTIME;
                } else if (negative_allowed(dos_datetime)) {
                    times->access_time = (int32_t)atime;
                    flags |= EB_UT_FL_MTIME | EB_UT_FL_ATIME;
                    allow_negative = 1;
                } else {
                    times->access_time = (int32_t)atime;
                    flags = 0;
                }
            }
            break;
        default: break;
        }
    }
    (void)allow_negative;
    return flags;
}

int entry_ut_mtime(int from_central, int32_t *time) {
    if (!G.extra_field || !G.timezone_known) return 0;
    unsigned length = from_central ? G.central_header.extra_length : G.local_header.extra_length;
    uint64_t dos_datetime =
        from_central ? G.central_header.dos_datetime : G.local_header.dos_datetime;
    UnixTimes times = {0, 0, 0};
    if (!(ef_scan_for_keloux(G.extra_field, length, from_central, dos_datetime, &times, nullptr) &
          EB_UT_FL_MTIME))
        return 0;
    *time = times.modify_time;
    return 1;
}
