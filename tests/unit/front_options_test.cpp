// Environment options and the option parser of extraction mode.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "test_fixture.h"

namespace {

// An argument vector that owns its strings.
struct Args {
    // Owns the characters that vector points into. The strings must not be moved or resized once
    // the constructor has run, and a copied Args would still point into the original.
    std::vector<std::string> words;
    std::vector<char *> vector;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string &s : words) vector.push_back(&s[0]);
        // argv ends with a null pointer that argc does not count, as in main.
        vector.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
    char **argv() { return vector.data(); }
};

class OptionsTest : public PelkoTest {
   protected:
    void SetUp() override {
        PelkoTest::SetUp();
        for (const char *v : {"PELKO", "PELKOOPT", "VELUMIN", "VELUMINOPT"}) unsetenv(v);
    }
    void TearDown() override {
        for (const char *v : {"PELKO", "PELKOOPT", "VELUMIN", "VELUMINOPT"}) unsetenv(v);
        PelkoTest::TearDown();
    }
    // Merge the environment and parse; argc and argv are what the parser left.
    int parse(std::vector<std::string> words) {
        args.reset(new Args(words));
        argc = args->argc();
        argv = args->argv();
        G.no_args = argc == 1;
        int r = envargs(&argc, &argv, "PELKO", "PELKOOPT");
        if (r) return r;
        return pelko_opts(&argc, &argv);
    }
    std::unique_ptr<Args> args;
    int argc = 0;
    char **argv = nullptr;
};

// --- envargs ----------------------------------------------------------------

TEST_F(OptionsTest, EnvironmentWordsGoBeforeTheCommandLine) {
    // Leading, doubled and trailing blanks and a tab must not produce empty words.
    setenv("PELKO", "  -a  -b\t-c ", 1);
    Args a({"pelko", "-x", "archive"});
    int argc = a.argc();
    char **argv = a.argv();
    ASSERT_EQ(envargs(&argc, &argv, "PELKO", "PELKOOPT"), 0);
    ASSERT_EQ(argc, 6);
    std::vector<std::string> got(argv, argv + argc);
    EXPECT_EQ(got, (std::vector<std::string>{"pelko", "-a", "-b", "-c", "-x", "archive"}));
    EXPECT_EQ(argv[6], nullptr);
}

// A quote has a meaning only at the start of a word. Inside a quoted word a backslash escapes a
// quote or another backslash; elsewhere it is an ordinary character. The closing quote ends the
// word even when no blank follows, and a missing one lets the word run to the end of the text.
TEST_F(OptionsTest, EnvironmentWordQuotingRules) {
    struct Case {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"-d \"my \\\"dir\\\"\"", {"-d", "my \"dir\""}},
        {"\"two words\"", {"two words"}},
        {"\"a\\\\b\"", {"a\\b"}},
        {"\"closed\"next", {"closed", "next"}},
        {"plain\"quote back\\slash", {"plain\"quote", "back\\slash"}},
        {"\"never closed  here", {"never closed  here"}},
        {"\"\"", {""}},
        {"a\nb\vc\fd\re", {"a", "b", "c", "d", "e"}},
    };
    for (const Case &c : cases) {
        // PELKO is unset here, so the words come from the second variable.
        setenv("PELKOOPT", c.text, 1);
        Args a({"pelko"});
        int argc = a.argc();
        char **argv = a.argv();
        ASSERT_EQ(envargs(&argc, &argv, "PELKO", "PELKOOPT"), 0);
        std::vector<std::string> got(argv + 1, argv + argc);
        EXPECT_EQ(got, c.words) << c.text;
    }
}

TEST_F(OptionsTest, BlankFirstVariableFallsBackToTheSecond) {
    setenv("PELKO", " \t ", 1);
    setenv("PELKOOPT", "-q", 1);
    Args a({"pelko", "z"});
    int argc = a.argc();
    char **argv = a.argv();
    ASSERT_EQ(envargs(&argc, &argv, "PELKO", "PELKOOPT"), 0);
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[1], "-q");
    // Neither set: nothing changes.
    unsetenv("PELKO");
    unsetenv("PELKOOPT");
    char **before = a.argv();
    argc = a.argc();
    argv = before;
    ASSERT_EQ(envargs(&argc, &argv, "PELKO", "PELKOOPT"), 0);
    // The same pointer must come back, not just equal contents: with nothing to merge, the vector
    // is not replaced.
    EXPECT_EQ(argv, before);
    EXPECT_EQ(argc, 2);
}

