// Members worked on by several threads, with the output of one.
//
// The main thread walks the directory and decides about each member in
// archive order, exactly as it does alone: selection, the checks, the name,
// its directories, the existing file and its question, the password. The
// data work of a member (read, decrypt, decompress, CRC, write, close) then
// goes to a worker with a record of its own, and the main thread goes on to
// the next member. Everything a member says, from its decisions to its
// data under -p, is held in its slot and printed by the main thread in
// archive order; the main thread also gives each member its name and makes
// its checks in that order. So standard output, standard error, the exit
// status and the files are those of one thread.
//
// A question in the middle of a member's data (a write error) waits for the
// member's turn; the other questions wait until every member before is out.
// A run that stops after a member (the user says so, or standard output
// fails) drops the work of the members after it: their partial files go,
// and their output is never printed.
#pragma once
#include "front/globals.h"

// The thread count from PELKO_THREADS (a whole number; at most
// PARALLEL_MAX_THREADS) or the processors online.
enum { PARALLEL_MAX_THREADS = 32 };
int parallel_thread_count();

// Readies the walk of the archive for the workers (which start with the
// first member worth one): 1, or 0 when the walk runs on the main thread
// alone (one thread asked for, a build without threads, or a mode that works
// on one thread).
int parallel_start();
// Waits for every member's work, prints what it held, and ends the
// workers.
void parallel_stop();
int parallel_active();

// The member the main thread decides about next gets its slot: its
// messages are held there from now on.
void parallel_begin_member();
// The member needs no data work (skipped, a directory, an error): its slot
// is done once its messages are out.
void parallel_end_member();
// The record the member's data work will use (a free one, made when none
// is; null once the run stops, or without memory for one), with the main
// thread's reader and decryption handed over to it; then, once
// prepare_member has filled it, the member's data go to the workers.
MemberWork *parallel_member_record();
void parallel_dispatch();
// A small member (less than PARALLEL_SMALL_MEMBER bytes, compressed and
// uncompressed) is not worth a worker's wake-up: its data work is done at
// once by the main thread, in its record, its output held for its turn.
enum { PARALLEL_SMALL_MEMBER = 8 << 10 };
int parallel_member_is_small(const MemberWork *w);
void parallel_work_here();
// Prints what is due and finishes the members whose work is done, in
// order; with wait_all it waits for all of them.
void parallel_release(int wait_all);
// Before a question to the user, or a member worked on by the main thread
// itself: every member before the current one is finished and out, and so
// is what the current one said; its messages are printed at once until it
// ends.
void parallel_settle_before_current();
// Whether a member in work writes to a name the current member's name
// (before mapping) may meet: the same name, or one a directory of the
// other. Such a member waits until the other is finished.
int parallel_name_in_work(const char *name);
// The same for the name as mapped, which may meet another member's though
// the names differ (a character the mapping replaces, -j, a name cut to
// length): checked before the existence check.
int parallel_mapped_name_in_work(const char *mapped);
// The merged level of the members finished, since the last call; and
// whether the run stops after one of them (a write error answered with no,
// or standard output failed).
int parallel_take_level();
int parallel_stopped();
// A directory made for the current member's name (path as mapped): if the
// run stops before that member, it goes again, as if never made.
void parallel_note_made_directory(const char *path);
