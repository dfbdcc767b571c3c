// Partial files in the target tree: several under way at once, each created
// right after its member's walk and named later, after the walks of the
// members behind it, as the parallel extraction does.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/aros.h"
#include "host/files.h"
#include "host/target_dir.h"
#include "test_fixture.h"

namespace {

// Every entry of dir but . and ..
std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    return names;
}

std::string read_file(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "(missing)";
    std::string s;
    char b[256];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    fclose(f);
    return s;
}

int open_descriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n - 1;  // the listing's own
}

// The partial files made named (as where unnamed files cannot be linked)
// or by the probe (unnamed on this machine's temporary file systems).
class TargetPartialTest : public ::testing::TestWithParam<int> {
   protected:
    std::string root;
    std::vector<TargetPartial *> records;

    void SetUp() override {
        umask(022);
        root = temp_dir("pelko-partials");
        ASSERT_EQ(target_set_root(root.c_str()), 0);
        target_force_named_partials(GetParam());
    }
    void TearDown() override {
        for (TargetPartial *p : records) {
            target_partial_release(p);
            delete p;
        }
        target_force_named_partials(0);
        target_free_root();
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    TargetPartial *record() {
        records.push_back(new TargetPartial());
        return records.back();
    }
    // Walks below (a member name under the root) as the name mapping does,
    // making the directories on its way, and takes it: the whole path.
    std::string walk(const std::string &below) {
        std::string path = root + "/" + below;
        target_begin(TARGET_FROM_ROOT);
        size_t start = 0;
        for (size_t slash; (slash = below.find('/', start)) != std::string::npos;
             start = slash + 1) {
            std::string component = below.substr(start, slash - start);
            int created = 0;
            EXPECT_EQ(target_enter(component.c_str(), 1, 0, &created), TARGET_OK) << component;
        }
        target_take(path.c_str());
        return path;
    }
    // The walk of below, then its partial file with data written to it.
    struct Member {
        std::string path;
        TargetPartial *p;
        int fd;
        int unnamed;
    };
    Member begin_member(const std::string &below, const std::string &data) {
        Member m{walk(below), record(), -1, 0};
        m.fd = target_partial_create(m.p, m.path.c_str(), &m.unnamed);
        EXPECT_GE(m.fd, 0) << below << ": " << strerror(errno);
        if (GetParam()) {
            EXPECT_EQ(m.unnamed, 0);
        }
        if (m.fd >= 0) {
            EXPECT_EQ(write(m.fd, data.data(), data.size()), (ssize_t)data.size());
        }
        return m;
    }
    int name_member(Member &m, int replace = 0) {
        int e = target_partial_name(m.p, m.fd, m.unnamed, replace);
        close(m.fd);
        m.fd = -1;
        target_partial_release(m.p);
        return e;
    }
};

INSTANTIATE_TEST_SUITE_P(Partials, TargetPartialTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param ? "Named" : "Probed");
                         });

std::string levels(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "d/";
    return s;
}

// Each member's walk leaves the directories of the one before (the kept
// ones closed, the deep one's own descriptor too); the files still land
// where their walks led, under their own names, with nothing left over.
TEST_P(TargetPartialTest, FilesCreatedAfterTheirWalksAreNamedInOrderAfterAllWalks) {
    const std::vector<std::string> names = {
        "one/x/a", "two/b", levels(TARGET_PATH_LEVELS + 2) + "c", "three/y/z/d", "top"};
    std::vector<Member> members;
    for (const std::string &name : names) members.push_back(begin_member(name, "data of " + name));
    for (Member &m : members) EXPECT_EQ(name_member(m), 0) << m.path;
    for (const std::string &name : names) {
        EXPECT_EQ(read_file(root + "/" + name), "data of " + name);
        std::string dir = root + "/" + name.substr(0, name.find_last_of('/') + 1);
        EXPECT_TRUE(partial_names(dir).empty()) << dir;
    }
    EXPECT_EQ(entries_of(root + "/one/x"), std::vector<std::string>{"a"});
}

