"""Velumin mode: the end-record report, the verbose per-member report checked
against zipfile's and 7zz's view of the same archives, the gap notes, and
damaged or hostile central directories."""

import os
import random
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
import zlib

from pelkotest import MemberInfo, Member, TempDirTest, build_zip, dos_datetime, velumin
from velumin_support import METHOD_NAMES, MONTHS, report_entries, simple_zip, totals_line

CENT_SIG = ("error:  expected central file header signature not found (file #%d).\n"
            "  (please check that you have transferred or created the zipfile in the\n"
            "  appropriate BINARY mode and that you have compiled Pelko properly)\n")
END_SIG = "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n"


def end_record_offset(data):
    return data.rindex(b"PK\x05\x06")


def insert_before_second(data, at, inserted):
    """The bytes inserted at offset at (where the second member's local header
    begins), the central directory's recorded offset moved with them."""
    data = data[:at] + inserted + data[at:]
    end = end_record_offset(data)
    cd_offset = struct.unpack("<I", data[end + 16:end + 20])[0]
    return data[:end + 16] + struct.pack("<I", cd_offset + len(inserted)) + data[end + 20:]


class ReportTest(TempDirTest):
    def report(self, data, *args, tz="UTC0"):
        self.write("t.zip", data)
        return velumin("-v", *args, "t.zip", cwd=self.tmp, tz=tz)


class EndRecordReport(ReportTest):
    def test_single_part_archive(self):
        data = simple_zip(3)
        end = end_record_offset(data)
        cd_size, cd_offset = struct.unpack("<II", data[end + 12:end + 20])
        r = self.report(data)
        self.assertEqual(r.status, 0, r)
        expected = (
            "Archive:  t.zip\nThere is no zipfile comment.\n"
            "\nEnd-of-central-directory record:\n-------------------------------\n\n"
            "  Zip archive file size:               %11d (%08Xh)\n"
            "  Actual end-cent-dir record offset:   %11d (%08Xh)\n"
            "  Expected end-cent-dir record offset: %11d (%08Xh)\n"
            "  (based on the length of the central directory and its expected offset)\n\n"
            "  This zipfile constitutes the sole disk of a single-part archive; its\n"
            "  central directory contains 3 entries.\n"
            "  The central directory is %d (%08Xh) bytes long,\n"
            "  and its (expected) offset in bytes from the beginning of the zipfile\n"
            "  is %d (%08Xh).\n\n" % (len(data), len(data), end, end, end, end,
                                      cd_size, cd_size, cd_offset, cd_offset))
        self.assertTrue(r.stdout.startswith(expected), r.stdout[:1200])

    def test_one_entry_and_prepended_bytes(self):
        data = simple_zip(1, prefix=b"S" * 100)
        r = self.report(data)
        self.assertEqual(r.status, 1, r)  # the extra bytes are a warning
        end = end_record_offset(data)
        self.assertIn("  Actual end-cent-dir record offset:   %11d (%08Xh)\n"
                      "  Expected end-cent-dir record offset: %11d (%08Xh)\n"
                      % (end, end, end - 100, end - 100), r.stdout)
        self.assertIn("  central directory contains 1 entry.\n", r.stdout)
        self.assertIn("  offset of local header from start of archive:   0 (00000000h) bytes\n",
                      r.stdout)

    def test_multi_part_volume(self):
        data = simple_zip(2, end=dict(disk=1, cd_disk=1, entries_disk=1))
        r = self.report(data)
        end = end_record_offset(data)
        cd_size, cd_offset = struct.unpack("<II", data[end + 12:end + 20])
        self.assertIn("  This zipfile constitutes disk 2 of a multi-part archive.  The central\n"
                      "  directory starts on disk 2 at an offset within that archive part\n"
                      "  of %d (%08Xh) bytes.  The entire\n"
                      "  central directory is %d (%08Xh) bytes long.\n"
                      "  1 of the archive entries is contained within this zipfile volume,\n"
                      "  out of a total of 2 entries.\n\n"
                      % (cd_offset, cd_offset, cd_size, cd_size), r.stdout)

    def test_short_formats_show_the_size_line_only_with_the_header(self):
        data = simple_zip(2)
        self.write("t.zip", data)
        r = velumin("-2h", "t.zip", cwd=self.tmp)
        self.assertEqual(r.stdout, "Archive:  t.zip\nZip file size: %d bytes, number of "
                                   "entries: 2\nm0\nm1\n" % len(data))
        r = velumin("-2", "t.zip", cwd=self.tmp)
        self.assertEqual(r.stdout, "m0\nm1\n")

    def test_zip64_end_record(self):
        members = [Member("a", b"abc", zip64=True), Member("b", b"defg")]
        data = build_zip(members, zip64_end=True)
        r = self.report(data)
        self.assertEqual(r.status, 0, r)
        self.assertIn("  central directory contains 2 entries.\n", r.stdout)
        entries = report_entries(r.stdout)
        self.assertEqual([e["name"] for e in entries], ["a", "b"])
        self.assertEqual(entries[0]["compressed size"], "3 bytes")


