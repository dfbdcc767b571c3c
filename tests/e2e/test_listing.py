"""pelko -l and -v: table formats, member selection, quiet levels, case
conversion marks, time stamps, and damaged central directories."""

import os
import struct
import unittest
import zlib

from pelkotest import (Member, TempDirTest, build_zip, dos_datetime, extra_block, pelko,
                       ut_block)
from listing_support import (SHORT_HEADER, VERBOSE_HEADER, central_name_lengths, patch16,
                             ratio_text, short_rows, verbose_rows)

MSDOS = 0x0014  # version made by: MS-DOS, 2.0


def deflate_member(name, data, **kw):
    return Member(name, data, method=8, **kw)


class ListingFormats(TempDirTest):
    def archive(self, members, name="t.zip", **kw):
        self.write(name, build_zip(members, **kw))
        return name

    def list(self, *args, **kw):
        kw.setdefault("cwd", self.tmp)
        return pelko(*args, **kw)

    def test_short_table(self):
        a = self.archive([
            Member("a.txt", b"hello", datetime=dos_datetime(2021, 3, 4, 5, 6)),
            Member("dir/", b"", external_attr=0o40755 << 16),
            deflate_member("sub/b.txt", b"b" * 1000, comment=b"note on b"),
        ], comment=b"the archive comment")
        r = self.list("-l", a)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out,
                         b"Archive:  t.zip\n"
                         b"the archive comment\n" + SHORT_HEADER +
                         b"        5  03-04-2021 05:06   a.txt\n"
                         b"        0  06-15-2020 12:30   dir/\n"
                         b"     1000  06-15-2020 12:30   sub/b.txt\n"
                         b"note on b\n"
                         b"---------                     -------\n"
                         b"     1005                     3 files\n")
        self.assertEqual(r.err, b"")

    def test_verbose_table(self):
        data = bytes(range(256)) * 40
        a = self.archive([
            deflate_member("n.bin", data),
            deflate_member("x.bin", data, flags=2),
            deflate_member("f.bin", data, flags=4),
            deflate_member("s.bin", data, flags=6),
            Member("d64", b"z" * 10, method=9, compressed=b"q" * 4),
            Member("unk", b"u" * 10, method=13, compressed=b"q" * 3),
            Member("empty", b""),
            Member("nothing", b"12345678", compressed=b""),
            Member("grew", b"ab", compressed=b"abcd"),
            Member("crypt", b"c" * 100, compressed=b"e" * 62, flags=1),
        ])
        r = self.list("-v", a)
        self.assertEqual(r.status, 0, r)
        lines = r.out.split(b"\n")
        self.assertEqual(lines[0], b"Archive:  t.zip")
        self.assertEqual(b"\n".join(lines[1:3]) + b"\n", VERBOSE_HEADER)
        rows = {row.name: row for row in verbose_rows(r.out)}
        self.assertEqual(len(rows), 10)
        for name, method in ((b"n.bin", "Defl:N"), (b"x.bin", "Defl:X"), (b"f.bin", "Defl:F"),
                             (b"s.bin", "Defl:S"), (b"d64", "Def64N"), (b"unk", "Unk:013"),
                             (b"empty", "Stored")):
            self.assertEqual(rows[name].method, method, name)
        self.assertEqual(rows[b"empty"].ratio, "0%")
        self.assertEqual(rows[b"nothing"].ratio, "100%")
        self.assertEqual(rows[b"grew"].ratio, "100%")
        self.assertEqual(rows[b"d64"].ratio, "60%")
        self.assertEqual(rows[b"unk"].ratio, "70%")
        self.assertEqual(rows[b"crypt"].csize, 50)
        self.assertEqual(rows[b"crypt"].ratio, "50%")
        self.assertEqual(rows[b"n.bin"].crc, zlib.crc32(data))
        # the totals count the encrypted member's data without its 12-byte header
        usize = sum(row.usize for row in rows.values())
        csize = sum(row.csize for row in rows.values())
        self.assertEqual(usize, 4 * len(data) + 10 + 10 + 0 + 8 + 2 + 100)
        self.assertTrue(r.out.endswith(
            b"--------          -------  ---                            -------\n"
            b"%8d         %8d %4s                            10 files\n"
            % (usize, csize, ratio_text(usize, csize).encode())), r.out[-200:])

    def test_line_for_a_known_member_is_exact(self):
        a = self.archive([Member("crypt", b"c" * 100, compressed=b"e" * 62, flags=1, crc=0x1234ABCD)])
        r = self.list("-v", a)
        self.assertIn(b"     100  Stored       50  50% 06-15-2020 12:30 1234abcd  crypt\n", r.out)
        self.assertTrue(r.out.endswith(b"     100               50  50%"
                                       b"                            1 file\n"), r.out)

    def test_quiet_levels(self):
        a = self.archive([Member("a.txt", b"x", comment=b"member note")],
                         comment=b"archive note")
        r = self.list("-lq", a)
        self.assertEqual(r.out, SHORT_HEADER +
                         b"        1  06-15-2020 12:30   a.txt\n"
                         b"---------                     -------\n"
                         b"        1                     1 file\n")
        r = self.list("-lqq", a)
        self.assertEqual(r.out, b"        1  06-15-2020 12:30   a.txt\n")
        r = self.list("-vqq", a)
        self.assertEqual(len(verbose_rows(r.out)), 1)
        self.assertEqual(r.out.count(b"\n"), 1)

    def test_selection(self):
        a = self.archive([Member(n, b"x") for n in ("src/a.c", "src/b.h", "doc/A.C", "top.c")])
        names = lambda r: [row.name for row in short_rows(r.out)]
        r = self.list("-l", a, "*.c")
        self.assertEqual(names(r), [b"src/a.c", b"top.c"])
        r = self.list("-l", a, "*.c", "-x", "src/*")
        self.assertEqual(names(r), [b"top.c"])
        r = self.list("-lC", a, "*.c")
        self.assertEqual(names(r), [b"src/a.c", b"doc/A.C", b"top.c"])
        r = self.list("-l", a, "-x", "*.h")
        self.assertEqual(names(r), [b"src/a.c", b"doc/A.C", b"top.c"])
        r = self.list("-l", a, "src/[ab].?")
        self.assertEqual(names(r), [b"src/a.c", b"src/b.h"])

    def test_nothing_selected_gives_find_error(self):
        a = self.archive([Member("a.txt", b"x")])
        r = self.list("-l", a, "*.none")
        self.assertEqual(r.status, 11, r)
        self.assertEqual(r.out, b"Archive:  t.zip\n" + SHORT_HEADER +
                         b"---------                     -------\n"
                         b"        0                     0 files\n")
        r = self.list("-v", a, "-x", "*")
        self.assertEqual(r.status, 11, r)
        self.assertIn(b"       0                0   0%                            0 files\n", r.out)

    def test_case_conversion_marks(self):
        a = self.archive([Member("README.TXT", b"x", version_made=MSDOS, external_attr=0x20),
                          Member("Makefile", b"x"),
                          Member("VOLUME", b"", version_made=MSDOS, external_attr=0x08)])
        r = self.list("-lL", a)
        self.assertIn(b'  Length      Date    Time    Name ("^" ==> case\n'
                      b'---------  ---------- -----   ----   conversion)\n', r.out)
        marks = {row.name: row.mark for row in short_rows(r.out)}
        self.assertEqual(marks, {b"readme.txt": b"^", b"Makefile": b" ", b"VOLUME": b" "})
        r = self.list("-lLL", a)
        marks = {row.name: row.mark for row in short_rows(r.out)}
        self.assertEqual(marks, {b"readme.txt": b"^", b"makefile": b"^", b"VOLUME": b" "})
        r = self.list("-l", a)
        self.assertIn(b"Name\n---------  ---------- -----   ----\n", r.out)
        self.assertEqual({row.name for row in short_rows(r.out)},
                         {b"README.TXT", b"Makefile", b"VOLUME"})

    def test_extended_time_stamp_in_local_time(self):
        mtime = 1593000000  # 2020-06-24 12:00:00 UTC
        a = self.archive([Member("t", b"x", extra=ut_block(mtime, central=True),
                                 datetime=dos_datetime(1999, 1, 2, 3, 4))])
        r = self.list("-l", a, tz="UTC0")
        self.assertEqual(short_rows(r.out)[0].date, (2020, 6, 24, 12, 0))
        r = self.list("-l", a, tz="CET-1CEST,M3.5.0,M10.5.0/3")
        self.assertEqual(short_rows(r.out)[0].date, (2020, 6, 24, 14, 0))
        r = self.list("-l", a, tz="EST5")
        self.assertEqual(short_rows(r.out)[0].date, (2020, 6, 24, 7, 0))
        # a block whose time cannot be trusted leaves the DOS time
        b = self.archive([Member("t", b"x", extra=ut_block(-5, central=True),
                                 datetime=dos_datetime(1999, 1, 2, 3, 4))], name="neg.zip")
        r = self.list("-l", b)
        self.assertEqual(short_rows(r.out)[0].date, (1999, 1, 2, 3, 4))

    def test_zero_dos_date(self):
        a = self.archive([Member("z", b"", datetime=0)])
        r = self.list("-l", a)
        self.assertIn(b"        0  00-00-1980 00:00   z\n", r.out)

    def test_zip64_sizes_zero_and_beyond_four_gigabytes(self):
        big = 5 * 2**30 + 123
        a = self.archive([Member("big", b"", compressed=b"", usize=big, csize=2**32 + 5, zip64=True),
                          Member("zero", b"", zip64=True)], zip64_end=True)
        r = self.list("-v", a)
        self.assertEqual(r.status, 0, r)
        rows = {row.name: row for row in verbose_rows(r.out)}
        self.assertEqual(rows[b"big"].usize, big)
        self.assertEqual(rows[b"big"].csize, 2**32 + 5)
        self.assertEqual(rows[b"big"].ratio, "20%")
        self.assertEqual(rows[b"zero"].usize, 0)
        self.assertIn(b"\n%d  Stored %d  20%% 06-15-2020 12:30 00000000  big\n"
                      % (big, 2**32 + 5), r.out)


