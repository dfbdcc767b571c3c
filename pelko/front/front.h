// Entry, message sink, options, help screens, pager and console input.
#pragma once
#include "front/globals.h"

Globals *globalsCtor();
int pelko(int argc, char **argv);
void free_G_buffers();
int PelkoMessagePrnt(Globals *g, const uch *text, unsigned long length, int flags);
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
void handler(int signal_number);

// Split the arguments after the options (argv[0] the archive pattern, argc
// the names after it) into include and exclude lists and a -d directory.
int split_arguments(int argc, char **argv);

int envargs(int *argc, char ***argv, const char *first_var, const char *second_var);
int pelko_opts(int *argc, char ***argv);

int usage(int error);
void version();
void show_extended_help();
void show_version_screen();
// The text of an environment variable as the version screen shows it, with
// any -P password masked; the result lives in a static buffer.
const char *masked_env_value(const char *value);

// The default member list: "*" and a null entry (the empty exclude list).
extern char *fnames[2];

void PelkoMorePause(Globals *g, const char *prompt, int flags);
int screensize(int *rows, int *columns);
int Agetch();
// Keeps the console in raw mode across several Agetch calls (on = 1) and
// back (on = 0), so that no key of a password is echoed between reads.
void console_hold_raw(int on);
// A console left in raw mode goes back to normal; safe in a signal handler.
void console_normal_on_signal();
