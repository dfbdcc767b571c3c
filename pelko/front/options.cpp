// Environment options and the option parser of extraction mode.
#include "pelko.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static const char *skip_space(const char *s) {
    while (*s && isspace((unsigned char)*s)) s++;
    return s;
}

// Split text into words in place. A word that starts with a double quote
// runs to the closing quote (a backslash keeps the next character, and the
// backslashes are removed afterwards); any other word runs to white space.
// Stores up to max words (none when words is null) and returns the count.
static int split_words(char *text, char **words, int max) {
    int count = 0;
    char *p = text;
    for (;;) {
        while (*p && isspace((unsigned char)*p)) p++;
        if (!*p) break;
        char *word;
        if (*p == '"') {
            word = ++p;
            while (*p && *p != '"') {
                if (*p == '\\' && p[1]) p++;
                p++;
            }
            int closed = *p == '"';
            if (words) {
                *p = 0;
                // Remove the escaping backslashes; the character after one stays.
                char *r = word, *w = word;
                while (*r) {
                    if (*r == '\\' && !*++r) break;
                    *w++ = *r++;
                }
                *w = 0;
            }
            if (closed) p++;
        } else {
            word = p;
            while (*p && !isspace((unsigned char)*p)) p++;
            if (*p) {
                if (words) *p = 0;
                p++;
            }
        }
        if (words && count < max) words[count] = word;
        count++;
    }
    return count;
}

// Where the environment words came from: the variable's own text (the
// string getenv gives, inside the process's environment block), the copy the
// words were split from, and for each word its extent in that text. A
// password among them is overwritten in both, as it is in the argument
// vector, so that the environment block no longer shows it.
static char *environment_text;
static const char *environment_copy;
static size_t environment_copy_length;
static struct EnvironmentWord {
    const char *word;   // in the copy
    size_t start, end;  // its bytes in environment_text, quotes left out
} *environment_words;
static int environment_word_count;

// The extents of the words of text, as split_words finds them.
static void word_extents(const char *text, EnvironmentWord *words, int max) {
    const char *p = text;
    int count = 0;
    for (;;) {
        while (*p && isspace((unsigned char)*p)) p++;
        if (!*p || count >= max) break;
        size_t start;
        if (*p == '"') {
            start = (size_t)(++p - text);
            while (*p && *p != '"') {
                if (*p == '\\' && p[1]) p++;
                p++;
            }
            words[count].start = start;
            words[count].end = (size_t)(p - text);
            if (*p) p++;
        } else {
            start = (size_t)(p - text);
            while (*p && !isspace((unsigned char)*p)) p++;
            words[count].start = start;
            words[count].end = (size_t)(p - text);
        }
        count++;
    }
}

void wipe_environment_copy_of(const char *text) {
    if (!environment_text || !environment_words || !text) return;
    if (text < environment_copy || text >= environment_copy + environment_copy_length) return;
    for (int i = 0; i < environment_word_count; i++) {
        const EnvironmentWord &w = environment_words[i];
        size_t word_length = strlen(w.word);
        if (text < w.word || text > w.word + word_length) continue;
        // The word's bytes from the password on. A quoted word has lost its
        // escaping backslashes in the copy, so the same offset in the
        // variable's text lies at or before the password there: it is all
        // overwritten, at most with a few bytes in front of it.
        size_t from = w.start + (size_t)(text - w.word);
        for (size_t k = from; k < w.end; k++) *(volatile char *)(environment_text + k) = 'x';
        return;
    }
}

