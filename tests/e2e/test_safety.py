"""Hostile member names: nothing is created or changed outside the target
directory, and -n never touches an existing file."""

import os
import unittest

from pelkotest import Member, TempDirTest, build_zip, pelko
from extract_support import tree

FAT = 0x0014  # made on MS-DOS, version 2.0


class HostileNames(TempDirTest):
    def setUp(self):
        super().setUp()
        os.makedirs(self.path("outside"))
        self.write("outside/victim", b"precious")
        os.makedirs(self.path("work", "out"))
        self.out = self.path("work", "out")

    def outside(self):
        t = tree(self.tmp)
        return {k: v for k, v in t.items()
                if not (k == "work/out" or k.startswith("work/out/")) and not k.endswith(".zip")}

    def extract(self, members, *options, cwd=None, stdin=b""):
        zip_ = self.write("h.zip", build_zip(members))
        before = self.outside()
        if cwd is None:
            r = pelko(*options, zip_, "-d", self.out, stdin=stdin)
        else:
            r = pelko(*options, zip_, cwd=cwd, stdin=stdin)
        self.assertEqual(self.outside(), before, r)
        return r

    def test_parent_components_everywhere(self):
        names = ["../evil1", "../../evil2", "a/../../evil3", "a/b/../../../evil4", "./../evil5",
                 "..", "a/..", "../", "a/../..", "..\\evil6", "x/./../../evil7", "/../evil8"]
        for cwd in (None, self.out):
            with self.subTest(cwd=cwd):
                r = self.extract([Member(n, b"bad") for n in names], "-o", cwd=cwd)
                self.assertIn("warning:  skipped \"../\" path component(s) in ../evil1\n", r.stdout)
                t = tree(self.out)
                self.assertEqual(t.get("evil1"), b"bad")
                self.assertEqual(t.get("a/evil3"), b"bad")
                self.assertEqual(t.get("..\\evil6"), b"bad")

    def test_absolute_paths_are_made_relative(self):
        target = self.path("outside", "abs")
        r = self.extract([Member(target, b"bad"), Member("//double/x", b"bad")])
        self.assertIn("warning:  stripped absolute path spec from %s\n" % target, r.stderr)
        self.assertEqual(r.status, 1, r)
        self.assertEqual(tree(self.out)[target.lstrip("/")], b"bad")
        self.assertEqual(tree(self.out)["double/x"], b"bad")

    def test_backslashes_of_fat_archives_are_separators(self):
        r = self.extract([Member("..\\..\\evil", b"bad", version_made=FAT),
                          Member("dir\\file", b"ok", version_made=FAT)])
        self.assertIn("appears to use backslashes as path separators\n", r.stderr)
        t = tree(self.out)
        self.assertEqual(t["evil"], b"bad")
        self.assertEqual(t["dir/file"], b"ok")

    def test_control_bytes_and_empty_names(self):
        r = self.extract([Member(b"a\x01\x1b[2Jb", b"1"), Member(b"", b"2"), Member(b"\x07\x08", b"3")])
        self.assertEqual(tree(self.out), {"a[2Jb": b"1"})
        self.assertIn("mapname:  conversion of  failed\n", r.stderr)
        self.assertIn("mapname:  conversion of ^G^H failed\n", r.stderr)
        self.assertNotIn("\x1b", r.stdout + r.stderr)

    def test_very_long_names(self):
        names = ["n" * 1023, "m" * 1024, "o" * 5000, "/".join(["d" * 200] * 6) + "/f",
                 "../" * 400 + "x"]
        r = self.extract([Member(n, b"long") for n in names])
        self.assertNotEqual(r.status, 0, r)
        self.assertIn("warning:  filename too long--truncating.\n", r.stderr)

    def test_directory_entry_shadowing_a_file_and_the_reverse(self):
        r = self.extract([Member("x", b"file x"), Member("x/", b""), Member("x/inner", b"i"),
                          Member("y/", b""), Member("y", b"file y")], "-o")
        t = tree(self.out)
        self.assertEqual(t["x"], b"file x")
        self.assertEqual(t["y"], "DIR")
        self.assertIn("exists but is not directory", r.stderr)
        self.assertGreaterEqual(r.status, 2, r)

    def test_symlink_in_the_target_is_not_followed(self):
        os.symlink(self.path("outside"), os.path.join(self.out, "link"))
        os.symlink(self.path("outside", "victim"), os.path.join(self.out, "filelink"))
        os.symlink(self.path("outside", "nothing"), os.path.join(self.out, "dangling"))
        r = self.extract([Member("link/victim", b"pwned"), Member("link/new", b"pwned"),
                          Member("filelink", b"pwned"), Member("dangling", b"pwned")], "-o")
        self.assertIn("checkdir error:  %s/link exists but is not directory\n" % self.out, r.stderr)
        t = tree(self.out)
        # Replacing a link replaces the link itself, never its target.
        self.assertEqual(t["filelink"], b"pwned")
        self.assertEqual(t["dangling"], b"pwned")
        self.assertEqual(t["link"], ("LINK", self.path("outside")))

    def test_hard_link_in_the_target_is_replaced_not_written_through(self):
        os.link(self.path("outside", "victim"), os.path.join(self.out, "hard"))
        r = self.extract([Member("hard", b"pwned")], "-o")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(self.out)["hard"], b"pwned")

    def test_n_never_touches_an_existing_file_or_link(self):
        self.write("work/out/keep", b"mine")
        os.symlink(self.path("outside", "nothing"), os.path.join(self.out, "dangling"))
        os.symlink(self.path("outside", "victim"), os.path.join(self.out, "filelink"))
        r = self.extract([Member("keep", b"theirs"), Member("dangling", b"theirs"),
                          Member("filelink", b"theirs"), Member("fresh", b"new")], "-n")
        self.assertEqual(r.status, 0, r)
        t = tree(self.out)
        self.assertEqual(t["keep"], b"mine")
        self.assertEqual(t["dangling"], ("LINK", self.path("outside", "nothing")))
        self.assertEqual(t["filelink"], ("LINK", self.path("outside", "victim")))
        self.assertEqual(t["fresh"], b"new")

    def test_allow_dotdot_is_the_only_way_out(self):
        zip_ = self.write("h.zip", build_zip([Member("../escaped", b"out")]))
        r = pelko("-:", zip_, "-d", self.out)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(self.path("work"))["escaped"], b"out")

    def test_volume_labels_are_skipped(self):
        r = self.extract([Member("LABEL", b"", version_made=FAT, external_attr=0x08),
                          Member("f", b"ok")])
        self.assertIn("   skipping: LABEL                   volume label\n", r.stderr)
        self.assertEqual(tree(self.out), {"f": b"ok"})


if __name__ == "__main__":
    unittest.main()
