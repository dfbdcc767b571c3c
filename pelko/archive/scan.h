// The archive loop and the end-of-central-directory search.
#pragma once
#include "front/globals.h"

// Every archive the run names (with ".zip" added where the name alone finds
// none), each listed, tested or extracted, then the count of archives by
// their outcome where a wildcard named them: the worst level, RC_MEM when
// the buffers cannot be had.
int process_zipfiles();
// One archive opened, its end record found and checked, and its directory
// handed to the listing, test or extraction: that level. Where the archive
// is missing or has no directory, RC_NOZIP unless last_chance (the last
// name tried), which reports it and gives the level of the failure.
int scan_archive(int last_chance);
