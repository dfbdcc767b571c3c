"""Extraction, testing and piping of stored members: output, directories,
overwrite rules, selection, summaries and final error levels."""

import os
import struct
import unittest

from pelkotest import Member, TempDirTest, build_zip, dos_datetime, highest_version, pelko, ut_block
from extract_support import tree


def line(verb, name, label=""):
    return "%8sing: %-22s  %s" % (verb, name, label)


class ExtractBasics(TempDirTest):
    def setUp(self):
        super().setUp()
        self.members = [
            Member("top.txt", b"hello\n"),
            Member("dir/", b"", external_attr=(0o40755 << 16) | 0x10),
            Member("dir/sub/deep.bin", bytes(range(256)) * 300),
            Member("empty", b""),
        ]
        self.zip = self.write("a.zip", build_zip(self.members))

    def test_extracts_below_the_current_directory(self):
        out = self.path("cwd")
        os.mkdir(out)
        r = pelko(self.zip, cwd=out)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(out), {
            "top.txt": b"hello\n", "dir": "DIR", "dir/sub": "DIR",
            "dir/sub/deep.bin": bytes(range(256)) * 300, "empty": b""})
        lines = r.stdout.splitlines()
        self.assertIn("Archive:  %s" % self.zip, lines[0])
        self.assertIn(line("extract", "top.txt") , lines)
        self.assertIn("   creating: dir/", lines)
        self.assertIn(line("extract", "dir/sub/deep.bin"), lines)

    def test_dash_d_creates_the_target_one_level_deep(self):
        r = pelko(self.zip, "-d", self.path("out"))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(self.path("out"))["dir/sub/deep.bin"], bytes(range(256)) * 300)
        r = pelko(self.zip, "-d", self.path("missing", "deeper"))
        self.assertEqual(r.status, 2, r)
        self.assertIn("checkdir:  cannot create extraction directory: %s\n"
                      % self.path("missing", "deeper"), r.stderr)
        self.assertFalse(os.path.exists(self.path("missing")))

    def test_test_mode_checks_every_member(self):
        r = pelko("-t", self.zip)
        self.assertEqual(r.status, 0, r)
        self.assertIn(line("test", "top.txt") + " OK\n", r.stdout)
        self.assertIn(line("test", "dir/sub/deep.bin") + " OK\n", r.stdout)
        self.assertIn("No errors detected in compressed data of %s.\n" % self.zip, r.stdout)
        self.assertEqual(os.listdir(self.tmp), ["a.zip"])

    def test_test_mode_with_a_pattern_counts_files(self):
        r = pelko("-t", self.zip, "*.txt")
        self.assertEqual(r.status, 0, r)
        self.assertIn("No errors detected in %s for the 1 file tested.\n" % self.zip, r.stdout)
        r = pelko("-t", self.zip, "dir/*", "top.txt")
        self.assertIn("for the 3 files tested.\n", r.stdout)  # dir/ matches dir/*

    def test_pipe_writes_only_the_data(self):
        r = pelko("-p", self.zip, "top.txt", "dir/sub/deep.bin")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, b"hello\n" + bytes(range(256)) * 300)
        self.assertEqual(r.err, b"")

    def test_c_shows_names_and_data(self):
        r = pelko("-c", self.zip, "top.txt")
        self.assertEqual(r.status, 0, r)
        self.assertIn((line("extract", "top.txt") + "\nhello\n\n").encode(), r.out)

    def test_quiet_extraction_prints_nothing_but_the_archive(self):
        r = pelko("-qq", self.zip, cwd=self.make_dir("q"))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, "")

    def make_dir(self, name):
        p = self.path(name)
        os.makedirs(p, exist_ok=True)
        return p


