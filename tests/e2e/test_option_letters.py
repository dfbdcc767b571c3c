"""Options from PELKO, PELKOOPT, VELUMIN and VELUMINOPT taken back or added
to on the command line, as the real program sees them: counters, switches
and the formats of Velumin mode."""

import os
import unittest

from pelkotest import Member, TempDirTest, build_zip, pelko, velumin

TESTED = ("Archive:  a.zip\n"
          "    testing: a.txt                    OK\n"
          "No errors detected in compressed data of a.zip.\n")
SUMMARY = "No errors detected in compressed data of a.zip.\n"


class ExtractionModeLetters(TempDirTest):
    def setUp(self):
        super().setUp()
        self.write("a.zip", build_zip([Member("a.txt", b"x\n")]))
        self.write("b.zip", build_zip([Member("sub/b.txt", b"b\n")]))

    def test_quietness_from_the_environment_counted_down(self):
        cases = [
            ({"PELKO": "-q"}, ["-t"], SUMMARY),
            ({"PELKO": "-q"}, ["--q", "-t"], TESTED),
            ({"PELKO": "-qq"}, ["--qt"], SUMMARY),
            ({"PELKO": "-qq"}, ["---q", "-t"], TESTED),
            ({"PELKO": "-qq"}, ["-t"], ""),
            ({"PELKOOPT": "-q"}, ["-t", "-q"], ""),
            ({"PELKO": "-t"}, ["-q-q"], TESTED),
            ({"PELKO": "-q --"}, ["-q", "-t"], TESTED),  # the negation carries over
        ]
        for env, args, out in cases:
            with self.subTest(env=env, args=args):
                r = pelko(*args, "a.zip", env=env, cwd=self.tmp)
                self.assertEqual((r.status, r.stdout, r.stderr), (0, out, ""), r)

    def test_junk_paths_switched_off_on_the_command_line(self):
        for env, args, written in (({"PELKO": "-j"}, [], "out/b.txt"),
                                   ({"PELKO": "-j"}, ["--j"], "out/sub/b.txt"),
                                   ({"PELKOOPT": "-qj"}, ["-q--jq"], "out/sub/b.txt")):
            with self.subTest(env=env, args=args):
                out = self.path("out")
                if os.path.isdir(out):
                    for root, dirs, files in os.walk(out, topdown=False):
                        for f in files:
                            os.remove(os.path.join(root, f))
                        for d in dirs:
                            os.rmdir(os.path.join(root, d))
                r = pelko(*args, "-d", "out", "b.zip", env=env, cwd=self.tmp)
                self.assertEqual(r.status, 0, r)
                with open(self.path(written), "rb") as f:
                    self.assertEqual(f.read(), b"b\n")

    def test_negated_argument_letters_from_the_environment(self):
        r = pelko("--d", "a.zip", env={"PELKO": "-dout"}, cwd=self.tmp)
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (10, "", "error:  must specify directory to which to extract with -d option\n"))
        r = pelko("-d", "other", "a.zip", env={"PELKO": "-dout"}, cwd=self.tmp)
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (10, "", "error:  -d option used more than once (only one exdir allowed)\n"))
        r = pelko("-Ppw", "a.zip", env={"PELKO": "--"}, cwd=self.tmp)
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (10, "", "error:  must give decryption password with -P option\n"))


class VeluminModeLetters(TempDirTest):
    def setUp(self):
        super().setUp()
        self.write("a.zip", build_zip([Member("a.txt", b"x\n")]))
        self.header = "Archive:  a.zip\nZip file size: %d bytes, number of entries: 1\n" % (
            os.path.getsize(self.path("a.zip")))

    def test_formats_and_header_from_the_environment_taken_back(self):
        totals = "1 file, 2 bytes uncompressed, 2 bytes compressed:  0.0%\n"
        cases = [
            ({"VELUMIN": "-1"}, [], "a.txt\n"),
            ({"VELUMIN": "-2h"}, ["--h"], "a.txt\n"),
            ({"VELUMIN": "-2h"}, [], self.header + "a.txt\n"),
            ({"VELUMINOPT": "-2t"}, ["---t"], "a.txt\n"),
            ({"VELUMIN": "-2"}, ["-t"], "a.txt\n" + totals),
        ]
        for env, args, out in cases:
            with self.subTest(env=env, args=args):
                r = velumin(*args, "a.zip", env=env, cwd=self.tmp)
                self.assertEqual((r.status, r.stdout, r.stderr), (0, out, ""), r)
        # A negated format from the command line leaves the short format with
        # its header and totals.
        r = velumin("--1", "a.zip", env={"VELUMIN": "-1"}, cwd=self.tmp)
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.stdout.startswith(self.header), r)
        self.assertTrue(r.stdout.endswith(" a.txt\n" + totals), r)
        # The same through -Z, which reads the same variables.
        r = pelko("-Z", "--1", "a.zip", env={"VELUMIN": "-1"}, cwd=self.tmp)
        self.assertEqual(r.stdout, velumin("a.zip", cwd=self.tmp).stdout)


if __name__ == "__main__":
    unittest.main()