// --- pelko_opts -------------------------------------------------------------

TEST_F(OptionsTest, CountersAndNegationAcrossArguments) {
    struct Case {
        std::vector<std::string> options;
        int Globals::*field;
        int value;
    } cases[] = {
        {{"-qqq"}, &Globals::opt_quiet, 3},
        {{"-qq-q"}, &Globals::opt_quiet, 1},
        {{"-q", "--", "-q"}, &Globals::opt_quiet, 0},
        {{"-l", "-v"}, &Globals::opt_verbose, 2},
        {{"-vv"}, &Globals::opt_verbose, 3},
        {{"-v"}, &Globals::opt_verbose, 2},
        {{"-aaa"}, &Globals::opt_text, 2},
        {{"-aa", "-b"}, &Globals::opt_text, 0},
        {{"-a", "---a"}, &Globals::opt_text, 0},
        {{"-DD", "--D"}, &Globals::opt_no_times, 1},
        {{"-LL", "-U"}, &Globals::opt_lowercase, 0},
        {{"--U"}, &Globals::opt_lowercase, 1},
        {{"-zz"}, &Globals::opt_comment_only, 2},
        {{"-::"}, &Globals::opt_allow_dotdot, 2},
        {{"-j", "--j"}, &Globals::opt_junk_paths, 0},
        {{"-C"}, &Globals::opt_ignore_case, 1},
        {{"-N"}, &Globals::opt_filenotes, 1},
        {{"-V"}, &Globals::opt_keep_versions, 1},
        {{"-T", "--T"}, &Globals::opt_timestamp, 0},
        {{"-x", "-e"}, &Globals::opt_quiet, 0},
        {{"-q", "--e", "-q"}, &Globals::opt_quiet, 0},  // e keeps the negation
    };
    for (const Case &c : cases) {
        start_over();
        std::vector<std::string> words = {"pelko"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back("archive");
        EXPECT_EQ(parse(words), 0) << c.options[0];
        EXPECT_EQ(G.*c.field, c.value) << c.options[0] << " " << c.options.size();
        EXPECT_EQ(argc, 0);
        EXPECT_STREQ(argv[0], "archive");
    }
}

TEST_F(OptionsTest, PipeAddsQuietnessAndItsNegationTakesItBack) {
    EXPECT_EQ(parse({"pelko", "-q", "-p", "archive"}), 0);
    EXPECT_EQ(G.opt_quiet, 1000);
    EXPECT_EQ(G.opt_to_stdout, 1);
    start_over();
    EXPECT_EQ(parse({"pelko", "-q", "-p", "--p", "archive"}), 0);
    EXPECT_EQ(G.opt_quiet, 1);
    EXPECT_EQ(G.opt_to_stdout, 0);
    start_over();
    EXPECT_EQ(parse({"pelko", "--p", "archive"}), 0);
    EXPECT_EQ(G.opt_quiet, 0);
}

TEST_F(OptionsTest, EnvironmentOptionsAreReversedByTheCommandLine) {
    setenv("PELKO", "-o", 1);
    EXPECT_EQ(parse({"pelko", "--o", "archive"}), 0);
    EXPECT_EQ(G.opt_overwrite_all, 0);
    start_over();
    setenv("PELKO", "-o", 1);
    EXPECT_EQ(parse({"pelko", "archive", "member"}), 0);
    EXPECT_EQ(G.opt_overwrite_all, 1);
    EXPECT_EQ(argc, 1);
    EXPECT_STREQ(argv[0], "archive");
    EXPECT_STREQ(argv[1], "member");
}

TEST_F(OptionsTest, DirectoryOption) {
    EXPECT_EQ(parse({"pelko", "-dout", "archive"}), 0);
    EXPECT_STREQ(G.opt_dest_dir, "out");
    start_over();
    EXPECT_EQ(parse({"pelko", "-qd", "out", "-t", "archive"}), 0);
    EXPECT_STREQ(G.opt_dest_dir, "out");
    EXPECT_EQ(G.opt_test, 1);
    EXPECT_STREQ(argv[0], "archive");
    start_over();
    EXPECT_EQ(parse({"pelko", "-doutq", "archive"}), 0);  // the rest is the name
    EXPECT_STREQ(G.opt_dest_dir, "outq");
    EXPECT_EQ(G.opt_quiet, 0);

    const char *missing = "error:  must specify directory to which to extract with -d option\n";
    struct Case {
        std::vector<std::string> words;
        std::string text;
    } errors[] = {
        {{"pelko", "-d"}, missing},
        {{"pelko", "-d", "-x", "archive"}, missing},
        {{"pelko", "--d", "out", "archive"}, missing},
        {{"pelko", "-d", "a", "-d", "b", "archive"},
         "error:  -d option used more than once (only one exdir allowed)\n"},
    };
    for (const Case &c : errors) {
        start_over();
        EXPECT_EQ(parse(c.words), RC_PARAM);
        EXPECT_EQ(said, c.text);  // no usage screen after these
        EXPECT_EQ(said_flags[0], 0x401);
    }
}

TEST_F(OptionsTest, PasswordOption) {
    EXPECT_EQ(parse({"pelko", "-Psecret", "archive"}), 0);
    EXPECT_STREQ(G.opt_password, "secret");
    start_over();
    EXPECT_EQ(parse({"pelko", "-P", "first", "-Pq", "archive"}), 0);
    EXPECT_STREQ(G.opt_password, "first");
    EXPECT_EQ(G.opt_quiet, 1);  // letters after a later -P are options
    const char *missing = "error:  must give decryption password with -P option\n";
    for (std::vector<std::string> words : {std::vector<std::string>{"pelko", "-P"},
                                           {"pelko", "-P", "-q", "archive"},
                                           {"pelko", "--Pword", "archive"}}) {
        start_over();
        EXPECT_EQ(parse(words), RC_PARAM);
        EXPECT_EQ(said, missing);
    }
}

TEST_F(OptionsTest, ConflictsAreErrorsWithTheUsageScreen) {
    const char *conflict =
        "error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n";
    for (std::string opts : {"-cu", "-ct", "-pf", "-tu", "-tf", "-fn"}) {
        start_over();
        EXPECT_EQ(parse({"pelko", opts, "archive"}), RC_PARAM) << opts;
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.substr(0, strlen(conflict)), conflict) << opts;
        EXPECT_NE(said.find("Usage: pelko"), std::string::npos);
        EXPECT_EQ(said_flags.back(), msg_error);  // the usage screen on stderr
    }
    for (std::string opts : {"-c", "-tq", "-ut-t", "-nu"}) {
        start_over();
        EXPECT_EQ(parse({"pelko", opts, "archive"}), 0) << opts;
        EXPECT_EQ(said, "") << opts;
    }
}

