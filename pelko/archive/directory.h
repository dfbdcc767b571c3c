// What every walk of the central directory shares: selecting entries by the
// include and exclude lists, and the checks and messages at its end.
#pragma once
#include "front/globals.h"

// Whether G.filename is selected: it matches an include pattern (or there is
// no include list) and no exclude pattern. The marks, when given (one int
// per pattern), record the first include and the first exclude pattern
// that matched.
int member_selected(int *include_marks, int *exclude_marks);
// The cautions for patterns whose marks stayed clear: returns 1 when an
// include pattern matched nothing. Either marks may be null (no caution).
int report_unmatched_patterns(const int *include_marks, const int *exclude_marks);

// The signature and fixed fields of the next central header, as the
// listings read them: 0 at a central header; -1 when the bytes read (left in
// G.signature, zero-filled when short) are something else; RC_EOF when none
// could be read; else process_cdir_file_hdr's level.
int next_central_header();

// Whether entries_read agrees with the entry count of the end record (the
// classic record's 16-bit count wraps).
int directory_count_agrees(uint64_t entries_read);
// Where entry number entry_number (from 1) should have started, something
// else did: says so, with the seek advice; returns RC_BADERR.
int report_missing_central_header(uint64_t entry_number);
// A walk ran out of archive while reading entry number entry_number: says
// so, with the entries seen.
void report_directory_cut(uint64_t entry_number);
// Whether G.signature, the four bytes after the last central header, starts
// an end record (always so for a zip64 archive, whose records were found).
int end_signature_found();
// The note for a missing end signature.
void report_missing_end_signature();
