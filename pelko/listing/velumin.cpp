// Velumin mode: its options, the end-record report, the walk over the
// central directory with its one-line formats, the verbose per-member report
// and the totals.
#include "pelko.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <unistd.h>

namespace {

const char CentSigMsg[] =
    "error:  expected central file header signature not found (file #%lu).\n";
const char ReportMsg[] =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled Pelko properly)\n";
const char EndSigMsg[] =
    "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n";
const char FilenameNotMatched[] = "caution: filename not matched:  %s\n";
const char ExclFilenameNotMatched[] = "caution: excluded filename not matched:  %s\n";

enum { FMT_NAMES = 1, FMT_NAMES2 = 2, FMT_SHORT = 3, FMT_MEDIUM = 4, FMT_LONG = 5,
       FMT_VERBOSE = 10 };

const char *const host_abbrevs[32] = {
    "fat", "ami", "vms", "unx", "cms", "atr", "hpf", "mac", "zzz", "cpm", "t20",
    "ntf", "qds", "aco", "vft", "mvs", "be ", "nsk", "ths", "osx", "???", "???",
    "???", "???", "???", "???", "???", "???", "???", "???", "ath", "???"};

const char *const method_abbrevs[NUM_METHODS + 1] = {
    "stor", "shrk", "re:1", "re:2", "re:3", "re:4", "i#:#", "tokn", "def#",
    "d64#", "dcli", "bzp2", "lzma", "ters", "lz77", "wavp", "ppmd", "u###"};

const char *const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char *const host_names[31] = {
    "MS-DOS, OS/2 or NT FAT", "Amiga", "VMS", "Unix", "VM/CMS", "Atari ST",
    "OS/2 or NT HPFS", "Macintosh HFS", "Z-System", "CP/M", "TOPS-20", "NTFS",
    "SMS/QDOS", "Acorn RISC OS", "Win32 VFAT", "MVS", "BeOS", "Tandem NSK", "Theos",
    "Mac OS/X (Darwin)", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, "AtheOS"};

const char *const method_long_names[NUM_METHODS] = {
    "none (stored)", "shrunk", "reduced (factor 1)", "reduced (factor 2)",
    "reduced (factor 3)", "reduced (factor 4)", "imploded", "tokenized", "deflated",
    "deflated (enhanced-64k)", "imploded (PK DCL)", "bzipped", "LZMA-ed", "tersed (IBM)",
    "LZ77-compressed (IBM)", "WavPacked", "PPMd-ed"};

const char *const deflate_types[4] = {"normal", "maximum", "fast", "superfast"};

enum {
    HOST_FAT = 0, HOST_AMIGA = 1, HOST_VMS = 2, HOST_UNIX = 3, HOST_HPFS = 6,
    HOST_NTFS = 11, HOST_THEOS = 18,
};

// State of one walk, shared by the per-member steps.
struct Walk {
    uint64_t j;
    uint64_t expected_offset;  // where the next local header should be; 0: unknown
    int level;
};
Walk walk;

void say(const char *text) { G.message_sink(&G, (const uch *)text, strlen(text), 0); }

uint32_t get32(const uch *p) { return (uint32_t)makelong(p); }

// Add k to the expected offset while it is known.
void expect_more(uint64_t k) {
    if (walk.expected_offset) walk.expected_offset += k;
}

// ---- attribute notations ---------------------------------------------------

// Ten characters of a Unix mode; group_l shows a set-group-id bit without
// group execute as 'l' (mandatory locking) rather than 'S'.
void unix_string(char *out, unsigned mode, int group_l) {
    switch (mode & 0xF000) {
    case 0x1000: out[0] = 'p'; break;
    case 0x2000: out[0] = 'c'; break;
    case 0x4000: out[0] = 'd'; break;
    case 0x6000: out[0] = 'b'; break;
    case 0x8000: out[0] = '-'; break;
    case 0xA000: out[0] = 'l'; break;
    case 0xC000: out[0] = 's'; break;
    default: out[0] = '?'; break;
    }
    out[1] = mode & 0x100 ? 'r' : '-';
    out[2] = mode & 0x80 ? 'w' : '-';
    out[3] = mode & 0x40 ? (mode & 0x800 ? 's' : 'x') : (mode & 0x800 ? 'S' : '-');
    out[4] = mode & 0x20 ? 'r' : '-';
    out[5] = mode & 0x10 ? 'w' : '-';
    out[6] = mode & 0x8 ? (mode & 0x400 ? 's' : 'x') : (mode & 0x400 ? (group_l ? 'l' : 'S') : '-');
    out[7] = mode & 0x4 ? 'r' : '-';
    out[8] = mode & 0x2 ? 'w' : '-';
    out[9] = mode & 0x1 ? (mode & 0x200 ? 't' : 'x') : (mode & 0x200 ? 'T' : '-');
}

void amiga_string(char *out, unsigned mode) {
    unsigned type = mode & 0xC00;
    out[0] = type == 0x800 ? 'd' : type == 0x400 ? '-' : '?';
    const char letters[] = "hsparwed";
    for (int i = 0; i < 8; i++) out[1 + i] = mode & (0x80u >> i) ? letters[i] : '-';
}

// One VMS protection group: the letters R, W, E, D of its rights.
int vms_group(char *out, unsigned mode, int shift) {
    int n = 0;
    if (mode & (0x4u << shift)) out[n++] = 'R';
    if (mode & (0x2u << shift)) out[n++] = 'W';
    if (mode & (0x1u << shift)) out[n++] = 'E';
    if (mode & (0x2u << shift)) out[n++] = 'D';
    return n;
}

const char theos_right_letters[] = "HMWREXWR";
const unsigned theos_right_bits[8] = {0x400, 0x800, 0x2, 0x4, 0x200, 0x40, 0x80, 0x100};

