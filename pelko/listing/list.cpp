// The short and verbose listings, the newest-member scan of -T, and the
// ratio and name printing shared with Velumin mode.
#include "pelko.h"
#include "listing/line_text.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const char HeaderShort1[] = "  Length      Date    Time    Name";
const char HeaderShort2[] = "---------  ---------- -----   ----";
const char HeaderVerbose1[] = " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name";
const char HeaderVerbose2[] = "--------  ------  ------- ---- ---------- ----- --------  ----";

const char TotalsShort[] =
    "---------                     -------\n%s                     %llu file%s\n";
const char TotalsVerbose[] =
    "--------          -------  ---                            -------\n"
    "%s         %s %4s                            %llu file%s\n";

// The walk's own entry record: process_cdir_file_hdr writes the host facts
// of the current entry here.
EntryInfo walk_entry;

// A string-reader result for the walk: merged into *level; above warning
// level it ends the walk (returned), else 0.
int string_result(int result, int *level) {
    merge_level(level, result);
    return result > RC_WARN ? result : 0;
}

// The next central header, its name and its extra field. Returns 0 at a
// central header, -1 when the four bytes read are something else (left in
// signature), or an error level that ends the walk.
int next_entry(int *level) {
    int r = next_central_header();
    if (r) return r;
    G.filename[0] = 0;  // an empty name reads nothing
    if ((r = string_result(do_string(G.central_header.filename_length, DS_FN), level))) return r;
    free(G.extra_field);
    G.extra_field = nullptr;
    if ((r = string_result(do_string(G.central_header.extra_length, EXTRA_FIELD), level))) return r;
    return 0;
}

// The count check and end-signature check after the last central header
// (entry j did not start one). totals, when given, prints the totals of a
// complete directory.
int end_of_directory(uint64_t j, int level, uint64_t counted, void (*totals)()) {
    if (!directory_count_agrees(j - 1)) return report_missing_central_header(j);
    if (totals) totals();
    if (!end_signature_found()) {
        report_missing_end_signature();
        merge_level(&level, RC_WARN);
    }
    return counted == 0 ? RC_FIND : level;
}

// The ratio as text: " 57%", "-3%", and "100%" without a sign.
void ratio_text(char *out, size_t size, uint64_t uncompressed, uint64_t compressed) {
    int r = ratio(uncompressed, compressed);
    long long p = ((r < 0 ? -(long long)r : (long long)r) + 5) / 10;
    LineText text = line_text(out, size - 1);
    if (p == 100) {
        put_text(text, "100%");
    } else {
        put_char(text, r < 0 ? '-' : ' ');
        put_unsigned(text, (uint64_t)p);
        put_char(text, '%');
    }
    *text.at = 0;
}

void method_text(char *out, size_t size, unsigned method, unsigned flags) {
    // An AES member shows the method of its data.
    method = real_method(method, G.extra_field, G.central_header.extra_length, nullptr);
    unsigned row = find_compr_idx(method);
    LineText text = line_text(out, size - 1);
    if (row >= NUM_METHODS) {
        put_text(text, "Unk:");
        put_unsigned(text, method, 3, '0');
    } else {
        put_text(text, method_table[row].list_name);
    }
    *text.at = 0;
    if (row < NUM_METHODS && (method == 8 || method == 9)) out[5] = "NXFS"[(flags >> 1) & 3];
}

// Month, day, year, hour and minute of the current entry: the local time of
// its extended time stamp when one is usable, else its DOS date and time.
struct ShownDate {
    unsigned month, day, year, hour, minute;
};

ShownDate entry_date() {
    ShownDate d;
    ztime::time32 t;
    if (entry_ut_mtime(1, &t)) {
        struct tm *tm = ztime::localtime(&t);
        if (tm) {
            d.month = (unsigned)(tm->tm_mon + 1);
            d.day = (unsigned)tm->tm_mday;
            d.year = (unsigned)(tm->tm_year + 1900);
            d.hour = (unsigned)tm->tm_hour;
            d.minute = (unsigned)tm->tm_min;
            return d;
        }
    }
    ztime::DosFields f = ztime::dos_fields(G.central_header.dos_datetime);
    d.year = f.year;
    d.month = f.month;
    d.day = f.day;
    d.hour = f.hour;
    d.minute = f.minute;
    return d;
}

// Running totals of list_files, for the totals printer.
uint64_t total_uncompressed, total_compressed, listed_members;

void print_totals() {
    if (G.opt_quiet >= 2) return;
    const char *suffix = listed_members == 1 ? "" : "s";
    if (G.opt_verbose == 1) {
        message(0, TotalsShort, fzofft((zoff_t)total_uncompressed, "9", "u"),
                (unsigned long long)listed_members, suffix);
    } else {
        char rt[16];
        ratio_text(rt, sizeof rt, total_uncompressed, total_compressed);
        message(0, TotalsVerbose, fzofft((zoff_t)total_uncompressed, FZOFFT_FMT, "u"),
                fzofft((zoff_t)total_compressed, FZOFFT_FMT, "u"), rt,
                (unsigned long long)listed_members, suffix);
    }
}

