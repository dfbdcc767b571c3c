// Velumin one-line formats (-s, -m, -l): attribute strings in the notation
// of the host that made each member, the method and flag letters, and the
// date and time formatter shared with the verbose report.
#include "pelko.h"
#include "listing/velumin.h"
#include "listing/line_text.h"

#include <cstring>
#include <initializer_list>
#include <strings.h>

namespace {

// Indexed by the host number masked to five bits, so it must keep exactly 32 rows. Each text is
// three characters wide, "be " with its blank included, which keeps the columns after it aligned.
const char *const host_abbrevs[32] = {"fat", "ami", "vms", "unx", "cms", "atr", "hpf", "mac",
                                      "zzz", "cpm", "t20", "ntf", "qds", "aco", "vft", "mvs",
                                      "be ", "nsk", "ths", "osx", "???", "???", "???", "???",
                                      "???", "???", "???", "???", "???", "???", "ath", "???"};

// Rows 20 to 29 are null to keep row 30 at its host number; a new name replaces the null of its
// own number.
const char *const host_names[31] = {"MS-DOS, OS/2 or NT FAT",
                                    "Amiga",
                                    "VMS",
                                    "Unix",
                                    "VM/CMS",
                                    "Atari ST",
                                    "OS/2 or NT HPFS",
                                    "Macintosh HFS",
                                    "Z-System",
                                    "CP/M",
                                    "TOPS-20",
                                    "NTFS",
                                    "SMS/QDOS",
                                    "Acorn RISC OS",
                                    "Win32 VFAT",
                                    "MVS",
                                    "BeOS",
                                    "Tandem NSK",
                                    "Theos",
                                    "Mac OS/X (Darwin)",
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    "AtheOS"};

const char month_names[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Method text of the current member (at least 8 bytes).
void method_text(char *out, size_t size) {
    const CentralHeader &c = G.central_header;
    // An AES member shows the method of its data.
    unsigned method = real_method(c.compression_method, G.extra_field, c.extra_length, nullptr);
    unsigned row = find_compr_idx(method);
    // One byte is held back for the terminator: the 16-byte buffer of velumin_one_line takes at
    // most 15 characters.
    LineText text = line_text(out, size - 1);
    // A method without a table row is shown by its number, at least three digits wide: 97 gives
    // "u097".
    if (row >= NUM_METHODS) {
        put_char(text, 'u');
        put_unsigned(text, method, 3, '0');
        *text.at = 0;
        return;
    }
    put_text(text, method_table[row].velumin_name);
    *text.at = 0;
    // Imploded data: the flags patch two characters of the table's text in place, so that text
    // must be at least four characters long. Bit 1 tells an 8K from a 4K dictionary, bit 2 three
    // trees from two; with both set the characters are '8' and '3'.
    if (method == 6) {
        out[1] = (c.general_flags & 2) ? '8' : '4';
        out[3] = (c.general_flags & 4) ? '3' : '2';
    } else if (method == 8 || method == 9) {
        // Bits 1 and 2 hold the deflate level: normal, maximum, fast, superfast. Flags of 4 give
        // index 2, so 'F'.
        out[3] = "NXFS"[(c.general_flags >> 1) & 3];
    }
}

// Whether a FAT name's extension marks a program: the three characters
// after the last '.' begin "com", "exe", "btm", "cmd" or "bat".
int dos_program_name(const char *name) {
    const char *dot = strrchr(name, '.');
    if (!dot) return 0;
    dot++;
    static const char *const exts[] = {"com", "exe", "btm", "cmd", "bat"};
    // Case is ignored and only three characters are compared, so "RUN.EXE" and "run.command" both
    // count, while "run.exe.txt" does not.
    for (const char *ext : exts)
        if (strncasecmp(dot, ext, 3) == 0) return 1;
    return 0;
}

// "%u.%u" of the made-by version into the 20 bytes at out.
void put_version(char *out, unsigned major, unsigned minor) {
    LineText text = line_text(out, 19);
    put_unsigned(text, major);
    put_char(text, '.');
    put_unsigned(text, minor);
    *text.at = 0;
}

}  // namespace

// The mask keeps every host number inside the table; numbers from 32 up wrap round, so 50 reads
// row 18, "ths".
const char *velumin_host_abbrev(unsigned host) { return host_abbrevs[host & 31]; }

const char *velumin_host_name(unsigned host) { return host < 31 ? host_names[host] : nullptr; }

// The top four bits give the file type, the low twelve the rights. 0x81ED becomes "-rwxr-xr-x";
// with 0x800 added, 0x89ED becomes "-rwsr-xr-x".
void velumin_unix_string(unsigned mode, char *out) {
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
    // Owner, group, others: read, write and execute bits, and the special
    // bit that shows in the execute position.
    static const unsigned read_bit[3] = {0x100, 0x20, 0x4};
    static const unsigned write_bit[3] = {0x80, 0x10, 0x2};
    static const unsigned exec_bit[3] = {0x40, 0x8, 0x1};
    static const unsigned special_bit[3] = {0x800, 0x400, 0x200};
    static const char special_on[3] = {'s', 's', 't'};
    static const char special_off[3] = {'S', 'S', 'T'};
    for (int k = 0; k < 3; k++) {
        out[1 + 3 * k] = (mode & read_bit[k]) ? 'r' : '-';
        out[2 + 3 * k] = (mode & write_bit[k]) ? 'w' : '-';
        // The special bit shares the execute column, so the case of its letter tells whether
        // execute is set too: lower case for both, upper case for the special bit alone. 0x43FF
        // ends in 't', 0x43FE in 'T'.
        int special = (mode & special_bit[k]) != 0;
        if (mode & exec_bit[k])
            out[3 + 3 * k] = special ? special_on[k] : 'x';
        else
            out[3 + 3 * k] = special ? special_off[k] : '-';
    }
    out[10] = 0;
}

// Bits 0x800 and 0x400 tell a directory from a file; both or neither give '?'. The low eight bits
// then run from 0x80 down along the letters, a set bit showing its letter: 0x40F becomes
// "-----rwed".
void velumin_amiga_string(unsigned mode, char *out) {
    unsigned type = mode & 0xC00;
    out[0] = type == 0x800 ? 'd' : type == 0x400 ? '-' : '?';
    static const char letters[] = "hsparwed";
    for (int k = 0; k < 8; k++) out[1 + k] = (mode & (0x80u >> k)) ? letters[k] : '-';
    out[9] = 0;
}

void velumin_theos_string(unsigned mode, char *out) {
    switch (mode & 0xF000) {
    case 0x2000: out[0] = 'C'; break;
    case 0x4000: out[0] = 'D'; break;
    case 0x5000: out[0] = 'L'; break;
    case 0x8000: out[0] = 'S'; break;
    case 0x9000: out[0] = 'R'; break;
    case 0xA000: out[0] = 'K'; break;
    case 0xB000: out[0] = 'I'; break;
    case 0xD000: out[0] = 'P'; break;
    case 0xE000: out[0] = '2'; break;
    case 0xF000: out[0] = '3'; break;
    default: out[0] = '?'; break;
    }
    // A right is shown by its letter when its bit is clear.
    static const char letters[] = "HMWREXWR";
    // Paired by position with the letters above, and not in bit order, so both tables must change
    // together. 0x8000 becomes "SHMWREXWR", and 0x8C00 becomes "S..WREXWR".
    static const unsigned bits[8] = {0x400, 0x800, 0x2, 0x4, 0x200, 0x40, 0x80, 0x100};
    for (int k = 0; k < 8; k++) out[1 + k] = (mode & bits[k]) ? '.' : letters[k];
    out[9] = 0;
}

// Missing rights leave no gap, so the length varies from zero to four letters. Mode 0x1ED gives
// "RWED" for shift 6 and "RE" for shifts 3 and 0.
void velumin_vms_group(unsigned mode, int shift, char *out) {
    unsigned g = (mode >> shift) & 7;  // read 4, write 2, execute 1
    char *p = out;
    if (g & 4) *p++ = 'R';
    if (g & 2) *p++ = 'W';
    if (g & 1) *p++ = 'E';
    if (g & 2) *p++ = 'D';  // delete goes with write
    *p = 0;
}

void velumin_attributes(char *field) {
    const CentralHeader &c = G.central_header;
    const EntryInfo &e = *G.current_entry;
    // The high half of the external attributes holds the Unix-style mode, the low byte the DOS
    // attributes. Which of the two is shown is decided below.
    unsigned mode = (unsigned)(c.external_attributes >> 16) & 0xFFFF;
    unsigned dos = (unsigned)c.external_attributes & 0xFF;
    unsigned major = e.host_version / 10, minor = e.host_version % 10;
    // Twelve columns for the rights and three for a version such as "3.0". The rights are copied
    // in without a terminator, so these blanks fill the rest; a longer version moves the end
    // further out, which is why the caller provides 32 bytes.
    memset(field, ' ', 15);
    field[15] = 0;
    int show_version = 1;

    enum { UNIX, DOS, AMIGA, VMS, THEOS } notation = UNIX;
    switch (e.host_system) {
    case 0: {
        // The mode is shown only if its owner bits are what the DOS attributes imply: readable,
        // writable unless read-only, executable for a directory. With dos 0x20 the wanted value is
        // 0x180, so mode 0x81A4 gets Unix notation and mode 0 gets DOS notation.
        unsigned want = 0x100 | ((dos & 1) ? 0 : 0x80) | ((dos & 0x10) ? 0x40 : 0);
        notation = (mode & 0x1C0) == want ? UNIX : DOS;
        break;
    }
    case 4:
    case 6:
    case 11:
    case 13:
    case 14:
    case 15: notation = DOS; break;
    case 1: notation = AMIGA; break;
    case 2: notation = VMS; break;
    case 18: notation = THEOS; break;
    default: notation = UNIX; break;
    }

    char text[24];
    switch (notation) {
    case UNIX:
        velumin_unix_string(mode, text);
        memcpy(field, text, 10);
        break;
    case AMIGA:
        velumin_amiga_string(mode, text);
        memcpy(field, text, 9);
        break;
    case THEOS:
        velumin_theos_string(mode, text);
        memcpy(field, text, 9);
        break;
    case VMS: {
        // Groups back to back, each followed by ','; the last ',' becomes a blank.
        char *p = field;
        for (int shift : {6, 3, 0}) {
            velumin_vms_group(mode, shift, text);
            size_t len = strlen(text);
            memcpy(p, text, len);
            p += len;
            *p++ = ',';
        }
        p[-1] = ' ';
        // The version starts at column 12, so rights of up to 11 characters leave room for it and
        // a blank. "RWED,RE,RE" has 10 and keeps the version; "RWED,RWED,RWED" has 14 and, with
        // its blank, just fills the 15 columns.
        if (p - 1 - field > 11) show_version = 0;  // the version would overwrite rights
        break;
    }
    case DOS: {
        // The version is written in this case already, so the common step at the end must not run.
        show_version = 0;
        // Only the 'r' and the blanks of this pattern survive; the other places are set below. A
        // read-only file NOTES.TXT with the archive bit becomes "-r--a--".
        memcpy(field, ".r.-...     ", 12);
        put_version(field + 12, major, minor);
        int label = (dos & 0x08) != 0, dir = (dos & 0x10) != 0;
        // A volume label wins over a directory, and its name is not checked for a program
        // extension.
        field[0] = label ? 'V' : dir ? 'd' : '-';
        field[2] = (dos & 0x01) ? '-' : 'w';
        field[3] = (dir || (!label && dos_program_name(G.filename))) ? 'x' : '-';
        field[4] = (dos & 0x20) ? 'a' : '-';
        field[5] = (dos & 0x02) ? 'h' : '-';
        field[6] = (dos & 0x04) ? 's' : '-';
        break;
    }
    }
    if (show_version) put_version(field + 12, major, minor);
}

char *velumin_time(const int32_t *modtime, char *text) {
    struct tm *t = nullptr;
    if (modtime) {
        ztime::time32 when = *modtime;
        // text is input here before it is output, so a caller passing a modtime must set text[0]
        // first.
        t = text[0] == 1 ? ztime::gmtime(&when) : ztime::localtime(&when);
        // A time that cannot be converted shows as question marks in the verbose report; the
        // one-line formats leave t null and fall through to the DOS date.
        if (!t && G.opt_list_format > 9) {
            snprintf(text, 21, "???? ??? ?? ??:??:??");
            return text;
        }
    }
    unsigned year, month, day, hour, minute, second;
    if (t) {
        // The C library counts years from 1900 and months from 0; both are brought to the calendar
        // values that the DOS branch delivers.
        year = (unsigned)(t->tm_year + 1900);
        month = (unsigned)(t->tm_mon + 1);
        day = (unsigned)t->tm_mday;
        hour = (unsigned)t->tm_hour;
        minute = (unsigned)t->tm_min;
        second = (unsigned)t->tm_sec;
    } else {
        ztime::DosFields f = ztime::dos_fields(G.central_header.dos_datetime);
        year = f.year;
        month = f.month;
        day = f.day;
        hour = f.hour;
        minute = f.minute;
        second = f.second;
    }
    // Every field is in range for a real date; the cut keeps a lying one
    // within the caller's 21 bytes.
    LineText out = line_text(text, 20);
    // A DOS month has four bits and can be 0 or 13 to 15. Such a month is printed as three digits,
    // "013", which keeps the width of a name and stays inside month_names.
    auto put_month = [&] {
        if (month >= 1 && month <= 12) {
            put_text(out, month_names[month - 1]);
        } else {
            put_unsigned(out, month, 3, '0');
        }
    };
    // With a two-digit day, as in "2024 Mar 15 09:07:30", this form takes all 20 characters
    // allowed.
    if (G.opt_list_format > 9) {  // "%u %s %u %02u:%02u:%02u"
        put_unsigned(out, year);
        put_char(out, ' ');
        put_month();
        put_char(out, ' ');
        put_unsigned(out, day);
        put_char(out, ' ');
        put_hour_minute(out, hour, minute);
        put_char(out, ':');
        put_unsigned(out, second, 2, '0');
    } else if (G.opt_timestamp) {  // "%04u%02u%02u.%02u%02u%02u"
        put_unsigned(out, year, 4, '0');
        put_unsigned(out, month, 2, '0');
        put_unsigned(out, day, 2, '0');
        put_char(out, '.');
        put_unsigned(out, hour, 2, '0');
        put_unsigned(out, minute, 2, '0');
        put_unsigned(out, second, 2, '0');
    } else {  // "%02u-%s-%02u %02u:%02u"
        put_unsigned(out, year % 100, 2, '0');
        put_char(out, '-');
        put_month();
        put_char(out, '-');
        put_unsigned(out, day, 2, '0');
        put_char(out, ' ');
        put_hour_minute(out, hour, minute);
    }
    *out.at = 0;
    return text;
}

// Works on the globals for the current member: the central header, current_entry, the extra field
// and the file name must all be loaded before the call.
void velumin_one_line() {
    const CentralHeader &c = G.central_header;
    const EntryInfo &e = *G.current_entry;

    char method[16];
    method_text(method, sizeof method);
    char attributes[40];
    velumin_attributes(attributes);

    int text = (c.internal_attributes & 1) != 0;
    char type_letter = (c.general_flags & 1) ? (text ? 'T' : 'B') : (text ? 't' : 'b');
    // An extra field counts, and so does attribute bit 0x8000 from hosts 3, 6 and 11 even when the
    // central extra length is zero.
    int has_extra =
        c.extra_length != 0 || ((c.external_attributes & 0x8000) &&
                                (e.host_system == 3 || e.host_system == 6 || e.host_system == 11));
    int descriptor = (c.general_flags & 8) != 0;
    // The letter joins two facts: 'X' for extra field and data descriptor, 'x' for the extra field
    // alone, 'l' for the descriptor alone, '-' for neither.
    char extra_letter = has_extra ? (descriptor ? 'X' : 'x') : (descriptor ? 'l' : '-');

    char when[24];
    int32_t modified;
    // Asks velumin_time for local time; without it the choice would hang on an uninitialised byte.
    when[0] = 0;
    if (entry_ut_mtime(1, &modified))
        velumin_time(&modified, when);
    else
        velumin_time(nullptr, when);

    // The line and the name go to the sink in one piece: the same bytes as
    // the line followed by fnprint, at a third of the writes. A name is at
    // most 1023 bytes, 2046 when every byte is a control character.
    // "%s %s %8lu %c%c%s %s %s ", the middle part being "%3d%%" for -m and
    // " %8lu" for -l.
    char line[4352];
    // The cap on the fixed columns leaves over 4000 bytes of the buffer for the name.
    LineText out = line_text(line, 255);
    put_text(out, attributes);
    put_char(out, ' ');
    put_text(out, velumin_host_abbrev(e.host_system));
    put_char(out, ' ');
    put_unsigned(out, c.uncompressed_size, 8);
    put_char(out, ' ');
    put_char(out, type_letter);
    put_char(out, extra_letter);
    if (G.opt_list_format == 4) {
        uint64_t data_size = size_without_encryption_header(c.compressed_size, c.general_flags & 1);
        // ratio gives tenths of a percent, so adding 5 and dividing by 10 rounds to whole
        // percents: 1000 bytes packed to 333 give 667, then 67. The encryption header is left out
        // here, while -l below prints the full compressed size.
        put_signed(out, (ratio(c.uncompressed_size, data_size) + 5) / 10, 3);
        put_char(out, '%');
    } else if (G.opt_list_format == 5) {
        put_char(out, ' ');
        put_unsigned(out, c.compressed_size, 8);
    }
    put_char(out, ' ');
    put_text(out, method);
    put_char(out, ' ');
    put_text(out, when);
    put_char(out, ' ');
    size_t n = line_length(out, line);
    // The name is written straight after the columns, with one byte kept back for the newline.
    // That newline replaces the terminator, so the line goes to the sink by its length and is no
    // longer a C string.
    fnfilter(G.filename, (uch *)line + n, sizeof line - n - 1);
    size_t length = n + strlen(line + n);
    line[length++] = '\n';
    G.message_sink(&G, (const uch *)line, length, 0);
}
