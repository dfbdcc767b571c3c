"""Velumin mode: option combinations, the one-line formats with their
attribute notations, the verbose report and the totals."""

import struct
import unittest

from pelkotest import Member, TempDirTest, build_zip, dos_datetime, extra_block, pelko, ut_block, velumin

UNIX30 = 0x031E   # Unix, version 3.0
FAT20 = 0x0014    # MS-DOS FAT, version 2.0
VMS20 = 0x0214


class VeluminCase(TempDirTest):
    def archive(self, members, name="v.zip", **kw):
        self.write(name, build_zip(members, **kw))
        return name

    def run_velumin(self, *args, **kw):
        kw.setdefault("cwd", self.tmp)
        r = velumin(*args, **kw)
        self.assertNotIn("Sanitizer", r.stderr)
        return r

    def lines(self, r):
        return r.out.decode("latin-1").split("\n")


class Options(VeluminCase):
    def setUp(self):
        super().setUp()
        self.name = self.archive([Member("a.txt", b"aaaa" * 50, method=8, external_attr=0o100644 << 16),
                                  Member("b.txt", b"b", external_attr=0o100644 << 16)])

    def test_default_is_short_format_with_header_and_totals(self):
        r = self.run_velumin(self.name)
        self.assertEqual(r.status, 0, r)
        lines = self.lines(r)
        self.assertEqual(lines[0], "Archive:  v.zip")
        self.assertRegex(lines[1], r"^Zip file size: \d+ bytes, number of entries: 2$")
        self.assertTrue(lines[2].startswith("-rw-r--r--  3.0 unx      200 b- defN 20-Jun-15 12:30 a.txt"),
                        lines[2])
        self.assertEqual(lines[3], "-rw-r--r--  3.0 unx        1 b- stor 20-Jun-15 12:30 b.txt")
        self.assertRegex(lines[4], r"^2 files, 201 bytes uncompressed, \d+ bytes compressed:  \d+\.\d%$")
        self.assertEqual(lines[5], "")
        # the same through pelko -Z
        self.assertEqual(pelko("-Z", self.name, cwd=self.tmp).out, r.out)

    def test_member_names_drop_header_and_totals_unless_asked(self):
        r = self.run_velumin(self.name, "b.txt")
        self.assertEqual(self.lines(r), ["-rw-r--r--  3.0 unx        1 b- stor 20-Jun-15 12:30 b.txt", ""])
        r = self.run_velumin("-h", "-t", self.name, "b.txt")
        lines = self.lines(r)
        self.assertEqual(lines[0], "Archive:  v.zip")
        self.assertTrue(lines[-2].startswith("1 file, 1 bytes uncompressed, 1 bytes compressed:  0.0%"),
                        lines)

    def test_format_combinations(self):
        cases = [
            (["-1", "-h", "-t", "-z"], ["a.txt", "b.txt", ""]),
            (["-2"], ["a.txt", "b.txt", ""]),
            (["--s"], None),  # a negated format letter means -s
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                r = self.run_velumin(*args, self.name)
                self.assertEqual(r.status, 0, r)
                if expected is None:
                    self.assertEqual(r.out, self.run_velumin(self.name).out)
                else:
                    self.assertEqual(self.lines(r), expected)
        r = self.run_velumin("-h", self.name)
        lines = self.lines(r)
        self.assertEqual(len(lines), 3)
        self.assertTrue(lines[1].startswith("Zip file size: "))
        r = self.run_velumin("-t", self.name)
        self.assertEqual(len(self.lines(r)), 2)
        self.assertTrue(r.stdout.startswith("2 files, 201 bytes uncompressed"))
        r = self.run_velumin("-2ht", self.name)
        self.assertIn("\na.txt\nb.txt\n2 files, ", r.stdout)
        r = self.run_velumin("-h", "--h", "-t", self.name)
        self.assertFalse(r.stdout.startswith("Archive:"))

    def test_verbose_has_header_but_totals_only_when_asked(self):
        r = self.run_velumin("-v", self.name)
        self.assertIn("Archive:  v.zip\n", r.stdout)
        self.assertIn("\nEnd-of-central-directory record:\n", r.stdout)
        self.assertNotIn("bytes uncompressed", r.stdout)
        r = self.run_velumin("-vt", self.name)
        self.assertIn("2 files, 201 bytes uncompressed", r.stdout)

    def test_bad_option_gives_usage(self):
        r = self.run_velumin("-q", self.name)
        self.assertEqual(r.status, 10, r)
        self.assertIn("usage:  velumin", r.stdout + r.stderr)

    def test_patterns_not_matched_get_cautions(self):
        r = self.run_velumin(self.name, "a*", "none*", "-x", "zz", "a.txt")
        self.assertEqual(r.status, 11, r)  # a.txt was excluded: nothing listed
        self.assertIn(b"caution: filename not matched:  none*\n", r.err)
        self.assertIn(b"caution: excluded filename not matched:  zz\n", r.err)
        self.assertNotIn(b"excluded filename not matched:  a.txt", r.err)
        r = self.run_velumin(self.name, "a*", "none*")
        self.assertEqual(r.status, 0, r)

    def test_totals_ratio_and_growth(self):
        name = self.archive([Member("g", b"x" * 1000, compressed=b"y" * 1025)], "grow.zip")
        r = self.run_velumin("-t", name)
        self.assertEqual(r.stdout, "1 file, 1000 bytes uncompressed, 1025 bytes compressed:  -2.5%\n")

    def test_pager_is_off_for_redirected_output(self):
        r = self.run_velumin("-M", self.name, stdin=b"")
        self.assertEqual(r.status, 0)
        self.assertNotIn("--More--", r.stdout)


class OneLineFormats(VeluminCase):
    def one(self, member, *args, **kw):
        name = self.archive([member])
        r = self.run_velumin(*args, name, member.name.decode("latin-1"), **kw)
        self.assertEqual(r.status, 0, r)
        return self.lines(r)[0]

    def test_attribute_notations(self):
        cases = [
            (Member("x", b"", version_made=UNIX30, external_attr=0o100755 << 16), "-rwxr-xr-x  3.0 unx"),
            (Member("x", b"", version_made=UNIX30, external_attr=0o106755 << 16), "-rwsr-sr-x  3.0 unx"),
            (Member("x", b"", version_made=UNIX30, external_attr=0o102740 << 16), "-rwxr-S---  3.0 unx"),
            (Member("x", b"", version_made=UNIX30, external_attr=0o041777 << 16), "drwxrwxrwt  3.0 unx"),
            (Member("x", b"", version_made=FAT20, external_attr=0x21), "-r--a--     2.0 fat"),
            (Member("x", b"", version_made=FAT20, external_attr=0x21 | (0o100400 << 16)),
             "-r--------  2.0 fat"),
            (Member("D", b"", version_made=FAT20, external_attr=0x16), "drwx-hs     2.0 fat"),
            (Member("README.EXE", b"", version_made=FAT20, external_attr=0x20), "-rwxa--     2.0 fat"),
            (Member("RUN.BATCH", b"", version_made=FAT20, external_attr=0x20), "-rwxa--     2.0 fat"),
            (Member("LABEL.EXE", b"", version_made=FAT20, external_attr=0x08), "Vrw----     2.0 fat"),
            (Member("x", b"", version_made=0x0B14, external_attr=0x20), "-rw-a--     2.0 ntf"),
            (Member("x", b"", version_made=0x0114, external_attr=0x08FF << 16), "dhsparwed   2.0 ami"),
            (Member("x", b"", version_made=0x0114, external_attr=0x04F0 << 16), "-hspa----   2.0 ami"),
            (Member("x", b"", version_made=VMS20, external_attr=0o700 << 16), "RWED,,      2.0 vms"),
            (Member("x", b"", version_made=VMS20, external_attr=0o777 << 16), "RWED,RWED,RWED  vms"),
            (Member("x", b"", version_made=0x1214, external_attr=0x8000 << 16), "SHMWREXWR   2.0 ths"),
            (Member("x", b"", version_made=0x1214, external_attr=0x8FFF << 16), "S........   2.0 ths"),
            (Member("x", b"", version_made=0x1914, external_attr=0o100644 << 16), "-rw-r--r--  2.0 ???"),
        ]
        for member, prefix in cases:
            with self.subTest(expected=prefix):
                line = self.one(member)
                self.assertEqual(line[:len(prefix)], prefix)

    def test_flag_letters(self):
        def letters(**kw):
            return self.one(Member("f", b"data", **kw))[29:31]
        self.assertEqual(letters(), "b-")
        self.assertEqual(letters(internal_attr=1), "t-")
        self.assertEqual(letters(internal_attr=1, flags=1, compressed=b"z" * 16), "T-")
        self.assertEqual(letters(flags=1, compressed=b"z" * 16), "B-")
        self.assertEqual(letters(extra=ut_block(5, central=True), flags=8, descriptor=True), "bX")
        self.assertEqual(letters(extra=ut_block(5, central=True)), "bx")
        self.assertEqual(letters(flags=8, descriptor=True), "bl")
        # bit 15 marks an old local-only time field on Unix, HPFS and NTFS
        self.assertEqual(letters(external_attr=(0o100644 << 16) | 0x8000), "bx")
        self.assertEqual(letters(external_attr=(0o100644 << 16) | 0x4000), "b-")
        self.assertEqual(letters(external_attr=0x8020, version_made=FAT20), "b-")

    def test_medium_and_long_sizes(self):
        stored = self.one(Member("s", b"12345"), "-m")
        self.assertIn(" b-  0% stor ", stored)
        grew = self.one(Member("g", b"x" * 1000, compressed=b"y" * 1036), "-m")
        self.assertIn(" b- -3% stor ", grew)
        crypt = Member("c", b"c" * 100, compressed=b"e" * 62, flags=1)
        self.assertIn(" B- 50% stor ", self.one(crypt, "-m"))
        self.assertIn(" B-       62 stor ", self.one(crypt, "-l"))

    def test_method_texts(self):
        cases = [(6, 6, "i8:3"), (6, 0, "i4:2"), (6, 2, "i8:2"), (8, 2, "defX"), (8, 6, "defS"),
                 (9, 4, "d64F"), (13, 0, "u013"), (12, 0, "bzp2"), (98, 0, "ppmd"), (1, 0, "shrk")]
        for method, flags, text in cases:
            with self.subTest(text=text):
                line = self.one(Member("m", b"abc", method=method, compressed=b"q", flags=flags))
                self.assertIn(" %s " % text, line)

    def test_time_layouts(self):
        m = Member("t", b"", datetime=dos_datetime(2020, 12, 31, 23, 59, 58))
        self.assertIn(" stor 20-Dec-31 23:59 t", self.one(m))
        self.assertIn(" stor 20201231.235958 t", self.one(m, "-T"))
        bad = Member("t", b"", datetime=0)
        self.assertIn(" stor 80-000-00 00:00 t", self.one(bad))
        self.assertIn(" stor 19800000.000000 t", self.one(bad, "-T"))
        ut = Member("t", b"", extra=ut_block(1593000000, central=True), datetime=dos_datetime(1999))
        self.assertIn(" stor 20-Jun-24 12:00 t", self.one(ut))
        self.assertIn(" stor 20-Jun-24 14:00 t", self.one(ut, tz="CET-1CEST,M3.5.0,M10.5.0/3"))


class VerboseReport(VeluminCase):
    def test_report_of_a_unix_member(self):
        m = Member("notes.txt", b"hello\n" * 10, method=8, flags=2, internal_attr=1,
                   external_attr=0o102750 << 16, comment=b"about the notes",
                   datetime=dos_datetime(2021, 2, 3, 4, 5, 6))
        name = self.archive([m])
        r = self.run_velumin("-v", name)
        self.assertEqual(r.status, 0, r)
        out = r.stdout
        for text in [
            "\nCentral directory entry #1:\n---------------------------\n\n  notes.txt\n\n",
            "  offset of local header from start of archive:   0 (00000000h) bytes\n",
            "  file system or operating system of origin:      Unix\n",
            "  version of encoding software:                   3.0\n",
            "  minimum file system compatibility required:     MS-DOS, OS/2 or NT FAT\n",
            "  minimum software version required to extract:   2.0\n",
            "  compression method:                             deflated\n",
            "  compression sub-type (deflation):               maximum\n",
            "  file security status:                           not encrypted\n",
            "  extended local header:                          no\n",
            "  file last modified on (DOS date/time):          2021 Feb 3 04:05:06\n",
            "  32-bit CRC value (hex):                         %08x\n" % m.crc,
            "  uncompressed size:                              60 bytes\n",
            "  length of filename:                             9 characters\n",
            "  length of extra field:                          0 bytes\n",
            "  length of file comment:                         15 characters\n",
            "  disk number on which file begins:               disk 1\n",
            "  apparent file type:                             text\n",
            "  Unix file attributes (102750 octal):            -rwxr-s---\n",
            "  MS-DOS file attributes (00 hex):                none\n",
            "\n------------------------- file comment begins ----------------------------\n"
            "about the notes\n"
            "-------------------------- file comment ends -----------------------------\n",
        ]:
            self.assertIn(text, out)
        self.assertTrue(out.endswith("comment ends -----------------------------\n\n"), out[-100:])
        self.assertIn("\nEnd-of-central-directory record:\n-------------------------------\n\n"
                      "  Zip archive file size:               %11d (%08Xh)\n"
                      % (len(build_zip([m])), len(build_zip([m]))), out)
        self.assertIn("  This zipfile constitutes the sole disk of a single-part archive; its\n"
                      "  central directory contains 1 entry.\n", out)

    def test_group_lock_letter_and_dos_attributes(self):
        name = self.archive([Member("l", b"", external_attr=(0o102740 << 16) | 0x21,
                                    version_made=UNIX30)])
        out = self.run_velumin("-v", name).stdout
        self.assertIn("  Unix file attributes (102740 octal):            -rwxr-l---\n", out)
        self.assertIn("  MS-DOS file attributes (21 hex):                rdo arc \n", out)
        out = self.run_velumin("-s", name).stdout
        self.assertIn("-rwxr-S---  3.0 unx", out)

    def test_host_names(self):
        name = self.archive([Member("u", b"", version_made=0x1914),
                             Member("f", b"", version_made=FAT20, external_attr=0x2001)])
        out = self.run_velumin("-v", name).stdout
        self.assertIn("  file system or operating system of origin:      unknown (25)\n", out)
        self.assertIn("  non-MSDOS external file attributes:             000020 hex\n", out)
        self.assertIn("  MS-DOS file attributes (01 hex):                read-only\n", out)

    def test_gap_notes(self):
        a, b, c = Member("a", b"1"), Member("b", b"22"), Member("c", b"333")
        data = bytearray(build_zip([a, b, c]))
        name = self.archive([a, b, c])
        out = self.run_velumin("-v", name).stdout
        self.assertNotIn("There are an extra", out)
        # 4 stray bytes in front of the second member's local header
        second = data.index(b"PK\x03\x04", 1)
        stray = bytes(data[:second]) + b"JUNK" + bytes(data[second:])
        # shift the recorded offsets of b and c, and the central directory offset
        fixed = self.shift_offsets(stray, second, 4)
        self.write("gap.zip", fixed)
        out = self.run_velumin("-v", "gap.zip").stdout
        self.assertEqual(out.count("  There are an extra 4 bytes preceding this file.\n\n"), 1)
        self.assertLess(out.index("extra 4 bytes"), out.index("\n  b\n"))
        self.assertGreater(out.index("extra 4 bytes"), out.index("\n  a\n"))
        # the member after a skipped one gets no note
        out = self.run_velumin("-v", "gap.zip", "-x", "a").stdout
        self.assertNotIn("There are an extra", out)

    @staticmethod
    def shift_offsets(data, after, delta):
        data = bytearray(data)
        pos = 0
        while True:
            i = data.find(b"PK\x01\x02", pos)
            if i < 0:
                break
            off = struct.unpack_from("<I", data, i + 42)[0]
            if off >= after:
                struct.pack_into("<I", data, i + 42, off + delta)
            pos = i + 4
        end = data.rindex(b"PK\x05\x06")
        cd = struct.unpack_from("<I", data, end + 16)[0]
        struct.pack_into("<I", data, end + 16, cd + delta)
        return bytes(data)

    def test_time_block_and_local_only_sizes(self):
        central = extra_block(0x5455, b"\x07" + struct.pack("<i", 1600000000))
        local = ut_block(1600000000, 1600000001, 1600000002)
        m1 = Member("t1", b"abc", extra=central, local_extra=local)
        m2 = Member("t2", b"def")
        out = self.run_velumin("-v", self.archive([m1, m2])).stdout
        self.assertIn("\n  The central-directory extra field contains:\n"
                      "  - A subfield with ID 0x5455 (universal time) and 5 data bytes.\n"
                      "    The local extra field has UTC/GMT modification/access/creation times.\n",
                      out)
        self.assertIn("  file last modified on (UT extra field modtime): 2020 Sep 13 12:26:40 local\n"
                      "  file last modified on (UT extra field modtime): 2020 Sep 13 12:26:40 UTC\n",
                      out)
        self.assertNotIn("There are an extra", out)

    def test_extra_field_dumps(self):
        blocks = [
            extra_block(0x9999, bytes(range(30))),
            extra_block(0x9998, bytes(range(24))),
            extra_block(0x7875, b""),
            extra_block(0x4B46, bytes(range(19))),
            extra_block(0x7075, b"\x01\x78\x56\x34\x12" + "é".encode()),
            extra_block(0xFB4A, b"QZ\x1bX"),
        ]
        out = self.run_velumin("-v", self.archive([Member("x", b"", extra=b"".join(blocks))])).stdout
        self.assertIn("  - A subfield with ID 0x9999 (unknown) and 30 data bytes.  The first\n"
                      "    20 are:  " + "".join(" %02x" % i for i in range(20)) + ".\n", out)
        self.assertIn("  - A subfield with ID 0x9998 (unknown) and 24 data bytes:\n   "
                      + "".join(" %02x" % i for i in range(24)) + ".\n", out)
        self.assertIn("  - A subfield with ID 0x7875 (Unix UID/GID (any size)) and 0 data bytes.\n", out)
        self.assertIn(".\n    The 128-bit MD5 signature is "
                      + "".join("%02x" % i for i in range(15, -1, -1)) + ".\n", out)
        self.assertIn("  - A subfield with ID 0x7075 (UTF8 path name) and 7 data bytes.\n"
                      "    The UTF8 data of the extra field (V1, ASCII name CRC `12345678') are:\n"
                      "    c3 a9.\n", out)
        self.assertIn("The QDOS extra field subtype is `QZ^[X'.", out)
        self.assertNotIn("\x1b", out)

    def test_damaged_extra_fields(self):
        lie = struct.pack("<HH", 0x9999, 40) + b"\x01\x02\x03"
        r = self.run_velumin("-v", self.archive([Member("x", b"", extra=lie)]))
        self.assertEqual(r.status, 0, r)
        self.assertIn("\n  error: EF data block (type 0x9999) size 40 exceeds remaining extra field\n"
                      "         space 3; block length has been truncated.\n", r.stdout + r.stderr)
        self.assertIn("  - A subfield with ID 0x9999 (unknown) and 3 data bytes:\n    01 02 03.\n",
                      r.stdout)
        r = self.run_velumin("-v", self.archive([Member("y", b"", extra=b"\x01\x02")], "two.zip"))
        self.assertIn("  length of extra field:                          2 bytes\n", r.stdout)
        self.assertIn("\n  The central-directory extra field contains:\n", r.stdout)
        # every truncation of a rich extra field is reported without a crash
        rich = (ut_block(5, central=True) + extra_block(0x334D, b"\x00" * 14)
                + extra_block(0x4D49, b"VMSV" + b"\x00" * 12) + extra_block(0x2605, b"ZPIT\x03abc" + b"\x00" * 8))
        for cut in range(0, len(rich), 3):
            with self.subTest(cut=cut):
                r = self.run_velumin("-v", self.archive([Member("z", b"", extra=rich[:cut])], "cut.zip"))
                self.assertIn(r.status, (0, 1), r)

    def test_wrong_count_and_missing_names(self):
        r = self.run_velumin(self.archive([Member("a", b"")], entries=2))
        self.assertEqual(r.status, 3, r)
        self.assertIn("error:  expected central file header signature not found (file #2).\n",
                      r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