class MemberReports(ReportTest):
    def check_against_zipfile(self, path):
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
        self.assertTrue(infos)
        r = velumin("-v", os.path.basename(path), cwd=os.path.dirname(path))
        self.assertEqual(r.status, 0, r)
        entries = report_entries(r.stdout)
        self.assertEqual(len(entries), len(infos))
        for number, (e, i) in enumerate(zip(entries, infos), 1):
            with self.subTest(name=i.filename):
                y, mo, d, h, mi, s = i.date_time
                self.assertEqual(e["number"], number)
                self.assertEqual(e["name"], i.filename)
                self.assertEqual(e["offset of local header from start of archive"],
                                 "%d (%08Xh) bytes" % (i.header_offset, i.header_offset))
                self.assertEqual(e["32-bit CRC value (hex)"], "%08x" % i.CRC)
                self.assertEqual(e["compressed size"], "%d bytes" % i.compress_size)
                self.assertEqual(e["uncompressed size"], "%d bytes" % i.file_size)
                self.assertEqual(e["compression method"], METHOD_NAMES[i.compress_type])
                self.assertEqual(e["length of filename"], "%d characters" % len(i.filename))
                self.assertEqual(e["length of extra field"], "%d bytes" % len(i.extra))
                self.assertEqual(e["length of file comment"], "%d characters" % len(i.comment))
                self.assertEqual(e["version of encoding software"],
                                 "%d.%d" % divmod(i.create_version, 10))
                self.assertEqual(e["minimum software version required to extract"],
                                 "%d.%d" % divmod(i.extract_version, 10))
                self.assertEqual(e["file system or operating system of origin"],
                                 {0: "MS-DOS, OS/2 or NT FAT", 3: "Unix"}[i.create_system])
                self.assertEqual(e["file last modified on (DOS date/time)"],
                                 "%d %s %d %02d:%02d:%02d" % (y, MONTHS[mo - 1], d, h, mi, s))
                self.assertEqual(e["file security status"],
                                 "encrypted" if i.flag_bits & 1 else "not encrypted")
                self.assertEqual(e["extended local header"], "yes" if i.flag_bits & 8 else "no")
                self.assertEqual(e["disk number on which file begins"], "disk 1")
                self.assertIn("  MS-DOS file attributes (%02X hex):" % (i.external_attr & 0xFF),
                              e["text"])
                if i.create_system == 3:
                    self.assertIn("  Unix file attributes (%06o octal):"
                                  % (i.external_attr >> 16), e["text"])
                if i.comment:
                    self.assertIn("\n------------------------- file comment begins -------"
                                  "---------------------\n" + i.comment.decode() +
                                  "\n-------------------------- file comment ends ---------"
                                  "--------------------\n", e["text"])

    def test_python_written_archive(self):
        path = self.path("py.zip")
        with zipfile.ZipFile(path, "w") as z:
            for n, (name, method) in enumerate((("one.txt", zipfile.ZIP_DEFLATED),
                                                ("two/", zipfile.ZIP_STORED),
                                                ("two/three", zipfile.ZIP_STORED))):
                info = MemberInfo(name, date_time=(2001, 2, 3, 4, 5, 6 + 2 * n))
                info.compress_type = method
                info.comment = b"comment of %s" % name.encode() if n != 1 else b""
                info.external_attr = 0o100640 << 16
                z.writestr(info, b"payload " * (n * 50 + 1))
        self.check_against_zipfile(path)

    def test_seven_zip_archives(self):
        if not shutil.which("7zz"):
            self.skipTest("7zz not installed")
        os.makedirs(self.path("src", "dir"))
        self.write("src/text.txt", b"some text\n" * 500)
        self.write("src/dir/raw", os.urandom(3000))
        for name, options in (("d.zip", ["-mm=Deflate"]), ("c.zip", ["-mm=Copy"]),
                              ("e.zip", ["-mm=Deflate64", "-pkey", "-mem=ZipCrypto"])):
            with self.subTest(archive=name):
                subprocess.run(["7zz", "a", "-tzip", *options, self.path(name), "text.txt",
                                "dir"], cwd=self.path("src"), check=True, capture_output=True)
                self.check_against_zipfile(self.path(name))

    def test_fixture_archives(self):
        from pelkotest import fixture
        for name in ("SHRUNK.ZIP", "imploding-4Kdict-2trees.zip", "deflate64-data-descriptor.zip"):
            with self.subTest(fixture=name):
                path = fixture(name)
                shutil.copy(path, self.path(name))
                self.check_against_zipfile(self.path(name))

    def test_implode_and_deflate_parameters(self):
        members = [Member("i", b"d", method=6, compressed=b"zz", flags=6),
                   Member("j", b"d", method=6, compressed=b"zz", flags=0),
                   Member("k", b"d", method=9, compressed=b"zz", flags=4)]
        r = self.report(build_zip(members))
        e = report_entries(r.stdout)
        self.assertEqual(e[0]["size of sliding dictionary (implosion)"], "8K")
        self.assertEqual(e[0]["number of Shannon-Fano trees (implosion)"], "3")
        self.assertEqual(e[1]["size of sliding dictionary (implosion)"], "4K")
        self.assertEqual(e[1]["number of Shannon-Fano trees (implosion)"], "2")
        self.assertEqual(e[2]["compression sub-type (deflation)"], "fast")

    def test_universal_time_lines(self):
        ut = struct.pack("<HHBi", 0x5455, 5, 1, 1592224245)
        data = build_zip([Member("f", b"x", extra=ut)])
        r = self.report(data, tz="EST5")
        self.assertIn("  file last modified on (DOS date/time):          2020 Jun 15 12:30:00\n"
                      "  file last modified on (UT extra field modtime): 2020 Jun 15 07:30:45 local\n"
                      "  file last modified on (UT extra field modtime): 2020 Jun 15 12:30:45 UTC\n",
                      r.stdout)
        self.assertIn("\n  The central-directory extra field contains:\n"
                      "  - A subfield with ID 0x5455 (universal time) and 5 data bytes.\n"
                      "    The local extra field has UTC/GMT modification time.\n\n", r.stdout)

    def test_comments_and_no_comments(self):
        data = build_zip([Member("a", b"1", comment=b"line one\r\nline two"), Member("b", b"2")])
        r = self.report(data)
        self.assertIn("  length of file comment:                         18 characters\n", r.stdout)
        self.assertIn("\n------------------------- file comment begins ----------------------------\n"
                      "line one\nline two\n"
                      "-------------------------- file comment ends -----------------------------\n"
                      "\nCentral directory entry #2:", r.stdout)
        self.assertTrue(r.stdout.endswith("\n  There is no file comment.\n\n"))

    def test_zip64_offset_beyond_4_gib(self):
        far = 5 << 32
        data = build_zip([Member("far", b"x", zip64=True, offset=far)], zip64_end=True)
        r = self.report(data)
        e = report_entries(r.stdout)[0]
        self.assertEqual(e["offset of local header from start of archive"],
                         "%d (%Xh) bytes" % (far, far))
        self.assertIn("  - A subfield with ID 0x0001 (PKWARE 64-bit sizes) and 24 data bytes:\n"
                      "    01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00.",
                      e["text"])


