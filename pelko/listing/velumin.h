// Velumin mode: the pieces shared by the walk, the one-line formats and the
// verbose report.
#pragma once
#include "front/globals.h"

// The state of one walk over an archive's central directory that the
// per-member formats read or change.
struct VeluminWalk {
    uint64_t entry_number;     // counts every central header read, from 1
    uint64_t expected_offset;  // where the next local header should start; 0 = unknown
    int level;                 // the walk's error level
    // The member reported last, for finding where its data really ends when
    // the next local header is not where expected_offset says.
    struct {
        uint64_t offset, compressed_size, uncompressed_size;
        uint32_t crc;
        unsigned flags;
    } previous = {};
};

// Date and time of the current member into text (at least 21 bytes). A null
// modtime means the DOS date/time of the current central header; otherwise
// text[0] == 1 asks for UTC, anything else for local time. Returns text.
char *velumin_time(const int32_t *modtime, char *text);

// The -s, -m or -l line of the current member, name included.
void velumin_one_line();

// The -v report of the current member, comment included. Returns 0 when the
// walk goes on, nonzero when it must end (walk->level then holds the level).
int velumin_report(VeluminWalk *walk);

// The attribute field of the one-line formats (at least 32 bytes).
void velumin_attributes(char *field);

// Permission strings of the one-line formats: Unix (10 characters),
// Amiga (9), Theos (9). out needs one more byte for the terminator.
void velumin_unix_string(unsigned mode, char *out);
void velumin_amiga_string(unsigned mode, char *out);
void velumin_theos_string(unsigned mode, char *out);
// One VMS protection group ("RWED" letters) for shift 6 (owner), 3 (group)
// or 0 (world); out needs 5 bytes.
void velumin_vms_group(unsigned mode, int shift, char *out);

// Host texts: three-letter abbreviation and full name (null when the host
// number has none).
const char *velumin_host_abbrev(unsigned host);
const char *velumin_host_name(unsigned host);
