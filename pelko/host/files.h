// Name mapping, directory creation, closing extracted files, archive-name
// wildcards.
#pragma once
#include "front/globals.h"

struct DateStamp;

enum {
    DIR_SET_ROOT = 0,
    DIR_START_PATH = 1,
    DIR_ADD_DIR = 2,
    DIR_ADD_NAME = 3,
    DIR_TAKE_PATH = 4,
    DIR_FREE_ROOT = 5
};

// Results of mapname and checkdir: an error level in the low byte, one of
// these in the bits above it (mask MAP_STATUS). Above MAP_TRUNCATED the
// member is not written; above MAP_SKIP that is an error.
enum {
    MAP_STATUS = 0x7F00,
    MAP_TRUNCATED = 0x0100,
    MAP_SKIP = 0x0200,
    MAP_ERROR_SKIP = 0x0300,
    MAP_TOO_LONG = 0x0400,
    MAP_NO_MEMORY = 0x0A00,
    MAP_CREATED_DIR = 0x1000,
    MAP_VOLUME_LABEL = 0x1100,
    MAP_INVALID = 0x6300,
};

// G.filename made the host path below the target directory, creating the
// directories on the way (name_from_user: typed at the rename prompt, so
// absolute and kept even with -f). Returns 0 or a MAP_ status with a level.
int mapname(int name_from_user);
// One step of building a path (function: DIR_ in the low bits), by the
// dir_ function of that step: 0, or a MAP_ status (MAP_INVALID for an
// unknown function). The built path is owned here until DIR_FREE_ROOT or
// the next DIR_START_PATH.
int checkdir(char *path, int function);
// The target directory of the run, created when missing and allowed (null:
// forget it); only the first one stays. 0, MAP_SKIP when it is missing and
// may not be created, or MAP_TOO_LONG, MAP_ERROR_SKIP, MAP_NO_MEMORY.
int dir_set_root(const char *path);
// Starts the path of G.filename, below the target unless the name is the
// user's absolute one: 0 or MAP_NO_MEMORY.
int dir_start_path();
// Appends a directory component and enters it, creating it when allowed:
// 0, or MAP_SKIP, MAP_ERROR_SKIP or MAP_TOO_LONG with the path freed.
int dir_add_dir(const char *component);
// Appends the file name: 0, or MAP_TRUNCATED when the path had to be cut.
int dir_add_name(const char *name);
// Copies the built path into path (FILENAME_MAX_LEN bytes) and frees it; 0.
int dir_take_path(char *path);
// Forgets the target directory; 0.
int dir_free_root();
// The current entry's protection bits into its file_attr from the host
// attributes of its central header; always 0.
int mapattr();

// Closes the member's file (w->out.file) and gives it its time, protection bits and filenote.
void close_outfile(MemberWork *w);
// The current member's modification time, as close_outfile gives it, with
// its DateStamp in *ds; and the DateStamp of any such time.
int64_t member_date(DateStamp *ds);
void date_stamp_of(int64_t time, DateStamp *ds);
// The directory member just mapped (a name ending in "/") gets its time
// when restore_directory_times runs after the archive's last member.
void note_directory_member();
void restore_directory_times();
// How many directory dates are noted, and the dates noted after the first
// that many forgotten (the members that noted them are not extracted after
// all).
size_t directory_dates_noted();
void forget_directory_dates_from(size_t first);
// Sets path's modification time: non-zero on success, 0 when it failed.
int FileDate(const char *path, const int64_t *time);
// The same as a level: 0 on success, 1 when the time could not be set.
int stamp_file(const char *path, int64_t time);

// The next archive name that pattern stands for, or null after the last;
// the name lives in G until the next call.
char *do_wild(const char *pattern);