// A directory renamed away and replaced by another between a member's walk
// and its naming: the member is not extracted, into either of them, while
// the members around it are; the next walk of that path reaches the new one.
TEST_P(TargetPartialTest, ADirectoryReplacedBeforeTheNamingGivesEstaleAndLeavesNothing) {
    Member before = begin_member("keep/a", "a");
    Member moved = begin_member("moved/d/f", "f");
    Member after = begin_member("other/g", "g");
    ASSERT_EQ(rename((root + "/moved/d").c_str(), (root + "/away").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/moved/d").c_str(), 0777), 0);
    EXPECT_EQ(name_member(before), 0);
    EXPECT_EQ(target_partial_name(moved.p, moved.fd, moved.unnamed, 0), ESTALE);
    EXPECT_STREQ(target_partial_name_text(moved.p), "");
    name_member(moved);
    EXPECT_EQ(name_member(after), 0);
    EXPECT_TRUE(entries_of(root + "/away").empty());
    EXPECT_TRUE(entries_of(root + "/moved/d").empty());
    EXPECT_EQ(read_file(root + "/keep/a"), "a");
    EXPECT_EQ(read_file(root + "/other/g"), "g");
    Member again = begin_member("moved/d/f", "again");
    EXPECT_EQ(name_member(again), 0);
    EXPECT_EQ(read_file(root + "/moved/d/f"), "again");
    EXPECT_TRUE(entries_of(root + "/away").empty());
}

// A lone partial file checks the walked path too when another member's walk
// came between its creation and its naming.
TEST_P(TargetPartialTest, ALoneFileChecksThePathAfterALaterWalk) {
    std::string path = walk("moved/d/f");
    int unnamed = 0;
    TargetPartial *p = record();
    int fd = target_partial_create(p, path.c_str(), &unnamed);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "f", 1), 1);
    walk("other/g");
    ASSERT_EQ(rename((root + "/moved/d").c_str(), (root + "/away").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/moved/d").c_str(), 0777), 0);
    EXPECT_EQ(target_partial_name(p, fd, unnamed, 0), ESTALE);
    close(fd);
    EXPECT_TRUE(entries_of(root + "/away").empty());
    EXPECT_TRUE(entries_of(root + "/moved/d").empty());
}

// Partial links, too, are made after their walks and named later.
TEST_P(TargetPartialTest, PartialLinksAreNamedAfterLaterWalks) {
    std::string first = walk("l1/link");
    TargetPartial *p1 = record();
    ASSERT_EQ(target_partial_make_link(p1, first.c_str(), "target one"), 0);
    EXPECT_STRNE(target_partial_name_text(p1), "");
    std::string second = walk("l2/sub/link");
    TargetPartial *p2 = record();
    ASSERT_EQ(target_partial_make_link(p2, second.c_str(), "../target two"), 0);
    walk("elsewhere/x");
    DateStamp ds;
    date_stamp_of(1000000000, &ds);
    EXPECT_NE(target_partial_date_link(p1, &ds, 1000000000), 0);
    EXPECT_EQ(target_partial_name(p1, -1, 0, 0), 0);
    EXPECT_EQ(target_partial_name(p2, -1, 0, 0), 0);
    char b[64] = {0};
    ASSERT_GT(readlink((root + "/l1/link").c_str(), b, sizeof b - 1), 0);
    EXPECT_STREQ(b, "target one");
    memset(b, 0, sizeof b);
    ASSERT_GT(readlink((root + "/l2/sub/link").c_str(), b, sizeof b - 1), 0);
    EXPECT_STREQ(b, "../target two");
    struct stat st;
    ASSERT_EQ(lstat((root + "/l1/link").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_TRUE(partial_names(root + "/l1").empty());
    EXPECT_TRUE(partial_names(root + "/l2/sub").empty());
}

// What the signal handler and the exit path do: every named partial file
// under way goes, one made apart from the others among them; unnamed ones
// have no name to remove.
TEST_P(TargetPartialTest, RemoveAllPartialsRemovesEveryNamedOne) {
    std::vector<Member> members;
    for (const char *name : {"r1/a", "r2/b", "r3/deep/c"})
        members.push_back(begin_member(name, "x"));
    std::string single = walk("r4/d");
    int unnamed = 0;
    TargetPartial *lone = record();
    int fd = target_partial_create(lone, single.c_str(), &unnamed);
    ASSERT_GE(fd, 0);
    const char *dirs[] = {"r1", "r2", "r3/deep", "r4"};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(partial_names(root + "/" + dirs[i]).size(),
                  (i < 3 ? members[i].unnamed : unnamed) ? 0u : 1u)
            << dirs[i];
    target_remove_all_partials();
    for (const char *dir : {"r1", "r2", "r3/deep", "r4"})
        EXPECT_TRUE(entries_of(root + "/" + dir).empty()) << dir;
    for (Member &m : members) {
        EXPECT_STREQ(target_partial_name_text(m.p), "");
        close(m.fd);
    }
    EXPECT_STREQ(target_partial_name_text(lone), "");
    close(fd);
}

// A released record holds no descriptor, however its directory was reached
// (the walk's, or one opened for a name no walk took) and however it ended.
TEST_P(TargetPartialTest, AReleasedRecordHoldsNoDescriptor) {
    std::string other = root + "/plain";
    ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
    struct Case {
        const char *below;
        bool walked;
        bool stale;
    } cases[] = {{"w/a", true, false}, {"w/b", true, true}, {"plain/c", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.below);
        std::string path = c.walked ? walk(c.below) : root + "/" + c.below;
        int before = open_descriptors();
        TargetPartial *p = record();
        int unnamed = 0;
        int fd = target_partial_create(p, path.c_str(), &unnamed);
        ASSERT_GE(fd, 0);
        EXPECT_GE(open_descriptors(), before + 2);
        if (c.stale) {
            ASSERT_EQ(rename((root + "/w").c_str(), (root + "/w-away").c_str()), 0);
            ASSERT_EQ(mkdir((root + "/w").c_str(), 0777), 0);
        }
        EXPECT_EQ(target_partial_name(p, fd, unnamed, 0), c.stale ? ESTALE : 0);
        close(fd);
        target_partial_release(p);
        // After ESTALE the walk's kept directory goes too, so that the next
        // walk starts afresh.
        EXPECT_EQ(open_descriptors(), before - (c.stale ? 1 : 0));
        EXPECT_EQ(read_file(root + "/" + c.below), c.stale ? "(missing)" : "");
    }
}

// The records in use are kept in a table of fixed size: once it is full a
// further file is refused, and a released record makes room again.
TEST_P(TargetPartialTest, AFullRegistryRefusesAndAReleaseMakesRoom) {
    std::string path = walk("many/f");
    std::vector<std::pair<TargetPartial *, int>> open;
    for (int i = 0; i <= TARGET_PARTIALS; i++) {
        TargetPartial *p = record();
        int unnamed = 0;
        int fd = target_partial_create(p, path.c_str(), &unnamed);
        if (fd < 0) {
            EXPECT_EQ(errno, EMFILE);
            break;
        }
        open.push_back({p, fd});
    }
    ASSERT_LE(open.size(), (size_t)TARGET_PARTIALS);
    ASSERT_GE(open.size(), (size_t)TARGET_PARTIALS - 1);  // one may be in use elsewhere
    int unnamed = 0;
    TargetPartial *late = record();
    EXPECT_LT(target_partial_create(late, path.c_str(), &unnamed), 0);
    close(open.back().second);
    target_partial_release(open.back().first);
    open.pop_back();
    int fd = target_partial_create(late, path.c_str(), &unnamed);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    for (auto &entry : open) close(entry.second);
    for (auto &entry : open) target_partial_release(entry.first);
    target_partial_release(late);
    EXPECT_TRUE(entries_of(root + "/many").empty());
}

}  // namespace
