// Entry, message sink, options, help screens, pager and console input.
#pragma once
#include "front/globals.h"

// G zero-filled with its hooks set; G lives for the process.
Globals *globalsCtor();
// The whole run for the arguments: returns the run's error level (the exit
// status).
int pelko(int argc, char **argv);
// Releases everything G points to; safe to call again.
void free_G_buffers();
// The message sink: the length bytes of text (the caller's; never changed)
// to standard output or, with msg_error, standard error (standard output
// while testing), with the line handling the flags ask for. Returns 0, or 1
// when the text could not be written.
int PelkoMessagePrnt(Globals *g, const uch *text, unsigned long length, int flags);
// The calling thread's messages: formatted in its own state (set by a
// worker for itself), and held instead of printed while its state says so.
// emit_message hands text to the sink, or holds it.
void set_thread_messages(MessageState *state);
int emit_message(const uch *text, unsigned long length, int flags);

// Output held for its turn (extract/parallel.cpp): messages and, with -p,
// the member's data, in the order they came, replayed through the sink by
// the main thread once every earlier member's output is out. hold_output:
// 0, or 1 when the run is stopping and the member's work is not wanted.
// held_answer: the main thread's answer to the question just held, read in
// the member's turn.
// A HELD_FATAL message ends the run with RC_BADERR once it is out.
enum { HELD_MESSAGE = 0, HELD_DATA = 1, HELD_FATAL = 2 };
struct HeldOutput;
int hold_output(HeldOutput *held, const uch *text, unsigned long length, int flags, int kind);
void held_answer(HeldOutput *held, char *answer, int size);

// The input hook: there is no line input; *size becomes 0, returns 0.
int PelkoInput(Globals *g, uch *buffer, int *size, int flags);

// The sink's standard output for a run: begin_standard_output starts with
// every text written at once and no write error; gather_standard_output
// switches to gathering the text into blocks. flush_standard_output writes
// out what is gathered: 0, or 1 when standard output cannot be written.
// standard_output_error: the error number of the first failed write to
// standard output, 0 if none.
void begin_standard_output();
void gather_standard_output();
int flush_standard_output();
// The same on the way out through a fatal signal, where only a file gets the
// gathered text: a pipe whose reader has stopped would hold the process.
// Only fstat and write are used, both safe in a signal handler.
void flush_standard_output_on_signal();
// An error message written as the sink would write it (after a line end when
// the last line is open), with write() alone: safe in a signal handler.
void write_error_on_signal(const char *text, size_t length);
int standard_output_error();
// The handler of the terminating and fatal signals: removes the partial
// file and never returns (status RC_CTRLC for an interrupt, termination or
// abort, RC_BADERR with a message for a fatal one; any other signal then
// ends the process by its default action).
void handler(int signal_number);

// Split the arguments after the options (argv[0] the archive pattern, argc
// the names after it) into include and exclude lists and a -d directory:
// 0, or RC_PARAM (reported) for a -d without a directory.
int split_arguments(int argc, char **argv);

// The words of the two environment variables put before the arguments
// (a new vector that lives until the process ends): 0, or RC_MEM.
int envargs(int *argc, char ***argv, const char *first_var, const char *second_var);
// An on/off option: 1, or 0 when negated; the pending minuses are used up.
void switch_option(int *value, int *negative);

// The options of extraction mode into G; *argc and *argv then cover the
// archive name and what follows (*argc -1 when a screen was shown instead).
// Returns 0, RC_PARAM for a bad -d or -P, or usage's level for bad options.
int pelko_opts(int *argc, char ***argv);

// The exact words --help and --version among the options (the arguments up
// to the first that does not begin with "-"): LONG_HELP or LONG_VERSION for
// the first of them, else 0. pelko_opts takes them itself; Velumin mode asks
// here before its parser runs.
enum { LONG_HELP = 1, LONG_VERSION = 2 };
int long_option_word(int argc, char **argv);
// A -P password that came from an environment variable's words (text points
// into the copy envargs split) is overwritten in the variable's own text too.
void wipe_environment_copy_of(const char *text);

// The usage screen: returns RC_PARAM after an error, else 0.
int usage(int error);
void version();
void show_extended_help();
void show_version_screen();
// Velumin mode's version: its banner line alone.
void show_velumin_version();
// The text of an environment variable as the version screen shows it, with
// any -P password masked; the result lives in a static buffer.
const char *masked_env_value(const char *value);

// The default member list: "*" and a null entry (the empty exclude list).
extern char *fnames[2];

// The pager's pause: shows prompt and waits for a key (q ends the run
// with status 0).
void PelkoMorePause(Globals *g, const char *prompt, int flags);
// The console's rows and columns: 0, or 1 when there is no console (both
// then INT_MAX, so that nothing pauses).
int screensize(int *rows, int *columns);
// One key from the raw console; '\n' when there is no console or it is gone.
int Agetch();
// Keeps the console in raw mode across several Agetch calls (on = 1) and
// back (on = 0), so that no key of a password is echoed between reads.
void console_hold_raw(int on);
// A console left in raw mode goes back to normal; safe in a signal handler.
void console_normal_on_signal();
