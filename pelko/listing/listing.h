// Short and verbose listings, and Velumin mode. Each walk reads the central
// directory from where the input stands, member after member, and ends at
// the end record with the check of the member count; a directory cut short
// is reported and gives RC_EOF. Member names and comments reach the screen
// with their control characters made visible.
#pragma once
#include "front/globals.h"

// The -l or -v listing of the selected members, header and totals as the
// quiet level allows: the walk's error level.
int list_files();
// The newest modification time of the selected members that are no
// directories (their time-stamp block's when the zone is known, else the
// DOS time), and their number: the walk's error level.
int get_time_stamp(int64_t *last_modtime, uint64_t *member_count);
// The space saved in tenths of a percent, rounded, negative for a member that
// grew (held at INT_MAX); 0 for an empty member.
int ratio(uint64_t uncompressed, uint64_t compressed);
// G.filename on a line of its own, control characters made visible.
void fnprint();

// Velumin's options from the command line's words: 0, with *argc the names
// after the archive's and *argv at the archive name; else the usage is shown
// and the result is RC_OK for a bare call, RC_PARAM for a bad option
// (*argc -1 when no archive name was given).
int velumin_opts(int *argc, char ***argv);
// The archive's size and member count in the header line of the one-line
// formats (when a header is wanted), or the end record's report heading -v.
void velumin_end_central();
// The Velumin listing of the current archive in the format chosen, with
// the patterns that matched nothing reported at its end: the walk's level.
int velumin();