void theos_rights(char *out, unsigned mode) {
    for (int i = 0; i < 8; i++) out[i] = mode & theos_right_bits[i] ? '.' : theos_right_letters[i];
}

char theos_type_letter(unsigned mode) {
    switch (mode & 0xF000) {
    case 0x2000: return 'C';
    case 0x4000: return 'D';
    case 0x5000: return 'L';
    case 0x8000: return 'S';
    case 0x9000: return 'R';
    case 0xA000: return 'K';
    case 0xB000: return 'I';
    case 0xD000: return 'P';
    case 0xE000: return '2';
    case 0xF000: return '3';
    default: return '?';
    }
}

int dos_is_executable(const char *name) {
    const char *dot = strrchr(name, '.');
    if (!dot) return 0;
    static const char *const exts[] = {"com", "exe", "btm", "cmd", "bat"};
    for (const char *e : exts)
        if (strncasecmp(dot + 1, e, 3) == 0) return 1;
    return 0;
}

// The attribute text of the one-line formats (at least 15 characters).
void attribute_text(char *out, size_t size) {
    const EntryInfo *e = G.current_entry;
    unsigned host = e->host_system;
    unsigned version = e->host_version;
    uint32_t ext = (uint32_t)G.central_header.external_attributes;
    unsigned mode = ext >> 16;
    unsigned dos = ext & 0xFF;
    memset(out, ' ', 15);
    out[15] = 0;
    int show_version = 1;

    enum { UNIX, DOS, AMIGA, VMS, THEOS } notation;
    switch (host) {
    case 0: {
        unsigned expected = 0x100 | (dos & 1 ? 0 : 0x80) | (dos & 0x10 ? 0x40 : 0);
        notation = (mode & 0x1C0) == expected ? UNIX : DOS;
        break;
    }
    case 4: case 6: case 11: case 13: case 14: case 15: notation = DOS; break;
    case 1: notation = AMIGA; break;
    case 2: notation = VMS; break;
    case 18: notation = THEOS; break;
    default: notation = UNIX; break;
    }

    switch (notation) {
    case UNIX:
        unix_string(out, mode, 0);
        break;
    case AMIGA:
        amiga_string(out, mode);
        break;
    case THEOS:
        out[0] = theos_type_letter(mode);
        theos_rights(out + 1, mode);
        break;
    case VMS: {
        char groups[20];
        int n = 0;
        for (int shift : {6, 3, 0}) {
            n += vms_group(groups + n, mode, shift);
            groups[n++] = ',';
        }
        groups[n - 1] = ' ';
        memcpy(out, groups, (size_t)n);
        if (n > 15) out[n] = 0;
        show_version = n - 1 <= 11;
        break;
    }
    case DOS: {
        snprintf(out, size, ".r.-...     %u.%u", version / 10, version % 10);
        int is_dir = (dos & 0x10) != 0;
        int label = (dos & 0x08) != 0;
        out[0] = label ? 'V' : is_dir ? 'd' : '-';
        out[2] = dos & 0x01 ? '-' : 'w';
        out[3] = is_dir || (!label && dos_is_executable(G.filename)) ? 'x' : '-';
        out[4] = dos & 0x20 ? 'a' : '-';
        out[5] = dos & 0x02 ? 'h' : '-';
        out[6] = dos & 0x04 ? 's' : '-';
        return;
    }
    }
    if (show_version) snprintf(out + 12, size - 12, "%u.%u", version / 10, version % 10);
}

// ---- method texts ------------------------------------------------------------

void method_text(char *out, size_t size) {
    unsigned method = G.central_header.compression_method;
    unsigned flags = G.central_header.general_flags;
    unsigned row = find_compr_idx(method);
    snprintf(out, size, "%s", method_abbrevs[row]);
    if (method == 6) {
        out[1] = flags & 2 ? '8' : '4';
        out[3] = flags & 4 ? '3' : '2';
    } else if (method == 8 || method == 9) {
        out[3] = "NXFS"[(flags >> 1) & 3];
    } else if (row == NUM_METHODS) {
        snprintf(out + 1, size - 1, "%03u", method);
    }
}

// The modification time of the central UT block when a zone makes it usable.
int extended_mtime(int32_t *t) {
    UnixTimes z = {0, 0, 0};
    if (!G.extra_field || !G.timezone_known) return 0;
    if (!(ef_scan_for_keloux(G.extra_field, G.central_header.extra_length, 1,
                             G.central_header.dos_datetime, &z, nullptr) &
          EB_UT_FL_MTIME))
        return 0;
    *t = z.modify_time;
    return 1;
}

// ---- the one-line formats ------------------------------------------------------

void one_line() {
    const CentralHeader &c = G.central_header;
    const EntryInfo *e = G.current_entry;
    char methbuf[16], attribs[40], timebuf[32];
    method_text(methbuf, sizeof methbuf);
    attribute_text(attribs, sizeof attribs);

    char *out = (char *)G.window;
    const size_t room = 0x8000;
    int n = snprintf(out, room, "%s %s %s ", attribs, host_abbrevs[e->host_system & 31],
                     fzofft((zoff_t)c.uncompressed_size, FZOFFT_FMT, "u"));
    int text = c.internal_attributes & 1;
    out[n++] = c.general_flags & 1 ? (text ? 'T' : 'B') : (text ? 't' : 'b');
    uint32_t ext = (uint32_t)c.external_attributes;
    int old_time_field = (ext & 0x8000) && (e->host_system == HOST_UNIX ||
                                            e->host_system == HOST_HPFS ||
                                            e->host_system == HOST_NTFS);
    int descriptor = (c.general_flags & 8) != 0;
    if ((c.extra_length && G.extra_field) || old_time_field)
        out[n++] = descriptor ? 'X' : 'x';
    else
        out[n++] = descriptor ? 'l' : '-';
    out[n] = 0;

    if (G.opt_list_format == FMT_MEDIUM) {
        uint64_t shown = c.compressed_size;
        if (c.general_flags & 1) shown = shown >= 12 ? shown - 12 : 0;
        long long r = ratio(c.uncompressed_size, shown);
        n += snprintf(out + n, room - (size_t)n, "%3lld%%", (r + 5) / 10);
    } else if (G.opt_list_format == FMT_LONG) {
        n += snprintf(out + n, room - (size_t)n, " %s",
                      fzofft((zoff_t)c.compressed_size, FZOFFT_FMT, "u"));
    }

    int32_t t;
    timebuf[0] = 0;
    velumin_time(extended_mtime(&t) ? &t : nullptr, timebuf);
    n += snprintf(out + n, room - (size_t)n, " %s %s ", methbuf, timebuf);

    // The name follows in the same piece of output.
    fnfilter(G.filename, G.window + n, room - (size_t)n - 2);
    size_t length = (size_t)n + strlen((char *)G.window + n);
    G.window[length++] = '\n';
    G.message_sink(&G, G.window, length, 0);
}

