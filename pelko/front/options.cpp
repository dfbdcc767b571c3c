// Environment options and the option parser of extraction mode.
#include "pelko.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Turns environment text and command-line arguments into the option fields of the global G.
// envargs takes the first non-blank of two variables, has split_words cut a copy into words, and
// builds a new vector with those words between the program name and the typed arguments.
// pelko_opts then reads the merged vector from left to right, so a typed option acts after those
// from the environment and can undo them: a variable holding -q is cancelled by --q. When an
// archive name is present, argv is left pointing at it.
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
        // A quote is special only at the start of a word: -d"a b" gives the two words -d"a and b",
        // with the quote marks kept.
        if (*p == '"') {
            word = ++p;
            while (*p && *p != '"') {
                // Stepping over the character after a backslash keeps an escaped quote from ending
                // the word; the p[1] test keeps p from passing the end of the text.
                if (*p == '\\' && p[1]) p++;
                p++;
            }
            // Noted before the terminator overwrites the quote. Without a closing quote the word
            // ends at the end of the text, and p must stay there.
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
                // Move past the terminator just written, or the test at the top of the loop would
                // take it for the end of the text.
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
} * environment_words;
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

// Lowers a counted option without going below zero: 3 by 2 gives 1, 1 by 3 gives 0.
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

void switch_option(int *value, int *negative) {
    *value = *negative ? 0 : 1;
    *negative = 0;
}

// A switch the letter turns off: 0, or 1 when negated.
static void inverse_option(int *value, int *negative) {
    *value = *negative ? 1 : 0;
    *negative = 0;
}

// The verbose counter: the first letter gives 2, each further one 1 more.
static void verbose_option(int *value, int *negative) {
    if (*negative || *value)
        count_option(value, negative);
    else
        *value = 2;
}

// The pipe: standard output on and quietness up by 999, or when negated
// standard output off and the 999 taken back (not below 0).
static void pipe_option(int *to_stdout, int *quiet, int *negative) {
    *to_stdout = *negative ? 0 : 1;
    *quiet = *negative ? lower_by(*quiet, 999) : *quiet + 999;
    *negative = 0;
}

// A letter that clears a field; its negation only uses up the minuses.
static void clear_option(int *value, int *negative) {
    if (!*negative) *value = 0;
    *negative = 0;
}

// Where pelko_opts is in its walk over the arguments.
struct OptionWalk {
    int argc;      // arguments left after the current one, plus one
    char **argv;   // at the current argument
    char *rest;    // the letters of the current argument not yet read
    int negative;  // minuses waiting for the next letter that takes them
    int error, help, password_seen, version_wanted;
};

static const char no_directory_text[] =
    "error:  must specify directory to which to extract with -d option\n";
static const char no_password_text[] = "error:  must give decryption password with -P option\n";

// The text of a -d or -P: the rest of the argument, else the next argument
// (taken from the walk). 0, or RC_PARAM with missing printed when there is
// none, or it is an option, or the letter was negated.
static int option_argument(OptionWalk *walk, char **into, const char *missing) {
    if (walk->negative) {
        message(msg_warning, "%s", missing);
        return RC_PARAM;
    }
    if (*walk->rest) {
        *into = walk->rest;
    } else if (walk->argc > 1 && walk->argv[1][0] != '-') {
        *into = *++walk->argv;
        --walk->argc;
    } else {
        message(msg_warning, "%s", missing);
        return RC_PARAM;
    }
    walk->rest = (char *)"";  // the rest of the argument was the text
    return 0;
}

// -d: only one target directory.
static int directory_option(OptionWalk *walk) {
    if (!walk->negative && G.opt_dest_dir) {
        message(msg_warning, "error:  -d option used more than once (only one exdir allowed)\n");
        return RC_PARAM;
    }
    return option_argument(walk, &G.opt_dest_dir, no_directory_text);
}

