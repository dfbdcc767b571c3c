// The split of the arguments after the options into member lists and the
// target directory.
#include <string>
#include <vector>
#include "test_fixture.h"

namespace {

// Copies a counted pattern list for comparison. A null within the count fails the test, and the
// break keeps a std::string from being built from it.
std::vector<std::string> list(char **patterns, unsigned count) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < count; i++) {
        EXPECT_NE(patterns[i], nullptr) << "the count covers a terminator";
        if (!patterns[i]) break;
        out.push_back(patterns[i]);
    }
    return out;
}

struct Case {
    std::vector<std::string> args;  // archive first
    std::vector<std::string> include, exclude;
    const char *dir;
    // Expected to be 1 only in the rows that neither name a member nor exclude one; a directory
    // alone does not change it.
    int process_all;
};

class SplitTest : public PelkoTest {};

// The rows fix what happens to words in odd places. Names after the directory count only if none
// came before -d: "-d out a b" selects a and b, but "a -d out b" selects a alone. Once -x has
// started the exclude list, a second -x is just another name in it, and a second -d does not
// replace the first directory.
TEST_F(SplitTest, ListsAndDirectory) {
    const Case cases[] = {
        {{"arc"}, {"*"}, {}, nullptr, 1},
        {{"arc", "a", "b"}, {"a", "b"}, {}, nullptr, 0},
        {{"arc", "-x", "a"}, {"*"}, {"a"}, nullptr, 0},
        {{"arc", "a", "-x", "b", "-d", "out", "ignored"}, {"a"}, {"b"}, "out", 0},
        {{"arc", "a", "b", "-x", "c", "d", "-d", "out"}, {"a", "b"}, {"c", "d"}, "out", 0},
        {{"arc", "-d", "out", "a", "b"}, {"a", "b"}, {}, "out", 0},
        {{"arc", "a", "-d", "out", "b"}, {"a"}, {}, "out", 0},
        {{"arc", "-dout"}, {"*"}, {}, "out", 1},
        {{"arc", "-d", "out"}, {"*"}, {}, "out", 1},
        {{"arc", "-d", "out", "-x", "b"}, {"*"}, {"b"}, "out", 0},
        {{"arc", "-d", "out", "a", "-x", "b"}, {"a"}, {"b"}, "out", 0},
        {{"arc", "-x", "a", "-x", "b"}, {"*"}, {"a", "-x", "b"}, nullptr, 0},
        {{"arc", "a", "-d", "out", "b", "-x", "c"}, {"a"}, {"c"}, "out", 0},
        {{"arc", "a", "-dout", "-dother"}, {"a"}, {}, "out", 0},
    };
    for (const Case &c : cases) {
        start_over();
        // A writable copy, since argv holds char pointers. The pointers are taken once the copy is
        // complete, and words must not change or go away before the row's last check.
        std::vector<std::string> words = c.args;
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        std::string label;
        for (const std::string &w : c.args) label += w + " ";
        // The count leaves out the archive name: for "arc a b" it is 2, while argv holds three
        // words and the closing null.
        ASSERT_EQ(split_arguments((int)c.args.size() - 1, argv.data()), 0) << label;
        EXPECT_STREQ(G.archive_pattern, "arc");
        EXPECT_EQ(G.process_all, c.process_all) << label;
        if (c.process_all) {
            // Compares the pointers, not the text: the default list must be fnames itself.
            EXPECT_EQ(G.include_patterns, fnames) << label;
            EXPECT_EQ(G.include_patterns[0], std::string("*"));
        } else {
            if (c.include == std::vector<std::string>{"*"}) {
                // The default list: everything, with no names counted.
                EXPECT_EQ(G.include_patterns, fnames) << label;
                EXPECT_EQ(G.include_count, 0u) << label;
            } else {
                EXPECT_EQ(list(G.include_patterns, G.include_count), c.include) << label;
            }
        }
        EXPECT_EQ(list(G.exclude_patterns, G.exclude_count), c.exclude) << label;
        if (c.dir) {
            ASSERT_TRUE(G.opt_dest_dir) << label;
            EXPECT_STREQ(G.opt_dest_dir, c.dir) << label;
        } else {
            EXPECT_EQ(G.opt_dest_dir, nullptr) << label;
        }
    }
}

// With a directory already set, "-dout" is no longer taken as an option and ends up in the include
// list.
TEST_F(SplitTest, DirectoryFromTheOptionsLeavesLaterDashDAsAName) {
    static char dir[] = "pre";
    G.opt_dest_dir = dir;
    std::vector<std::string> words = {"arc", "-dout"};
    std::vector<char *> argv = {&words[0][0], &words[1][0], nullptr};
    ASSERT_EQ(split_arguments(1, argv.data()), 0);
    EXPECT_STREQ(G.opt_dest_dir, "pre");
    EXPECT_EQ(list(G.include_patterns, G.include_count), std::vector<std::string>{"-dout"});
}

TEST_F(SplitTest, DashDWithoutADirectoryIsAnError) {
    std::vector<std::string> words = {"arc", "a", "-d"};
    std::vector<char *> argv = {&words[0][0], &words[1][0], &words[2][0], nullptr};
    EXPECT_EQ(split_arguments(2, argv.data()), RC_PARAM);
    EXPECT_EQ(said, "error:  must specify directory to which to extract with -d option\n");
}

}  // namespace