// ---- the verbose report --------------------------------------------------------

// A text from archive data, shown as printably as a member name.
const char *printable(const uch *bytes, size_t n) {
    static char raw[256];
    if (n > sizeof raw - 1) n = sizeof raw - 1;
    memcpy(raw, bytes, n);
    raw[n] = 0;
    return fnfilter(raw, FNFILTER_AREA2, FNFILTER_SIZE);
}

void byte_dump(const uch *d, unsigned n) {
    if (n == 0) return;
    unsigned shown = n;
    if (n <= 24) {
        say(":\n   ");
    } else {
        say(".  The first\n    20 are:  ");
        shown = 20;
    }
    char buf[24 * 3 + 1];
    int k = 0;
    for (unsigned i = 0; i < shown; i++) k += snprintf(buf + k, sizeof buf - (size_t)k, " %02x", d[i]);
    say(buf);
}

void type_and_creator(const uch *b) {
    int printable_all = 1;
    for (int i = 0; i < 8; i++)
        if (!isprint(b[i])) printable_all = 0;
    if (printable_all)
        message(0, ".\n    The associated file has type code `%c%c%c%c' and creator code `%c%c%c%c'",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    else
        message(0, ".\n    The associated file has type code `0x%lx' and creator code `0x%lx'",
                (unsigned long)((uint32_t)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]),
                (unsigned long)((uint32_t)b[4] << 24 | b[5] << 16 | b[6] << 8 | b[7]));
}

const char *block_name(unsigned id) {
    switch (id) {
    case 0x0001: return "PKWARE 64-bit sizes";
    case 0x0007: return "PKWARE AV";
    case 0x0009: return "OS/2";
    case 0x000A: return "PKWARE Win32";
    case 0x000C: return "PKWARE VMS";
    case 0x000D: return "PKWARE Unix";
    case 0x07C8: return "old Kelo Macintosh";
    case 0x2605: return "ZipIt Macintosh";
    case 0x2705: return "ZipIt Macintosh (short)";
    case 0x334D: return "new Kelo Macintosh";
    case 0x4154: return "Tandem NSK";
    case 0x4341: return "Acorn SparkFS";
    case 0x4453: return "Security Descriptor";
    case 0x4704: return "VM/CMS";
    case 0x470F: return "MVS";
    case 0x4B46: return "Tobrin MD5";
    case 0x4C41: return "OS/2 ACL";
    case 0x4D49: return "Kelo VMS";
    case 0x4D63: return "SmartZip Macintosh";
    case 0x5356: return "AOS/VS";
    case 0x5455: return "universal time";
    case 0x5855: return "old Kelo Unix/OS2/NT";
    case 0x6375: return "UTF8 entry comment";
    case 0x6542: return "BeOS";
    case 0x6854: return "Theos";
    case 0x7075: return "UTF8 path name";
    case 0x7441: return "AtheOS";
    case 0x756E: return "ASi Unix";
    case 0x7855: return "Unix UID/GID (16-bit)";
    case 0x7875: return "Unix UID/GID (any size)";
    case 0xFB4A: return "SMS/QDOS";
    default: return "unknown";
    }
}

// "The local extra field has N bytes of ..." for blocks whose bulk lives
// only in the local header.
void local_attributes(const char *format, const uch *d) {
    uint32_t size = get32(d);
    int uncompressed = d[4] & 1;
    message(0, format, (unsigned long)size, uncompressed ? "un" : "");
    if (uncompressed) expect_more(size);
    else walk.expected_offset = 0;
}