class DamagedDirectories(TempDirTest):
    def list(self, data, *options):
        self.write("t.zip", data)
        r = pelko("-v", *options, "t.zip", cwd=self.tmp)
        self.assertGreaterEqual(r.status, 0, r)
        self.assertNotIn("Sanitizer", r.stderr, r)
        self.assertNotIn("runtime error", r.stderr, r)
        return r

    def members(self, n=2):
        return [Member("m%d.txt" % i, b"data %d" % i, comment=b"c%d" % i) for i in range(n)]

    def test_wrong_entry_counts(self):
        for recorded in (1, 3, 0):
            with self.subTest(recorded=recorded):
                r = self.list(build_zip(self.members(), entries=recorded))
                self.assertEqual(r.status, 3, r)
                self.assertIn(b"error:  expected central file header signature not found "
                              b"(file #3).\n  (please check that you have transferred or created "
                              b"the zipfile in the\n  appropriate BINARY mode and that you have "
                              b"compiled Pelko properly)\n", r.err)
                self.assertNotIn(b"files\n", r.out)

    def test_sixteen_bit_count_wraps(self):
        members = [Member("f%d" % i, b"") for i in range(65537)]
        r = self.list(build_zip(members), "-qq")  # the record says 1
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(r.out.count(b"\n"), 65537)
        self.assertTrue(r.out.endswith(b"  f65536\n"))

    def test_zip64_counts(self):
        r = self.list(build_zip(self.members(3), zip64_end=True))
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"3 files\n", r.out)
        r = self.list(build_zip(self.members(3), zip64_end=True, entries=65539))
        self.assertEqual(r.status, 3, r)
        self.assertIn(b"(file #4)", r.err)

    def test_missing_end_signature_after_directory(self):
        # The central directory is complete but followed by something else
        # where the end record is expected: a gap the end record does not count.
        good = build_zip(self.members())
        end = good.rindex(b"PK\x05\x06")
        cd_offset = struct.unpack_from("<I", good, end + 16)[0]
        data = good[:end] + b"JUNKJUNK" + good[end:]
        data = data[:end + 8 + 16] + struct.pack("<I", cd_offset) + data[end + 8 + 20:]
        r = self.list(data)
        self.assertIn(b"2 files\n", r.out)
        self.assertIn(b"\nnote:  didn't find end-of-central-dir signature at end of central dir.\n",
                      r.err)

    def test_lengths_running_past_the_end(self):
        good = build_zip(self.members())
        first = central_name_lengths(good)[0]
        for field, value in (("name", 0xFFFF), ("extra", 0xFFFF), ("comment", 0xFFFF),
                             ("name", 60), ("extra", 200), ("comment", 300)):
            with self.subTest(field=field, value=value):
                offset = first + {"name": 0, "extra": 2, "comment": 4}[field]
                r = self.list(patch16(good, offset, value))
                self.assertNotEqual(r.status, 0, r)

    def test_truncated_central_directory(self):
        good = build_zip(self.members(3))
        end = good.rindex(b"PK\x05\x06")
        starts = central_name_lengths(good)
        for cut in range(starts[1] - 28, end, 7):
            with self.subTest(cut=cut):
                data = good[:cut] + good[end:]
                r = self.list(data)
                self.assertNotEqual(r.status, 0, r)

    def test_lying_extra_blocks_are_ignored(self):
        lies = [
            extra_block(0x5455, b"\x01\x00\x00") + b"\x55\x54\xff\x7f",  # block longer than field
            struct.pack("<HH", 0x5455, 0xFFF0) + b"\x01\x00\x00\x00\x50",
            struct.pack("<HH", 0x0001, 40) + b"\x00" * 8,
            extra_block(0x0001, b"\x01\x02"),  # zip64 block too short for its field
            extra_block(0x5855, b"\x01\x02\x03"),
            b"\x55",
        ]
        for extra in lies:
            with self.subTest(extra=extra):
                r = self.list(build_zip([Member("a", b"abc", extra=extra)]))
                self.assertEqual(r.status, 0, r)
                self.assertEqual(verbose_rows(r.out)[0].date, (2020, 6, 15, 12, 30))

    def test_zip64_block_that_lies_about_its_length(self):
        m = Member("a", b"abc", extra=struct.pack("<HH", 1, 0xFFFF) + b"\x00" * 8,
                   csize=0xFFFFFFFF)
        r = self.list(build_zip([m]))
        self.assertEqual(verbose_rows(r.out)[0].csize, 0xFFFFFFFF)

    def test_long_names_are_cut(self):
        long_name = "n" * 1500
        r = self.list(build_zip([Member(long_name, b"x"), Member("next", b"y")]))
        self.assertEqual(r.status, 1, r)
        self.assertIn(b"warning:  filename too long--truncating.\n", r.err)
        self.assertIn(b"[ " + b"n" * 1023 + b" ]\n", r.err)
        names = [row.name for row in verbose_rows(r.out)]
        self.assertEqual(names, [b"n" * 1023, b"next"])
        exact = self.list(build_zip([Member("e" * 1023, b"x")]))
        self.assertEqual(exact.status, 0, exact)
        self.assertEqual(exact.err, b"")

    def test_control_characters_in_names_are_shown_safely(self):
        r = self.list(build_zip([Member(b"bad\x1b[2Jname\x07", b"x")]))
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"bad^[[2Jname^G\n", r.out)
        self.assertNotIn(b"\x1b", r.out)


