// Velumin mode: its options, the end-record report, and the walk over the
// central directory with selection, totals and the unmatched-name cautions.
#include "pelko.h"
#include "listing/velumin.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const char *entry_word(uint64_t count) { return count == 1 ? "entry" : "entries"; }

// Decimal and eight-digit upper-case hex forms of an unsigned value.
const char *dec(uint64_t v, const char *width = nullptr) { return fzofft((zoff_t)v, width, "u"); }
// A single message call below passes up to four dec and hex results, so it relies on fzofft
// keeping that many texts apart at once.
const char *hex(uint64_t v) { return fzofft((zoff_t)v, FZOFFT_HEX_WID, "X"); }

// The totals of the members listed.
struct VeluminTotals {
    uint64_t members, uncompressed, compressed;
};

// A string-reader result: merged into the walk's level; nonzero when it is
// above warning level and so ends the walk.
int string_ends_walk(VeluminWalk *walk, int result) {
    merge_level(&walk->level, result);
    return result > RC_WARN;
}

// The next central header with its name and extra field. Returns 0 at a
// central header, -1 when the directory ended (the four bytes read, left
// in signature, are something else), or the level that ends the walk.
int read_entry(VeluminWalk *walk) {
    int r = next_central_header();
    if (r) return r;
    const CentralHeader &c = G.central_header;

    G.filename[0] = 0;  // an empty name reads nothing
    if (string_ends_walk(walk, do_string(c.filename_length, DS_FN))) return walk->level;
    free(G.extra_field);  // a member without one must not see the last member's
    G.extra_field = nullptr;

    // The extra field comes before the selection: a Unicode Path block in
    // it gives the name that the patterns match. A member whose extra
    // field could not be read is still shown, without the extra field.
    r = do_string(c.extra_length, EXTRA_FIELD);
    if (r) {
        free(G.extra_field);
        G.extra_field = nullptr;
        merge_level(&walk->level, r);
    }
    return 0;
}

// The current member in the chosen format, and its comment skipped where
// the format shows none: 0, or the level that ends the walk.
int show_member(VeluminWalk *walk) {
    switch (G.opt_list_format) {
    case 1:
    case 2: fnprint(); break;
    case 3:
    case 4:
    case 5: velumin_one_line(); break;
    case 10:
        if (velumin_report(walk)) return walk->level;
        break;
    default: break;
    }
    if (walk->level > RC_WARN) return walk->level;
    if (G.opt_list_format != 10 &&
        string_ends_walk(walk, do_string(G.central_header.comment_length, SKIP)))
        return walk->level;
    return 0;
}

// Every entry of the directory, each selected one shown and counted.
// Returns -1 when the directory ended, else the level that ended the walk.
int walk_entries(VeluminWalk *walk, VeluminTotals *totals, int *include_hit, int *exclude_hit) {
    for (;; walk->entry_number++) {
        int r = read_entry(walk);
        if (r) return r;
        const CentralHeader &c = G.central_header;
        if (!member_selected(include_hit, exclude_hit)) {
            if (string_ends_walk(walk, do_string(c.comment_length, SKIP))) return walk->level;
            walk->expected_offset = 0;  // the next member gets no gap note
            continue;
        }
        if ((r = show_member(walk))) return r;
        totals->members++;
        totals->uncompressed += c.uncompressed_size;
        totals->compressed +=
            size_without_encryption_header(c.compressed_size, c.general_flags & 1);
    }
}

void print_totals(const VeluminTotals *totals) {
    int r = ratio(totals->uncompressed, totals->compressed);
    const char *sign = "";
    if (r < 0) {
        sign = "-";
        r = -r;
    }
    message(0, "%llu file%s, %s bytes uncompressed, %s bytes compressed:  %s%d.%d%%\n",
            (unsigned long long)totals->members, totals->members == 1 ? "" : "s",
            dec(totals->uncompressed), dec(totals->compressed), sign, r / 10, r % 10);
}

// After the last central header: the count check, the totals, the
// cautions and the end-signature note. Returns the walk's level.
int finish_directory(const VeluminWalk *walk, const VeluminTotals *totals, const int *include_hit,
                     const int *exclude_hit) {
    // The entry count must agree with the end record.
    if (!directory_count_agrees(walk->entry_number - 1))
        return report_missing_central_header(walk->entry_number);
    if (walk->level > RC_WARN) return walk->level;
    if (G.opt_test) print_totals(totals);
    report_unmatched_patterns(include_hit, exclude_hit);
    int level = walk->level;
    if (!end_signature_found()) {
        report_missing_end_signature();
        merge_level(&level, RC_WARN);
    }
    if (totals->members == 0) level = RC_FIND;
    if (G.opt_list_format == 10) G.message_sink(&G, (const uch *)"\n", 1, 0);
    return level;
}

}  // namespace