class TextConversion(TempDirTest):
    def test_a_converts_text_members_and_labels_them(self):
        zip_ = self.write("t.zip", build_zip([
            Member("t.txt", b"one\r\ntwo\r\n\x1a", internal_attr=1),
            Member("b.bin", b"raw\r\n"),
            Member("e.txt", b"", internal_attr=1),
        ]))
        r = pelko("-a", zip_, "-d", self.path("o"))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(self.path("o")), {"t.txt": b"one\ntwo\n", "b.bin": b"raw\r\n",
                                                "e.txt": b""})
        o = self.path("o") + "/"
        self.assertIn(line("extract", o + "t.txt", "[text]  "), r.stdout)
        self.assertIn(line("extract", o + "b.bin", "[binary]"), r.stdout)
        self.assertIn(line("extract", o + "e.txt", "[empty] "), r.stdout)
        r = pelko("-aa", "-o", zip_, "-d", self.path("o"))
        self.assertEqual(tree(self.path("o"))["b.bin"], b"raw\n")
        r = pelko("-p", "-a", zip_, "t.txt")
        self.assertEqual(r.out, b"one\ntwo\n")

    def test_vms_variable_length_records_become_lines(self):
        import zlib
        items = struct.pack("<HHB", 4, 1, 2)  # record format: variable length
        vms = struct.pack("<HHI", 0x000C, 4 + len(items), zlib.crc32(items)) + items
        records = b"\x03\x00abc\x00\x01\x00d\x00\x02\x00ef"
        zip_ = self.write("v.zip", build_zip([
            Member("rec.txt", records, version_made=0x0214, internal_attr=1, local_extra=vms)]))
        r = pelko("-p", "-a", zip_)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, b"abc\nd\nef")
        r = pelko("-p", zip_)
        self.assertEqual(r.out, records)


class Metadata(TempDirTest):
    def test_dos_time_and_unix_permissions(self):
        zip_ = self.write("m.zip", build_zip([
            Member("exe", b"#!/bin/sh\n", external_attr=0o100755 << 16,
                   datetime=dos_datetime(2011, 2, 3, 4, 5, 6)),
            Member("ro", b"r", external_attr=0o100444 << 16),
            Member("plain", b"p"),
        ]))
        r = pelko(zip_, "-d", self.path("o"))
        self.assertEqual(r.status, 0, r)
        st = os.stat(self.path("o", "exe"))
        self.assertEqual(int(st.st_mtime), 1296705906)
        self.assertTrue(st.st_mode & 0o100)
        self.assertFalse(os.stat(self.path("o", "plain")).st_mode & 0o111)
        self.assertTrue(os.stat(self.path("o", "plain")).st_mode & 0o200)
        self.assertFalse(os.stat(self.path("o", "ro")).st_mode & 0o222)

    def test_ut_block_time_wins_when_the_zone_is_known(self):
        ut = 1500000000
        zip_ = self.write("u.zip", build_zip([
            Member("f", b"x", extra=ut_block(ut, ut), datetime=dos_datetime(2001, 1, 1))]))
        pelko(zip_, "-d", self.path("o"))
        self.assertEqual(int(os.stat(self.path("o", "f")).st_mtime), ut)

    def test_N_turns_member_comments_into_filenotes(self):
        zip_ = self.write("n.zip", build_zip([
            Member("noted", b"x", comment=b"Line one\r\nline two"),
            Member("plain", b"y"),
        ]))
        try:
            os.setxattr(self.tmp, "user.pelko-probe", b"1")
        except OSError:
            self.skipTest("no extended attributes here")
        r = pelko("-N", zip_, "-d", self.path("o"))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(os.getxattr(self.path("o", "noted"), "user.xdg.comment"),
                         b"Line one line two")
        self.assertNotIn("user.xdg.comment", os.listxattr(self.path("o", "plain")))
        r = pelko("-o", zip_, "-d", self.path("p"))
        self.assertNotIn("user.xdg.comment", os.listxattr(self.path("p", "noted")))

    def test_D_twice_leaves_the_time_alone(self):
        zip_ = self.write("d.zip", build_zip([Member("f", b"x", datetime=dos_datetime(1999))]))
        r = pelko("-DD", zip_, "-d", self.path("o"))
        self.assertEqual(r.status, 0, r)
        self.assertGreater(os.stat(self.path("o", "f")).st_mtime, 1600000000)


