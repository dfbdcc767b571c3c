// The option letters of Velumin mode one by one: each in both polarities,
// from the command line and from VELUMIN/VELUMINOPT, negations of several
// minuses and negations carried from one argument to the next.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include "option_words.h"

namespace {

class VeluminLettersTest : public OptionWordsTest {
   protected:
    VeluminLettersTest() : OptionWordsTest("velumin", "VELUMIN", "VELUMINOPT") {}
    // Starts over and parses "velumin <options> a.zip <names>" with the
    // environment texts in VELUMIN and VELUMINOPT.
    int parse(const std::vector<std::string> &options, const char *environment = nullptr,
              int names = 0, const char *second = nullptr) {
        start_over();
        if (environment) setenv("VELUMIN", environment, 1);
        if (second) setenv("VELUMINOPT", second, 1);
        std::vector<std::string> rest = {"a.zip"};
        for (int i = 0; i < names; i++) rest.push_back("name");
        G.opt_velumin_mode = 1;
        int r = take_words(options, rest);
        if (r) return r;
        return velumin_opts(&argc, &argv);
    }
};

using Field = int Globals::*;

TEST_F(VeluminLettersTest, SwitchesInBothPolarities) {
    struct Case {
        char letter;
        Field field;
    } cases[] = {
        {'T', &Globals::opt_timestamp},
        {'z', &Globals::opt_comment_only},
        {'C', &Globals::opt_ignore_case},
    };
    for (const Case &c : cases) {
        const std::string on = std::string("-") + c.letter;
        const std::string off = std::string("--") + c.letter;
        struct Run {
            std::vector<std::string> options;
            const char *environment;
            int value;
        } runs[] = {
            {{on}, nullptr, 1},
            {{off}, nullptr, 0},
            {{off, on}, nullptr, 1},
            {{on + c.letter}, nullptr, 1},  // a switch, not a counter
            {{}, on.c_str(), 1},
            {{off}, on.c_str(), 0},
            {{std::string("---") + c.letter + "h"}, on.c_str(), 0},
        };
        for (const Run &r : runs) {
            SCOPED_TRACE(label(r.options, r.environment));
            EXPECT_EQ(parse(r.options, r.environment), 0) << said;
            EXPECT_EQ(G.*c.field, r.value);
            EXPECT_EQ(argc, 0);
            EXPECT_STREQ(argv[0], "a.zip");
            EXPECT_EQ(said, "");
        }
        // The letter used the whole negation: the h after it asks for the
        // header.
        EXPECT_EQ(G.opt_header, 1) << c.letter;
    }
    EXPECT_EQ(parse({"--M"}, "-M"), 0);
    EXPECT_EQ(G.opt_more, 0);
    EXPECT_EQ(parse({"-M"}), 0);
    EXPECT_EQ(G.opt_more, isatty(1) ? 1 : 0);
}

// Format letters: the last one counts, a negated one means "none given but
// asked for" and falls back to -s; the negation may come from an earlier
// argument or be several minuses long.
TEST_F(VeluminLettersTest, FormatLettersInBothPolarities) {
    struct Case {
        std::vector<std::string> options;
        const char *environment;
        int names, format, header, totals;
    } cases[] = {
        {{"--1"}, nullptr, 0, 3, 1, 1},
        {{"--2"}, nullptr, 0, 3, 1, 1},
        {{"--m"}, nullptr, 0, 3, 1, 1},
        {{"--l"}, nullptr, 0, 3, 1, 1},
        {{"-m", "--2"}, nullptr, 0, 3, 1, 1},
        {{"-2", "---l"}, nullptr, 0, 3, 1, 1},
        {{"--", "-v"}, nullptr, 0, 3, 1, 1},
        {{"-v--1"}, nullptr, 1, 3, 0, 0},
        {{"-1v"}, nullptr, 0, 10, 1, 0},
        {{"-vl"}, nullptr, 0, 5, 1, 1},
        {{"-lm2"}, nullptr, 0, 2, 0, 0},
        {{"-s1"}, nullptr, 0, 1, 0, 0},
        {{"--v"}, "-v", 0, 3, 1, 1},
        {{"-m"}, "-v", 0, 4, 1, 1},
        {{}, "-2", 0, 2, 0, 0},
        {{"--2", "-2"}, nullptr, 1, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(label(c.options, c.environment));
        EXPECT_EQ(parse(c.options, c.environment, c.names), 0) << said;
        EXPECT_EQ(G.opt_list_format, c.format);
        EXPECT_EQ(G.opt_header, c.header);
        EXPECT_EQ(G.opt_test, c.totals);
        EXPECT_EQ(argc, c.names);
    }
}

// Header and totals: asked for, suppressed by a negation of any length or
// from the other argument, and asked for again.
TEST_F(VeluminLettersTest, HeaderAndTotalsLetters) {
    struct Case {
        std::vector<std::string> options;
        const char *environment;
        int names, format, header, totals;
    } cases[] = {
        {{"---h"}, nullptr, 0, 3, 0, 1},
        {{"---hh"}, nullptr, 0, 0, 1, 0},  // the negation is used up by the first h
        {{"--t", "-t"}, nullptr, 0, 0, 0, 1},
        {{"-t", "--t"}, nullptr, 0, 0, 0, 0},
        {{"-h-t"}, nullptr, 1, 3, 1, 0},
        {{"-2", "--"}, "-h", 0, 2, 1, 0},  // a negation left at the end is dropped
        {{"--h"}, "-ht", 0, 0, 0, 1},
        {{"--t"}, "-t", 1, 3, 0, 0},
        {{"-h"}, "-m", 1, 4, 1, 0},
        {{"-ht2"}, nullptr, 1, 2, 1, 1},
        {{"-1"}, "-ht", 0, 1, 0, 0},
        {{"-v--h"}, nullptr, 0, 10, 0, 0},
        {{"-l", "--ht"}, nullptr, 0, 5, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(label(c.options, c.environment));
        EXPECT_EQ(parse(c.options, c.environment, c.names), 0) << said;
        EXPECT_EQ(G.opt_list_format, c.format);
        EXPECT_EQ(G.opt_header, c.header);
        EXPECT_EQ(G.opt_test, c.totals);
    }
}

TEST_F(VeluminLettersTest, VariablesInTheirOrderAndBadLettersFromThem) {
    EXPECT_EQ(parse({}, "  ", 0, "-v"), 0);  // VELUMIN blank: VELUMINOPT is read
    EXPECT_EQ(G.opt_list_format, 10);
    EXPECT_EQ(parse({"--v"}, nullptr, 0, "-v"), 0);
    EXPECT_EQ(G.opt_list_format, 3);
    EXPECT_EQ(parse({}, "-m", 0, "-v"), 0);  // VELUMIN set: VELUMINOPT is not
    EXPECT_EQ(G.opt_list_format, 4);

    // Extraction-mode letters are bad ones here, wherever they come from,
    // and the walk goes on to the archive name.
    EXPECT_EQ(parse({"-v"}, "-q"), RC_PARAM);
    EXPECT_EQ(argc, 0);
    EXPECT_STREQ(argv[0], "a.zip");
    EXPECT_NE(said.find("usage:  velumin"), std::string::npos);
    EXPECT_EQ(parse({"--q"}), RC_PARAM);
}

}  // namespace
