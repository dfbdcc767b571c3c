// Start-up: work window, signals, mode, environment options, option parsing
// and the split of the remaining arguments.
#include "pelko.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

// Runs the program from its raw arguments to process_zipfiles. start allocates the work window,
// installs the signal handlers, picks the mode, merges in the environment options and hands the
// vector to the parser of that mode. split_arguments then divides what is left into archive
// pattern, include list, exclude list and directory, all stored in G as pointers into the argument
// vector. The order matters, because the mode decides which variables envargs reads, and the
// parsers must see the merged vector.
enum { MAX_ARGUMENT_LENGTH = 16224 };

static const char dir_missing_text[] =
    "error:  must specify directory to which to extract with -d option\n";

// Velumin mode: a program name starting with "velumin" or "ii", or -Z first.
static int velumin_mode_wanted(int argc, char **argv) {
    const char *base = argv[0] ? argv[0] : "";
    const char *slash = strrchr(base, '/');
    // Only the last path component counts, so a directory named velumin does not select the mode.
    if (slash) base = slash + 1;
    if (strncasecmp(base, "velumin", 7) == 0 || strncasecmp(base, "ii", 2) == 0) return 1;
    return argc > 1 && argv[1] && strncmp(argv[1], "-Z", 2) == 0;
}

// End one name list at entry: the entry becomes its terminator.
static unsigned end_list_here(char **list, char **entry) {
    *entry = nullptr;
    // The overwritten slot held the -x or -d entry itself, so no name is lost: a list ended at its
    // third slot has 2 names.
    return (unsigned)(entry - list);
}

// Split what follows the options: archive pattern, include names, names after
// -x, and a -d directory. Returns 0 or RC_PARAM.
int split_arguments(int argc, char **argv) {
    G.archive_pattern = argv[0];
    char **names = argv + 1;
    G.include_count = (unsigned)argc;
    G.exclude_count = 0;
    if (argc == 0) {
        G.process_all = 1;
        return 0;
    }
    G.process_all = 0;
    G.include_patterns = names;
    int in_include = 0, in_exclude = 0;
    // Once the include list has been ended, later names never extend it, so
    // its count never covers the terminator left behind.
    int include_closed = 0;
    for (int i = 0; i < argc; i++) {
        char *entry = names[i];
        if (!G.opt_dest_dir && strncmp(entry, "-d", 2) == 0) {
            int first = i == 0;
            G.opt_dest_dir = entry + 2;
            if (in_include) {
                G.include_count = end_list_here(G.include_patterns, names + i);
                in_include = 0;
                include_closed = 1;
            } else if (in_exclude) {
                G.exclude_count = end_list_here(G.exclude_patterns, names + i);
                in_exclude = 0;
            }
            if (!*G.opt_dest_dir) {
                if (i + 1 >= argc) {
                    message(msg_warning, "%s", dir_missing_text);
                    return RC_PARAM;
                }
                G.opt_dest_dir = names[++i];
            }
            if (first) {
                if (i + 1 < argc) {
                    G.include_patterns = names + i + 1;
                    G.include_count = (unsigned)(argc - (i + 1));
                } else {
                    G.process_all = 1;
                    G.include_patterns = fnames;
                    G.include_count = 0;
                    break;
                }
            }
            continue;
        }
        if (in_exclude) continue;  // exclude names, a second -x included
        if (strcmp(entry, "-x") == 0) {
            in_exclude = 1;
            if (!include_closed) {
                if (names + i == G.include_patterns) {
                    G.include_patterns = fnames;
                    G.include_count = 0;
                } else if (in_include) {
                    G.include_count = end_list_here(G.include_patterns, names + i);
                }
                include_closed = 1;
            }
            in_include = 0;
            G.exclude_patterns = names + i + 1;
            G.exclude_count = (unsigned)(argc - (i + 1));
        } else {
            in_include = !include_closed;
        }
    }
    return 0;
}