// This clash is settled with a warning instead of an error: parse returns 0 and the option that
// protects existing files wins.
TEST_F(OptionsTest, NeverAndAlwaysOverwriteKeepsNever) {
    EXPECT_EQ(parse({"pelko", "-no", "archive"}), 0);
    EXPECT_EQ(said, "caution:  both -n and -o specified; ignoring -o\n");
    EXPECT_EQ(G.opt_overwrite_all, 0);
    EXPECT_EQ(G.opt_never_overwrite, 1);
}

TEST_F(OptionsTest, ExtractFlagFollowsTheAction) {
    struct Case {
        const char *option;
        int extract;
    } cases[] = {{"-o", 1}, {"-c", 0}, {"-p", 0}, {"-t", 0},
                 {"-l", 0}, {"-z", 0}, {"-T", 0}, {"-u", 1}};
    for (const Case &c : cases) {
        start_over();
        EXPECT_EQ(parse({"pelko", c.option, "archive"}), 0);
        EXPECT_EQ(G.extract_flag, c.extract) << c.option;
    }
}

TEST_F(OptionsTest, PagerNeedsATerminal) {
    EXPECT_EQ(parse({"pelko", "-M", "archive"}), 0);
    // The expected value depends on where the test's own output goes: 0 when it is redirected to a
    // file or pipe.
    EXPECT_EQ(G.opt_more, isatty(1) ? 1 : 0);
}