// The details of one block; a block without details gets the byte dump.
void block_details(unsigned id, const uch *d, unsigned n) {
    const CentralHeader &c = G.central_header;
    switch (id) {
    case 0x0001:
        byte_dump(d, n);
        if ((uint64_t)c.local_header_offset > 0xFFFFFFFFu && walk.expected_offset)
            walk.expected_offset -= n == 8 ? 12 : 8;
        return;
    case 0x0009:
    case 0x4453:
    case 0x4C41:
        if (n < 4) break;
        message(0,
                id == 0x0009 ? ".\n    The local extra field has %lu bytes of OS/2 extended attributes.\n"
                               "    (May not match OS/2 \"dir\" amount due to storage method)"
                : id == 0x4453 ? ".\n    The local extra field has %lu bytes of NT security descriptor data"
                               : ".\n    The local extra field has %lu bytes of access control list information",
                (unsigned long)get32(d));
        walk.expected_offset = 0;
        return;
    case 0x07C8:
        if (n < 40 || memcmp(d, "JLEE", 4) != 0) break;
        type_and_creator(d + 4);
        message(0, ".\n    File is marked as %s", d[31] & 1 ? "Data-fork" : "Resource-fork");
        return;
    case 0x2605:
        if (n < 5 || memcmp(d, "ZPIT", 4) != 0) break;
        if (n >= (unsigned)d[4] + 13) {
            message(0, ".\n    The Mac long filename is %s", printable(d + 5, d[4]));
            type_and_creator(d + 5 + d[4]);
        }
        return;
    case 0x2705:
        if (n < 5 || memcmp(d, "ZPIT", 4) != 0) break;
        if (n >= 12) type_and_creator(d + 4);
        return;
    case 0x334D: {
        if (n < 14) break;
        uint32_t size = get32(d);
        unsigned f = makeword(d + 4);
        message(0, ".\n    The local extra field has %lu bytes of %scompressed Macintosh\n"
                   "    finder attributes", (unsigned long)size, f & 4 ? "un" : "");
        if (f & 4) expect_more(size);
        else walk.expected_offset = 0;
        message(0, ".\n    File is marked as %s, File Dates are in %d Bit",
                f & 1 ? "Data-fork" : "Resource-fork", f & 8 ? 64 : 32);
        type_and_creator(d + 6);
        return;
    }
    case 0x4154: {
        if (n != 20) break;
        unsigned code = d[0] * 256u + d[1];
        unsigned k = (d[18] >> 5) & 3;
        static const char *const kinds[4] = {nullptr, "Relative", "Entry Sequenced", "Key Sequenced"};
        const char *type = k ? kinds[k] : code == 101 ? "Edit" : code == 100 ? "Object" : "Unstructured";
        message(0, ".\n    The file was originally a Tandem %s file, with file code %u", type, code);
        return;
    }
    case 0x4B46: {
        if (n < 19) break;
        char hex[33];
        for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", d[15 - i]);
        message(0, ".\n    The 128-bit MD5 signature is %s", hex);
        return;
    }
    case 0x4D49: {
        if (n < 8) break;
        static const char *const storage[4] = {"stored", "run-length encoded", "deflated",
                                               "compressed(?)"};
        unsigned s = makeword(d + 4) & 7;
        if (s > 3) s = 3;
        static const char *const tags[][2] = {{"VDAT", "XABDAT"}, {"VALL", "XABALL"},
                                              {"VPRO", "XABPRO"}, {"VFAB", "FAB"},
                                              {"VFHC", "XABFHC"}, {"VKEY", "XABKEY"},
                                              {"VRDT", "XABRDT"}, {"VMSV", "version"}};
        const char *tag = "unknown";
        for (const auto &t : tags)
            if (memcmp(d, t[0], 4) == 0) tag = t[1];
        char suffix[40] = "";
        if (memcmp(d, "VMSV", 4) == 0 && n >= 16)
            snprintf(suffix, sizeof suffix, " (%s)", printable(d + 12, 4));
        message(0, ".  The extra\n    field is %s and has %u bytes of VMS %s information%s", storage[s],
                (unsigned)makeword(d + 6), tag, suffix);
        return;
    }
    case 0x4D63:
        if (n != 64 || memcmp(d, "dZip", 4) != 0) break;
        type_and_creator(d + 4);
        message(0, ".\n    The Mac long filename is %s", printable(d + 33, d[32] < 31 ? d[32] : 31));
        return;
    case 0x5356:
        if (n < 5) break;
        message(0, ".\n    The AOS/VS extra field revision is %d.%d", d[4] / 10, d[4] % 10);
        return;
    case 0x5455: {
        if (n < 1) break;
        unsigned f = d[0];
        char names[48] = "";
        int count = 0;
        static const char *const which[3] = {"modification", "access", "creation"};
        for (int i = 0; i < 3; i++) {
            if (!(f & (1u << i))) continue;
            if (count++) strcat(names, "/");
            strcat(names, which[i]);
        }
        if (count == 0) return;
        message(0, ".\n    The local extra field has UTC/GMT %s time%s", names, count >= 2 ? "s" : "");
        if (f & 2) expect_more(4);
        if (f & 4) expect_more(4);
        return;
    }
    case 0x5855:
        byte_dump(d, n);
        if (G.current_entry->host_system == HOST_UNIX) expect_more(4);
        return;
    case 0x6375:
    case 0x7075: {
        if (n < 5) break;
        unsigned v = d[0];
        unsigned long crc = get32(d + 1);
        unsigned last = n;
        if (n <= 29) {
            message(0, ".\n    The UTF8 data of the extra field (V%u, ASCII name CRC `%.8lx') are:\n   ", v, crc);
        } else {
            message(0, ". The first\n    24 UTF8 bytes in the extra field (V%u, ASCII name CRC `%.8lx') are:\n   ", v, crc);
            last = 29;
        }
        char buf[24 * 3 + 1];
        int k = 0;
        for (unsigned i = 5; i < last; i++) k += snprintf(buf + k, sizeof buf - (size_t)k, " %02x", d[i]);
        buf[k] = 0;
        say(buf);
        return;
    }
    case 0x6542:
        if (n < 5) break;
        local_attributes(".\n    The local extra field has %lu bytes of %scompressed BeOS file attributes", d);
        return;
    case 0x7441:
        if (n < 5) break;
        local_attributes(".\n    The local extra field has %lu bytes of %scompressed AtheOS file attributes", d);
        return;
    case 0x7855:
        byte_dump(d, n);
        expect_more(4);
        return;
    case 0xFB4A:
        if (n < 4) break;
        message(0, ".\n    The QDOS extra field subtype is `%s'", printable(d, 4));
        return;
    default:
        break;
    }
    byte_dump(d, n);
}