// One member line with its name, handed to the sink in one piece: the
// same bytes as the line followed by fnprint, at a third of the sink calls.
void print_member_line(uint64_t shown_compressed) {
    const CentralHeader &c = G.central_header;
    ShownDate d = entry_date();
    char case_mark = walk_entry.lowercase ? '^' : ' ';
    char *out = (char *)G.work.dec.window;
    const size_t room = 0x8000;
    // short:   "%9lu  %02u-%02u-%02u %02u:%02u  %c"
    // verbose: "%8lu  %-7s%8lu %4s %02u-%02u-%02u %02u:%02u %08lx %c"
    LineText line = line_text(out, room / 2);
    if (G.opt_verbose == 1) {
        put_unsigned(line, c.uncompressed_size, 9);
        put_blanks(line, 2);
    } else {
        char mt[16], rt[16];
        method_text(mt, sizeof mt, c.compression_method, c.general_flags);
        ratio_text(rt, sizeof rt, c.uncompressed_size, shown_compressed);
        put_unsigned(line, c.uncompressed_size, 8);
        put_blanks(line, 2);
        put_text_left(line, mt, 7);
        put_unsigned(line, shown_compressed, 8);
        put_char(line, ' ');
        put_text_right(line, rt, 4);
        put_char(line, ' ');
    }
    put_unsigned(line, d.month, 2, '0');
    put_char(line, '-');
    put_unsigned(line, d.day, 2, '0');
    put_char(line, '-');
    put_unsigned(line, d.year, 2, '0');
    put_char(line, ' ');
    put_hour_minute(line, d.hour, d.minute);
    if (G.opt_verbose == 1) {
        put_blanks(line, 2);
    } else {
        put_char(line, ' ');
        put_hex8(line, (uint32_t)c.file_crc);
        put_char(line, ' ');
    }
    put_char(line, case_mark);
    size_t n = line_length(line, out);
    // The name is at most 1023 bytes, 2046 when every byte is a control
    // character, so it always fits behind the line.
    fnfilter(G.filename, G.work.dec.window + n, room - n - 2);
    size_t length = n + strlen((char *)G.work.dec.window + n);
    G.work.dec.window[length++] = '\n';
    G.message_sink(&G, G.work.dec.window, length, 0);
}

}  // namespace

int ratio(uint64_t uncompressed, uint64_t compressed) {
    uint64_t u = uncompressed, z = compressed, r;
    int grew = u < z;
    uint64_t diff = grew ? z - u : u - z;
    if (u == 0) return 0;
    if (u <= 2000000) {
        r = (u / 2 + diff * 1000) / u;
    } else {
        r = (diff + u / 2000) / (u / 1000);
    }
    if (r > (uint64_t)INT_MAX) r = INT_MAX;  // only a wildly grown member gets here
    return grew ? -(int)r : (int)r;
}

void fnprint() {
    fnfilter(G.filename, G.work.dec.window, 0x8000);
    G.message_sink(&G, G.work.dec.window, strlen((char *)G.work.dec.window), 0);
    G.message_sink(&G, (const uch *)"\n", 1, 0);
}

int list_files() {
    EntryInfo *saved_entry = G.current_entry;
    memset(&walk_entry, 0, sizeof walk_entry);
    G.current_entry = &walk_entry;
    total_uncompressed = total_compressed = listed_members = 0;
    int level = RC_OK;

    if (G.opt_quiet < 2) {
        const char *first = G.opt_verbose == 1 ? HeaderShort1 : HeaderVerbose1;
        const char *second = G.opt_verbose == 1 ? HeaderShort2 : HeaderVerbose2;
        if (G.opt_lowercase)
            message(0, "%s (\"^\" ==> case\n%s   conversion)\n", first, second);
        else
            message(0, "%s\n%s\n", first, second);
    }

    int result;
    uint64_t j = 1;
    for (;; j++) {
        int r = next_entry(&level);
        if (r < 0) {
            result = end_of_directory(j, level, listed_members, print_totals);
            break;
        }
        if (r) {
            result = r;
            break;
        }
        const CentralHeader &c = G.central_header;
        if (!member_selected(nullptr, nullptr)) {
            if ((r = string_result(do_string(c.comment_length, SKIP), &level))) {
                result = r;
                break;
            }
            continue;
        }
        uint64_t data_size = size_without_encryption_header(c.compressed_size, c.general_flags & 1);
        print_member_line(data_size);
        r = do_string(c.comment_length, G.opt_quiet == 0 ? DISPL_8 : SKIP);
        if ((r = string_result(r, &level))) {
            result = r;
            break;
        }
        total_uncompressed += c.uncompressed_size;
        total_compressed += data_size;
        listed_members++;
    }
    if (result == RC_EOF) report_directory_cut(j);
    G.current_entry = saved_entry;
    return result;
}

int get_time_stamp(int64_t *last_modtime, uint64_t *member_count) {
    *last_modtime = 0;
    *member_count = 0;
    EntryInfo *saved_entry = G.current_entry;
    memset(&walk_entry, 0, sizeof walk_entry);
    G.current_entry = &walk_entry;
    int level = RC_OK;

    int result;
    uint64_t j = 1;
    for (;; j++) {
        int r = next_entry(&level);
        if (r < 0) {
            result = end_of_directory(j, level, *member_count, nullptr);
            break;
        }
        if (r) {
            result = r;
            break;
        }
        const CentralHeader &c = G.central_header;
        if (member_selected(nullptr, nullptr)) {
            size_t len = strlen(G.filename);
            int is_dir = len > 0 && (G.filename[len - 1] == '/' ||
                                     (walk_entry.host_system == 0 && G.filename[len - 1] == '\\' &&
                                      !strchr(G.filename, '/')));
            if (!is_dir) {
                int32_t ut;
                int64_t t = entry_ut_mtime(1, &ut) ? ut : ztime::dos_to_file_time(c.dos_datetime);
                if (t > *last_modtime) *last_modtime = t;
                ++*member_count;
            }
        }
        if ((r = string_result(do_string(c.comment_length, SKIP), &level))) {
            result = r;
            break;
        }
    }
    if (result == RC_EOF) report_directory_cut(j);
    G.current_entry = saved_entry;
    return result;
}
