"""Velumin mode: options, header and totals, member selection, the one-line
formats and their attribute strings, checked against archives written by
Python's zipfile and 7zz and against byte-exact archives for the odd cases."""

import os
import shutil
import struct
import subprocess
import unittest
import zipfile

from pelkotest import MemberInfo, Member, TempDirTest, build_zip, dos_datetime, pelko, velumin
from velumin_support import (HOST_ABBREVS, one_line, parse_line, ratio, simple_zip,
                             totals_line)

CAUTION = "caution: filename not matched:  %s\n"
EXCL_CAUTION = "caution: excluded filename not matched:  %s\n"


def struct_ut(mtime):
    """A central universal-time block holding a modification time."""
    return struct.pack("<HHBi", 0x5455, 5, 1, mtime)


def python_zip(path, members, comment=b""):
    """Members: (name, data, method) tuples; returns zipfile's view of them."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in members:
            info = MemberInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
            info.compress_type = method
            info.external_attr = (0o40755 << 16) | 0x10 if name.endswith("/") else 0o100644 << 16
            z.writestr(info, data)
        z.comment = comment
    with zipfile.ZipFile(path) as z:
        return z.infolist()


PY_MEMBERS = [("readme.txt", b"hello velumin\n" * 40, zipfile.ZIP_DEFLATED),
              ("docs/", b"", zipfile.ZIP_STORED),
              ("docs/notes.txt", b"short", zipfile.ZIP_STORED),
              ("data.bin", bytes(range(256)) * 8, zipfile.ZIP_DEFLATED)]


class Frame(TempDirTest):
    def setUp(self):
        super().setUp()
        self.zip = self.path("t.zip")
        self.infos = python_zip(self.zip, PY_MEMBERS)
        self.size = os.path.getsize(self.zip)
        self.header = "Archive:  t.zip\nZip file size: %d bytes, number of entries: 4\n" % self.size

    def run_v(self, *args, **kw):
        return velumin(*args, cwd=self.tmp, **kw)

    def lines(self, infos, fmt="s"):
        return "".join(one_line(i, fmt) + "\n" for i in infos)

    def test_default_is_the_short_format_with_header_and_totals(self):
        r = self.run_v("t.zip")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, self.header + self.lines(self.infos) +
                         totals_line(self.infos) + "\n")
        self.assertEqual(r.stderr, "")

    def test_pelko_dash_z_and_the_velumin_name_agree(self):
        a = self.run_v("-m", "t.zip")
        b = pelko("-Z", "-m", "t.zip", cwd=self.tmp)
        self.assertEqual(a.stdout, b.stdout)
        self.assertEqual(a.stdout, self.header + self.lines(self.infos, "m") +
                         totals_line(self.infos) + "\n")

    def test_medium_and_long_formats(self):
        for fmt in ("m", "l"):
            with self.subTest(fmt=fmt):
                r = self.run_v("-" + fmt, "t.zip")
                self.assertEqual(r.stdout, self.header + self.lines(self.infos, fmt) +
                                 totals_line(self.infos) + "\n")

    def test_member_names_drop_header_and_totals_unless_asked(self):
        r = self.run_v("t.zip", "docs/*")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, self.lines(self.infos[1:3]))
        r = self.run_v("-h", "-t", "t.zip", "docs/*")
        self.assertEqual(r.stdout, self.header + self.lines(self.infos[1:3]) +
                         totals_line(self.infos[1:3]) + "\n")

    def test_name_formats(self):
        names = "".join(i.filename + "\n" for i in self.infos)
        cases = [(("-1",), names), (("-1", "-h", "-t", "-z"), names), (("-2",), names),
                 (("-2", "-h", "-t"), self.header + names + totals_line(self.infos) + "\n"),
                 (("-h",), self.header), (("-t",), totals_line(self.infos) + "\n")]
        for options, expected in cases:
            with self.subTest(options=options):
                r = self.run_v(*options, "t.zip")
                self.assertEqual(r.stdout, expected)
                self.assertEqual(r.status, 0)

    def test_negated_header_and_totals(self):
        r = self.run_v("-s", "--h", "t.zip")
        self.assertEqual(r.stdout, self.lines(self.infos) + totals_line(self.infos) + "\n")
        r = self.run_v("-s-t", "t.zip")
        self.assertEqual(r.stdout, self.header + self.lines(self.infos))
        r = self.run_v("--l", "t.zip")  # a negated format letter means the default
        self.assertEqual(r.stdout, self.header + self.lines(self.infos) +
                         totals_line(self.infos) + "\n")

    def test_verbose_has_header_but_no_totals(self):
        r = self.run_v("-v", "t.zip")
        self.assertTrue(r.stdout.startswith(self.header.split("\n")[0] + "\nThere is no zipfile"))
        self.assertNotIn("bytes uncompressed", r.stdout)
        self.assertTrue(r.stdout.endswith("  There is no file comment.\n\n"), r.stdout[-200:])
        r = self.run_v("-v", "-t", "t.zip")
        self.assertTrue(r.stdout.endswith(totals_line(self.infos) + "\n\n"))

    def test_environment_options(self):
        r = self.run_v("t.zip", env={"VELUMIN": "-1"})
        self.assertEqual(r.stdout, "".join(i.filename + "\n" for i in self.infos))
        r = self.run_v("t.zip", env={"VELUMINOPT": "-2t"})
        self.assertEqual(r.stdout, "".join(i.filename + "\n" for i in self.infos) +
                         totals_line(self.infos) + "\n")
        r = self.run_v("t.zip", env={"PELKO": "-1", "PELKOOPT": "-1"})  # the other mode's
        self.assertTrue(r.stdout.startswith(self.header))

    def test_bad_option_gives_usage_on_stderr_and_reads_nothing(self):
        r = self.run_v("-y", "missing.zip")
        self.assertEqual(r.status, 10)
        self.assertIn("usage:  velumin [-12smlvChMtTz]", r.stderr)
        self.assertNotIn("missing.zip", r.stdout + r.stderr)
        r = self.run_v("-s")
        self.assertEqual(r.status, 0)
        self.assertIn("usage:  velumin", r.stdout)

    def test_patterns_cautions_and_status(self):
        r = self.run_v("t.zip", "*.txt", "nothing*", "-x", "docs/*", "zzz")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, one_line(self.infos[0]) + "\n")
        self.assertEqual(r.stderr, CAUTION % "nothing*" + EXCL_CAUTION % "zzz")
        r = self.run_v("t.zip", "nothing")
        self.assertEqual(r.status, 11, r)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, CAUTION % "nothing")
        # An exclude pattern that matched only members that were not included.
        r = self.run_v("t.zip", "data.bin", "-x", "readme.txt")
        self.assertEqual(r.stderr, EXCL_CAUTION % "readme.txt")
        # With the totals on, the cautions go to standard output after them.
        r = self.run_v("-t", "t.zip", "README.TXT")
        self.assertEqual(r.status, 11)
        self.assertEqual(r.stdout, "0 files, 0 bytes uncompressed, 0 bytes compressed:  0.0%\n" +
                         CAUTION % "README.TXT")
        r = self.run_v("-C", "t.zip", "README.TXT")
        self.assertEqual(r.stdout, one_line(self.infos[0]) + "\n")

    def test_exclude_only(self):
        r = self.run_v("t.zip", "-x", "docs/*")
        self.assertEqual(r.stdout, self.lines([self.infos[0], self.infos[3]]))

    def test_archive_comment_only_with_z_and_framed_in_verbose(self):
        python_zip(self.zip, PY_MEMBERS[:1], comment=b"the comment")
        r = self.run_v("-1", "t.zip")
        self.assertEqual(r.stdout, "readme.txt\n")
        r = self.run_v("-2z", "t.zip")
        self.assertEqual(r.stdout, "the comment\nreadme.txt\n")
        r = self.run_v("-v", "t.zip")
        self.assertIn("The zipfile comment is 11 bytes long and contains the following text:\n"
                      "======================== zipfile comment begins ==========================\n"
                      "the comment\n"
                      "========================= zipfile comment ends ===========================\n"
                      "\nEnd-of-central-directory record:\n", r.stdout)

    def test_pager_off_for_redirected_output(self):
        r = self.run_v("-M", "t.zip")
        self.assertNotIn("--More--", r.stdout)
        self.assertEqual(r.stdout, self.header + self.lines(self.infos) +
                         totals_line(self.infos) + "\n")

    def test_wildcard_archive_names(self):
        shutil.copy(self.zip, self.path("u.zip"))
        r = self.run_v("-1", "*.zip")
        self.assertEqual(r.status, 0, r)
        names = "".join(i.filename + "\n" for i in self.infos)
        self.assertIn(names + "\n" + names, r.stdout)


class Totals(TempDirTest):
    def totals(self, members):
        self.write("t.zip", build_zip(members))
        r = velumin("-t", "t.zip", cwd=self.tmp)
        return r.stdout

    def test_singular_plural_and_signs(self):
        self.assertEqual(self.totals([Member("a", b"abc")]),
                         "1 file, 3 bytes uncompressed, 3 bytes compressed:  0.0%\n")
        grown = Member("g", b"x" * 1000, method=8, compressed=b"y" * 1025)
        self.assertEqual(self.totals([grown]),
                         "1 file, 1000 bytes uncompressed, 1025 bytes compressed:  -2.5%\n")
        shrunk = Member("s", b"x" * 1000, method=8, compressed=b"y" * 427)
        self.assertEqual(self.totals([shrunk, Member("e", b"")]),
                         "2 files, 1000 bytes uncompressed, 427 bytes compressed:  57.3%\n")

    def test_encryption_headers_are_left_out(self):
        m = Member("c", b"x" * 100, compressed=b"z" * 112, flags=1, csize=112)
        self.assertEqual(self.totals([m]),
                         "1 file, 100 bytes uncompressed, 100 bytes compressed:  0.0%\n")

    def test_large_totals_use_the_scaled_ratio(self):
        big = Member("big", b"", usize=3_000_000_000, csize=1_000_000_000, compressed=b"")
        self.assertEqual(self.totals([big, big]),
                         "2 files, 6000000000 bytes uncompressed, 2000000000 bytes compressed:"
                         "  66.7%\n")


class OneLineFields(TempDirTest):
    def line(self, *options, **member):
        name = member.pop("name", "f")
        self.write("t.zip", build_zip([Member(name, member.pop("data", b"data"), **member)]))
        r = velumin(*(options or ("-s",)), "t.zip", name, cwd=self.tmp)
        self.assertEqual(r.status, 0, r)
        return r.stdout[:-1]

    def test_unix_member_layout(self):
        self.assertEqual(self.line(external_attr=0o100755 << 16),
                         "-rwxr-xr-x  3.0 unx        4 b- stor 20-Jun-15 12:30 f")

    def test_every_host_abbreviation(self):
        for host in list(range(34)) + [255]:
            with self.subTest(host=host):
                out = self.line(version_made=(host << 8) | 20)
                self.assertEqual(out[16:19], HOST_ABBREVS[min(host, 31)], out)

    def test_attribute_notations(self):
        cases = [
            (0, 0x21, "-r--a--     2.0"),
            (0, (0o100400 << 16) | 0x21, "-r--------  2.0"),
            (0, (0o100400 << 16) | 0x20, "-rw-a--     2.0"),
            (11, 0x16, "drwx-hs     2.0"),
            (1, 0x08FF << 16, "dhsparwed   2.0"),
            (2, 0x1C0 << 16, "RWED,,      2.0"),
            (2, 0x1FF << 16, "RWED,RWED,RWED "),
            (18, 0x8000 << 16, "SHMWREXWR   2.0"),
            (16, 0o120777 << 16, "lrwxrwxrwx  2.0"),
            (30, 0o102740 << 16, "-rwxr-S---  2.0"),
        ]
        for host, attr, field in cases:
            with self.subTest(host=host, attr=hex(attr)):
                out = self.line(version_made=(host << 8) | 20, external_attr=attr)
                self.assertEqual(out[:15], field)

    def test_fat_program_extensions(self):
        for name, letter in (("README.EXE", "x"), ("RUN.BATCH", "x"), ("x.Com", "x"),
                             ("t.btm", "x"), ("a.cmd", "x"), ("NOTES.TXT", "-"), ("EXE", "-")):
            with self.subTest(name=name):
                out = self.line(name=name, version_made=20, external_attr=0x20)
                self.assertEqual(out[3], letter, out)
        out = self.line(name="LABEL.EXE", version_made=20, external_attr=0x28)
        self.assertEqual(out[:7], "Vrw-a--")

    def test_flag_letters(self):
        ut = struct_ut(1592224245)
        cases = [
            (dict(flags=1, internal_attr=1), "T-"),
            (dict(flags=1), "B-"),
            (dict(internal_attr=1), "t-"),
            (dict(extra=ut), "bx"),
            (dict(extra=ut, flags=8, descriptor=True), "bX"),
            (dict(flags=8, descriptor=True), "bl"),
            (dict(external_attr=(0o100644 << 16) | 0x8000), "bx"),
            (dict(external_attr=(0o100644 << 16) | 0x8000, version_made=0x0014), "b-"),
        ]
        for fields, letters in cases:
            with self.subTest(fields=fields):
                parsed = parse_line(self.line(**fields))
                self.assertEqual(parsed["tx"] + parsed["xl"], letters)

    def test_methods(self):
        cases = [(0, 0, "stor"), (1, 0, "shrk"), (6, 6, "i8:3"), (6, 0, "i4:2"),
                 (6, 2, "i8:2"), (8, 0, "defN"), (8, 2, "defX"), (8, 4, "defF"),
                 (8, 6, "defS"), (9, 2, "d64X"), (10, 0, "dcli"), (12, 0, "bzp2"),
                 (14, 0, "lzma"), (18, 0, "ters"), (19, 0, "lz77"), (97, 0, "wavp"),
                 (98, 0, "ppmd"), (13, 0, "u013"), (2, 0, "re:1"), (5, 0, "re:4"),
                 (7, 0, "tokn"), (65535, 0, "u65535")]
        for method, flags, text in cases:
            with self.subTest(method=method, flags=flags):
                out = self.line(method=method, compressed=b"zz", flags=flags)
                self.assertEqual(parse_line(out)["method"], text, out)

    def test_medium_ratio_and_long_compressed_size(self):
        grown = dict(data=b"x" * 1000, method=8, compressed=b"y" * 1036)
        self.assertEqual(parse_line(self.line("-m", **grown))["middle"], " -3%")
        self.assertEqual(parse_line(self.line("-m", data=b"abc"))["middle"], "  0%")
        self.assertEqual(parse_line(self.line("-m", data=b"x" * 1000, method=8,
                                              compressed=b"y" * 427))["middle"], " 57%")
        enc = dict(data=b"x" * 100, compressed=b"z" * 112, flags=1, csize=112)
        self.assertEqual(parse_line(self.line("-m", **enc))["middle"], "  0%")
        self.assertEqual(parse_line(self.line("-l", **enc))["middle"], "      112")
        # A lying size below the encryption header counts as nothing.
        lie = dict(data=b"", compressed=b"", flags=1, csize=5, usize=10)
        self.assertEqual(parse_line(self.line("-m", **lie))["middle"], "100%")

    def test_dates_and_the_sortable_form(self):
        last = dos_datetime(2019, 12, 31, 23, 59, 58)
        self.assertTrue(self.line("-s", datetime=last).endswith(" stor 19-Dec-31 23:59 f"))
        self.assertTrue(self.line("-T", datetime=last).endswith(" stor 20191231.235958 f"))
        self.assertTrue(self.line("-s", datetime=0).endswith(" stor 80-000-00 00:00 f"))
        self.assertTrue(self.line("-T", datetime=0).endswith(" stor 19800000.000000 f"))

    def test_extended_time_stamp_in_local_time(self):
        ut = struct_ut(1592224245)  # 2020-06-15 12:30:45 UTC
        self.write("t.zip", build_zip([Member("f", b"d", extra=ut,
                                              datetime=dos_datetime(1999, 1, 1))]))
        for tz, expected in (("UTC0", "20-Jun-15 12:30"), ("EST5", "20-Jun-15 07:30"),
                             ("JST-9", "20-Jun-15 21:30")):
            with self.subTest(tz=tz):
                r = velumin("-s", "t.zip", "f", cwd=self.tmp, tz=tz)
                self.assertEqual(parse_line(r.stdout[:-1])["when"], expected, r)

    def test_zip64_sizes(self):
        big = Member("big", b"", usize=5 << 32, csize=3 << 32, compressed=b"", zip64=True)
        self.write("t.zip", build_zip([big], zip64_end=True))
        r = velumin("-l", "t.zip", cwd=self.tmp)
        self.assertEqual(r.status, 0, r)
        parsed = parse_line(r.stdout.split("\n")[2])
        self.assertEqual(int(parsed["size"]), 5 << 32)
        self.assertEqual(int(parsed["middle"]), 3 << 32)
        self.assertIn("1 file, 21474836480 bytes uncompressed, 12884901888 bytes compressed:"
                      "  40.0%\n", r.stdout)

    def test_control_characters_in_names_are_shown_safely(self):
        out = self.line(name=b"bad\x1bc\x07name")
        self.assertTrue(out.endswith(" bad^[c^Gname"), out)


class ForeignArchives(TempDirTest):
    def make_files(self):
        os.makedirs(self.path("src", "sub"))
        self.write("src/a.txt", b"alpha\n" * 300)
        self.write("src/sub/b.bin", os.urandom(5000))
        self.write("src/empty", b"")
        os.chmod(self.path("src", "a.txt"), 0o640)
        os.utime(self.path("src", "a.txt"), (1600000000, 1600000000))

    def seven_zip(self, name, *options):
        if not shutil.which("7zz"):
            raise unittest.SkipTest("7zz not installed")
        subprocess.run(["7zz", "a", "-tzip", *options, os.path.join(self.tmp, name),
                        "a.txt", "sub", "empty"], cwd=self.path("src"), check=True,
                       capture_output=True)
        with zipfile.ZipFile(self.path(name)) as z:
            return z.infolist()

    def test_seven_zip_archives_in_every_one_line_format(self):
        self.make_files()
        for name, options in (("deflate.zip", ("-mm=Deflate", "-mx=9")),
                              ("stored.zip", ("-mm=Copy",)),
                              ("d64.zip", ("-mm=Deflate64", "-mx=1")),
                              ("crypt.zip", ("-pabc", "-mem=ZipCrypto"))):
            infos = self.seven_zip(name, *options)
            for fmt in ("s", "m", "l"):
                with self.subTest(archive=name, fmt=fmt):
                    r = velumin("-" + fmt, name, cwd=self.tmp)
                    self.assertEqual(r.status, 0, r)
                    lines = r.stdout.split("\n")
                    self.assertEqual(lines[2:-2], [one_line(i, fmt) for i in infos])
                    self.assertEqual(lines[-2], totals_line(infos))

    def test_seven_zip_names_match_python_listing(self):
        self.make_files()
        infos = self.seven_zip("n.zip")
        r = velumin("-1", "n.zip", cwd=self.tmp)
        self.assertEqual(r.stdout.split("\n")[:-1], [i.filename for i in infos])


if __name__ == "__main__":
    unittest.main()
