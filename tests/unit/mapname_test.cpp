#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include "test_fixture.h"

namespace {

class MapnameTest : public PelkoTest {
   protected:
    std::string dir;
    char old_cwd[4096];
    void SetUp() override {
        PelkoTest::SetUp();
        dir = temp_dir("pelko-mapname");
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        PelkoTest::TearDown();
        ASSERT_EQ(chdir(old_cwd), 0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    int map(const char *name, int from_user = 0) {
        if (strlen(name) >= sizeof G.filename) {
            ADD_FAILURE() << "a name longer than any the archive reader gives";
            return -1;
        }
        strcpy(G.filename, name);
        said.clear();
        return mapname(from_user);
    }
    static bool is_dir(const char *p) {
        struct stat st;
        return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
    }
};

// A ".." is dropped, not resolved: a/./b/../c becomes a/b/c, not a/c, and a/b is really created.
// Quiet mode removes the RC_WARN result along with the message.
TEST_F(MapnameTest, DotComponentsAreDroppedWithAWarningForDotDot) {
    int r = map("a/./b/../c");
    EXPECT_STREQ(G.filename, "a/b/c");
    EXPECT_EQ(r & 0xFF, RC_WARN);
    EXPECT_EQ(r & 0x7F00, 0);
    EXPECT_EQ(said, "warning:  skipped \"../\" path component(s) in a/./b/../c\n");
    EXPECT_TRUE(is_dir("a/b"));

    r = map("../../etc");
    EXPECT_STREQ(G.filename, "etc");
    EXPECT_EQ(r, RC_WARN);

    G.opt_quiet = 1;
    r = map("../x");
    EXPECT_EQ(r, RC_OK);
    EXPECT_EQ(said, "");
}

TEST_F(MapnameTest, AllowDotDotKeepsParentComponents) {
    ASSERT_EQ(mkdir("sub", 0777), 0);
    // One level down, so that the parent component still refers to the temporary directory.
    ASSERT_EQ(chdir("sub"), 0);
    G.opt_allow_dotdot = 1;
    int r = map("../up");
    EXPECT_EQ(r, RC_OK);
    EXPECT_STREQ(G.filename, "../up");
}

TEST_F(MapnameTest, LastComponentDotDotIsNeverAFileName) {
    int r = map("x/..");
    EXPECT_EQ(r & 0x7F00, 0x0300);
    EXPECT_NE(said.find("mapname:  conversion of x/.. failed\n"), std::string::npos);
}

// With junked paths a directory entry has nothing left to map and gives 0x0200. Otherwise the
// first mapping creates it and gives 0x1000, and a repeat finds it there and gives 0x0200.
TEST_F(MapnameTest, JunkPathsAndDirectoryEntries) {
    G.opt_junk_paths = 1;
    EXPECT_EQ(map("dir/sub/file"), 0);
    EXPECT_STREQ(G.filename, "file");
    EXPECT_EQ(map("dir/") & 0x7F00, 0x0200);
    EXPECT_FALSE(is_dir("dir"));

    G.opt_junk_paths = 0;
    int r = map("dir/");
    EXPECT_EQ(r & 0x7F00, 0x1000);
    EXPECT_EQ(said, "   creating: dir/\n");
    EXPECT_TRUE(is_dir("dir"));
    EXPECT_EQ(map("dir/") & 0x7F00, 0x0200);
}

// A semicolon is cut off when only digits, or nothing, follow it; ";B" is part of the name.
TEST_F(MapnameTest, VersionSuffixesAndSemicolons) {
    EXPECT_EQ(map("FILE.TXT;3"), 0);
    EXPECT_STREQ(G.filename, "FILE.TXT");
    EXPECT_EQ(map("NAME;"), 0);
    EXPECT_STREQ(G.filename, "NAME");
    EXPECT_EQ(map("A;B"), 0);
    EXPECT_STREQ(G.filename, "A;B");
    G.opt_keep_versions = 1;
    EXPECT_EQ(map("FILE.TXT;3"), 0);
    EXPECT_STREQ(G.filename, "FILE.TXT;3");
}

TEST_F(MapnameTest, UnprintableBytesAreFilteredAndAnEmptyResultFails) {
    EXPECT_EQ(map("a\x01\x1b"
                  "b\x7f\x85"
                  "c\xe9"),
              0);
    EXPECT_STREQ(G.filename, "abc\xe9");
    int r = map("\x01\x02\x03");
    EXPECT_EQ(r & 0x7F00, 0x0300);
    EXPECT_NE(said.find("mapname:  conversion of ^A^B^C failed\n"), std::string::npos);
    EXPECT_EQ(map("") & 0x7F00, 0x0300);
}

TEST_F(MapnameTest, VolumeLabelsAreNotMapped) {
    G.current_entry->volume_label = 1;
    EXPECT_EQ(map("LABEL"), 0x1100);
}

TEST_F(MapnameTest, TargetDirectoryIsPrefixedAndCreatedOneLevelDeep) {
    G.create_dirs = 1;
    char out[] = "out";
    EXPECT_EQ(checkdir(out, DIR_SET_ROOT), 0);
    EXPECT_TRUE(is_dir("out"));
    EXPECT_EQ(map("a/b"), 0);
    EXPECT_STREQ(G.filename, "out/a/b");
    // A user-typed absolute name is not placed below the target.
    EXPECT_EQ(map("/tmp/x", 1), 0);
    EXPECT_STREQ(G.filename, "tmp/x");
    EXPECT_EQ(map("DF0:new", 1), 0);
    EXPECT_STREQ(G.filename, "out/DF0:new");
    EXPECT_EQ(map(":new", 1), 0);  // a leading ":" is no absolute path here
    EXPECT_STREQ(G.filename, "out/:new");
    // Only the first target of the run counts.
    char other[] = "other";
    EXPECT_EQ(checkdir(other, DIR_SET_ROOT), 0);
    EXPECT_FALSE(is_dir("other"));
    checkdir(nullptr, DIR_FREE_ROOT);
    char deep[] = "missing/deeper";
    EXPECT_EQ(checkdir(deep, DIR_SET_ROOT), 0x0300);
    EXPECT_NE(said.find("checkdir:  cannot create extraction directory: missing/deeper\n"),
              std::string::npos);
}

TEST_F(MapnameTest, ColonIsAnOrdinaryCharacterOfTheRoot) {
    // A trailing ":" names no volume here: the members go inside the directory.
    ASSERT_EQ(mkdir("RAM:", 0777), 0);
    char root[] = "RAM:";
    EXPECT_EQ(checkdir(root, DIR_SET_ROOT), 0);
    EXPECT_EQ(map("f"), 0);
    EXPECT_STREQ(G.filename, "RAM:/f");
    EXPECT_EQ(map(":g"), 0);
    EXPECT_STREQ(G.filename, "RAM:/:g");
}

TEST_F(MapnameTest, FreshenWithMissingTargetStaysBelowIt) {
    // Nothing below a missing target can be freshened; the members must not
    // land in the current directory instead.
    G.opt_freshen = 1;
    G.create_dirs = 0;
    char out[] = "nothere";
    // 0x0200 reports the missing target, yet its name is still kept as the prefix. A plain file
    // name then maps normally, while a path that needs a new directory gives 0x0200.
    EXPECT_EQ(checkdir(out, DIR_SET_ROOT), 0x0200);
    EXPECT_FALSE(is_dir("nothere"));
    EXPECT_EQ(map("f"), 0);
    EXPECT_STREQ(G.filename, "nothere/f");
    EXPECT_EQ(map("sub/f") & 0x7F00, 0x0200);
    EXPECT_FALSE(is_dir("sub"));
    EXPECT_FALSE(is_dir("nothere"));
}

TEST_F(MapnameTest, PathsRunningIntoFilesOrSymlinksAreRefused) {
    FILE *f = fopen("plain", "wb");
    fclose(f);
    int r = map("plain/x");
    EXPECT_EQ(r & 0x7F00, 0x0300);
    EXPECT_NE(said.find("checkdir error:  plain exists but is not directory\n"
                        "                 unable to process plain/x.\n"),
              std::string::npos);
    // The link leads to a real directory and is refused all the same, so a member cannot be
    // written outside the tree through it.
    ASSERT_EQ(symlink("/tmp", "escape"), 0);
    EXPECT_EQ(map("escape/x") & 0x7F00, 0x0300);
}

// A directory that earlier members went through is not trusted once it has
// changed: removed, it is made again; replaced by a file or by a symbolic
// link (at any level of the path), the member is refused.
TEST_F(MapnameTest, DirectoriesChangedBetweenMembersAreCheckedAgain) {
    ASSERT_EQ(mkdir("elsewhere", 0777), 0);
    ASSERT_EQ(mkdir("elsewhere/c", 0777), 0);
    struct Case {
        const char *label;
        const char *change;  // shell commands run between the two members
        int status;          // of the second member
        bool made_again;
    } cases[] = {
        {"unchanged", "true", 0, false},
        {"removed", "rm -r a", 0, true},
        {"replaced by a file", "rm -r a && touch a", 0x0300, false},
        {"leaf replaced by a link", "rm -r a/b/c && ln -s ../../elsewhere/c a/b/c", 0x0300, false},
        {"middle replaced by a link", "rm -r a/b && ln -s ../elsewhere a/b", 0x0300, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(system("rm -rf a"), 0);
        G.create_dirs = 1;
        EXPECT_EQ(map("a/b/c/first") & 0x7F00, 0);
        EXPECT_TRUE(is_dir("a/b/c"));
        ASSERT_EQ(system(c.change), 0);
        G.create_dirs = 1;
        int r = map("a/b/c/second");
        EXPECT_EQ(r & 0x7F00, c.status);
        EXPECT_EQ(G.created_dir != 0, c.made_again);
        if (c.status == 0) {
            EXPECT_STREQ(G.filename, "a/b/c/second");
            EXPECT_TRUE(is_dir("a/b/c"));
        }
        struct stat st;
        EXPECT_NE(lstat("elsewhere/c/second", &st), 0);
    }
}

TEST_F(MapnameTest, OverlongPathsAreRefusedOrTruncated) {
    // Below a target directory, a name of the greatest length there is
    // whose directories alone are too long, then a file name too long.
    G.create_dirs = 1;
    char out[] = "out";
    ASSERT_EQ(checkdir(out, DIR_SET_ROOT), 0);
    std::string name;
    for (int i = 0; i < 4; i++) name += std::string(200, 'd') + "/";
    name += std::string(217, 'e') + "/f";
    EXPECT_EQ(map(name.c_str()) & 0x7F00, 0x0400);
    EXPECT_NE(said.find("checkdir error:  path too long: "), std::string::npos);

    std::string longfile(1023, 'f');
    int r = map(longfile.c_str());
    EXPECT_EQ(r & 0x7F00, 0x0100);
    EXPECT_EQ(strlen(G.filename), 1023u);
    EXPECT_NE(said.find("checkdir warning:  path too long; truncating\n"), std::string::npos);
}

TEST_F(MapnameTest, Utf8NamesKeepTheirCharactersAndLoseOnlyControls) {
    struct Case {
        int utf8_host, flagged;
        const char *name, *mapped;
    } cases[] = {
        {1, 0, "\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
        {1, 0, "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {1, 0,
         "a\xC2\x9B"
         "b\x7F\x01"
         "c",
         "abc"},                                         // C1, DEL and C0 dropped
        {1, 0, "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},        // a stray byte is ISO 8859-1
        {1, 0, "x\x85y", "xy"},                          // ... a C1 control among them
        {0, 1, "\xD0\x90\xD0\x91", "\xD0\x90\xD0\x91"},  // flagged: kept on any host
        {0, 1,
         "a\xC2\x85"
         "b",
         "ab"},
        // Without the flag, on an ISO 8859-1 host (no locale at all): whole
        // UTF-8 characters are kept, as the listing shows them; only stray
        // C1 bytes go, and other stray bytes are ISO 8859-1 characters.
        {0, 0, "\xD0\x90\xD0\x91", "\xD0\x90\xD0\x91"},
        {0, 0,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {0, 0, "\xE9t\xE9\x9F", "\xE9t\xE9"},
        {0, 0,
         "a\xC2\x85"
         "b\xC3",
         "ab\xC3"},  // an encoded C1 control, a cut character
    };
    for (const Case &c : cases) {
        set_host_utf8(c.utf8_host);
        G.current_entry->name_is_utf8 = c.flagged;
        EXPECT_EQ(map(c.name) & 0x7F00, 0) << c.name;
        EXPECT_STREQ(G.filename, c.mapped) << c.name;
    }
}

struct AttrCase {
    int host;
    uint32_t external;
    uint32_t expected;
};

// file_attr with the owner's four allow bits and the group's and other's in
// the protection word's upper bits.
constexpr uint32_t classes(uint32_t owner, uint32_t group, uint32_t other) {
    return owner | group << 8 | other << 12;
}
constexpr uint32_t every(uint32_t owner) {
    return classes(owner & 0xF, owner & 0xF, owner & 0xF) | (owner & 0xF0);
}

TEST_F(MapnameTest, ProtectionBitsFromEveryHost) {
    const AttrCase cases[] = {
        {3, 0100644u << 16, classes(13, 8, 8)},
        {3, 0100755u << 16, classes(15, 10, 10)},
        {3, 0100444u << 16, classes(8, 8, 8)},
        {3, 0, 0},
        {16, 0100600u << 16, classes(13, 0, 0)},  // a private file stays private
        {2, 0100500u << 16, classes(10, 0, 0)},
        {3, 0100070u << 16, classes(0, 15, 0)},  // each class its own bits
        {3, 0100007u << 16, classes(0, 0, 15)},
        {3, 0107777u << 16, classes(15, 15, 15)},  // set-id and sticky bits go
        {0, 0x20, every(13)},
        {0, 0x21, every(8)},
        {10, 0x01, every(8)},
        {11, 0x00, every(13)},
        {31, 0, every(13)},
        {1, 0x00A50000u, every(0xA5)},  // Amiga, bit 0 and bit 18 differ: bits as stored
        {1, 0x00010000u, every(0x0E)},  // Amiga, bit 0 equals bit 18: the four bits flipped
        {1, 0x00B40000u, every(0xA4)},  // the archive bit is always cleared
    };
    for (const auto &c : cases) {
        start_over();
        G.current_entry->host_system = (uch)c.host;
        G.central_header.external_attributes = c.external;
        EXPECT_EQ(mapattr(), 0);
        EXPECT_EQ(G.current_entry->file_attr, c.expected)
            << c.host << " " << std::hex << c.external;
    }
}

TEST_F(MapnameTest, UnixModeFromTheExtraFieldWhenTheAttributesAreZero) {
    uch ef[] = {0x6E, 0x75, 10, 0, 0, 0, 0, 0, 0xED, 0x81, 0, 0, 0, 0};  // ASi block, mode 0100755
    G.current_entry->host_system = 3;
    G.central_header.external_attributes = 0;
    G.extra_field = ef;
    G.central_header.extra_length = sizeof ef;
    mapattr();
    EXPECT_EQ(G.current_entry->file_attr, classes(15, 10, 10));
    uch vms[] = {0x0c, 0, 0, 0};
    G.extra_field = vms;
    G.central_header.extra_length = sizeof vms;
    mapattr();
    EXPECT_EQ(G.current_entry->file_attr, every(13));
    G.extra_field = nullptr;
}

}  // namespace
