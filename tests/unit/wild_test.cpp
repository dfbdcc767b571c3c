/*
 * Checks how do_wild expands a file name pattern, run against real files in a temporary directory
 * that is made for each test. The fixture creates entries and records them, and expand() drives
 * do_wild until it returns null, collecting the names for comparison. The iteration state lives in
 * the global G, so one expansion has to run to its end before the next begins.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "test_fixture.h"

namespace {

class WildTest : public PelkoTest {
   protected:
    std::string dir, saved_cwd;
    // Full paths in creation order, so a directory precedes whatever was put inside it.
    std::vector<std::string> made;
    void SetUp() override {
        PelkoTest::SetUp();
        dir = temp_dir("pelko-wild");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd = cwd;
    }
    // The working directory is restored first, since a test may have moved into dir. Entries then
    // go in reverse order, because a directory can be removed only once it is empty.
    void TearDown() override {
        if (G.wild_dir) closedir(G.wild_dir);
        EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
        for (auto it = made.rbegin(); it != made.rend(); ++it) remove(it->c_str());
        rmdir(dir.c_str());
        PelkoTest::TearDown();
    }
    // A failed assertion here returns from this helper only; the calling test carries on.
    void touch(const std::string &name) {
        std::string p = dir + "/" + name;
        int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << p;
        close(fd);
        made.push_back(p);
    }
    void subdir(const std::string &name) {
        std::string p = dir + "/" + name;
        ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
        made.push_back(p);
    }
    // Every name of one expansion, in the order returned.
    std::vector<std::string> expand(const std::string &argument) {
        std::vector<std::string> out;
        char *r;
        while ((r = do_wild(argument.c_str())) != nullptr) {
            EXPECT_EQ(r, G.match_name);
            out.push_back(r);
            if (out.size() > 100) break;
        }
        EXPECT_EQ(G.not_first_call, 0);
        EXPECT_EQ(G.wild_dir, nullptr);
        return out;
    }
    // Directory order is unspecified, so multi-name results are sorted before comparing.
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

typedef std::vector<std::string> Names;

TEST_F(WildTest, DirectoryPartAndCaseIgnoredPattern) {
    subdir("DH0:arch");
    touch("DH0:arch/a.zip");
    touch("DH0:arch/b.ZIP");
    touch("DH0:arch/c.txt");
    std::string prefix = dir + "/DH0:arch/";
    EXPECT_EQ(sorted(expand(prefix + "*.zip")), (Names{prefix + "a.zip", prefix + "b.ZIP"}));
    EXPECT_EQ(expand(prefix + "[c]*"), (Names{prefix + "c.txt"}));
    // a second expansion starts afresh
    EXPECT_EQ(expand(prefix + "?.TXT"), (Names{prefix + "c.txt"}));
}

TEST_F(WildTest, CurrentDirectoryResultsHaveNoPrefix) {
    touch("one.zip");
    touch("two.zip");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(sorted(expand("*")), (Names{"one.zip", "two.zip"}));  // no "." or ".."
}

TEST_F(WildTest, NamesReturnedUnchanged) {
    touch("x[1].zip");
    std::string d = dir + "/";
    const std::string unchanged[] = {
        "data.zip",            // no wildcard at all
        d + "x[1].zip",        // exists although it looks like a pattern
        d + "*.none",          // matches nothing
        d + "a\\*.zip",        // escaped star
        d + "[abc*.zip",       // bracket without a closing one hides the star
        d + "trail\\",         // a final backslash
        "/no/such/dir/*.zip",  // directory that cannot be opened
        "",
    };
    for (const std::string &a : unchanged) EXPECT_EQ(expand(a), (Names{a})) << a;
}

TEST_F(WildTest, AmigaFormExpandsThroughItsQuestionMark) {
    touch("p.ZIP");
    touch("q.txt");
    // The name p.ZIP contains no '#', so the match requires "#?" together to stand for the single
    // "p".
    EXPECT_EQ(expand(dir + "/#?.zip"), (Names{dir + "/p.ZIP"}));
}

TEST_F(WildTest, OverlongNamesNeverOverrunTheResult) {
    // A long argument without wildcards is cut to the result buffer.
    std::string longname(3000, 'x');
    Names r = expand(longname);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], longname.substr(0, 1023));

    // A directory part that alone fills the result.
    std::string deep = dir + "/" + std::string(1100, 'd') + "/*.zip";
    r = expand(deep);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], deep.substr(0, 1023));

    // An entry whose full name would not fit is passed over, the others are returned.
    const size_t base_length = 1023 - 200 - 1;
    std::string base = dir;
    while (base.size() < base_length) {
        // Each full step adds 201 characters, slash included, and the last one fills the
        // remainder. From a dir of 20 characters, base grows to 221, 422, 623 and then, with a
        // step of 198, to 822.
        size_t step = base.size() + 201 < base_length ? 200 : base_length - base.size() - 1;
        base += "/" + std::string(step, 'p');
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0) << base;
        made.push_back(base);
    }
    ASSERT_EQ(base.size(), base_length);
    // With base at 822, the slash and 200 letters give 1023, the longest name that fits; too_long
    // has one letter more, 1024.
    std::string fits = base + "/" + std::string(1023 - base.size() - 1, 'f');
    std::string too_long = base + "/" + std::string(1023 - base.size(), 'g');
    for (const std::string &p : {fits, too_long}) {
        int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << p.size();
        close(fd);
        made.push_back(p);
    }
    ASSERT_EQ(fits.size(), 1023u);
    EXPECT_EQ(expand(base + "/*"), (Names{fits}));
}

}  // namespace