class Overwrite(TempDirTest):
    def setUp(self):
        super().setUp()
        self.zip = self.write("o.zip", build_zip([
            Member("a", b"new a", datetime=dos_datetime(2010)),
            Member("b", b"new b", datetime=dos_datetime(2010)),
        ]))
        self.out = self.path("out")
        os.mkdir(self.out)

    def existing(self, name, data=b"old", mtime=None):
        p = os.path.join(self.out, name)
        with open(p, "wb") as f:
            f.write(data)
        if mtime is not None:
            os.utime(p, (mtime, mtime))
        return p

    def contents(self):
        return tree(self.out)

    def test_n_never_replaces_and_o_always_does(self):
        self.existing("a")
        r = pelko("-n", self.zip, "-d", self.out)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.contents(), {"a": b"old", "b": b"new b"})
        r = pelko("-o", self.zip, "-d", self.out)
        self.assertEqual(self.contents(), {"a": b"new a", "b": b"new b"})

    def test_prompt_answers(self):
        cases = [
            (b"y\nY\n", {"a": b"new a", "b": b"new b"}, 0),
            (b"n\nn\n", {"a": b"old", "b": b"old"}, 0),
            (b"A\n", {"a": b"new a", "b": b"new b"}, 0),
            (b"N\n", {"a": b"old", "b": b"old"}, 0),
            (b"", {"a": b"old", "b": b"old"}, 1),
            (b"yes, replace it please\nno thanks, keep this one\n", {"a": b"new a", "b": b"old"}, 0),
            (b"\nx\ny\nn\n", {"a": b"new a", "b": b"old"}, 0),
        ]
        for stdin, expected, status in cases:
            with self.subTest(stdin=stdin):
                self.existing("a")
                self.existing("b")
                r = pelko(self.zip, "-d", self.out, stdin=stdin)
                self.assertEqual(self.contents(), expected, r)
                self.assertEqual(r.status, status, r)
        self.assertIn("replace %s/a? [y]es, [n]o, [A]ll, [N]one, [r]ename: " % self.out, r.stderr)
        self.assertIn("error:  invalid response [{ENTER}]\n", r.stderr)
        self.assertIn("error:  invalid response [x]\n", r.stderr)

    def test_end_of_input_counts_as_none(self):
        self.existing("a")
        self.existing("b")
        r = pelko(self.zip, "-d", self.out, stdin=b"")
        self.assertEqual(r.status, 1, r)
        self.assertIn(" NULL\n(EOF or read error, treating as \"[N]one\" ...)\n", r.stderr)
        self.assertEqual(r.stderr.count("replace "), 1)

    def test_rename_extracts_under_the_new_name(self):
        self.existing("a", mtime=1000000000)
        r = pelko("-f", self.zip, "a", "-d", self.out, stdin=b"r\n\nrenamed\n")
        self.assertEqual(r.status, 0, r)
        self.assertIn("new name: ", r.stderr)
        self.assertEqual(self.contents(), {"a": b"old", "renamed": b"new a"})

    def test_freshen_and_update(self):
        older, newer = 1000000000, 2000000000
        self.existing("a", mtime=older)
        r = pelko("-fo", self.zip, "-d", self.out)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.contents(), {"a": b"new a"})  # b does not exist: not created
        self.existing("a", mtime=newer)
        r = pelko("-uo", self.zip, "-d", self.out)
        self.assertEqual(self.contents(), {"a": b"old", "b": b"new b"})

    def test_same_time_counts_as_not_older(self):
        t = 1276605000  # the members' DOS time, 2010-06-15 12:30:00 (even)
        self.existing("a", mtime=t)
        r = pelko("-uo", self.zip, "a", "-d", self.out)
        self.assertEqual(self.contents()["a"], b"old", r)
        self.existing("a", mtime=t - 1)
        r = pelko("-uo", self.zip, "a", "-d", self.out)
        self.assertEqual(self.contents()["a"], b"old", r)
        self.existing("a", mtime=t - 2)
        r = pelko("-uo", self.zip, "a", "-d", self.out)
        self.assertEqual(self.contents()["a"], b"new a", r)