void extra_field_dump() {
    const uch *p = G.extra_field;
    unsigned remaining = G.central_header.extra_length;
    say("\n  The central-directory extra field contains:");
    while (remaining > 3) {
        unsigned id = makeword(p);
        unsigned n = makeword(p + 2);
        remaining -= 4;
        if (n > remaining) {
            message(0x421, "\n  error: EF data block (type 0x%04x) size %u exceeds remaining extra field\n"
                           "         space %u; block length has been truncated.\n", id, n, remaining);
            n = remaining;
            remaining = 0;
        } else {
            remaining -= n;
        }
        message(0, "\n  - A subfield with ID 0x%04x (%s) and %u data bytes", id, block_name(id), n);
        block_details(id, p + 4, n);
        say(".");
        p += 4 + n;
    }
    say("\n");
}

const char *host_name(unsigned host, char *buf, size_t size) {
    if (host <= 30 && host_names[host]) return host_names[host];
    snprintf(buf, size, "unknown (%d)", (int)host);
    return buf;
}

void host_attribute_line() {
    const EntryInfo *e = G.current_entry;
    uint32_t ext = (uint32_t)G.central_header.external_attributes;
    unsigned mode = ext >> 16;
    char s[32];
    memset(s, 0, sizeof s);
    switch (e->host_system) {
    case HOST_VMS: {
        char g[3][5];
        int n0 = vms_group(g[0], mode, 6), n1 = vms_group(g[1], mode, 3), n2 = vms_group(g[2], mode, 0);
        snprintf(s, sizeof s, "(%.*s,%.*s,%.*s,%.*s)", n0, g[0], n0, g[0], n1, g[1], n2, g[2]);
        message(0, "  VMS file attributes (%06o octal):             %s\n", mode, s);
        return;
    }
    case HOST_AMIGA:
        amiga_string(s, mode);
        message(0, "  Amiga file attributes (%06o octal):           %s\n", mode, s);
        return;
    case HOST_THEOS: {
        const char *type;
        switch (mode & 0xF000) {
        case 0x4000: type = "Directory   "; break;
        case 0x5000: type = "Library     "; break;
        case 0x8000: type = "Sequential  "; break;
        case 0x9000: type = "Direct      "; break;
        case 0xA000: type = "Keyed       "; break;
        case 0xB000: type = "Indexed     "; break;
        case 0xD000: type = " 86 program "; break;
        case 0xE000: type = "286 program "; break;
        case 0xF000: type = "386 program "; break;
        default: type = "???         "; break;
        }
        memcpy(s, type, 12);
        theos_rights(s + 12, mode);
        message(0, "  Theos file attributes (%04X hex):               %s\n", mode, s);
        return;
    }
    case 0: case 4: case 6: case 11: case 13: case 14: case 15:
        message(0, "  non-MSDOS external file attributes:             %06lX hex\n",
                (unsigned long)(ext >> 8));
        return;
    default:
        unix_string(s, mode, 1);
        message(0, "  Unix file attributes (%06o octal):            %s\n", mode, s);
        return;
    }
}

void msdos_attribute_line() {
    unsigned a = (uint32_t)G.central_header.external_attributes & 0xFF;
    if (a == 0) {
        message(0, "  MS-DOS file attributes (%02X hex):                none\n", a);
    } else if (a == 1) {
        message(0, "  MS-DOS file attributes (%02X hex):                read-only\n", a);
    } else {
        message(0, "  MS-DOS file attributes (%02X hex):                %s%s%s%s%s%s%s%s\n", a,
                a & 1 ? "rdo " : "", a & 2 ? "hid " : "", a & 4 ? "sys " : "", a & 8 ? "lab " : "",
                a & 16 ? "dir " : "", a & 32 ? "arc " : "", a & 64 ? "lnk " : "", a & 128 ? "exe" : "");
    }
}

void local_only_note() {
    uint32_t ext = (uint32_t)G.central_header.external_attributes;
    if (!(ext & 0x8000)) return;
    unsigned host = G.current_entry->host_system;
    const char *format = "\n  There %s a local extra field with ID 0x%04x (%s) and\n  %u data bytes (%s).\n";
    if (host == HOST_UNIX || host == HOST_HPFS || host == HOST_NTFS) {
        unsigned k = ext & 0x4000 ? 12 : 8;
        message(0, format, "is", 0x5855, "old Kelo Unix/OS2/NT", k,
                ext & 0x4000 ? "GMT modification/access times and Unix UID/GID"
                             : "GMT modification/access times only");
        expect_more(k);
    } else if (host == HOST_FAT && !(ext & 0x4000)) {
        message(0, format, "may be", 0x5855, "old Kelo Unix/OS2/NT", 8u,
                "GMT modification/access times only");
    }
}