class GapNotes(ReportTest):
    def archive(self):
        """Three members; the second's recorded offset is 4 more than where
        the first one ends, the third follows the second without a gap."""
        a = Member("a", b"aaaa")
        end_of_a = 30 + 1 + 4
        b = Member("b", b"bb", offset=end_of_a + 4)
        c = Member("c", b"c", offset=end_of_a + 4 + 30 + 1 + 2)
        return build_zip([a, b, c])

    def test_gap_after_the_first_member_only(self):
        r = self.report(self.archive())
        e = report_entries(r.stdout)
        self.assertNotIn("gap", e[0])
        self.assertEqual(e[1]["gap"], 4)
        self.assertIn("  There are an extra 4 bytes preceding this file.\n\n  b\n", e[1]["text"])
        self.assertNotIn("gap", e[2])

    def test_no_gap_note_after_a_skipped_member(self):
        r = self.report(self.archive(), "a", "c")
        self.assertNotIn("There are an extra", r.stdout)
        r = self.report(self.archive(), "b", "c")  # b is first now
        self.assertNotIn("There are an extra", r.stdout)

    def test_local_header_lengths_and_descriptors_are_no_gap(self):
        # Local extra fields longer or shorter than the central ones, data
        # descriptors with and without their signature, 32- and 64-bit: the
        # members follow each other without a gap all the same.
        ut_local = struct.pack("<HHBiii", 0x5455, 13, 7, 1, 2, 3)
        ut_central = struct.pack("<HHBi", 0x5455, 5, 7, 1)
        cases = {
            "local longer": dict(extra=ut_central, local_extra=ut_local),
            "local shorter": dict(extra=ut_local, local_extra=b""),
            "descriptor": dict(descriptor=True, flags=8),
        }
        for label, fields in cases.items():
            with self.subTest(label):
                members = [Member("a", b"aaaa", **fields), Member("b", b"bb", **fields),
                           Member("c", b"c")]
                r = self.report(build_zip(members))
                self.assertEqual(r.status, 0, r)
                self.assertNotIn("There are an extra", r.stdout)
        # Descriptors written by hand: without a signature, and with 64-bit sizes.
        crc = zlib.crc32(b"aaaa")
        for descriptor in (struct.pack("<III", crc, 4, 4), struct.pack("<IQQ", crc, 4, 4),
                           struct.pack("<IIQQ", 0x08074B50, crc, 4, 4)):
            with self.subTest(descriptor=len(descriptor)):
                first = 30 + 1 + 4
                members = [Member("a", b"aaaa", flags=8),
                           Member("b", b"bb", offset=first + len(descriptor))]
                data = insert_before_second(build_zip(members), first, descriptor)
                r = self.report(data)
                self.assertEqual(r.status, 0, r)
                self.assertNotIn("There are an extra", r.stdout)

    def test_real_gaps_are_still_reported(self):
        # Four stray bytes after a member whose local extra field differs
        # from its central one, and after a data descriptor.
        ut_local = struct.pack("<HHBiii", 0x5455, 13, 7, 1, 2, 3)
        ut_central = struct.pack("<HHBi", 0x5455, 5, 7, 1)
        for label, fields, length in (
                ("extra", dict(extra=ut_central, local_extra=ut_local), 30 + 1 + 17 + 4),
                ("descriptor", dict(descriptor=True, flags=8), 30 + 1 + 4 + 16)):
            with self.subTest(label):
                members = [Member("a", b"aaaa", **fields), Member("b", b"bb", offset=length + 4)]
                r = self.report(insert_before_second(build_zip(members), length, b"JUNK"))
                e = report_entries(r.stdout)
                self.assertEqual(e[1].get("gap"), 4, r.stdout)

    def test_local_only_field_only_when_the_local_header_has_one(self):
        # Bit 15 of the external attributes was the old mark of a local-only
        # Unix time field; 7-Zip sets it for every member with a Unix mode.
        times = struct.pack("<HHII", 0x5855, 8, 1, 2)
        for local, noted in ((times, True), (b"", False),
                             (struct.pack("<HH", 0xCAFE, 4) + b"tttt", False)):
            with self.subTest(local=local):
                a = Member("a", b"aaaa", external_attr=(0o100644 << 16) | 0x8000,
                           local_extra=local)
                r = self.report(build_zip([a, Member("b", b"bb")]))
                e = report_entries(r.stdout)
                self.assertNotIn("gap", e[1])
                self.assertEqual("There is a local extra field with ID 0x5855" in r.stdout, noted)
                if noted:
                    self.assertIn("\n  There is a local extra field with ID 0x5855 (old Kelo "
                                  "Unix/OS2/NT) and\n  8 data bytes (GMT modification/access "
                                  "times only).\n", e[0]["text"])