int envargs(int *argc, char ***argv, const char *first_var, const char *second_var) {
    char *value = getenv(first_var);
    if (!value || !*skip_space(value)) {
        value = second_var ? getenv(second_var) : nullptr;
        if (!value || !*skip_space(value)) return 0;
    }
    value = (char *)skip_space(value);

    char *copy = strdup(value);
    if (!copy) return RC_MEM;
    // Counting needs the unmodified text: count on a scratch copy first.
    char *scratch = strdup(value);
    if (!scratch) {
        free(copy);
        return RC_MEM;
    }
    int words = split_words(scratch, nullptr, 0);
    free(scratch);

    char **vector = (char **)malloc(sizeof(char *) * ((size_t)words + (size_t)*argc + 1));
    if (!vector) {
        free(copy);
        return RC_MEM;
    }
    vector[0] = (*argv)[0];
    split_words(copy, vector + 1, words);
    // Without room for the extents a password in the variable stays
    // readable there, as before; the run itself is not hindered.
    environment_words = (EnvironmentWord *)calloc((size_t)words + 1, sizeof *environment_words);
    if (environment_words) {
        word_extents(value, environment_words, words);
        for (int i = 0; i < words; i++) environment_words[i].word = vector[1 + i];
        environment_word_count = words;
        environment_text = value;
        environment_copy = copy;
        environment_copy_length = strlen(value) + 1;
    }
    for (int i = 1; i < *argc; i++) vector[words + i] = (*argv)[i];
    vector[words + *argc] = nullptr;
    *argc += words;
    *argv = vector;
    // The vector and its words live until the process ends.
    return 0;
}

static int lower_by(int value, int n) { return value - n < 0 ? 0 : value - n; }

// A counted option: one more, or with leading minuses that many fewer.
static void count_option(int *value, int *negative) {
    if (*negative) {
        *value = lower_by(*value, *negative);
        *negative = 0;
    } else {
        ++*value;
    }
}

static const char no_directory_text[] =
    "error:  must specify directory to which to extract with -d option\n";
static const char no_password_text[] = "error:  must give decryption password with -P option\n";