// The report of one member. Returns 0, or the level that ends the walk.
int verbose_report() {
    const CentralHeader &c = G.central_header;
    const EntryInfo *e = G.current_entry;
    char buf[64], buf2[64];

    message(0, "\nCentral directory entry #%lu:\n---------------------------\n\n", (unsigned long)walk.j);
    uint64_t offset = (uint64_t)c.local_header_offset;
    if (walk.expected_offset && offset != walk.expected_offset)
        message(0, "  There are an extra %s bytes preceding this file.\n\n",
                fzofft((zoff_t)(offset - walk.expected_offset), nullptr, "d"));
    walk.expected_offset = offset + 30 + c.filename_length + c.extra_length + c.compressed_size;

    G.message_sink(&G, (const uch *)"  ", 2, 0);
    fnprint();
    message(0, "\n  offset of local header from start of archive:   %s (%sh) bytes\n",
            fzofft((zoff_t)offset, nullptr, "u"), fzofft((zoff_t)offset, FZOFFT_HEX_WID, "X"));
    message(0, "  file system or operating system of origin:      %s\n",
            e->host_system <= 30 && host_names[e->host_system]
                ? host_names[e->host_system]
                : host_name(c.version_made_by[1], buf, sizeof buf));
    message(0, "  version of encoding software:                   %u.%u\n", e->host_version / 10u,
            e->host_version % 10u);
    message(0, "  minimum file system compatibility required:     %s\n",
            host_name(c.version_needed[1], buf, sizeof buf));
    message(0, "  minimum software version required to extract:   %u.%u\n",
            c.version_needed[0] / 10u, c.version_needed[0] % 10u);
    unsigned row = find_compr_idx(c.compression_method);
    if (row < NUM_METHODS) {
        message(0, "  compression method:                             %s\n", method_long_names[row]);
    } else {
        snprintf(buf, sizeof buf, "unknown (%d)", (int)c.compression_method);
        message(0, "  compression method:                             %s\n", buf);
    }
    if (c.compression_method == 6) {
        message(0, "  size of sliding dictionary (implosion):         %cK\n", c.general_flags & 2 ? '8' : '4');
        message(0, "  number of Shannon-Fano trees (implosion):       %c\n", c.general_flags & 4 ? '3' : '2');
    } else if (c.compression_method == 8 || c.compression_method == 9) {
        message(0, "  compression sub-type (deflation):               %s\n",
                deflate_types[(c.general_flags >> 1) & 3]);
    }
    message(0, "  file security status:                           %sencrypted\n",
            c.general_flags & 1 ? "" : "not ");
    message(0, "  extended local header:                          %s\n", c.general_flags & 8 ? "yes" : "no");
    buf[0] = 0;
    message(0, "  file last modified on (DOS date/time):          %s\n", velumin_time(nullptr, buf));
    int32_t t;
    if (extended_mtime(&t)) {
        buf[0] = 0;
        message(0, "  file last modified on (UT extra field modtime): %s %s\n", velumin_time(&t, buf), "local");
        buf2[0] = 1;
        message(0, "  file last modified on (UT extra field modtime): %s %s\n", velumin_time(&t, buf2), "UTC");
    }
    message(0, "  32-bit CRC value (hex):                         %.8lx\n",
            (unsigned long)(c.file_crc & 0xFFFFFFFFu));
    message(0, "  compressed size:                                %s bytes\n",
            fzofft((zoff_t)c.compressed_size, nullptr, "u"));
    message(0, "  uncompressed size:                              %s bytes\n",
            fzofft((zoff_t)c.uncompressed_size, nullptr, "u"));
    message(0, "  length of filename:                             %u characters\n", (unsigned)c.filename_length);
    message(0, "  length of extra field:                          %u bytes\n", (unsigned)c.extra_length);
    message(0, "  length of file comment:                         %u characters\n", (unsigned)c.comment_length);
    message(0, "  disk number on which file begins:               disk %lu\n",
            (unsigned long)c.disk_number_start + 1);
    message(0, "  apparent file type:                             %s\n",
            c.internal_attributes & 1 ? "text" : c.internal_attributes & 2 ? "ebcdic" : "binary");
    host_attribute_line();
    msdos_attribute_line();

    if (c.extra_length) {
        if (walk.level > RC_WARN) return walk.level;
        if (!G.extra_field) return RC_ERR;
        extra_field_dump();
    }
    local_only_note();

    if (c.comment_length) {
        say("\n------------------------- file comment begins ----------------------------\n");
        int r = do_string(c.comment_length, DISPL_8);
        if (r > RC_WARN) return r > walk.level ? r : walk.level;
        if (r == RC_WARN && walk.level < RC_WARN) walk.level = RC_WARN;
        say("-------------------------- file comment ends -----------------------------\n");
    } else {
        say("\n  There is no file comment.\n");
    }
    return 0;
}

}  // namespace

char *velumin_time(const int32_t *modification_time, char *text) {
    int utc = text[0] == 1;
    int verbose = G.opt_list_format > 9;
    struct tm *tm = nullptr;
    if (modification_time) {
        ztime::time32 t = *modification_time;
        tm = utc ? ztime::gmtime(&t) : ztime::localtime(&t);
        if (!tm && verbose) {
            snprintf(text, 21, "???? ??? ?? ??:??:??");
            return text;
        }
    }
    unsigned year, month, day, hour, minute, second;
    if (tm) {
        year = (unsigned)(tm->tm_year + 1900);
        month = (unsigned)(tm->tm_mon + 1);
        day = (unsigned)tm->tm_mday;
        hour = (unsigned)tm->tm_hour;
        minute = (unsigned)tm->tm_min;
        second = (unsigned)tm->tm_sec;
    } else {
        uint32_t dt = (uint32_t)G.central_header.dos_datetime;
        year = (dt >> 25) + 1980;
        month = (dt >> 21) & 15;
        day = (dt >> 16) & 31;
        hour = (dt >> 11) & 31;
        minute = (dt >> 5) & 63;
        second = 2 * (dt & 31);
    }
    char month_text[16];
    if (month >= 1 && month <= 12)
        snprintf(month_text, sizeof month_text, "%s", month_names[month - 1]);
    else
        snprintf(month_text, sizeof month_text, "%03d", (int)month);
    // Every field is in range for a DOS stamp or a converted time, so the
    // text fits the caller's 21 bytes; the cut only guards the buffer.
    char full[96];
    if (verbose)
        snprintf(full, sizeof full, "%u %s %u %02u:%02u:%02u", year, month_text, day, hour, minute, second);
    else if (G.opt_timestamp)
        snprintf(full, sizeof full, "%04u%02u%02u.%02u%02u%02u", year, month, day, hour, minute, second);
    else
        snprintf(full, sizeof full, "%02u-%s-%02u %02u:%02u", year % 100, month_text, day, hour, minute);
    snprintf(text, 21, "%.20s", full);
    return text;
}