// The option letters of Velumin mode.
namespace {

// The header or the totals as the letters ask for them: for the formats
// -s/-m/-l (and -v for the header), for the others, and whether the letter
// was given at all.
struct VeluminShown {
    int for_sml, for_others, asked;
};

// What the letters of Velumin mode leave besides the fields of G.
struct VeluminChoice {
    VeluminShown header, totals;
    int negative, error;
};

// How a letter of Velumin mode acts.
enum VeluminKind {
    VLETTER_NEGATION,  // one more minus waiting
    VLETTER_FORMAT,    // the format of its value; negated "none" (-2)
    VLETTER_SHOWN,     // header or totals asked for; negated suppressed
    VLETTER_SWITCH,    // a field of G on, negated off
    VLETTER_MODE,      // -Z: the mode is chosen already; minuses stay waiting
};

struct VeluminLetter {
    char letter;
    VeluminKind kind;
    int format;
    VeluminShown VeluminChoice::*shown;
    int Globals::*field;
};

const VeluminLetter velumin_letters[] = {
    {'-', VLETTER_NEGATION, 0, nullptr, nullptr},
    {'1', VLETTER_FORMAT, 1, nullptr, nullptr},
    {'2', VLETTER_FORMAT, 2, nullptr, nullptr},
    {'s', VLETTER_FORMAT, 3, nullptr, nullptr},
    {'m', VLETTER_FORMAT, 4, nullptr, nullptr},
    {'l', VLETTER_FORMAT, 5, nullptr, nullptr},
    {'v', VLETTER_FORMAT, 10, nullptr, nullptr},
    {'h', VLETTER_SHOWN, 0, &VeluminChoice::header, nullptr},
    {'t', VLETTER_SHOWN, 0, &VeluminChoice::totals, nullptr},
    {'T', VLETTER_SWITCH, 0, nullptr, &Globals::opt_timestamp},
    {'z', VLETTER_SWITCH, 0, nullptr, &Globals::opt_comment_only},
    {'C', VLETTER_SWITCH, 0, nullptr, &Globals::opt_ignore_case},
    {'M', VLETTER_SWITCH, 0, nullptr, &Globals::opt_more},
    {'Z', VLETTER_MODE, 0, nullptr, nullptr},
};

// -h or -t: asked for in every format, or when negated suppressed in every
// format. Asked for before any format letter, it chooses format 0, which
// shows only the header and the totals.
void shown_option(VeluminShown *shown, int *negative) {
    if (*negative) {
        shown->for_sml = shown->for_others = 0;
    } else {
        shown->for_sml = shown->for_others = 1;
        shown->asked = 1;
        if (G.opt_list_format == -1) G.opt_list_format = 0;
    }
    *negative = 0;
}

void velumin_letter(VeluminChoice *choice, int c) {
    const VeluminLetter *v = nullptr;
    for (const VeluminLetter &l : velumin_letters)
        if (l.letter == c) {
            v = &l;
            break;
        }
    if (!v) {
        choice->error = 1;  // the walk goes on
        return;
    }
    switch (v->kind) {
    case VLETTER_NEGATION: choice->negative++; break;
    case VLETTER_FORMAT:
        G.opt_list_format = choice->negative ? -2 : v->format;
        choice->negative = 0;
        break;
    case VLETTER_SHOWN: shown_option(&(choice->*v->shown), &choice->negative); break;
    case VLETTER_SWITCH: switch_option(&(G.*v->field), &choice->negative); break;
    case VLETTER_MODE: break;
    }
}

// The format when none or a negated one was given, then the header and
// totals it shows; names tells whether member names follow the archive.
void choose_velumin_format(const VeluminChoice *choice, int names) {
    const VeluminShown &header = choice->header, &totals = choice->totals;
    if (G.opt_list_format < 0 || (G.opt_list_format == 0 && names)) G.opt_list_format = 3;
    switch (G.opt_list_format) {
    case 0:
    case 2:
        G.opt_header = header.for_others;
        G.opt_test = totals.for_others;
        break;
    case 1:
        G.opt_header = 0;
        G.opt_test = 0;
        G.opt_comment_only = 0;
        break;
    case 10:
        G.opt_header = header.for_sml;
        G.opt_test = totals.for_others;
        break;
    default:  // 3, 4, 5
        // Member names drop what was not asked for.
        G.opt_header = !names || header.asked ? header.for_sml : 0;
        G.opt_test = !names || totals.asked ? totals.for_sml : 0;
        break;
    }
}

}  // namespace