class TimeStamp(TempDirTest):
    def stamp(self, members, options=(), names=(), **kw):
        p = self.write("t.zip", build_zip(members))
        os.utime(p, (1000, 1000))
        r = pelko("-T", *options, "t.zip", *names, cwd=self.tmp, **kw)
        return r, os.stat(p).st_mtime

    def test_newest_member_time_is_set(self):
        newest = dos_datetime(2021, 7, 8, 9, 10, 12)
        members = [Member("old", b"", datetime=dos_datetime(2019)),
                   Member("new", b"", datetime=newest),
                   Member("dir/", b"", datetime=dos_datetime(2024))]
        r, mtime = self.stamp(members)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, b"Updated time stamp for t.zip.\n")
        self.assertEqual(mtime, 1625735412)  # 2021-07-08 09:10:12 UTC
        r, mtime = self.stamp(members, ["-q"])
        self.assertEqual(r.out, b"")
        self.assertEqual(mtime, 1625735412)
        r, mtime = self.stamp(members, tz="EST5")
        self.assertEqual(mtime, 1625735412 + 5 * 3600)

    def test_extended_time_stamp_counts(self):
        members = [Member("a", b"", extra=ut_block(1700000000, central=True),
                          datetime=dos_datetime(2000)),
                   Member("b", b"", datetime=dos_datetime(2010))]
        r, mtime = self.stamp(members)
        self.assertEqual(mtime, 1700000000)

    def test_selected_members_only(self):
        members = [Member("a.txt", b"", datetime=dos_datetime(2001, 1, 1, 0, 0)),
                   Member("b.bin", b"", datetime=dos_datetime(2011, 1, 1, 0, 0))]
        r, mtime = self.stamp(members, names=["*.txt"])
        self.assertEqual(mtime, 978307200)

    def test_only_directories_leaves_the_archive_alone(self):
        r, mtime = self.stamp([Member("d/", b""), Member("e/f/", b"")])
        self.assertEqual(r.status, 11, r)
        self.assertEqual(mtime, 1000)
        self.assertNotIn(b"Updated", r.out)


if __name__ == "__main__":
    unittest.main()