int velumin_opts(int *pargc, char ***pargv) {
    int argc = *pargc;
    char **argv = *pargv;
    G.extract_flag = 0;
    int header_smlv = 1, header_2 = 0, totals_sml = 1, totals_2v = 0;
    int header_explicit = 0, totals_explicit = 0, negative = 0, error = 0;

    if (argc <= 1) {
        *pargc = -1;
        *pargv = argv + (argc > 0 ? argc - 1 : 0);
        return usage(0);
    }
    while (--argc > 0 && (*++argv)[0] == '-') {
        for (const char *s = *argv + 1; *s; s++) {
            int c = *s;
            switch (c) {
            case '-':
                negative++;
                break;
            case '1': case '2': case 's': case 'm': case 'l': case 'v': {
                int format = c == '1' ? FMT_NAMES : c == '2' ? FMT_NAMES2 : c == 's' ? FMT_SHORT
                             : c == 'm' ? FMT_MEDIUM : c == 'l' ? FMT_LONG : FMT_VERBOSE;
                G.opt_list_format = negative ? -2 : format;
                negative = 0;
                break;
            }
            case 'h':
                if (negative) {
                    header_smlv = header_2 = 0;
                } else {
                    header_smlv = header_2 = 1;
                    header_explicit = 1;
                    if (G.opt_list_format == -1) G.opt_list_format = 0;
                }
                negative = 0;
                break;
            case 't':
                if (negative) {
                    totals_sml = totals_2v = 0;
                } else {
                    totals_sml = totals_2v = 1;
                    totals_explicit = 1;
                    if (G.opt_list_format == -1) G.opt_list_format = 0;
                }
                negative = 0;
                break;
            case 'T':
                G.opt_timestamp = !negative;
                negative = 0;
                break;
            case 'z':
                G.opt_comment_only = !negative;
                negative = 0;
                break;
            case 'C':
                G.opt_ignore_case = !negative;
                negative = 0;
                break;
            case 'M':
                G.opt_more = !negative;
                negative = 0;
                break;
            case 'Z':
                break;
            default:
                error = 1;
                break;
            }
        }
    }

    if (argc <= 0) {
        // No archive name: argv is at the last argument.
        *pargc = -1;
        *pargv = argv;
        return usage(error);
    }
    int n = argc - 1;  // arguments after the archive name
    if (error) {
        *pargc = n;
        *pargv = argv;
        return usage(1);
    }
    if (G.opt_more && !isatty(1)) G.opt_more = 0;

    if (G.opt_list_format < 0 || (G.opt_list_format == 0 && n > 0)) G.opt_list_format = FMT_SHORT;
    switch (G.opt_list_format) {
    case 0:
    case FMT_NAMES2:
        G.opt_header = header_2;
        G.opt_test = totals_2v;
        break;
    case FMT_NAMES:
        G.opt_header = 0;
        G.opt_test = 0;
        G.opt_comment_only = 0;
        break;
    case FMT_VERBOSE:
        G.opt_header = header_smlv;
        G.opt_test = totals_2v;
        break;
    default:  // -s, -m, -l
        if (n == 0) {
            G.opt_header = header_smlv;
            G.opt_test = totals_sml;
        } else {
            G.opt_header = header_explicit ? header_smlv : 0;
            G.opt_test = totals_explicit ? totals_sml : 0;
        }
        break;
    }
    *pargc = n;
    *pargv = argv;
    return 0;
}

void velumin_end_central() {
    const EndCentralRecord &e = G.end_record;
    if (G.opt_list_format <= 9) {
        if (G.opt_header)
            message(0, "Zip file size: %s bytes, number of entries: %s\n",
                    fzofft(G.archive_length, nullptr, "d"), fzofft((zoff_t)e.total_entries, nullptr, "u"));
        return;
    }
    say("\nEnd-of-central-directory record:\n-------------------------------\n\n");
    message(0, "  Zip archive file size:               %s (%sh)\n", fzofft(G.archive_length, "11", "d"),
            fzofft(G.archive_length, FZOFFT_HEX_WID, "X"));
    message(0, "  Actual end-cent-dir record offset:   %s (%sh)\n"
               "  Expected end-cent-dir record offset: %s (%sh)\n"
               "  (based on the length of the central directory and its expected offset)\n\n",
            fzofft(G.real_end_offset, "11", "u"), fzofft(G.real_end_offset, FZOFFT_HEX_WID, "X"),
            fzofft(G.expect_end_offset, "11", "u"), fzofft(G.expect_end_offset, FZOFFT_HEX_WID, "X"));
    const char *entry_word = e.total_entries == 1 ? "entry" : "entries";
    if (e.this_disk != 0) {
        message(0, "  This zipfile constitutes disk %lu of a multi-part archive.  The central\n"
                   "  directory starts on disk %lu at an offset within that archive part\n",
                (unsigned long)e.this_disk + 1, (unsigned long)e.central_start_disk + 1);
        message(0, "  of %s (%sh) bytes.  The entire\n  central directory is %s (%sh) bytes long.\n",
                fzofft((zoff_t)e.central_offset, nullptr, "u"),
                fzofft((zoff_t)e.central_offset, FZOFFT_HEX_WID, "X"),
                fzofft((zoff_t)e.central_size, nullptr, "u"),
                fzofft((zoff_t)e.central_size, FZOFFT_HEX_WID, "X"));
        message(0, "  %s of the archive entries %s contained within this zipfile volume,\n"
                   "  out of a total of %s %s.\n\n",
                fzofft((zoff_t)e.entries_this_disk, nullptr, "u"), e.entries_this_disk == 1 ? "is" : "are",
                fzofft((zoff_t)e.total_entries, nullptr, "u"), entry_word);
    } else {
        message(0, "  This zipfile constitutes the sole disk of a single-part archive; its\n"
                   "  central directory contains %s %s.\n  The central directory is %s (%sh) bytes long,\n",
                fzofft((zoff_t)e.total_entries, nullptr, "u"), entry_word,
                fzofft((zoff_t)e.central_size, nullptr, "u"),
                fzofft((zoff_t)e.central_size, FZOFFT_HEX_WID, "X"));
        message(0, "  and its (expected) offset in bytes from the beginning of the zipfile\n  is %s (%sh).\n\n",
                fzofft((zoff_t)e.central_offset, nullptr, "u"),
                fzofft((zoff_t)e.central_offset, FZOFFT_HEX_WID, "X"));
    }
}