class SelectionAndLevels(TempDirTest):
    def test_patterns_that_match_nothing(self):
        zip_ = self.write("s.zip", build_zip([Member("a.txt", b"a"), Member("b.dat", b"b")]))
        r = pelko("-t", zip_, "*.txt", "nothing", "-x", "zzz")
        self.assertEqual(r.status, 11, r)
        self.assertIn("caution: filename not matched:  nothing\n", r.stdout)
        self.assertIn("caution: excluded filename not matched:  zzz\n", r.stdout)
        r = pelko("-t", zip_, "-x", "zzz")
        self.assertEqual(r.status, 0, r)
        r = pelko("-t", zip_, "-x", "*.txt")
        self.assertEqual(r.status, 0, r)
        self.assertNotIn("a.txt", r.stdout)
        self.assertIn(line("test", "b.dat"), r.stdout)

    def test_name_modifiers(self):
        zip_ = self.write("m.zip", build_zip([
            Member("Dir/Sub/File.TXT;3", b"v3"), Member("Dir/", b""), Member("Other.dat", b"o")]))
        cases = [
            (["-j"], {"File.TXT": b"v3", "Other.dat": b"o"}),
            (["-V"], {"Dir": "DIR", "Dir/Sub": "DIR", "Dir/Sub/File.TXT;3": b"v3", "Other.dat": b"o"}),
            ([], {"Dir": "DIR", "Dir/Sub": "DIR", "Dir/Sub/File.TXT": b"v3", "Other.dat": b"o"}),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                out = self.path("o" + "".join(options))
                r = pelko(*options, zip_, "-d", out)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(tree(out), expected)
        r = pelko("-C", "-p", zip_, "other.DAT")
        self.assertEqual((r.status, r.out), (0, b"o"))
        r = pelko("-p", zip_, "other.DAT")
        self.assertEqual(r.status, 11, r)

    def test_final_levels(self):
        cases = [
            ([Member("m", b"x")], ["-x", "*"], 11, "Caution:  zero files tested in"),
            ([Member("m", b"x", method=98, compressed=b"x")], [], 81,
             "1 file skipped because of unsupported compression or encoding.\n"),
            ([Member("m", b"x", method=98, compressed=b"x"), Member("ok", b"y")], [], 81,
             "No errors detected in"),
        ]
        for members, args, status, text in cases:
            with self.subTest(status=status):
                zip_ = self.write("f.zip", build_zip(members))
                r = pelko("-t", zip_, *args)
                self.assertEqual(r.status, status, r)
                self.assertIn(text, r.stdout)

    def test_unsupported_method_message(self):
        zip_ = self.write("u.zip", build_zip([
            Member("pp", b"x", method=98, compressed=b"x"),
            Member("odd", b"x", method=11, compressed=b"x"),
            Member("new", b"x", version_needed=64)]))
        r = pelko("-t", zip_)
        self.assertIn("   skipping: pp                      `PPMd' method not supported\n", r.stdout)
        self.assertIn("   skipping: odd                     unsupported compression method 11\n", r.stdout)
        self.assertIn("   skipping: new                     need PK compat. v6.4 (can do v%s)\n"
                      % highest_version(), r.stdout)
        self.assertIn("3 files skipped because", r.stdout)

    def test_encrypted_member_with_wrong_password_gives_82(self):
        zip_ = self.write("e.zip", build_zip([
            Member("secret", b"x", flags=1, compressed=b"\0" * 13, csize=13, usize=1)]))
        r = pelko("-t", "-P", "wrong", zip_)
        self.assertEqual(r.status, 82, r)
        self.assertIn("   skipping: secret                  incorrect password\n", r.stdout)
        self.assertIn("1 file skipped because of incorrect password.\n", r.stdout)


class Batches(TempDirTest):
    def test_member_numbers_keep_counting_across_batches(self):
        members = [Member("m%05d" % i, b"") for i in range(16390)]
        # The local header of the first member of the second batch is missing.
        members[16384].offset = 0x7FFFFF00
        zip_ = self.write("big.zip", build_zip(members))
        r = pelko("-tqq", zip_)
        self.assertEqual(r.status, 3, r)
        self.assertIn("file #16385:  bad zipfile offset", r.stdout)
        self.assertEqual(r.stdout.count("bad zipfile offset"), 1)

    def test_long_names_split_batches_without_losing_members(self):
        members = [Member(("%05d" % i) + "n" * 1018, b"%d" % i) for i in range(5000)]
        zip_ = self.write("names.zip", build_zip(members))
        r = pelko("-t", zip_)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout.count(" OK\n"), 5000)
        self.assertIn("No errors detected in compressed data of", r.stdout)


if __name__ == "__main__":
    unittest.main()