int velumin_opts(int *pargc, char ***pargv) {
    int argc = *pargc;
    char **argv = *pargv;
    G.extract_flag = 0;

    // Header and totals defaults differ between the format groups: the
    // header for -s/-m/-l/-v but not for -2 (or none), the totals for
    // -s/-m/-l but not for -2/-v.
    VeluminChoice choice = {};
    choice.header.for_sml = 1;
    choice.totals.for_sml = 1;

    if (argc <= 1) {
        *pargc = -1;
        return usage(0);
    }

    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++)
        for (const char *s = argv[i] + 1; *s; s++) velumin_letter(&choice, *s);

    if (i >= argc) {  // no archive name
        *pargc = -1;
        *pargv = argv + argc - 1;
        return usage(choice.error);
    }

    int n = argc - i - 1;
    *pargc = n;
    *pargv = argv + i;
    if (choice.error) return usage(1);

    if (G.opt_more && !isatty(1)) G.opt_more = 0;
    choose_velumin_format(&choice, n > 0);
    return 0;
}

void velumin_end_central() {
    const EndCentralRecord &e = G.end_record;
    if (G.opt_list_format <= 9) {
        if (G.opt_header)
            message(0, "Zip file size: %s bytes, number of entries: %s\n",
                    fzofft(G.archive_length, nullptr, nullptr), dec(e.total_entries));
        return;
    }
    message(0, "\nEnd-of-central-directory record:\n");
    message(0, "-------------------------------\n\n");
    message(0, "  Zip archive file size:               %s (%sh)\n",
            fzofft(G.archive_length, "11", nullptr), hex((uint64_t)G.archive_length));
    message(0,
            "  Actual end-cent-dir record offset:   %s (%sh)\n"
            "  Expected end-cent-dir record offset: %s (%sh)\n"
            "  (based on the length of the central directory and its expected offset)\n\n",
            dec((uint64_t)G.real_end_offset, "11"), hex((uint64_t)G.real_end_offset),
            dec((uint64_t)G.expect_end_offset, "11"), hex((uint64_t)G.expect_end_offset));
    if (e.this_disk != 0) {
        message(0,
                "  This zipfile constitutes disk %lu of a multi-part archive.  The central\n"
                "  directory starts on disk %lu at an offset within that archive part\n",
                (unsigned long)e.this_disk + 1, (unsigned long)e.central_start_disk + 1);
        message(0,
                "  of %s (%sh) bytes.  The entire\n"
                "  central directory is %s (%sh) bytes long.\n",
                dec(e.central_offset), hex(e.central_offset), dec(e.central_size),
                hex(e.central_size));
        message(0,
                "  %s of the archive entries %s contained within this zipfile volume,\n"
                "  out of a total of %s %s.\n\n",
                dec(e.entries_this_disk), e.entries_this_disk == 1 ? "is" : "are",
                dec(e.total_entries), entry_word(e.total_entries));
    } else {
        message(0,
                "  This zipfile constitutes the sole disk of a single-part archive; its\n"
                "  central directory contains %s %s.\n"
                "  The central directory is %s (%sh) bytes long,\n",
                dec(e.total_entries), entry_word(e.total_entries), dec(e.central_size),
                hex(e.central_size));
        message(0,
                "  and its (expected) offset in bytes from the beginning of the zipfile\n"
                "  is %s (%sh).\n\n",
                dec(e.central_offset), hex(e.central_offset));
    }
}

int velumin() {
    int *include_hit = G.include_count ? (int *)calloc(G.include_count, sizeof(int)) : nullptr;
    int *exclude_hit = G.exclude_count ? (int *)calloc(G.exclude_count, sizeof(int)) : nullptr;
    VeluminWalk walk = {1, 0, RC_OK};
    VeluminTotals totals = {0, 0, 0};

    G.opt_lowercase = 0;
    G.current_entry = &G.entry_batch[0];
    G.current_entry->text_mode = 0;

    int level = walk_entries(&walk, &totals, include_hit, exclude_hit);
    if (level < 0)
        level = finish_directory(&walk, &totals, include_hit, exclude_hit);
    else if (level == RC_EOF)
        report_directory_cut(walk.entry_number);
    free(include_hit);
    free(exclude_hit);
    return level;
}
