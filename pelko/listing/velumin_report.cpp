// The Velumin verbose report (-v): every field of a member's central header,
// its attributes in host and MS-DOS notation, a decoded dump of the central
// extra field, and the member comment.
#include "pelko.h"
#include "listing/velumin.h"
#include "extract/aes.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const char *const deflate_subtypes[4] = {"normal", "maximum", "fast", "superfast"};

const char *dec(uint64_t v) { return fzofft((zoff_t)v, nullptr, "u"); }
const char *hex(uint64_t v) { return fzofft((zoff_t)v, FZOFFT_HEX_WID, "X"); }

uint32_t get32(const uch *p) { return (uint32_t)makelong(p); }
// Most significant byte first, so that the hex digits of a Macintosh code appear in the order its
// bytes are stored: 54 45 58 54 gives 0x54455854.
uint32_t get32_big(const uch *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The report of a member is gathered here and handed to the sink in a few
// large pieces rather than line by line: every sink call costs a write.
char gathered[16384];
// Stays below the buffer size, since emit accepts text only when its terminator fits too. Buffer
// and length are shared by the whole report, so only one report can be in progress at a time.
size_t gathered_length;

// Besides ending a report, this has to run before anything that prints by another route, such as
// message or do_string; otherwise that output would overtake the text still gathered here.
void flush_report() {
    if (gathered_length) G.message_sink(&G, (const uch *)gathered, gathered_length, 0);
    gathered_length = 0;
}

void emit(const char *format, ...) __attribute__((format(printf, 1, 2)));
void emit(const char *format, ...) {
    // The first attempt may find too little room; the buffer is then flushed and the second starts
    // with all of it. The argument list is started anew each time because vsnprintf uses it up.
    for (int attempt = 0; attempt < 2; attempt++) {
        size_t room = sizeof gathered - gathered_length;
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(gathered + gathered_length, room, format, ap);
        va_end(ap);
        if (n < 0) return;
        // Equality is a failure too: n excludes the terminator, so n == room means the last
        // character was cut. Partial text from a failed attempt does no harm, because
        // gathered_length has not moved.
        if ((size_t)n < room) {
            gathered_length += (size_t)n;
            return;
        }
        if (gathered_length == 0) {  // longer than the whole buffer: keep what fits
            gathered_length = sizeof gathered - 1;
            return;
        }
        // Only reached with text already gathered, so the next attempt is certain to have an empty
        // buffer and ends in one of the returns above.
        flush_report();
    }
}

// The text is passed as an argument and not as the format, so a '%' in it prints as it is.
void say(const char *text) { emit("%s", text); }

// Bytes from the archive shown as text: control characters (NUL included)
// in caret notation, so that no byte of a hostile archive reaches the
// terminal as a control sequence. out holds at least 2 * n + 1 bytes.
const char *shown_bytes(const uch *p, size_t n, char *out) {
    char *o = out;
    for (size_t i = 0; i < n; i++) {
        // Adding 0x40 gives the usual caret letter: 0x00 becomes "^@" and 0x0A becomes "^J". This
        // doubling is why out needs two bytes per input byte.
        if (p[i] < 0x20) {
            *o++ = '^';
            *o++ = (char)(p[i] + 0x40);
        } else {
            *o++ = (char)p[i];
        }
    }
    *o = 0;
    return out;
}

// A host number as a name, or "unknown (n)" with the raw byte.
const char *host_text(unsigned host, unsigned raw, char *buffer, size_t size) {
    // The result is either a constant string or the caller's buffer, so it may be used only as
    // long as that buffer lives and is not refilled.
    const char *name = velumin_host_name(host);
    if (name) return name;
    snprintf(buffer, size, "unknown (%d)", (int)raw);
    return buffer;
}

void byte_dump(const uch *d, unsigned n) {
    if (n == 0) return;
    unsigned shown = n;
    // Up to 24 bytes are shown in full, while a longer block is cut to 20: n = 24 prints 24
    // values, n = 25 prints 20. An empty block prints nothing at all.
    if (n <= 24) {
        say(":\n   ");
    } else {
        say(".  The first\n    20 are:  ");
        shown = 20;
    }
    // Each byte takes a blank and two digits. snprintf also writes a terminator, which the next
    // byte overwrites, so one spare byte at the end is enough.
    char line[24 * 3 + 1];
    char *o = line;
    for (unsigned i = 0; i < shown; i++, o += 3) snprintf(o, 4, " %02x", d[i]);
    say(line);
}

int all_printable(const uch *b, unsigned n) {
    for (unsigned i = 0; i < n; i++)
        if (b[i] < 0x20 || b[i] > 0x7E) return 0;
    return 1;
}

// The Macintosh type and creator codes of 8 bytes.
void type_and_creator(const uch *b) {
    if (all_printable(b, 8))
        emit(
            ".\n    The associated file has type code `%c%c%c%c' and creator code "
            "`%c%c%c%c'",
            b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    else
        emit(".\n    The associated file has type code `0x%lx' and creator code `0x%lx'",
             (unsigned long)get32_big(b), (unsigned long)get32_big(b + 4));
}

void utf8_block(const uch *d, unsigned n) {
    unsigned version = d[0];
    unsigned long crc = get32(d + 1);
    unsigned last = n;
    if (n <= 29) {
        emit(".\n    The UTF8 data of the extra field (V%u, ASCII name CRC `%.8lx') are:\n   ",
             version, crc);
    } else {
        emit(
            ". The first\n    24 UTF8 bytes in the extra field (V%u, ASCII name CRC "
            "`%.8lx') are:\n   ",
            version, crc);
        last = 29;
    }
    char line[24 * 3 + 1];
    char *o = line;
    *o = 0;
    for (unsigned i = 5; i < last; i++, o += 3) snprintf(o, 4, " %02x", d[i]);
    say(line);
}

// Local-field growth and shrinkage relative to the central copy: changes to
// the expected local-header offset apply only while it is known.
void offset_add(VeluminWalk *w, uint64_t k) {
    // Zero has to stay zero here: adding to it would turn "unknown" into a false offset, and the
    // next member would be reported as misplaced.
    if (w->expected_offset) w->expected_offset += k;
}
void offset_sub(VeluminWalk *w, uint64_t k) {
    if (w->expected_offset) w->expected_offset -= k;
}

// The describers of the extra-field blocks that get more than the byte
// dump. Each gets a block of at least its row's minimum length and returns
// 0 when the block gets the plain byte dump instead; some also correct the
// expected local-header offset for what the local copy adds or leaves out.

int zip64_block(VeluminWalk *w, const uch *, unsigned n) {
    // zip64 sizes: the local copy holds no offset
    if ((uint64_t)G.central_header.local_header_offset > 0xFFFFFFFFu)
        offset_sub(w, n == 8 ? 12 : 8);
    return 0;
}

// A block that says how many bytes a kind of local data has, which puts
// the local header's end out of reach.
int local_data_size(VeluminWalk *w, const uch *d, const char *format) {
    emit(format, (unsigned long)get32(d));
    w->expected_offset = 0;
    return 1;
}

int os2_block(VeluminWalk *w, const uch *d, unsigned) {
    return local_data_size(w, d,
                           ".\n    The local extra field has %lu bytes of OS/2 extended "
                           "attributes.\n"
                           "    (May not match OS/2 \"dir\" amount due to storage method)");
}

int ntsd_block(VeluminWalk *w, const uch *d, unsigned) {
    return local_data_size(
        w, d, ".\n    The local extra field has %lu bytes of NT security descriptor data");
}

int os2acl_block(VeluminWalk *w, const uch *d, unsigned) {
    return local_data_size(w, d,
                           ".\n    The local extra field has %lu bytes of access control list "
                           "information");
}

int old_kelomac_block(VeluminWalk *, const uch *d, unsigned) {
    if (memcmp(d, "JLEE", 4) != 0) return 0;
    type_and_creator(d + 4);
    emit(".\n    File is marked as %s", (d[31] & 1) ? "Data-fork" : "Resource-fork");
    return 1;
}

void mac_long_name(const uch *d, unsigned length) {
    char name[256];
    memcpy(name, d, length);
    name[length] = 0;
    emit(".\n    The Mac long filename is %s", shown(name));
}

int zipit_block(VeluminWalk *, const uch *d, unsigned n) {
    if (memcmp(d, "ZPIT", 4) != 0) return 0;
    unsigned length = d[4];
    if (n >= length + 13) {
        mac_long_name(d + 5, length);
        type_and_creator(d + 5 + length);
    }
    return 1;
}

int zipit_short_block(VeluminWalk *, const uch *d, unsigned n) {
    if (memcmp(d, "ZPIT", 4) != 0) return 0;
    if (n >= 12) type_and_creator(d + 4);
    return 1;
}

// Attributes whose size is in the first 4 bytes and whose compression is
// in a flag: uncompressed, they lie in the local copy.
void compressed_attributes(VeluminWalk *w, uint32_t size, int uncompressed, const char *format) {
    emit(format, (unsigned long)size, uncompressed ? "un" : "");
    if (uncompressed)
        offset_add(w, size);
    else
        w->expected_offset = 0;
}

int kelomac_block(VeluminWalk *w, const uch *d, unsigned) {
    unsigned f = makeword(d + 4);
    compressed_attributes(w, get32(d), (f & 4) != 0,
                          ".\n    The local extra field has %lu bytes of %scompressed "
                          "Macintosh\n"
                          "    finder attributes");
    emit(".\n    File is marked as %s, File Dates are in %d Bit",
         (f & 1) ? "Data-fork" : "Resource-fork", (f & 8) ? 64 : 32);
    type_and_creator(d + 6);
    return 1;
}

int tandem_block(VeluminWalk *, const uch *d, unsigned n) {
    if (n != 20) return 0;
    unsigned code = d[0] * 256u + d[1];
    unsigned k = (d[18] >> 5) & 3;
    static const char *const types[4] = {nullptr, "Relative", "Entry Sequenced", "Key Sequenced"};
    const char *type = types[k];
    if (!type) type = code == 101 ? "Edit" : code == 100 ? "Object" : "Unstructured";
    emit(".\n    The file was originally a Tandem %s file, with file code %u", type, code);
    return 1;
}

int md5_block(VeluminWalk *, const uch *d, unsigned) {
    char text[33];
    char *o = text;
    for (int i = 15; i >= 0; i--, o += 2) snprintf(o, 3, "%02x", d[i]);
    emit(".\n    The 128-bit MD5 signature is %s", text);
    return 1;
}

int kelovms_block(VeluminWalk *, const uch *d, unsigned n) {
    static const char *const storage[4] = {"stored", "run-length encoded", "deflated",
                                           "compressed(?)"};
    unsigned s = makeword(d + 4) & 7;
    if (s > 3) s = 3;
    static const char *const tags[][2] = {
        {"VDAT", "XABDAT"}, {"VALL", "XABALL"}, {"VPRO", "XABPRO"}, {"VFAB", "FAB"},
        {"VFHC", "XABFHC"}, {"VKEY", "XABKEY"}, {"VRDT", "XABRDT"}, {"VMSV", "version"}};
    const char *tag = "unknown";
    int version_tag = 0;
    for (const auto &t : tags)
        if (memcmp(d, t[0], 4) == 0) {
            tag = t[1];
            version_tag = memcmp(d, "VMSV", 4) == 0;
        }
    char suffix[16] = "";
    if (version_tag && n >= 16) {
        char shown[9];
        snprintf(suffix, sizeof suffix, " (%s)", shown_bytes(d + 12, 4, shown));
    }
    emit(".  The extra\n    field is %s and has %u bytes of VMS %s information%s", storage[s],
         (unsigned)makeword(d + 6), tag, suffix);
    return 1;
}

int smartzip_block(VeluminWalk *, const uch *d, unsigned n) {
    if (n != 64 || memcmp(d, "dZip", 4) != 0) return 0;
    type_and_creator(d + 4);
    mac_long_name(d + 33, d[32] < 31 ? d[32] : 31);
    return 1;
}

int aosvs_block(VeluminWalk *, const uch *d, unsigned) {
    emit(".\n    The AOS/VS extra field revision is %d.%d", d[4] / 10, d[4] % 10);
    return 1;
}

int time_block(VeluminWalk *w, const uch *d, unsigned) {
    unsigned f = d[0];
    char text[40] = "";
    int count = 0;
    static const char *const names[3] = {"modification", "access", "creation"};
    for (int i = 0; i < 3; i++) {
        if (!(f & (1u << i))) continue;
        if (count++) strcat(text, "/");
        strcat(text, names[i]);
    }
    if (count)
        emit(".\n    The local extra field has UTC/GMT %s time%s", text, count >= 2 ? "s" : "");
    // The central block holds only the modification time.
    if (f & 2) offset_add(w, 4);
    if (f & 4) offset_add(w, 4);
    return 1;
}

int izunix_block(VeluminWalk *w, const uch *, unsigned) {
    if (G.current_entry->host_system == 3) offset_add(w, 4);
    return 0;
}

int izunix2_block(VeluminWalk *w, const uch *, unsigned) {
    offset_add(w, 4);
    return 0;
}

int utf8_text_block(VeluminWalk *, const uch *d, unsigned n) {
    utf8_block(d, n);
    return 1;
}

int beos_block(VeluminWalk *w, const uch *d, unsigned) {
    compressed_attributes(w, get32(d), d[4] & 1,
                          ".\n    The local extra field has %lu bytes of %scompressed BeOS "
                          "file attributes");
    return 1;
}

int atheos_block(VeluminWalk *w, const uch *d, unsigned) {
    compressed_attributes(w, get32(d), d[4] & 1,
                          ".\n    The local extra field has %lu bytes of %scompressed AtheOS "
                          "file attributes");
    return 1;
}

int smsqdos_block(VeluminWalk *, const uch *d, unsigned) {
    char shown[9];
    emit(".\n    The QDOS extra field subtype is `%s'", shown_bytes(d, 4, shown));
    return 1;
}

// Vendor version, vendor "AE", key strength, the method of the data.
int aes_block(VeluminWalk *, const uch *d, unsigned) {
    unsigned version = makeword(d), strength = d[4], method = makeword(d + 5);
    unsigned row = find_compr_idx(method);
    char shown[5];
    emit(
        ".\n    The WinZip AES vendor version is AE-%u (vendor `%s'), the key\n"
        "    strength %u (%s), the method of the data %u (%s)",
        version, shown_bytes(d + 2, 2, shown), strength,
        strength == 1   ? "128 bits"
        : strength == 2 ? "192 bits"
        : strength == 3 ? "256 bits"
                        : "unknown",
        method, row < NUM_METHODS ? method_table[row].report_name : "unknown");
    return 1;
}

// Every block ID the report knows: its name, the fewest data bytes its
// describer reads, and the describer (none: the byte dump).
struct BlockRow {
    unsigned id;
    const char *name;
    unsigned min_length;
    int (*describe)(VeluminWalk *w, const uch *d, unsigned n);
};

const BlockRow block_rows[] = {
    {EF_ZIP64, "PKWARE 64-bit sizes", 0, zip64_block},
    {EF_AV, "PKWARE AV", 0, nullptr},
    {EF_OS2, "OS/2", 4, os2_block},
    {EF_PKWIN32, "PKWARE Win32", 0, nullptr},
    {EF_PKVMS, "PKWARE VMS", 0, nullptr},
    {EF_PKUNIX, "PKWARE Unix", 0, nullptr},
    {EF_KELOMAC_OLD, "old Kelo Macintosh", 40, old_kelomac_block},
    {EF_ZIPIT, "ZipIt Macintosh", 5, zipit_block},
    {EF_ZIPIT_SHORT, "ZipIt Macintosh (short)", 5, zipit_short_block},
    {EF_KELOMAC, "new Kelo Macintosh", 14, kelomac_block},
    {EF_TANDEM, "Tandem NSK", 20, tandem_block},
    {EF_SPARK, "Acorn SparkFS", 0, nullptr},
    {EF_NTSD, "Security Descriptor", 4, ntsd_block},
    {EF_VMCMS, "VM/CMS", 0, nullptr},
    {EF_MVS, "MVS", 0, nullptr},
    {EF_MD5, "Tobrin MD5", 19, md5_block},
    {EF_OS2ACL, "OS/2 ACL", 4, os2acl_block},
    {EF_KELOVMS, "Kelo VMS", 8, kelovms_block},
    {EF_SMARTZIP, "SmartZip Macintosh", 64, smartzip_block},
    {EF_AOSVS, "AOS/VS", 5, aosvs_block},
    {EF_TIME, "universal time", 1, time_block},
    {EF_IZUNIX, "old Kelo Unix/OS2/NT", 0, izunix_block},
    {EF_UNICOMMENT, "UTF8 entry comment", 5, utf8_text_block},
    {EF_BEOS, "BeOS", 5, beos_block},
    {EF_THEOS, "Theos", 0, nullptr},
    {EF_UNIPATH, "UTF8 path name", 5, utf8_text_block},
    {EF_ATHEOS, "AtheOS", 5, atheos_block},
    {EF_ASIUNIX, "ASi Unix", 0, nullptr},
    {EF_IZUNIX2, "Unix UID/GID (16-bit)", 0, izunix2_block},
    {EF_IZUNIX3, "Unix UID/GID (any size)", 0, nullptr},
    {EF_SMSQDOS, "SMS/QDOS", 4, smsqdos_block},
    {EF_AES, "WinZip AES", 7, aes_block},
};

const BlockRow *block_row(unsigned id) {
    for (const BlockRow &row : block_rows)
        if (row.id == id) return &row;
    return nullptr;
}

const char *block_name(unsigned id) {
    const BlockRow *row = block_row(id);
    return row ? row->name : "unknown";
}

// The details of one extra-field block; returns 0 when the block gets the
// plain byte dump instead.
int block_details(VeluminWalk *w, unsigned id, const uch *d, unsigned n) {
    const BlockRow *row = block_row(id);
    if (!row || !row->describe || n < row->min_length) return 0;
    return row->describe(w, d, n);
}

// Every block of the central extra field; a block that claims more bytes
// than remain is cut to what is there and ends the dump.
void extra_field_dump(VeluminWalk *w) {
    say("\n  The central-directory extra field contains:");
    ExtraBlocks blocks = extra_blocks(G.extra_field, G.central_header.extra_length);
    ExtraBlock b;
    for (int got; (got = next_extra_block(&blocks, &b)) != EXTRA_END;) {
        if (got == EXTRA_OVERRUN) {
            flush_report();  // the error goes to its own stream
            message(msg_warning | msg_fresh_line,
                    "\n  error: EF data block (type 0x%04x) size %u exceeds remaining extra field\n"
                    "         space %u; block length has been truncated.\n",
                    b.tag, b.length, b.available);
        }
        emit("\n  - A subfield with ID 0x%04x (%s) and %u data bytes", b.tag, block_name(b.tag),
             b.available);
        if (!block_details(w, b.tag, b.data, b.available)) byte_dump(b.data, b.available);
        say(".");
    }
    say("\n");
}

void host_attribute_line() {
    const CentralHeader &c = G.central_header;
    unsigned host = G.current_entry->host_system;
    unsigned mode = (unsigned)(c.external_attributes >> 16) & 0xFFFF;
    char text[40];
    switch (host) {
    case 2: {
        char owner[5], group[5], world[5];
        velumin_vms_group(mode, 6, owner);
        velumin_vms_group(mode, 3, group);
        velumin_vms_group(mode, 0, world);
        snprintf(text, sizeof text, "(%s,%s,%s,%s)", owner, owner, group, world);
        emit("  VMS file attributes (%06o octal):             %s\n", mode, text);
        break;
    }
    case 1:
        velumin_amiga_string(mode, text);
        emit("  Amiga file attributes (%06o octal):           %s\n", mode, text);
        break;
    case 18: {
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
        velumin_theos_string(mode, text);
        emit("  Theos file attributes (%04X hex):               %s%s\n", mode, type, text + 1);
        break;
    }
    case 0:
    case 4:
    case 6:
    case 11:
    case 13:
    case 14:
    case 15:
        emit("  non-MSDOS external file attributes:             %06lX hex\n",
             (unsigned long)((c.external_attributes >> 8) & 0xFFFFFF));
        break;
    default:
        velumin_unix_string(mode, text);
        if (!(mode & 0x8) && (mode & 0x400)) text[6] = 'l';  // mandatory locking
        emit("  Unix file attributes (%06o octal):            %s\n", mode, text);
        break;
    }
}

void dos_attribute_line() {
    unsigned a = (unsigned)G.central_header.external_attributes & 0xFF;
    if (a == 0) {
        emit("  MS-DOS file attributes (%02X hex):                none\n", a);
    } else if (a == 1) {
        emit("  MS-DOS file attributes (%02X hex):                read-only\n", a);
    } else {
        emit("  MS-DOS file attributes (%02X hex):                %s%s%s%s%s%s%s%s\n", a,
             (a & 1) ? "rdo " : "", (a & 2) ? "hid " : "", (a & 4) ? "sys " : "",
             (a & 8) ? "lab " : "", (a & 16) ? "dir " : "", (a & 32) ? "arc " : "",
             (a & 64) ? "lnk " : "", (a & 128) ? "exe" : "");
    }
}

// ---- The local headers, read only where the central directory cannot tell

// count bytes of the archive at offset (as recorded, extra_bytes added),
// without moving the input of the central walk: the bytes read.
size_t read_archive_at(uint64_t offset, uch *buffer, size_t count) {
    // A hostile zip64 offset may lie anywhere in 64 bits.
    zoff_t at = archive_position((zoff_t)offset);
    if (at < 0 || at > INT64_MAX - (zoff_t)count || G.archive_fd < 0) return 0;
    size_t got = 0;
    while (got < count) {
        ssize_t n = pread(G.archive_fd, buffer + got, count - got, (off_t)(at + (zoff_t)got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    return got;
}

enum { LOCAL_HEADER_SIZE = 30 };

// The name and extra-field lengths of the local header at offset: 0 when
// no local header is there.
int local_lengths(uint64_t offset, unsigned *name_length, unsigned *extra_length) {
    uch h[LOCAL_HEADER_SIZE];
    if (read_archive_at(offset, h, sizeof h) != sizeof h || memcmp(h, "PK\3\4", 4) != 0) return 0;
    *name_length = makeword(h + 26);
    *extra_length = makeword(h + 28);
    return 1;
}

// The length of the data descriptor at offset that belongs to a member with
// this CRC and these sizes: 16 or 24 bytes with its signature, 12 or 20
// without, 0 when none is there.
unsigned descriptor_length(uint64_t offset, uint32_t crc, uint64_t compressed,
                           uint64_t uncompressed) {
    uch d[24];
    size_t got = read_archive_at(offset, d, sizeof d);
    const uch *p = d;
    unsigned signature = 0;
    if (got >= 16 && memcmp(d, "PK\7\10", 4) == 0 && (uint32_t)makelong(d + 4) == crc) {
        p = d + 4;
        signature = 4;
    } else if (got < 12 || (uint32_t)makelong(d) != crc) {
        return 0;
    }
    size_t rest = got - signature;
    if (rest >= 20 && makeint64(p + 4) == compressed && makeint64(p + 12) == uncompressed)
        return signature + 20;
    return signature + 12;
}

// Where the member reported last really ends: after its local header with
// the local name and extra lengths, its data and its data descriptor. 0
// when its local header cannot be read.
uint64_t previous_member_end(const VeluminWalk *w, uint64_t next_offset) {
    unsigned name_length, extra_length;
    if (!local_lengths(w->previous.offset, &name_length, &extra_length)) return 0;
    uint64_t end = w->previous.offset + LOCAL_HEADER_SIZE + name_length + extra_length +
                   w->previous.compressed_size;
    if (end != next_offset && (w->previous.flags & 8))
        end += descriptor_length(end, w->previous.crc, w->previous.compressed_size,
                                 w->previous.uncompressed_size);
    return end;
}

// The external attributes' bit 15 was the mark of an old Unix time field
// kept only in the local header; 7-Zip sets the same bit to say that the
// high half holds a Unix mode. The note is given only when the local extra
// field holds such a block, with the length it has there.
void local_only_note(VeluminWalk *w) {
    const CentralHeader &c = G.central_header;
    unsigned host = G.current_entry->host_system;
    if (!(c.external_attributes & 0x8000)) return;
    int with_ids = (c.external_attributes & 0x4000) != 0;
    if (!(host == 3 || host == 6 || host == 11 || (host == 0 && !with_ids))) return;

    uint64_t offset = (uint64_t)c.local_header_offset;
    unsigned name_length, extra_length;
    if (!local_lengths(offset, &name_length, &extra_length) || extra_length == 0) return;
    uch *extra = (uch *)malloc(extra_length);
    if (!extra) return;
    int found = 0;
    unsigned k = 0;
    if (read_archive_at(offset + LOCAL_HEADER_SIZE + name_length, extra, extra_length) ==
        extra_length) {
        ExtraBlocks blocks = extra_blocks(extra, extra_length);
        ExtraBlock b;
        while (!found && next_extra_block(&blocks, &b) == EXTRA_BLOCK)
            if (b.tag == EF_IZUNIX) {
                found = 1;
                k = b.length;
            }
    }
    free(extra);
    if (!found) return;
    emit("\n  There %s a local extra field with ID 0x%04x (%s) and\n  %u data bytes (%s).\n", "is",
         (unsigned)EF_IZUNIX, "old Kelo Unix/OS2/NT", k,
         k >= 12 ? "GMT modification/access times and Unix UID/GID"
                 : "GMT modification/access times only");
    // The local header has been read: the next member is expected exactly
    // after it and the data.
    if (w->expected_offset)
        w->expected_offset =
            offset + LOCAL_HEADER_SIZE + name_length + extra_length + c.compressed_size;
}

// The gap, if any, between the member before and this member's local
// header, with the walk's expectation moved past this member: its offset.
uint64_t report_gap(VeluminWalk *w) {
    const CentralHeader &c = G.central_header;
    uint64_t offset = (uint64_t)c.local_header_offset;
    if (w->expected_offset && offset != w->expected_offset) {
        // The expectation took the local extra field to be as long as the
        // central one and knew of no data descriptor: the member before
        // tells where it really ends.
        uint64_t end = previous_member_end(w, offset);
        if (end) w->expected_offset = end;
    }
    if (w->expected_offset && offset != w->expected_offset)
        emit("  There are an extra %s bytes preceding this file.\n\n",
             fzofft((zoff_t)(offset - w->expected_offset), nullptr, nullptr));
    w->expected_offset = offset + 30 + c.filename_length + c.extra_length + c.compressed_size;
    w->previous.offset = offset;
    w->previous.compressed_size = c.compressed_size;
    w->previous.uncompressed_size = c.uncompressed_size;
    w->previous.crc = (uint32_t)c.file_crc;
    w->previous.flags = c.general_flags;
    return offset;
}

// The compression method, with its parameters.
void method_lines() {
    const CentralHeader &c = G.central_header;
    // An AES member is reported by the method of its data, with its key.
    AesExtra aes;
    unsigned method = real_method(c.compression_method, G.extra_field, c.extra_length, &aes);
    unsigned row = find_compr_idx(method);
    char aes_text[32] = "";
    if (aes.strength)
        snprintf(aes_text, sizeof aes_text, " (WinZip AES-%u)", aes_key_length(aes.strength) * 8);
    if (row < NUM_METHODS)
        emit("  compression method:                             %s%s\n",
             method_table[row].report_name, aes_text);
    else
        emit("  compression method:                             unknown (%d)%s\n", (int)method,
             aes_text);
    if (method == 6) {
        emit("  size of sliding dictionary (implosion):         %cK\n",
             (c.general_flags & 2) ? '8' : '4');
        emit("  number of Shannon-Fano trees (implosion):       %c\n",
             (c.general_flags & 4) ? '3' : '2');
    } else if (method == 8 || method == 9) {
        emit("  compression sub-type (deflation):               %s\n",
             deflate_subtypes[(c.general_flags >> 1) & 3]);
    }
}

// The DOS date and time, and the extended time stamp's in both zones.
void time_lines() {
    char when[24];
    emit("  file last modified on (DOS date/time):          %s\n", velumin_time(nullptr, when));
    int32_t modified;
    if (entry_ut_mtime(1, &modified)) {
        when[0] = 0;
        emit("  file last modified on (UT extra field modtime): %s %s\n",
             velumin_time(&modified, when), "local");
        when[0] = 1;
        emit("  file last modified on (UT extra field modtime): %s %s\n",
             velumin_time(&modified, when), "UTC");
    }
}

// The member comment or its absence: 0, or 1 when it could not be read.
int comment_lines(VeluminWalk *w) {
    const CentralHeader &c = G.central_header;
    if (c.comment_length) {
        say("\n------------------------- file comment begins ----------------------------\n");
        flush_report();
        int r = do_string(c.comment_length, DISPL_8);
        merge_level(&w->level, r);
        if (r > RC_WARN) return 1;
        say("-------------------------- file comment ends -----------------------------\n");
    } else {
        say("\n  There is no file comment.\n");
    }
    return 0;
}

int report_body(VeluminWalk *w) {
    const CentralHeader &c = G.central_header;
    const EntryInfo &e = *G.current_entry;
    char buffer[64];

    emit("\nCentral directory entry #%llu:\n---------------------------\n\n",
         (unsigned long long)w->entry_number);
    uint64_t offset = report_gap(w);

    emit("  %s\n", shown(G.filename));
    emit("\n  offset of local header from start of archive:   %s (%sh) bytes\n", dec(offset),
         hex(offset));
    emit("  file system or operating system of origin:      %s\n",
         host_text(e.host_system > 30 ? 31 : e.host_system, c.version_made_by[1], buffer,
                   sizeof buffer));
    emit("  version of encoding software:                   %u.%u\n", e.host_version / 10u,
         e.host_version % 10u);
    emit("  minimum file system compatibility required:     %s\n",
         host_text(c.version_needed[1], c.version_needed[1], buffer, sizeof buffer));
    emit("  minimum software version required to extract:   %u.%u\n", c.version_needed[0] / 10u,
         c.version_needed[0] % 10u);

    method_lines();
    emit("  file security status:                           %sencrypted\n",
         (c.general_flags & 1) ? "" : "not ");
    emit("  extended local header:                          %s\n",
         (c.general_flags & 8) ? "yes" : "no");

    time_lines();

    emit("  32-bit CRC value (hex):                         %.8lx\n",
         (unsigned long)(c.file_crc & 0xFFFFFFFFu));
    emit("  compressed size:                                %s bytes\n", dec(c.compressed_size));
    emit("  uncompressed size:                              %s bytes\n", dec(c.uncompressed_size));
    emit("  length of filename:                             %u characters\n",
         (unsigned)c.filename_length);
    emit("  length of extra field:                          %u bytes\n", (unsigned)c.extra_length);
    emit("  length of file comment:                         %u characters\n",
         (unsigned)c.comment_length);
    emit("  disk number on which file begins:               disk %lu\n",
         (unsigned long)c.disk_number_start + 1);
    emit("  apparent file type:                             %s\n",
         (c.internal_attributes & 1)   ? "text"
         : (c.internal_attributes & 2) ? "ebcdic"
                                       : "binary");
    host_attribute_line();
    dos_attribute_line();

    if (c.extra_length) {
        if (w->level > RC_WARN) return 1;
        if (!G.extra_field) {  // the string reader could not keep a copy
            if (w->level < RC_ERR) w->level = RC_ERR;
            return 1;
        }
        extra_field_dump(w);
    }
    local_only_note(w);

    return comment_lines(w);
}

}  // namespace

int velumin_report(VeluminWalk *w) {
    // Starts empty, so nothing left over from an earlier member can appear in this report.
    gathered_length = 0;
    int result = report_body(w);
    // Runs whatever report_body returned, so a report that was cut short still shows the fields
    // gathered before the error.
    flush_report();
    return result;
}