// -P: only the first counts; the letters after a later one are options.
static int password_option(OptionWalk *walk) {
    if (!walk->negative && walk->password_seen) return 0;
    walk->password_seen = 1;
    return option_argument(walk, &G.opt_password, no_password_text);
}

// How a letter of extraction mode acts on its fields.
enum LetterKind {
    LETTER_NEGATION,   // one more minus waiting
    LETTER_SWITCH,     // field (and second) on, negated off
    LETTER_INVERSE,    // field off, negated on
    LETTER_COUNTER,    // one more, negated that many fewer
    LETTER_VERBOSE,    // a counter whose first letter gives 2
    LETTER_PIPE,       // field on and second + 999, negated off and − 999
    LETTER_CLEAR,      // field 0; negated nothing
    LETTER_DIRECTORY,  // -d with its directory
    LETTER_PASSWORD,   // -P with its password
    LETTER_HELP,       // -h, and -hh for the extended help
    LETTER_IGNORED,    // nothing; the minuses stay waiting
    LETTER_VELUMIN,    // -Z anywhere but first
};

struct OptionLetter {
    char letter;
    LetterKind kind;
    int Globals::*field;
    int Globals::*second;
};

static const OptionLetter option_letters[] = {
    {'-', LETTER_NEGATION, nullptr, nullptr},
    {'a', LETTER_COUNTER, &Globals::opt_text, nullptr},
    {'b', LETTER_CLEAR, &Globals::opt_text, nullptr},
    {'c', LETTER_SWITCH, &Globals::opt_to_stdout, nullptr},
    {'C', LETTER_SWITCH, &Globals::opt_ignore_case, nullptr},
    {'d', LETTER_DIRECTORY, nullptr, nullptr},
    {'D', LETTER_COUNTER, &Globals::opt_no_times, nullptr},
    {'e', LETTER_IGNORED, nullptr, nullptr},
    {'f', LETTER_SWITCH, &Globals::opt_freshen, &Globals::opt_update},
    {'h', LETTER_HELP, nullptr, nullptr},
    {'j', LETTER_SWITCH, &Globals::opt_junk_paths, nullptr},
    {'l', LETTER_COUNTER, &Globals::opt_verbose, nullptr},
    {'L', LETTER_COUNTER, &Globals::opt_lowercase, nullptr},
    {'M', LETTER_SWITCH, &Globals::opt_more, nullptr},
    {'n', LETTER_SWITCH, &Globals::opt_never_overwrite, nullptr},
    {'N', LETTER_SWITCH, &Globals::opt_filenotes, nullptr},
    {'o', LETTER_COUNTER, &Globals::opt_overwrite_all, nullptr},
    {'p', LETTER_PIPE, &Globals::opt_to_stdout, &Globals::opt_quiet},
    {'P', LETTER_PASSWORD, nullptr, nullptr},
    {'q', LETTER_COUNTER, &Globals::opt_quiet, nullptr},
    {'t', LETTER_SWITCH, &Globals::opt_test, nullptr},
    {'T', LETTER_SWITCH, &Globals::opt_timestamp, nullptr},
    {'u', LETTER_SWITCH, &Globals::opt_update, nullptr},
    {'U', LETTER_INVERSE, &Globals::opt_lowercase, nullptr},
    {'v', LETTER_VERBOSE, &Globals::opt_verbose, nullptr},
    {'V', LETTER_SWITCH, &Globals::opt_keep_versions, nullptr},
    {'x', LETTER_IGNORED, nullptr, nullptr},
    {'z', LETTER_COUNTER, &Globals::opt_comment_only, nullptr},
    {':', LETTER_COUNTER, &Globals::opt_allow_dotdot, nullptr},
    {'Z', LETTER_VELUMIN, nullptr, nullptr},
};

static const OptionLetter *find_option_letter(int c) {
    for (const OptionLetter &o : option_letters)
        if (o.letter == c) return &o;
    return nullptr;
}