class OtherWriters(ReportTest):
    """Archives of 7-Zip, bsdtar and Python's zipfile: no gap and no local-only
    field where there is none."""

    def local_extras(self, path):
        """The local extra field of every member, read with zipfile's offsets."""
        out = []
        with open(path, "rb") as f:
            data = f.read()
        with zipfile.ZipFile(path) as z:
            for i in z.infolist():
                n, m = struct.unpack("<HH", data[i.header_offset + 26:i.header_offset + 30])
                start = i.header_offset + 30 + n
                out.append(data[start:start + m])
        return out

    def check(self, path):
        r = velumin("-v", os.path.basename(path), cwd=os.path.dirname(path))
        self.assertEqual(r.status, 0, r)
        self.assertNotIn("There are an extra", r.stdout)
        entries = report_entries(r.stdout)
        extras = self.local_extras(path)
        self.assertEqual(len(entries), len(extras))
        for e, local in zip(entries, extras):
            has_block = False
            while len(local) >= 4:
                tag, size = struct.unpack("<HH", local[:4])
                has_block |= tag == 0x5855
                local = local[4 + size:]
            self.assertEqual("local extra field with ID 0x5855" in e["text"], has_block,
                             e["text"])

    def source_tree(self):
        os.makedirs(self.path("src", "dir"))
        self.write("src/text.txt", b"some text\n" * 500)
        self.write("src/dir/raw", os.urandom(3000))
        self.write("src/dir/empty", b"")
        return self.path("src")

    def test_seven_zip(self):
        if not shutil.which("7zz"):
            self.skipTest("7zz not installed")
        src = self.source_tree()
        for name, options in (("d.zip", ["-mm=Deflate"]), ("c.zip", ["-mm=Copy"]),
                              ("e.zip", ["-mm=Deflate64", "-pkey", "-mem=ZipCrypto"])):
            with self.subTest(archive=name):
                subprocess.run(["7zz", "a", "-tzip", *options, self.path(name), "text.txt",
                                "dir"], cwd=src, check=True, capture_output=True)
                self.check(self.path(name))

    def test_bsdtar(self):
        if not shutil.which("bsdtar"):
            self.skipTest("bsdtar not installed")
        src = self.source_tree()
        # Deflated members carry data descriptors, directories and stored
        # members of known size none; zip64 makes the descriptors 24 bytes.
        for name, options in (("d.zip", []), ("s.zip", ["--options", "zip:compression=store"]),
                              ("z.zip", ["--options", "zip:zip64"])):
            with self.subTest(archive=name):
                subprocess.run(["bsdtar", "--format", "zip", *options, "-cf", self.path(name),
                                "text.txt", "dir"], cwd=src, check=True, capture_output=True)
                self.check(self.path(name))

    def test_python_streamed_to_a_pipe(self):
        # Written to a pipe, zipfile cannot seek back: every member gets a
        # data descriptor.
        script = ("import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                  "    z.writestr('a.txt', b'hello\\n' * 100)\n"
                  "    z.writestr('b/', b'')\n"
                  "    z.writestr('b/c.bin', bytes(range(256)) * 20)\n"
                  "    z.writestr(getattr(zipfile, 'Zip' 'Info')('d.txt'), b'stored')\n")
        p = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, check=True)
        path = self.write("py.zip", p.stdout)
        with zipfile.ZipFile(path) as z:
            self.assertTrue(all(i.flag_bits & 8 for i in z.infolist()))
        self.check(path)