// What the run leaves half done when it ends through exit (a fatal signal,
// q at the pager, an archive that cannot be read): the member being written
// is removed (every partial file under way), the gathered standard output
// written.
static void finish_at_exit() {
    target_remove_all_partials();
    flush_standard_output();
}

// A closed standard descriptor would be taken by the first file opened,
// the archive: prompts would then read their answers from its bytes, and
// messages would go into it. Each one closed is opened on /dev/null.
// Standard output is opened there for reading only: what is to be written
// to it (data, a listing, a screen) then fails as it would have on the
// closed descriptor, and the run ends with the write error, instead of the
// text vanishing into /dev/null as if it had been delivered. Where nothing
// is written there, or only an extraction's progress report, nothing
// fails.
static void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// The -P password stays readable to every user in the process's argument
// list (and in an environment variable and the copy of its words) unless
// it is overwritten; the run keeps its own copy. 0, or RC_MEM.
static char *password_copy;

static int take_password() {
    if (!G.opt_password) return 0;
    password_copy = strdup(G.opt_password);
    // A password from PELKO or PELKOOPT: the variable itself, in the
    // process's environment, is overwritten as well as the split copy.
    wipe_environment_copy_of(G.opt_password);
    for (char *p = G.opt_password; *p; p++) *(volatile char *)p = 'x';
    G.opt_password = password_copy;
    if (!password_copy) {
        message(msg_warning, "error:  cannot allocate a copy of the password\n");
        return RC_MEM;
    }
    return 0;
}

static void drop_password_copy() {
    if (!password_copy) return;
    for (char *p = password_copy; *p; p++) *(volatile char *)p = 0;
    free(password_copy);
    password_copy = nullptr;
    G.opt_password = nullptr;
}

