// The tree that members are extracted into, reached through kept directory
// handles instead of path names.
//
// A member's path is walked once, component by component, from the handle
// of the target directory (the current directory without -d); every step
// opens the next directory relative to the one before, and the directory
// that is to hold the member stays open. The file is then created, named,
// replaced and removed relative to that directory: a directory on the way
// that is moved, removed or replaced by a symbolic link after the walk can
// no longer send the file elsewhere. The target directory itself is opened
// once, as the user named it, links included.
//
// On POSIX the handles are descriptors and the partial file is an unnamed
// file (Linux O_TMPFILE) where the file system allows it; an AROS host keeps
// a lock on the directory and a named partial file, and leaves directory
// dates alone.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

struct DateStamp;

// ---- The walk ---------------------------------------------------------------

// The target directory of the run, opened once (a missing one gives a root
// in which nothing is found). 0, or -1 when it cannot be opened.
int target_set_root(const char *path);
void target_free_root();

// Where a walk starts: the target directory (the current directory when
// none is set), or the top of the file system for a name typed as absolute.
enum { TARGET_FROM_ROOT = 0, TARGET_FROM_TOP = 1 };
void target_begin(int from);

// Results of target_enter.
enum {
    TARGET_OK = 0,
    TARGET_MISSING = 1,        // not there, and not to be created
    TARGET_NOT_DIR = 2,        // something else stands there (a symbolic link too)
    TARGET_CANNOT_CREATE = 3,  // missing, and creating it failed
};
// Steps into the component below the directory reached so far: creates it
// when missing and create is set (*created then becomes 1). follow_links
// lets a symbolic link count as the directory it names.
int target_enter(const char *component, int create, int follow_links, int *created);
// The walk ends: path (the whole mapped name) names the file after its last
// "/" in the directory reached, or, ending with "/", that directory itself.
void target_take(const char *path);

// The identity of the directory the walk reached: 1, or 0 when unknown.
int target_reached_directory(dev_t *device, ino_t *inode);

// Which symbolic links a walk that follows links may pass: with a filter
// set, a link on the way for which it returns 0 counts as no directory
// (TARGET_NOT_DIR). Null lets every link pass.
void target_set_link_filter(int (*may_follow)(dev_t device, ino_t inode));

// lstat (follow 0) or stat of path: relative to the kept directory when path
// is the name just taken, by its path otherwise. 0 or -1 as stat.
int target_stat(const char *path, struct stat *st, int follow);

// The directory just taken with a name ending in "/", reached from the
// target directory: 1 with its identity and its path below the target
// directory (a pointer into the taken name), else 0.
int target_taken_directory(dev_t *device, ino_t *inode, const char **below_root);
// Sets the date of the directory at below_root (as given by
// target_taken_directory) if it is still the one of that identity. Non-zero
// on success.
int32_t target_set_directory_date(const char *below_root, dev_t device, ino_t inode,
                                  const DateStamp *date, int64_t instant, int follow_links);

// ---- Partial files ----------------------------------------------------------

// A member's data is written to a partial file that takes the member's name
// only when it is complete. The record below carries what one partial file
// needs from its creation to its naming or removal, so that several can be
// under way at once: later walks may close the directories that led to it.
// A zeroed record is free; target_partial_create takes it into use,
// target_partial_release frees it again for another file.
enum { TARGET_NAME_BYTES = 1024, TARGET_PATH_LEVELS = 48, TARGET_PARTIALS = 64 };
struct TargetPartial {
    int in_use;
    int slot;  // its place among the records in use
    int dir;   // the directory that holds the file: AT_FDCWD, or a descriptor of its own
    int dir_owned;
    char leaf[TARGET_NAME_BYTES + 2];  // the name the file is for
    // The name of a named partial file in dir, while exists is set.
    char name[64];
    volatile sig_atomic_t exists;
    const char *link_target;  // while a partial link is being made
    // The path from check_base (the target directory or "/") that the walk
    // took to dir, as its levels' names each followed by "/", with the
    // identity of each level then: naming checks that it still leads there.
    // check_depth 0 when there is nothing to check.
    int check_base;
    int check_depth;
    size_t check_length;
    char check_path[TARGET_NAME_BYTES + 2];
    dev_t check_device[TARGET_PATH_LEVELS];
    ino_t check_inode[TARGET_PATH_LEVELS];
};

// A new partial file for path in its directory (the kept one when path is
// the name just taken; the record keeps a descriptor of its own for it): a
// descriptor open for writing, or -1 with errno (the record is then free).
// *unnamed becomes 1 when the file has no name: it must then stay open until
// it is given one. A record still in use is emptied first, as by
// target_partial_remove and target_partial_release. EMFILE when
// TARGET_PARTIALS records are in use already.
int target_partial_create(TargetPartial *p, const char *path, int *unnamed);
// Gives the partial file open on fd the name it was made for. With replace
// clear a name taken meanwhile is left alone and EEXIST returned; with it
// set whatever stands under the name is replaced whole. ESTALE when the
// name's path no longer leads to the directory its walk reached (one on the
// way moved, removed, or replaced by a link to elsewhere): the file then
// gets no name, the record is freed and the next walk starts afresh. 0 or
// an errno value; on failure the partial file has no name left. EBADF for a
// free record.
int target_partial_name(TargetPartial *p, int fd, int unnamed, int replace);
// A symbolic link to link_target made under a partial name in the directory
// of path, as a partial file is: 0 or an errno value (the record is then
// free). target_partial_name (with fd -1 and unnamed 0) then gives it its
// name, target_partial_remove removes it. target_partial_date_link sets the
// date of the link itself.
int target_partial_make_link(TargetPartial *p, const char *path, const char *link_target);
int32_t target_partial_date_link(TargetPartial *p, const DateStamp *date, int64_t instant);
// Removes the partial file's name, if it has one. Safe in a signal handler.
void target_partial_remove(TargetPartial *p);
// Frees the record after naming, removal or discarding: a name still there
// is removed, its descriptors are closed. Nothing for a free record.
void target_partial_release(TargetPartial *p);
// The name of a named partial file within its directory ("" when none).
const char *target_partial_name_text(const TargetPartial *p);
// Removes the name of every named partial file of the records in use. Safe
// in a signal handler, and at any moment of the others' work.
void target_remove_all_partials();

// Test seam: 1 makes every partial file a named one, as on a file system
// that cannot link unnamed files; 0 restores the probe.
void target_force_named_partials(int on);