class DamagedDirectories(ReportTest):
    def test_wrong_entry_count(self):
        data = simple_zip(3, entries=5)
        for options in (("-v",), ("-t",), ("-1",)):
            with self.subTest(options=options):
                self.write("t.zip", data)
                r = velumin(*options, "t.zip", cwd=self.tmp)
                self.assertEqual(r.status, 3, r)
                self.assertIn(CENT_SIG % 4, r.stdout + r.stderr)
                self.assertNotIn("bytes uncompressed", r.stdout)

    def test_missing_end_signature_after_a_complete_directory(self):
        data = bytearray(simple_zip(2))
        end = end_record_offset(data)
        cd_size = struct.unpack("<I", data[end + 12:end + 16])[0]
        data[end + 12:end + 16] = struct.pack("<I", cd_size + 4)
        data[end:end] = b"JUNK"
        self.write("t.zip", bytes(data))
        r = velumin("-t", "t.zip", cwd=self.tmp)
        self.assertEqual(r.status, 1, r)
        # The totals come before the note.
        self.assertEqual(r.stdout, "2 files, 20 bytes uncompressed, 20 bytes compressed:  0.0%\n"
                         + END_SIG)

    def test_cut_central_directory(self):
        good = simple_zip(3, comment=b"")
        end = end_record_offset(good)
        # The last central header loses its name: the walk meets the end
        # record where the name should be, then runs out of data.
        data = good[:end - 2] + good[end:]
        r = self.report(data)
        self.assertGreater(r.status, 1, r)
        self.assertNotIn("AddressSanitizer", r.stderr)
        self.assertNotIn("bytes uncompressed", r.stdout)

    def test_extra_length_beyond_the_directory(self):
        m = Member("a", b"abc", extra=struct.pack("<HH", 0x5455, 1) + b"\x01")
        data = bytearray(build_zip([m]))
        cd = data.index(b"PK\x01\x02")
        data[cd + 30:cd + 32] = struct.pack("<H", 60000)  # the extra field length
        r = self.report(bytes(data))
        self.assertGreater(r.status, 1, r)
        self.assertEqual(r.status & 0x80, 0)

    def test_many_entries_wrap_the_classic_count(self):
        members = [Member("%05d" % i, b"") for i in range(65537)]
        data = build_zip(members)
        self.write("t.zip", data)
        r = velumin("-t", "t.zip", cwd=self.tmp)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, "65537 files, 0 bytes uncompressed, 0 bytes compressed:  0.0%\n")

    def test_random_damage_never_reads_out_of_bounds(self):
        blocks = b"".join(struct.pack("<HH", tag, len(d)) + d for tag, d in (
            (0x5455, b"\x07" + b"\x01\x02\x03\x04"), (0x2605, b"ZPIT\x05HelloAPPLMACS"),
            (0x4D63, b"dZip" + bytes(60)), (0x334D, bytes(14)), (0x7075, b"\x01" + bytes(30)),
            (0x4D49, b"VMSV" + bytes(12)), (0x4154, bytes(20)), (0x07C8, b"JLEE" + bytes(36))))
        members = [Member("m%d" % i, b"data" * i, extra=blocks, comment=b"c%d" % i,
                          version_made=(h << 8) | 20,
                          external_attr=(0o100644 << 16) | 0xC0FF)
                   for i, h in enumerate((0, 1, 2, 3, 18, 11, 6, 30))]
        good = build_zip(members, comment=b"archive")
        cd = good.index(b"PK\x01\x02")
        rng = random.Random(1234)
        for attempt in range(120):
            data = bytearray(good)
            for _ in range(rng.randint(1, 6)):
                pos = rng.randrange(cd, len(data))
                data[pos] = rng.randrange(256)
            if attempt % 7 == 0:
                data = data[:rng.randrange(cd, len(data))]
            self.write("t.zip", bytes(data))
            for fmt in ("-v", "-l", "-m"):
                r = velumin(fmt, "-t", "t.zip", cwd=self.tmp, timeout=30)
                self.assertGreaterEqual(r.status, 0, (attempt, fmt, r))
                self.assertNotIn("Sanitizer", r.stderr, (attempt, fmt))
                self.assertNotIn("runtime error", r.stderr, (attempt, fmt))


if __name__ == "__main__":
    unittest.main()
