// Symbolic links from the members of Unix-mode hosts: their targets are
// gathered while the member is decompressed, judged, and the links made
// only after the archive's last member.
#pragma once
#include "front/globals.h"

// The longest link target taken, in bytes: the host's PATH_MAX less the
// terminator. A longer one is an error for its member.
enum { LINK_TARGET_MAX = 4095 };

// 1 when target, read from the directory of link_path (the link's own path
// below the extraction root, its last component the link's name), climbs
// out of the root: judged on the names alone, each ".." counted against the
// components below the root. An absolute target counts as out of it.
int link_target_leaves_root(const char *link_path, const char *target);

// The member in current_entry is a link being extracted: its data goes to
// collect_link_bytes instead of a file (0 always: nothing is opened yet).
int begin_link_output();
int collecting_link(const MemberWork *w);
void collect_link_bytes(const uch *bytes, uint64_t size);
// Drops the target gathered so far.
void discard_link_output();
// After the member's data and its CRC were judged (level, from
// verify_member): a whole target is checked and kept for
// make_deferred_links. Returns the member's level.
int finish_link_output(int level);
// Makes the links kept since the last call, in archive order, each in the
// directory that its member's walk reached: returns the worst level.
int make_deferred_links();

// The replace decision taken for the member about to be written (and the
// default restored): 1 when something stood under its name.
int take_replace_decision();
// The message for target_partial_name's error e on name (replace as given
// to it): a COMMIT_ value.
int report_naming_error(const char *name, int e, int replace);