// One letter of an option argument: 0, or RC_PARAM when the options end
// here with an error already printed.
static int option_letter(OptionWalk *walk, int c) {
    const OptionLetter *o = find_option_letter(c);
    if (!o) {
        walk->error = 1;
        return 0;
    }
    int *field = o->field ? &(G.*o->field) : nullptr;
    int *negative = &walk->negative;
    switch (o->kind) {
    case LETTER_NEGATION: ++*negative; break;
    case LETTER_SWITCH:
        if (o->second) G.*o->second = *negative ? 0 : 1;
        switch_option(field, negative);
        break;
    case LETTER_INVERSE: inverse_option(field, negative); break;
    case LETTER_COUNTER: count_option(field, negative); break;
    case LETTER_VERBOSE: verbose_option(field, negative); break;
    case LETTER_PIPE: pipe_option(field, &(G.*o->second), negative); break;
    case LETTER_CLEAR: clear_option(field, negative); break;
    case LETTER_DIRECTORY: return directory_option(walk);
    case LETTER_PASSWORD: return password_option(walk);
    case LETTER_HELP:
        if (!walk->help) walk->help = *walk->rest == 'h' ? 2 : 1;
        break;
    case LETTER_IGNORED: break;
    case LETTER_VELUMIN:
        message(msg_warning,
                "error:  -Z must be first option for Velumin mode (check PELKO variable?)\n");
        walk->error = 1;
        break;
    }
    return 0;
}

// The option arguments, up to the first that is not one: 0, or RC_PARAM
// for a bad -d or -P. The two long words of every command-line program are
// taken whole wherever they stand among the options.
static int walk_options(OptionWalk *walk) {
    while (--walk->argc > 0 && (*++walk->argv)[0] == '-') {
        if (strcmp(*walk->argv, "--help") == 0) {
            if (!walk->help) walk->help = 1;
            continue;
        }
        if (strcmp(*walk->argv, "--version") == 0) {
            walk->version_wanted = 1;
            continue;
        }
        walk->rest = *walk->argv + 1;
        int c;
        while ((c = *walk->rest++) != 0) {
            int r = option_letter(walk, c);
            if (r) return r;
        }
    }
    return 0;
}

// The combinations that make no sense, and the ones that are mended: marks
// an error in the walk for the former.
static void check_combinations(OptionWalk *walk) {
    // -c or -p with -t or -u, -t with -u, and -f with -n exclude each other.
    int stdout_conflict =
        G.opt_to_stdout ? (G.opt_test || G.opt_update) : (G.opt_test && G.opt_update);
    if (stdout_conflict || (G.opt_freshen && G.opt_never_overwrite)) {
        walk->error = 1;
        message(msg_warning,
                "error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n");
    }
    if (G.opt_text > 2) G.opt_text = 2;
    if (G.opt_overwrite_all && G.opt_never_overwrite) {
        message(msg_warning, "caution:  both -n and -o specified; ignoring -o\n");
        G.opt_overwrite_all = 0;
    }
    if (G.opt_more && !isatty(1)) G.opt_more = 0;
}

int pelko_opts(int *pargc, char ***pargv) {
    OptionWalk walk = {};
    walk.argc = *pargc;
    walk.argv = *pargv;
    int r = walk_options(&walk);
    if (r) return r;
    int argc = walk.argc;
    char **argv = walk.argv;

    if (walk.help || walk.version_wanted) {
        *pargc = -1;
        *pargv = argv;
        if (walk.help == 2)
            show_extended_help();
        else if (walk.help)
            usage(0);
        else
            show_version_screen();
        return 0;
    }

    check_combinations(&walk);

    if (argc-- <= 0 || walk.error) {
        // argc now counts the arguments after the archive name, -1 without one.
        *pargc = argc;
        *pargv = argv;
        if (G.opt_verbose >= 2 && argc == -1) {
            show_version_screen();
            return 0;
        }
        return usage(walk.error || !G.no_args);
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
