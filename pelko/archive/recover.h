// Reading an archive whose central directory and end record are missing
// (a download cut short, a disk that filled while it was written): the
// members are found by walking their local headers from the start.
#pragma once
#include "front/globals.h"

// Whether the archive open in G begins, at its start or right after the
// bytes of a self-extractor stub, with a plausible local header: 1 starts
// the walk there (recovery_active is then 1 until recovery_stop), 0 leaves
// everything as it was.
int recovery_start();
int recovery_active();
void recovery_stop();
// The walk's counterpart of reading a central header: the next member's
// local header as G.central_header (sizes resolved, dates from the local
// header, no attributes, no comment) and the host facts of
// G.current_entry, with the input at the member's name, so that its name
// and extra field are read next as those of a central entry. Returns 0, or
// -1 when the walk has ended (a member cut short by the end of the file is
// reported before that; then recovery_cut is 1).
int recover_next_header();
int recovery_cut();

// Decoding once. With defer 1 (the extraction driver's), a member with a
// data descriptor whose method ends by itself is handed out before its end
// is known: its compressed size is the rest of the file and its
// uncompressed size NO_OUTPUT_LIMIT, and recovery_end_pending is 1 until
// recovery_settle_member. Otherwise (the listings) the walk decodes such a
// member itself to find where it ends, with nothing written.
void recovery_defer_ends(int defer);
int recovery_end_pending();
// While 1, the data being decoded has no known end: the decoders stop
// where the stream stops and leave what follows (its descriptor) unread.
int recovery_open_end();
// Right after the decode of the member handed out last, before its input
// is given back, with whole 1 when the data came out whole: the input
// stands where the decoder stopped; there the descriptor is read, and the
// member's CRC and sizes (in G.local_header and the current entry) are
// settled from it, and the walk goes on after it. Returns 0; 1 when the
// file ended within the member or its descriptor (reported: it is
// truncated, and the walk has ended); -1 when the data was damaged before
// the end of the file (the walk finds its end by itself before going on).
int recovery_settle_member(int whole);

// A central directory that ends before its count (cut, or damaged): the
// entries read are noted, and the walk goes on after the furthest member
// they describe. recovery_watch_directory begins a directory's walk;
// recovery_note_entry notes the entry in G.central_header, its name and
// extra field read; the listings' reader notes an entry it returned when it
// is asked for the next (recovery_note_returned, recovery_note_pending).
void recovery_watch_directory();
void recovery_note_entry();
void recovery_note_returned();
void recovery_note_pending();
// Starts the walk after the furthest member noted (from the start when
// none was): 1, or 0 when no plausible local header stands there.
int recovery_resume();
// The directory ended (why: RC_EOF at the end of the file, else a record
// that is no central header) before its count: when the walk can go on,
// the end is reported as such, with the line that says the rest is read
// from the local headers, and 1 is returned; else 0, with nothing said.
int recovery_resume_after_directory(int why);

// The search for the data descriptor of a stored member: the bytes after
// its local header come from source (which copies up to count bytes at
// offset `at` from the data's start into buffer and returns how many, 0 at
// the end), each read once. Returns the length of the data that the first
// matching descriptor ends (its CRC-32 and both sizes agree with the bytes
// in front of it; when those cannot be checked, as for encrypted data,
// unverifiable asks for its signature and compressed size only), with the
// descriptor's length in *descriptor_length; or -1 when none matches.
typedef uint64_t (*DescriptorSource)(void *context, uint64_t at, uch *buffer, uint64_t count);
int64_t find_stored_descriptor(DescriptorSource source, void *context, int unverifiable,
                               unsigned *descriptor_length);
