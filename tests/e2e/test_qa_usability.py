"""What a user meets first: missing archives, directories, names that are not
in the archive, exclusions, a new target directory, and the replace prompt
answered through a pipe."""

import os
import unittest
import zipfile

from pelkotest import TempDirTest
from qa_support import run_detached


class FirstSteps(TempDirTest):
    def setUp(self):
        super().setUp()
        self.zip = self.path("a.zip")
        with zipfile.ZipFile(self.zip, "w") as z:
            z.writestr("hello.txt", b"hello\n" * 100, compress_type=zipfile.ZIP_DEFLATED)
            z.writestr("docs/readme", b"read me\n")
            z.writestr("docs/notes.txt", b"notes\n")
            z.writestr("empty", b"")

    def test_archive_arguments_that_are_not_archives(self):
        os.mkdir(self.path("folder"))
        cases = [("nonexistent", 9, "pelko:  cannot find either nonexistent or nonexistent.zip.\n"),
                 ("folder/", 9, "pelko:  folder/ is a directory, and cannot find folder/.zip.\n")]
        for name, status, text in cases:
            with self.subTest(name=name):
                r = run_detached([name], cwd=self.tmp)
                self.assertEqual(r.status, status, r)
                self.assertIn(text, r.stderr)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["a.zip", "folder"])

    def test_member_selection(self):
        cases = [
            # arguments after the archive, status, files extracted
            (["not-there"], 11, set()),
            (["hello.txt", "not-there"], 11, {"hello.txt"}),
            (["*.txt"], 0, {"hello.txt", "docs/notes.txt"}),
            (["-x", "docs/*"], 0, {"hello.txt", "empty"}),
            (["docs/*", "-x", "*.txt"], 0, {"docs/readme"}),
            (["-x", "nothing-like-this"], 0, {"hello.txt", "docs/readme", "docs/notes.txt", "empty"}),
        ]
        for n, (names, status, files) in enumerate(cases):
            with self.subTest(names=names):
                out = self.path("out%d" % n)
                r = run_detached(["-q", self.zip] + names + ["-d", out])
                self.assertEqual(r.status, status, r)
                got = set()
                for dirpath, _, filenames in os.walk(out):
                    got |= {os.path.relpath(os.path.join(dirpath, f), out) for f in filenames}
                self.assertEqual(got, files)
                if "not-there" in names:
                    self.assertIn("caution: filename not matched:  not-there\n", r.stderr)

    def test_target_directory_is_made_one_level_deep(self):
        r = run_detached([self.zip, "-d", self.path("new")])
        self.assertEqual(r.status, 0, r)
        with open(self.path("new", "docs", "readme"), "rb") as f:
            self.assertEqual(f.read(), b"read me\n")
        r = run_detached([self.zip, "-d", self.path("missing", "deeper")])
        self.assertEqual(r.status, 2, r)
        self.assertIn("checkdir:  cannot create extraction directory: ", r.stderr)
        self.assertFalse(os.path.exists(self.path("missing")))

    def test_replace_prompt_answers(self):
        # Both hello.txt and empty exist already; answers come through a pipe.
        cases = [
            (b"y\ny\n", 0, b"new", b""),
            (b"n\nn\n", 0, b"old", b"old"),
            (b"A\n", 0, b"new", b""),
            (b"N\n", 0, b"old", b"old"),
            (b"", 1, b"old", b"old"),                    # end of input: treated as None
            (b"\nmaybe\ny\nn\n", 0, b"new", b"old"),     # invalid answers are asked again
            (b"yes, and a much longer line than asked for\nn\n", 0, b"new", b"old"),
        ]
        for n, (answers, status, hello, empty) in enumerate(cases):
            with self.subTest(answers=answers):
                d = self.path("p%d" % n)
                os.mkdir(d)
                for name in ("hello.txt", "empty"):
                    with open(os.path.join(d, name), "wb") as f:
                        f.write(b"old")
                r = run_detached([self.zip, "hello.txt", "empty"], cwd=d, stdin=answers)
                self.assertEqual(r.status, status, r)
                with open(os.path.join(d, "hello.txt"), "rb") as f:
                    self.assertEqual(f.read()[:3], b"hel" if hello == b"new" else b"old")
                with open(os.path.join(d, "empty"), "rb") as f:
                    self.assertEqual(f.read(), empty)

    def test_rename_at_the_prompt(self):
        with open(self.path("hello.txt"), "wb") as f:
            f.write(b"old")
        r = run_detached([self.zip, "hello.txt"], cwd=self.tmp, stdin=b"r\n\nrenamed.txt\n")
        self.assertEqual(r.status, 0, r)
        self.assertIn("new name: ", r.stderr)
        with open(self.path("renamed.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello\n" * 100)
        with open(self.path("hello.txt"), "rb") as f:
            self.assertEqual(f.read(), b"old")

    def test_overwrite_options(self):
        for opts, expect in ((["-o"], b"hel"), (["-n"], b"old"), (["-qo"], b"hel")):
            with self.subTest(opts=opts):
                with open(self.path("hello.txt"), "wb") as f:
                    f.write(b"old")
                r = run_detached(opts + [self.zip, "hello.txt"], cwd=self.tmp)
                self.assertEqual(r.status, 0, r)
                with open(self.path("hello.txt"), "rb") as f:
                    self.assertEqual(f.read()[:3], expect)
                if "-qo" in opts:
                    self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
