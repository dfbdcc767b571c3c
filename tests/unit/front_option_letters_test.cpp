// The option letters of extraction mode one by one: each in both
// polarities, from the command line and from PELKO, counters taken back by
// several minuses, letters combined in one argument, and the letters that
// keep a pending negation for the next one.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "option_words.h"

namespace {

class OptionLettersTest : public OptionWordsTest {
   protected:
    OptionLettersTest() : OptionWordsTest("pelko", "PELKO", "PELKOOPT") {}
    // Starts over, puts environment (if any) into PELKO, and parses
    // "pelko <options> archive" through envargs and pelko_opts.
    int parse(const std::vector<std::string> &options, const char *environment = nullptr,
              bool with_archive = true) {
        start_over();
        if (environment) setenv("PELKO", environment, 1);
        G.no_args = options.empty() && !with_archive;
        int r = take_words(options, with_archive ? std::vector<std::string>{"archive"}
                                                 : std::vector<std::string>{});
        if (r) return r;
        return pelko_opts(&argc, &argv);
    }
};

using Field = int Globals::*;

// Every on/off letter: set by the letter, cleared by its negation given on
// the command line after the letter came from PELKO, and a negation of
// several minuses is used up by the one letter.
TEST_F(OptionLettersTest, SwitchesInBothPolarities) {
    struct Case {
        char letter;
        std::vector<Field> fields;
    } cases[] = {
        {'c', {&Globals::opt_to_stdout}},
        {'C', {&Globals::opt_ignore_case}},
        {'f', {&Globals::opt_freshen, &Globals::opt_update}},
        {'j', {&Globals::opt_junk_paths}},
        {'n', {&Globals::opt_never_overwrite}},
        {'N', {&Globals::opt_filenotes}},
        {'t', {&Globals::opt_test}},
        {'T', {&Globals::opt_timestamp}},
        {'u', {&Globals::opt_update}},
        {'V', {&Globals::opt_keep_versions}},
    };
    for (const Case &c : cases) {
        const std::string on = std::string("-") + c.letter;
        const std::string off = std::string("--") + c.letter;
        struct Run {
            std::vector<std::string> options;
            const char *environment;
            int value;
        } runs[] = {
            {{on}, nullptr, 1},      {{off}, nullptr, 0},
            {{off, on}, nullptr, 1}, {{}, on.c_str(), 1},
            {{off}, on.c_str(), 0},  {{std::string("---") + c.letter + "q"}, on.c_str(), 0},
        };
        for (const Run &r : runs) {
            SCOPED_TRACE(label(r.options, r.environment));
            EXPECT_EQ(parse(r.options, r.environment), 0) << said;
            for (Field f : c.fields) EXPECT_EQ(G.*f, r.value);
            EXPECT_EQ(argc, 0);
            EXPECT_STREQ(argv[0], "archive");
        }
        // The letter used the whole negation: the q after it counts up.
        EXPECT_EQ(G.opt_quiet, 1) << c.letter;
    }
}

TEST_F(OptionLettersTest, PagerLetterInBothPolarities) {
    // The pager stays off when standard output is not a terminal, so only
    // the negation is certain here.
    EXPECT_EQ(parse({"-M"}), 0);
    EXPECT_EQ(G.opt_more, isatty(1) ? 1 : 0);
    EXPECT_EQ(parse({"--M"}, "-M"), 0);
    EXPECT_EQ(G.opt_more, 0);
}

// Every counter: each letter adds one, a negation of n minuses takes n
// away (not below 0), from the command line or across PELKO.
TEST_F(OptionLettersTest, CountersWithNegation) {
    struct Case {
        std::vector<std::string> options;
        const char *environment;
        Field field;
        int value;
    } cases[] = {
        {{"-qqqq", "---q"}, nullptr, &Globals::opt_quiet, 2},
        {{"-q", "----q"}, nullptr, &Globals::opt_quiet, 0},
        {{"--q"}, nullptr, &Globals::opt_quiet, 0},
        {{"---q"}, "-qqq", &Globals::opt_quiet, 1},
        {{"-q"}, "-qq", &Globals::opt_quiet, 3},
        {{"-DDD", "---D"}, nullptr, &Globals::opt_no_times, 1},
        {{"--D"}, "-DD", &Globals::opt_no_times, 1},
        {{"-lll", "---l"}, nullptr, &Globals::opt_verbose, 1},
        {{"-LLL", "---L"}, nullptr, &Globals::opt_lowercase, 1},
        {{"-ooo", "---o"}, nullptr, &Globals::opt_overwrite_all, 1},
        {{"--o"}, "-oo", &Globals::opt_overwrite_all, 1},
        {{"-zzz", "---z"}, nullptr, &Globals::opt_comment_only, 1},
        {{"-:::", "---:"}, nullptr, &Globals::opt_allow_dotdot, 1},
        {{"-:", "--:"}, nullptr, &Globals::opt_allow_dotdot, 0},
        // v: the first gives 2, each further one 1 more; its negation counts down.
        {{"-vvv", "---v"}, nullptr, &Globals::opt_verbose, 2},
        {{"-v", "---v"}, nullptr, &Globals::opt_verbose, 0},
        {{"--v"}, nullptr, &Globals::opt_verbose, 0},
        {{"-l", "--v", "-v"}, nullptr, &Globals::opt_verbose, 2},
        {{"--v"}, "-vv", &Globals::opt_verbose, 2},
        // a: counted, then held at 2 after the walk.
        {{"-aaaa", "---a"}, nullptr, &Globals::opt_text, 2},
        {{"-aaa", "---a"}, nullptr, &Globals::opt_text, 1},
        {{"--a"}, "-aa", &Globals::opt_text, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(label(c.options, c.environment));
        EXPECT_EQ(parse(c.options, c.environment), 0) << said;
        EXPECT_EQ(G.*c.field, c.value);
    }
}

// Several letters in one argument, and the letters that leave a pending
// negation alone (e, x, h) or use it up without an effect (b).
TEST_F(OptionLettersTest, CombinedLettersAndWhoUsesTheNegation) {
    struct Case {
        std::vector<std::string> options;
        int quiet, overwrite, text, lowercase;
    } cases[] = {
        {{"-qqo"}, 2, 1, 0, 0},
        {{"-q-qo"}, 0, 1, 0, 0},
        {{"-qo-o"}, 1, 0, 0, 0},
        {{"-aqLa"}, 1, 0, 2, 1},
        {{"-q", "--x", "-q"}, 0, 0, 0, 0},  // x keeps the negation
        {{"-q", "--xeq"}, 0, 0, 0, 0},
        {{"-q", "--b", "-q"}, 2, 0, 0, 0},  // b uses it up and leaves opt_text
        {{"-a", "--b"}, 0, 0, 1, 0},
        {{"-ab"}, 0, 0, 0, 0},
        {{"-LL", "--U"}, 0, 0, 0, 1},
        {{"-L", "---Uq"}, 1, 0, 0, 1},
        {{"-oq--"}, 1, 1, 0, 0},  // a negation left at the end is dropped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(label(c.options, nullptr));
        EXPECT_EQ(parse(c.options), 0) << said;
        EXPECT_EQ(G.opt_quiet, c.quiet);
        EXPECT_EQ(G.opt_overwrite_all, c.overwrite);
        EXPECT_EQ(G.opt_text, c.text);
        EXPECT_EQ(G.opt_lowercase, c.lowercase);
    }
}

TEST_F(OptionLettersTest, HelpKeepsTheNegationAndOnlyItsFirstLetterCounts) {
    // h leaves the negation for the q after it; the fields are still set
    // when the usage screen ends the run.
    EXPECT_EQ(parse({"-q", "--hq"}), 0);
    EXPECT_EQ(G.opt_quiet, 0);
    EXPECT_EQ(argc, -1);
    EXPECT_NE(said.find("Usage: pelko"), std::string::npos);

    struct Case {
        std::vector<std::string> options;
        bool extended;
    } cases[] = {
        {{"-qhh"}, true},
        {{"-h", "-hh"}, false},
        {{"-hqh"}, false},
        {{"-hh", "-h"}, true},
        {{"-hh", "--help"}, true},
        {{"--help", "-hh"}, false},
        {{"--version", "-hh"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(label(c.options, nullptr));
        EXPECT_EQ(parse(c.options, nullptr, false), 0);
        EXPECT_EQ(argc, -1);
        EXPECT_EQ(said.find("Extended Help for Pelko") != std::string::npos, c.extended);
        EXPECT_NE(said.find(c.extended ? "Extended Help for Pelko" : "Usage: pelko"),
                  std::string::npos);
    }
}

TEST_F(OptionLettersTest, PipeAndConsoleLettersTogether) {
    struct Case {
        std::vector<std::string> options;
        int to_stdout, quiet;
    } cases[] = {
        {{"-p", "--c"}, 0, 999}, {{"-c", "--p"}, 0, 0},
        {{"-pp"}, 1, 1998},      {{"-pp", "---p"}, 0, 999},  // p takes 999 away once, whatever n is
        {{"-qp", "--pc"}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(label(c.options, nullptr));
        EXPECT_EQ(parse(c.options), 0) << said;
        EXPECT_EQ(G.opt_to_stdout, c.to_stdout);
        EXPECT_EQ(G.opt_quiet, c.quiet);
    }
}

TEST_F(OptionLettersTest, DirectoryAndPasswordArguments) {
    struct Case {
        std::vector<std::string> options;
        const char *environment;
        const char *dir, *password;
        int quiet;
        const char *archive;
    } cases[] = {
        {{"-qdout"}, nullptr, "out", nullptr, 1, "archive"},
        {{"-qqd", "out", "-q"}, nullptr, "out", nullptr, 3, "archive"},
        {{"-qPpw"}, nullptr, nullptr, "pw", 1, "archive"},
        {{"-qP", "pw", "-q"}, nullptr, nullptr, "pw", 2, "archive"},
        // A later -P takes no argument: the next word is the archive.
        {{"-P", "one", "-P", "two"}, nullptr, nullptr, "one", 0, "two"},
        {{"-q"}, "-P envpw -d envdir", "envdir", "envpw", 1, "archive"},
        {{"-P", "cmd"}, "-Penv", nullptr, "env", 0, "cmd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(label(c.options, c.environment));
        EXPECT_EQ(parse(c.options, c.environment), 0) << said;
        if (c.dir) {
            EXPECT_STREQ(G.opt_dest_dir, c.dir);
        } else {
            EXPECT_EQ(G.opt_dest_dir, nullptr);
        }
        if (c.password) {
            EXPECT_STREQ(G.opt_password, c.password);
        } else {
            EXPECT_EQ(G.opt_password, nullptr);
        }
        EXPECT_EQ(G.opt_quiet, c.quiet);
        EXPECT_STREQ(argv[0], c.archive);
        EXPECT_EQ(said, "");
    }
}

TEST_F(OptionLettersTest, DirectoryAndPasswordErrors) {
    const char *no_dir = "error:  must specify directory to which to extract with -d option\n";
    const char *twice = "error:  -d option used more than once (only one exdir allowed)\n";
    const char *no_password = "error:  must give decryption password with -P option\n";
    struct Case {
        std::vector<std::string> options;
        const char *environment;
        const char *text;
    } cases[] = {
        {{"--", "-dout"}, nullptr, no_dir},  // the negation carried over
        {{"-q-dout"}, nullptr, no_dir},
        {{"-d", "other"}, "-d envdir", twice},
        {{"--d"}, "-dout", no_dir},
        {{"-Pfirst", "--Psecond"}, nullptr, no_password},  // even after a first -P
        {{"--", "-Ppw"}, nullptr, no_password},
        {{"-P"}, "-q", no_password},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(label(c.options, c.environment));
        EXPECT_EQ(parse(c.options, c.environment, c.options.back() != "-P"), RC_PARAM);
        EXPECT_EQ(said, c.text);
        ASSERT_FALSE(said_flags.empty());
        EXPECT_EQ(said_flags[0], 0x401);
    }
}

// -n and -o: only the counts left after the walk decide.
TEST_F(OptionLettersTest, NeverOverwriteAgainstOverwriteAfterNegation) {
    const char *caution = "caution:  both -n and -o specified; ignoring -o\n";
    struct Case {
        std::vector<std::string> options;
        const char *environment;
        bool caution;
        int overwrite;
    } cases[] = {
        {{"-oo", "--o", "-n"}, nullptr, true, 0},
        {{"-oo", "---o", "-n"}, nullptr, false, 0},
        {{"-n", "--n", "-o"}, nullptr, false, 1},
        {{"-o"}, "-n", true, 0},
        {{"--n"}, "-no", false, 1},
        {{"-on"}, nullptr, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(label(c.options, c.environment));
        EXPECT_EQ(parse(c.options, c.environment), 0);
        EXPECT_EQ(said, c.caution ? caution : "");
        if (c.caution) {
            EXPECT_EQ(said_flags.at(0), 0x401);
        }
        EXPECT_EQ(G.opt_overwrite_all, c.overwrite);
    }
}

// The conflicts are judged on the switches left after the negations.
TEST_F(OptionLettersTest, ConflictsAfterNegation) {
    struct Case {
        std::vector<std::string> options;
        const char *environment;
        int result;
    } cases[] = {
        {{"-c", "--c", "-t"}, nullptr, 0},
        {{"-u", "--f", "-t"}, nullptr, 0},  // negated f clears update too
        {{"-f", "--f", "-n"}, nullptr, 0},
        {{"-p", "--p", "-u"}, nullptr, 0},
        {{"--t"}, "-tu", 0},
        {{"-t"}, "-u", RC_PARAM},
        {{"-n"}, "-f", RC_PARAM},
        {{"-c", "--ct", "-u"}, nullptr, RC_PARAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(label(c.options, c.environment));
        EXPECT_EQ(parse(c.options, c.environment), c.result) << said;
        EXPECT_EQ(said.find("error:  -fn or any combination") != std::string::npos, c.result != 0);
    }
}

}  // namespace
