/*
 * Drives match and iswild through tables that pair an input with the exact result expected, 1 or
 * 0. Every table row makes one call of the function under test, and a failing row prints its own
 * text, so the tables can grow without new code. A separate test builds a long name and a pattern
 * with many stars to hold match to a reasonable running time.
 */
#include <gtest/gtest.h>
#include <string>
#include "pelko.h"

namespace {

// The pattern comes first here, while match takes the name first; the loop that reads the rows
// swaps them.
struct MatchCase {
    const char *pattern;
    const char *name;
    int ignore_case;
    int expected;
};

class MatchTest : public ::testing::Test {
   protected:
    // The same call runs before and after each test, so neither a test nor what follows it sees
    // global state changed by the one before.
    void SetUp() override { globalsCtor(); }
    void TearDown() override { globalsCtor(); }
};

TEST_F(MatchTest, Grammar) {
    // Doubled backslashes are C++ spelling: "[a\\-c]" is the pattern [a\-c], where the escaped
    // hyphen is a member of the list and b is not. An empty list matches no character, so "[]x"
    // fails on "x" and "]x", while its negation "[!]x" takes one character and matches "qx".
    const MatchCase cases[] = {
        // star and question mark, both crossing '/'
        {"*.txt", "a.txt", 0, 1},
        {"*.txt", "dir/a.txt", 0, 1},
        {"*.txt", "a.txt.gz", 0, 0},
        {"a.txt", "dir/a.txt", 0, 0},
        {"a.txt", "a.txt", 0, 1},
        {"dir/*", "dir/sub/x", 0, 1},
        {"*", "", 0, 1},
        {"*", "anything/at/all", 0, 1},
        {"?", "", 0, 0},
        {"?", "/", 0, 1},
        {"a?c", "abc", 0, 1},
        {"a?c", "ac", 0, 0},
        {"", "", 0, 1},
        {"", "x", 0, 0},
        // a literal tail after a star is compared with the end of the name
        {"*ab", "xxab", 0, 1},
        {"*ab", "abx", 0, 0},
        {"*ab", "b", 0, 0},
        {"*ab", "ab", 0, 1},
        // several stars, and stars that may match nothing
        {"a*b*c", "aXbYc", 0, 1},
        {"a*b*c", "aXbY", 0, 0},
        {"a**", "a", 0, 1},
        {"a*#?", "a", 0, 1},
        {"*a*", "a", 0, 1},
        {"*?", "", 0, 0},
        {"*/*.c", "src/lib/x.c", 0, 1},
        {"*[0-9]", "file7", 0, 1},
        {"*[0-9]", "file", 0, 0},
        // the AmigaDOS form
        {"#?.c", "main.c", 0, 1},
        {"#?.c", "src/main.c", 0, 1},
        {"#?.c", "main.h", 0, 0},
        {"#a", "#a", 0, 1},
        {"#a", "a", 0, 0},
        {"x#?y", "xABCy", 0, 1},
        // lists, ranges and negation
        {"[a-c]x", "bx", 0, 1},
        {"[a-c]x", "dx", 0, 0},
        {"[!a-c]x", "dx", 0, 1},
        {"[!a-c]x", "bx", 0, 0},
        {"[^a-c]x", "dx", 0, 1},
        {"[-a]", "-", 0, 1},
        {"[-a]", "a", 0, 1},
        {"[-a]", "b", 0, 0},
        {"[xa-cz]", "z", 0, 1},
        {"[xa-cz]", "y", 0, 0},
        {"[abc", "a", 0, 0},
        {"[abc", "[abc", 0, 0},
        {"[]x", "x", 0, 0},
        {"[]x", "]x", 0, 0},
        {"[!]x", "qx", 0, 1},
        {"[!]x", "x", 0, 0},
        {"[a]", "", 0, 0},
        {"[\\]]", "]", 0, 1},
        {"[a\\-c]", "-", 0, 1},
        {"[a\\-c]", "b", 0, 0},
        {"[c-a]", "b", 0, 0},
        // escapes
        {"a\\*b", "a*b", 0, 1},
        {"a\\*b", "axb", 0, 0},
        {"a\\?", "a?", 0, 1},
        {"a\\", "a", 0, 0},
        {"a\\", "a\\", 0, 0},
        {"\\[x]", "[x]", 0, 1},
        {"*\\*", "note*", 0, 1},
        {"*\\*", "note", 0, 0},
        {"*\\[1]", "a[1]", 0, 1},
        // case folding
        {"README*", "readme.txt", 1, 1},
        {"README*", "readme.txt", 0, 0},
        {"*.ZIP", "b.zip", 1, 1},
        {"*.ZIP", "b.zip", 0, 0},
        {"[A-C]x", "bX", 1, 1},
        {"[A-C]x", "bx", 0, 0},
        {"\\A", "a", 1, 1},
        // bytes above 0x7F are ordinary characters
        {"\xC3\xA4*", "\xC3\xA4pfel", 0, 1},
        {"[\x80-\xFF]", "\xE9", 0, 1},
    };
    for (const MatchCase &k : cases) {
        EXPECT_EQ(match(k.name, k.pattern, k.ignore_case), k.expected)
            << "pattern '" << k.pattern << "' name '" << k.name << "' ic " << k.ignore_case;
    }
}

TEST_F(MatchTest, ManyStarsGiveUpQuickly) {
    // Without the give-up result this takes exponential time.
    std::string name(4000, 'a');
    std::string pattern;
    for (int i = 0; i < 40; i++) pattern += "*a";
    // The name holds no b, so each way of spreading the 40 stars over 4000 letters ends in
    // failure, and a matcher that tried them all would not finish.
    pattern += "*b";
    EXPECT_EQ(match(name.c_str(), pattern.c_str(), 0), 0);
    name += "b";
    // One b at the end makes the same pattern match, which shows that giving up early does not
    // lose a real match.
    EXPECT_EQ(match(name.c_str(), pattern.c_str(), 0), 1);
}

TEST_F(MatchTest, IsWild) {
    // "\\\\*" is two backslashes and a star: the first escapes the second, so the star stays wild.
    // An unclosed "[abc" counts as wild too, although match accepts no name for it in the table
    // above.
    const struct {
        const char *text;
        int expected;
    } cases[] = {
        {"plain.zip", 0}, {"*.zip", 1}, {"a?.zip", 1}, {"[ab].zip", 1}, {"[abc", 1},
        {"a\\*b", 0},     {"a#b", 0},   {"x#?y", 1},   {"#", 0},        {"trail\\", 0},
        {"\\\\*", 1},     {"a\\?", 0},  {"", 0},       {"a\\[b", 0},    {"a#\\?", 0},
    };
    for (const auto &k : cases) EXPECT_EQ(iswild(k.text), k.expected) << k.text;
}

}  // namespace