TEST_F(OptionsTest, RunsThatEndWithAScreen) {
    struct Case {
        std::vector<std::string> words;
        int result;
        const char *shows;
        int flags;
    } cases[] = {
        {{"pelko"}, 0, "Usage: pelko", 0},
        {{"pelko", "-x"}, RC_PARAM, "Usage: pelko", msg_error},
        {{"pelko", "-l"}, RC_PARAM, "Usage: pelko", msg_error},
        {{"pelko", "-h"}, 0, "Usage: pelko", 0},
        {{"pelko", "-h", "archive"}, 0, "Usage: pelko", 0},
        {{"pelko", "-y", "archive"}, RC_PARAM, "Usage: pelko", msg_error},
        {{"pelko", "-hh"}, 0, "Extended Help for Pelko", 0},
        {{"pelko", "-v"}, 0, "Pelko special compilation options:", 0},
        {{"pelko", "-q", "-Z", "archive"},
         RC_PARAM,
         "error:  -Z must be first option for Velumin mode (check PELKO variable?)\n",
         0x401},
    };
    for (const Case &c : cases) {
        start_over();
        EXPECT_EQ(parse(c.words), c.result) << c.words.back();
        EXPECT_NE(said.find(c.shows), std::string::npos) << c.words.back();
        EXPECT_EQ(said_flags.at(0), c.flags) << c.words.back();
        if (c.words.size() == 1 || c.words.back()[0] == '-') {
            EXPECT_EQ(argc, -1);
        }
    }
}

// The q letters come after -v, so the version screen has to wait until all the options are read.
TEST_F(OptionsTest, QuietVersionIsTheNumberOnly) {
    EXPECT_EQ(parse({"pelko", "-v", "-qqqq"}), 0);
    EXPECT_EQ(said, "240\n");
    EXPECT_EQ(argc, -1);
}

TEST_F(OptionsTest, ExtendedHelpIsABlankLineAndTheTable) {
    EXPECT_EQ(parse({"pelko", "-hh"}), 0);
    EXPECT_EQ(said.substr(0, 25), "\nExtended Help for Pelko\n");
    // The help is what was asked for: standard output, no line flagged as
    // an error, and its last line ended.
    for (int flags : said_flags) EXPECT_EQ(flags & msg_error, 0);
    EXPECT_EQ(said_errors, "");
    EXPECT_EQ(said.back(), '\n');
    // Every option letter the table names as an option of extraction mode is
    // one that the parser accepts, unless the table says it is rejected.
    size_t start = said.find("Main options:");
    size_t end = said.find("Options of other builds:");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string section = said.substr(start, end - start);
    size_t pos = 0;
    while ((pos = section.find("\n  -", pos)) != std::string::npos) {
        pos += 4;
        char letter = section[pos];
        if (letter == 'Z' || letter == 'x' || letter == 'e' || letter == 'h') continue;
        std::string opt = std::string("-") + letter;
        start_over();
        int r = parse({"pelko", opt, "archive"});
        if (letter == 'd' || letter == 'P') continue;
        EXPECT_EQ(r, 0) << opt << said;
    }
}

TEST_F(OptionsTest, VersionScreenMasksPasswords) {
    struct Case {
        const char *value, *shown;
    } cases[] = {
        {"-P secret -o", "-P ******** -o"},      {"-qPsecret", "-qP********"},
        {"-d -P -P pw", "-d -P -P ********"},  // -P after -d is the directory
        {"-P \"pass word\" x", "-P ******** x"}, {"-o -dir", "-o -dir"},
    };
    for (const Case &c : cases) EXPECT_STREQ(masked_env_value(c.value), c.shown) << c.value;

    std::string longvalue(2000, 'L');
    setenv("PELKO", "-P hunter2", 1);
    setenv("VELUMIN", "", 1);
    setenv("VELUMINOPT", longvalue.c_str(), 1);
    ASSERT_EQ(parse({"pelko", "-v"}), 0);
    EXPECT_EQ(argc, -1);
    EXPECT_EQ(said.find("hunter2"), std::string::npos);
    EXPECT_NE(said.find("           PELKO:  -P ********\n"), std::string::npos);
    EXPECT_NE(said.find("        PELKOOPT:  [none]\n"), std::string::npos);
    EXPECT_NE(said.find("         VELUMIN:  [none]\n"), std::string::npos);
    EXPECT_NE(said.find("      VELUMINOPT:  " + std::string(1024, 'L') + "\n"), std::string::npos);
}

}  // namespace