// The signals whose default action ends the process, besides those the
// handler answers with a status of its own.
static const int ending_signals[] = {
    SIGHUP,    SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
#ifdef SIGXCPU
    SIGXCPU,
#endif
#ifdef SIGVTALRM
    SIGVTALRM,
#endif
#ifdef SIGPROF
    SIGPROF,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSYS
    SIGSYS,
#endif
#ifdef SIGTRAP
    SIGTRAP,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The handler for the signals that end the run: those with a status of
// their own, and every other one whose default action would end it.
static void install_signal_handlers() {
    signal(SIGINT, handler);
    signal(SIGTERM, handler);
    signal(SIGABRT, handler);
    signal(SIGBUS, handler);
    signal(SIGILL, handler);
    signal(SIGSEGV, handler);
    // Every other signal that would end the run removes the partial file
    // first (a closed terminal, a dropped connection, a closed pipe, a
    // timer or a CPU limit), then ends it as the signal does. Only a signal
    // left at its default action is taken: one that the run was started
    // with ignored stays ignored, and one that a program embedding the run
    // answers itself (a test harness's timer) stays its own.
    for (int s : ending_signals) {
        struct sigaction current;
        if (sigaction(s, nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_DFL || current.sa_handler == handler) signal(s, handler);
    }
#ifdef SIGXFSZ
    // A file-size limit is a write error like a full disk: the write fails,
    // the partial file is removed, instead of the run being killed with
    // the partial file left behind.
    signal(SIGXFSZ, SIG_IGN);
#endif
}

// 0, or RC_PARAM (reported) for an argument longer than the parsers take.
static int check_argument_lengths(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (strlen(argv[i]) > MAX_ARGUMENT_LENGTH) {
            message(msg_warning, "error:  command line parameter #%d exceeds internal size limit\n",
                    i);
            return RC_PARAM;
        }
    }
    return 0;
}

static int start(int argc, char **argv) {
    begin_standard_output();
    G.work.dec.window = (uch *)calloc(WINDOW_ALLOCATION / 4, 4);
    if (!G.work.dec.window) {
        fprintf(stderr, "error:  cannot allocate pelko work window\n");
        return RC_MEM;
    }

    install_signal_handlers();

    G.no_args = argc == 1;

    const char *first_var = "PELKO", *second_var = "PELKOOPT";
    G.opt_velumin_mode = velumin_mode_wanted(argc, argv);
    if (G.opt_velumin_mode) {
        first_var = "VELUMIN";
        second_var = "VELUMINOPT";
    }

    int error = envargs(&argc, &argv, first_var, second_var);
    if (error) {
        perror("envargs:  cannot get memory for arguments");
        return error;
    }

    error = check_argument_lengths(argc, argv);
    if (error) return error;

    if (G.opt_velumin_mode) {
        // --help and --version, which the letters of Velumin mode would
        // read as a wrong option.
        switch (long_option_word(argc, argv)) {
        case LONG_HELP: return usage(0);
        case LONG_VERSION: show_velumin_version(); return 0;
        }
    }

    error = G.opt_velumin_mode ? velumin_opts(&argc, &argv) : pelko_opts(&argc, &argv);
    int password_error = take_password();
    if (error || argc < 0) return error;
    if (password_error) return password_error;

    error = split_arguments(argc, argv);
    if (error) return error;

    // Text for a file or a pipe goes out in blocks; -c/-p data keeps its
    // own writes, and a terminal sees every line at once.
    if (!G.opt_to_stdout && !isatty(STDOUT_FILENO)) gather_standard_output();
    static int exit_hook;
    if (!exit_hook) exit_hook = atexit(finish_at_exit) == 0;

    if (G.opt_dest_dir && !G.extract_flag)
        message(msg_warning, "caution:  not extracting; -d ignored\n");

    return process_zipfiles();
}

int pelko(int argc, char **argv) {
    open_closed_standard_descriptors();
    int result = start(argc, argv);
    drop_password_copy();
    // A listing or a test report that could not be written must not end as a
    // success. (-c/-p report a failed write as a truncated member; while
    // extracting, standard output only carries the progress report.)
    if (flush_standard_output() && !G.opt_to_stdout && !G.extract_flag) {
        G.opt_test = 0;  // to standard error also after a test run or Velumin totals
        message(msg_warning, "error:  write error on standard output\n        %s\n",
                strerror(standard_output_error()));
        if (result < RC_DISK) result = RC_DISK;
    }
    free(G.work.dec.window);
    G.work.dec.window = nullptr;
    return result;
}

// The last words of each fatal signal, composed beforehand: formatting is
// not safe in a signal handler.
static const char bus_error_text[] = "error:  zipfile probably corrupt (bus error)\n";
static const char illegal_instruction_text[] =
    "error:  zipfile probably corrupt (illegal instruction)\n";
static const char segmentation_text[] =
    "error:  zipfile probably corrupt (segmentation violation)\n";

void handler(int signal_number) {
    const char *text = nullptr;
    size_t length = 0;
    if (signal_number == SIGBUS) {
        text = bus_error_text;
        length = sizeof bus_error_text - 1;
    } else if (signal_number == SIGILL) {
        text = illegal_instruction_text;
        length = sizeof illegal_instruction_text - 1;
    } else if (signal_number == SIGSEGV) {
        text = segmentation_text;
        length = sizeof segmentation_text - 1;
    }
    // Only calls that are safe in a signal handler from here on.
    target_remove_all_partials();
    int own_status =
        text || signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGABRT;
    // Output gathered for a closed pipe has nowhere to go.
    if (signal_number != SIGPIPE) flush_standard_output_on_signal();
    console_normal_on_signal();
    if (!own_status) {
        // Ended as the signal ends a process, so that whoever started the
        // run sees which signal it was.
        signal(signal_number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal_number);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal_number);
        _exit(RC_CTRLC);
    }
    if (!text) _exit(RC_CTRLC);
    write_error_on_signal(text, length);
    _exit(RC_BADERR);
}
