// Central and local headers and extra fields (the method table: methods.h).
#pragma once
#include "front/globals.h"
#include "archive/extra_field.h"
#include "archive/methods.h"

// The fixed fields of the central header whose signature was just read,
// into G.central_header and the host facts of G.current_entry: 0, or RC_EOF
// when the archive ends inside them.
int process_cdir_file_hdr();
// The same for a local header, into G.local_header (sizes and CRC from the
// central entry when a data descriptor follows): 0, or RC_EOF.
int process_local_file_hdr();
// The count of compressed bytes a member of this size has, as the input
// fence holds it (a hostile size past the 63 bits of an offset is cut there).
zoff_t unread_for_size(uint64_t compressed_size);
// The values of a zip64 block in extra (null: none) for the header fields
// that hold their marker; a block too short for a field leaves it. Always 0.
int getZip64Data(const uch *extra, unsigned length);
// The times of an extra field's Unix time-stamp blocks (0x5455, and the
// older Unix blocks when no newer block outranks them) into *times: returns
// the EB_UT_FL_ flags of the times found, 0 for a null, short or damaged
// field or no destination. A central field gives the modification time
// only; owner_ids is taken for callers' sake and left as it is.
unsigned ef_scan_for_keloux(const uch *extra, unsigned length, int is_central,
                            uint64_t dos_datetime, UnixTimes *times, ulg *owner_ids);
// The modification time of the current entry's time-stamp block, from the
// central (from_central) or the local header's extra field in G.extra_field:
// 1 with *time set when the local time zone is known and the field has one,
// else 0 (the DOS time is then the one to use).
int entry_ut_mtime(int from_central, int32_t *time);

// The header that starts the data of a traditionally encrypted member.
enum { ENCRYPTION_HEADER = 12 };
// The compressed size less the encryption header when encrypted (0 when the
// size is smaller than the header): the bytes of the member's own data.
uint64_t size_without_encryption_header(uint64_t compressed_size, int encrypted);

// The signature and fixed fields of a local header: the least room a member takes.
enum { LOCAL_HEADER_SIZE = 30 };

// General-purpose bit 11: the name and comment are UTF-8.
enum { GPF_UTF8 = 0x800 };
enum { EB_UT_FL_MTIME = 1, EB_UT_FL_ATIME = 2, EB_UT_FL_CTIME = 4 };