int pelko_opts(int *pargc, char ***pargv) {
    int argc = *pargc;
    char **argv = *pargv;
    int error = 0, negative = 0, help = 0;
    int password_seen = 0, version_wanted = 0;

    while (--argc > 0 && (*++argv)[0] == '-') {
        // The two long words of every command-line program, taken whole
        // wherever they stand among the options; the usage screen wins.
        if (strcmp(*argv, "--help") == 0) {
            if (!help) help = 1;
            continue;
        }
        if (strcmp(*argv, "--version") == 0) {
            version_wanted = 1;
            continue;
        }
        char *s = *argv + 1;
        int c;
        while ((c = *s++) != 0) {
            switch (c) {
            case '-':
                ++negative;
                break;
            case 'a':
                count_option(&G.opt_text, &negative);
                break;
            case 'b':
                if (negative) negative = 0;
                else G.opt_text = 0;
                break;
            case 'c':
                G.opt_to_stdout = negative ? 0 : 1;
                negative = 0;
                break;
            case 'C':
                G.opt_ignore_case = negative ? 0 : 1;
                negative = 0;
                break;
            case 'd':
                if (negative) {
                    message(msg_warning, "%s", no_directory_text);
                    return RC_PARAM;
                }
                if (G.opt_dest_dir) {
                    message(msg_warning,
                            "error:  -d option used more than once (only one exdir allowed)\n");
                    return RC_PARAM;
                }
                if (*s) {
                    G.opt_dest_dir = s;
                } else if (argc > 1 && argv[1][0] != '-') {
                    G.opt_dest_dir = *++argv;
                    --argc;
                } else {
                    message(msg_warning, "%s", no_directory_text);
                    return RC_PARAM;
                }
                s = (char *)"";  // the rest of the argument was the directory
                break;
            case 'D':
                count_option(&G.opt_no_times, &negative);
                break;
            case 'e':
            case 'x':
                break;
            case 'f':
                G.opt_freshen = G.opt_update = negative ? 0 : 1;
                negative = 0;
                break;
            case 'h':
                if (!help) help = *s == 'h' ? 2 : 1;
                break;
            case 'j':
                G.opt_junk_paths = negative ? 0 : 1;
                negative = 0;
                break;
            case 'l':
                count_option(&G.opt_verbose, &negative);
                break;
            case 'L':
                count_option(&G.opt_lowercase, &negative);
                break;
            case 'M':
                G.opt_more = negative ? 0 : 1;
                negative = 0;
                break;
            case 'n':
                G.opt_never_overwrite = negative ? 0 : 1;
                negative = 0;
                break;
            case 'N':
                G.opt_filenotes = negative ? 0 : 1;
                negative = 0;
                break;
            case 'o':
                count_option(&G.opt_overwrite_all, &negative);
                break;
            case 'p':
                if (negative) {
                    G.opt_to_stdout = 0;
                    G.opt_quiet = lower_by(G.opt_quiet, 999);
                    negative = 0;
                } else {
                    G.opt_to_stdout = 1;
                    G.opt_quiet += 999;
                }
                break;
            case 'P':
                if (negative) {
                    message(msg_warning, "%s", no_password_text);
                    return RC_PARAM;
                }
                if (password_seen) break;  // only the first -P counts
                password_seen = 1;
                if (*s) {
                    G.opt_password = s;
                } else if (argc > 1 && argv[1][0] != '-') {
                    G.opt_password = *++argv;
                    --argc;
                } else {
                    message(msg_warning, "%s", no_password_text);
                    return RC_PARAM;
                }
                s = (char *)"";
                break;
            case 'q':
                count_option(&G.opt_quiet, &negative);
                break;
            case 't':
                G.opt_test = negative ? 0 : 1;
                negative = 0;
                break;
            case 'T':
                G.opt_timestamp = negative ? 0 : 1;
                negative = 0;
                break;
            case 'u':
                G.opt_update = negative ? 0 : 1;
                negative = 0;
                break;
            case 'U':
                G.opt_lowercase = negative ? 1 : 0;
                negative = 0;
                break;
            case 'v':
                if (negative) {
                    G.opt_verbose = lower_by(G.opt_verbose, negative);
                    negative = 0;
                } else {
                    G.opt_verbose = G.opt_verbose == 0 ? 2 : G.opt_verbose + 1;
                }
                break;
            case 'V':
                G.opt_keep_versions = negative ? 0 : 1;
                negative = 0;
                break;
            case 'z':
                count_option(&G.opt_comment_only, &negative);
                break;
            case ':':
                count_option(&G.opt_allow_dotdot, &negative);
                break;
            case 'Z':
                message(
                    msg_warning,
                    "error:  -Z must be first option for Velumin mode (check PELKO variable?)\n");
                error = 1;
                break;
            default:
                error = 1;
                break;
            }
        }
    }

    if (help) {
        *pargc = -1;
        *pargv = argv;
        if (help == 2) show_extended_help();
        else usage(0);
        return 0;
    }

    if (version_wanted) {
        *pargc = -1;
        *pargv = argv;
        show_version_screen();
        return 0;
    }

    // -c or -p with -t or -u, -t with -u, and -f with -n exclude each other.
    int stdout_conflict =
        G.opt_to_stdout ? (G.opt_test || G.opt_update) : (G.opt_test && G.opt_update);
    if (stdout_conflict || (G.opt_freshen && G.opt_never_overwrite)) {
        error = 1;
        message(msg_warning,
                "error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n");
    }
    if (G.opt_text > 2) G.opt_text = 2;
    if (G.opt_overwrite_all && G.opt_never_overwrite) {
        message(msg_warning, "caution:  both -n and -o specified; ignoring -o\n");
        G.opt_overwrite_all = 0;
    }
    if (G.opt_more && !isatty(1)) G.opt_more = 0;

    if (argc-- <= 0 || error) {
        // argc now counts the arguments after the archive name, -1 without one.
        *pargc = argc;
        *pargv = argv;
        if (G.opt_verbose >= 2 && argc == -1) {
            show_version_screen();
            return 0;
        }
        if (!G.no_args && !error) error = 1;
        return usage(error);
    }

    G.extract_flag = !G.opt_to_stdout && !G.opt_test && !G.opt_verbose && !G.opt_comment_only &&
                     !G.opt_timestamp;
    *pargc = argc;
    *pargv = argv;
    return 0;
}

int long_option_word(int argc, char **argv) {
    for (int i = 1; i < argc && argv[i] && argv[i][0] == '-'; i++) {
        if (strcmp(argv[i], "--help") == 0) return LONG_HELP;
        if (strcmp(argv[i], "--version") == 0) return LONG_VERSION;
    }
    return 0;
}