int velumin() {
    int *include_matched = G.include_count ? (int *)calloc(G.include_count, sizeof(int)) : nullptr;
    int *exclude_matched = G.exclude_count ? (int *)calloc(G.exclude_count, sizeof(int)) : nullptr;
    auto finish = [&](int level) {
        free(include_matched);
        free(exclude_matched);
        return level;
    };

    G.opt_lowercase = 0;
    G.current_entry = &G.entry_batch[0];
    G.current_entry->text_mode = 0;
    uint64_t members = 0, total_uncompressed = 0, total_compressed = 0;
    walk.j = 1;
    walk.expected_offset = 0;
    walk.level = RC_OK;

    for (;; walk.j++) {
        memset(G.signature, 0, sizeof G.signature);
        if (readbuf((char *)G.signature, 4) == 0) return finish(RC_EOF);
        if (memcmp(G.signature, central_hdr_sig, 4) != 0) break;
        int r = process_cdir_file_hdr();
        if (r) return finish(r);
        const CentralHeader &c = G.central_header;

        G.filename[0] = 0;
        r = do_string(c.filename_length, DS_FN);
        if (r > walk.level) walk.level = r;
        if (r > RC_WARN) return finish(walk.level);

        int selected = 1;
        if (!G.process_all) {
            if (G.include_count) {
                selected = 0;
                for (unsigned i = 0; i < G.include_count; i++) {
                    if (match(G.filename, G.include_patterns[i], G.opt_ignore_case)) {
                        if (include_matched) include_matched[i] = 1;
                        selected = 1;
                        break;
                    }
                }
            }
            if (selected) {
                for (unsigned i = 0; i < G.exclude_count; i++) {
                    if (match(G.filename, G.exclude_patterns[i], G.opt_ignore_case)) {
                        if (exclude_matched) exclude_matched[i] = 1;
                        selected = 0;
                        break;
                    }
                }
            }
        }

        if (!selected) {
            int r1 = do_string(c.extra_length, SKIP);
            int r2 = do_string(c.comment_length, SKIP);
            walk.expected_offset = 0;
            for (int s : {r1, r2}) {
                if (s > RC_WARN) return finish(s);
                if (s == RC_WARN && walk.level < RC_WARN) walk.level = RC_WARN;
            }
            continue;
        }

        free(G.extra_field);
        G.extra_field = nullptr;
        r = do_string(c.extra_length, EXTRA_FIELD);
        if (r) {
            walk.level = r;
            free(G.extra_field);
            G.extra_field = nullptr;
        }
        int last = r;
        switch (G.opt_list_format) {
        case FMT_NAMES:
        case FMT_NAMES2:
            fnprint();
            last = do_string(c.comment_length, SKIP);
            break;
        case FMT_SHORT:
        case FMT_MEDIUM:
        case FMT_LONG:
            one_line();
            last = do_string(c.comment_length, SKIP);
            break;
        case FMT_VERBOSE: {
            int end = verbose_report();
            if (end) return finish(end);
            break;
        }
        default:
            last = do_string(c.comment_length, SKIP);
            break;
        }
        if (last == RC_WARN && walk.level < RC_WARN) walk.level = RC_WARN;
        if (last > RC_WARN) return finish(last > walk.level ? last : walk.level);
        if (walk.level > RC_WARN) return finish(walk.level);

        members++;
        total_uncompressed += c.uncompressed_size;
        uint64_t shown = c.compressed_size;
        if (c.general_flags & 1) shown = shown >= 12 ? shown - 12 : 0;
        total_compressed += shown;
    }

    // The end of the central directory.
    uint64_t mask = G.end_record.has_zip64_end ? 0xFFFFFFFFu : 0xFFFFu;
    if (((walk.j - 1) & mask) != G.end_record.total_entries) {
        message(0x401, CentSigMsg, (unsigned long)walk.j);
        message(0x401, "%s", ReportMsg);
        return finish(RC_BADERR);
    }
    if (walk.level > RC_WARN) return finish(walk.level);

    if (G.opt_test) {
        int r = ratio(total_uncompressed, total_compressed);
        const char *sign = "";
        if (r < 0) {
            sign = "-";
            r = -r;
        }
        message(0, "%lu file%s, %s bytes uncompressed, %s bytes compressed:  %s%d.%d%%\n",
                (unsigned long)members, members == 1 ? "" : "s",
                fzofft((zoff_t)total_uncompressed, nullptr, "u"),
                fzofft((zoff_t)total_compressed, nullptr, "u"), sign, r / 10, r % 10);
    }
    for (unsigned i = 0; include_matched && i < G.include_count; i++)
        if (!include_matched[i])
            message(0x401, FilenameNotMatched,
                    fnfilter(G.include_patterns[i], FNFILTER_AREA1, FNFILTER_SIZE));
    for (unsigned i = 0; exclude_matched && i < G.exclude_count; i++)
        if (!exclude_matched[i])
            message(0x401, ExclFilenameNotMatched,
                    fnfilter(G.exclude_patterns[i], FNFILTER_AREA1, FNFILTER_SIZE));
    int level = finish(walk.level);

    if (!G.end_record.is_zip64) {
        int found = memcmp(G.signature, end_central_sig, 4) == 0 ||
                    (G.end_record.has_zip64_end && memcmp(G.signature, end_central64_sig, 4) == 0);
        if (!found) {
            message(0x401, "%s", EndSigMsg);
            if (level < RC_WARN) level = RC_WARN;
        }
    }
    if (members == 0) level = RC_FIND;
    if (G.opt_list_format == FMT_VERBOSE) G.message_sink(&G, (const uch *)"\n", 1, 0);
    return level;
}
