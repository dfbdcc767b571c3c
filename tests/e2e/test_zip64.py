"""Zip64 archives: members that need version 4.5, 64-bit sizes and offsets
read whole, a member of 4 GiB and more, an archive that reaches past
4 GiB, and zip64 records that lie."""

import os
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
import zlib

from pelkotest import Member, TempDirTest, ZeroRun, build_zip, pelko, velumin, write_zip64

SEVEN_ZIP = shutil.which("7zz")

TEXT = b"".join(b"line %d of a text member\n" % i for i in range(2000))
BINARY = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(70000))


def listed_sizes(result):
    """{name: (length, size, crc)} from the member lines of a -v listing."""
    sizes = {}
    for line in result.stdout.splitlines()[3:]:
        fields = line.split()
        if len(fields) >= 8 and fields[0].isdigit() and fields[2].isdigit():
            sizes[fields[7]] = (int(fields[0]), int(fields[2]), int(fields[6], 16))
    return sizes


def testing_line(name):
    return "    testing: %-22s   OK\n" % name


def zipfile_sizes(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: (i.file_size, i.compress_size, i.CRC) for i in z.infolist()}


def seven_zip_sizes(path):
    """{path: (size, packed size, crc)} as 7zz l -slt reports them."""
    out = subprocess.run([SEVEN_ZIP, "l", "-slt", path], capture_output=True, check=True,
                         timeout=600).stdout.decode("utf-8", "replace")
    entries, current = {}, {}
    for line in out.split("----------", 1)[1].splitlines() + [""]:
        if not line.strip():
            if "Path" in current:
                entries[current["Path"]] = (int(current["Size"]), int(current["Packed Size"]),
                                            int(current["CRC"], 16))
            current = {}
            continue
        key, _, value = line.partition(" = ")
        current[key] = value
    return entries


def tree(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


class Zip64Case(TempDirTest):
    def assert_clean(self, r):
        text = r.stdout + r.stderr
        self.assertNotIn("Sanitizer", text, r)
        self.assertNotIn("runtime error:", text, r)

    def check_archive(self, path, contents):
        """-t, -p and extraction give contents exactly; the -v listing gives
        the sizes and CRCs that Python's zipfile (and 7zz) read."""
        r = pelko("-t", path)
        self.assertEqual(r.status, 0, r)
        self.assertNotIn("compat.", r.stdout + r.stderr)
        for name in contents:
            self.assertIn(testing_line(name), r.stdout)
        for name, data in contents.items():
            r = pelko("-p", path, name)
            self.assertEqual(r.status, 0, r)
            self.assertEqual(r.out, data, name)
        out = self.path("out-" + os.path.basename(path))
        r = pelko(path, "-d", out)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(out), contents)
        r = pelko("-v", path)
        self.assertEqual(r.status, 0, r)
        expected = zipfile_sizes(path)
        self.assertEqual(listed_sizes(r), expected)
        if SEVEN_ZIP:
            self.assertEqual(seven_zip_sizes(path), expected)
            t = subprocess.run([SEVEN_ZIP, "t", path], capture_output=True, timeout=600)
            self.assertEqual(t.returncode, 0, t.stdout)


class PythonZip64(Zip64Case):
    """Python's zipfile with force_zip64: written to a file, the sizes go
    into the local zip64 block; streamed into a pipe, they follow the data
    in descriptors with 8-byte sizes."""

    WRITER = (
        "import sys, zipfile\n"
        "target, source = sys.argv[1], sys.argv[2]\n"
        "def contents(name):\n"
        "    with open(source + '/' + name, 'rb') as f:\n"
        "        return f.read()\n"
        "with zipfile.ZipFile(sys.stdout.buffer if target == '-' else target, 'w') as z:\n"
        "    for name, method in (('text.txt', zipfile.ZIP_DEFLATED),\n"
        "                         ('data.bin', zipfile.ZIP_STORED),\n"
        "                         ('empty', zipfile.ZIP_DEFLATED)):\n"
        "        info = getattr(zipfile, 'Zip' 'Info')(name, (2020, 6, 15, 12, 30, 0))\n"
        "        info.compress_type = method\n"
        "        with z.open(info, 'w', force_zip64=True) as f:\n"
        "            f.write(contents(name))\n"
    )
    CONTENTS = {"text.txt": TEXT, "data.bin": BINARY, "empty": b""}

    def make(self, streamed):
        source = self.path("source")
        for name, data in self.CONTENTS.items():
            self.write(os.path.join("source", name), data)
        path = self.path("streamed.zip" if streamed else "file.zip")
        with open(path, "wb") as target:
            writer = subprocess.Popen(
                [sys.executable, "-c", self.WRITER, "-" if streamed else path, source],
                stdout=subprocess.PIPE if streamed else subprocess.DEVNULL)
            if streamed:
                shutil.copyfileobj(writer.stdout, target)
                writer.stdout.close()
            self.assertEqual(writer.wait(timeout=120), 0)
        return path

    def test_forced_zip64_in_a_file_and_through_a_pipe(self):
        for streamed in (False, True):
            with self.subTest(streamed=streamed):
                path = self.make(streamed)
                with open(path, "rb") as f:
                    head = f.read(64)
                # The writer did what the case is about: version 4.5 and,
                # streamed, a data descriptor after each member's data.
                version, flags = struct.unpack_from("<HH", head, 4)
                self.assertEqual(version, 45)
                self.assertEqual(bool(flags & 8), streamed)
                self.check_archive(path, self.CONTENTS)

    def test_velumin_reports_version_4_5_and_no_gaps(self):
        # A descriptor with 8-byte sizes is taken whole, so no member seems
        # to have bytes in front of it.
        r = velumin("-v", self.make(True))
        self.assertEqual(r.status, 0, r)
        self.assertIn("  minimum software version required to extract:   4.5\n", r.stdout)
        self.assertNotIn("preceding this file", r.stdout)


@unittest.skipUnless(SEVEN_ZIP, "7zz not installed")
class SevenZipZip64(Zip64Case):
    def test_member_from_standard_input(self):
        # 7-Zip does not know the size of a member read from standard input:
        # its local header needs 4.5 and gives the sizes in a zip64 block.
        path = self.path("stdin.zip")
        r = subprocess.run([SEVEN_ZIP, "a", "-tzip", "-sipiped.txt", path], input=TEXT,
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout)
        with open(path, "rb") as f:
            self.assertEqual(struct.unpack_from("<H", f.read(6), 4)[0], 45)
        self.check_archive(path, {"piped.txt": TEXT})


# 4.1 GiB and 4.2 GiB: beyond every 32-bit field, in the middle of a block.
BIG_SIZE = 4402341478
HOLE_SIZE = 4509715660


class LargeArchives(Zip64Case):
    """Archives past 4 GiB are sparse files in the temporary directory: the
    hole costs no disk, and the directory goes at the end of the test."""

    def sparse_or_skip(self, path):
        if os.stat(path).st_blocks * 512 > 64 << 20:
            os.unlink(path)
            self.skipTest("the temporary file system keeps no sparse files")

    def test_member_of_4_gib_lists_whole_and_tests(self):
        path = self.path("big.zip")
        write_zip64(path, [ZeroRun("zeros.bin", BIG_SIZE, method=8), Member("small", b"x")])
        r = pelko("-v", path)
        self.assertEqual(r.status, 0, r)
        sizes = listed_sizes(r)
        self.assertEqual(sizes, zipfile_sizes(path))
        self.assertEqual(sizes["zeros.bin"][0], BIG_SIZE)
        self.assertIn("\n%d  " % (BIG_SIZE + 1), r.stdout)  # the totals line
        r = velumin("-s", path)
        self.assertIn(" %d bx defN " % BIG_SIZE, r.stdout)
        if SEVEN_ZIP:
            self.assertEqual(seven_zip_sizes(path), zipfile_sizes(path))
        r = pelko("-t", path)
        self.assertEqual(r.status, 0, r)
        self.assertIn(testing_line("zeros.bin"), r.stdout)
        self.assertIn("No errors detected in compressed data of", r.stdout)

    def make_beyond(self, descriptor=False):
        path = self.path("beyond.zip")
        offsets = write_zip64(path, [ZeroRun("hole.bin", HOLE_SIZE),
                                     Member("after.txt", TEXT, method=8),
                                     Member("after.bin", BINARY)], descriptor=descriptor)
        self.sparse_or_skip(path)
        self.assertGreater(offsets[1], 1 << 32)
        return path, offsets

    def test_members_beyond_4_gib(self):
        path, offsets = self.make_beyond()
        r = pelko("-v", path)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stderr, "")
        self.assertEqual(listed_sizes(r), zipfile_sizes(path))
        r = pelko("-t", path, "after.*")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout,
                         "Archive:  %s\n"
                         "    testing: after.txt                OK\n"
                         "    testing: after.bin                OK\n"
                         "No errors detected in %s for the 2 files tested.\n" % (path, path))
        r = pelko("-p", path, "after.bin")
        self.assertEqual((r.status, r.out), (0, BINARY))
        out = self.path("out")
        r = pelko(path, "after.txt", "-d", out)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(out), {"after.txt": TEXT})
        if SEVEN_ZIP:
            self.assertEqual(seven_zip_sizes(path), zipfile_sizes(path))

    def test_velumin_beyond_4_gib(self):
        path, offsets = self.make_beyond(descriptor=True)
        r = velumin(path)
        self.assertEqual(r.status, 0, r)
        self.assertIn("Zip file size: %d bytes, number of entries: 3\n" % os.path.getsize(path),
                      r.stdout)
        self.assertIn(" %d bX stor " % HOLE_SIZE, r.stdout)
        r = velumin("-v", path)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stderr, "")
        self.assertIn("  offset of local header from start of archive:   %d (%Xh) bytes\n"
                      % (offsets[1], offsets[1]), r.stdout)
        self.assertIn("  uncompressed size:                              %d bytes\n" % HOLE_SIZE,
                      r.stdout)
        # The data descriptors' 8-byte sizes are read whole: no gaps.
        self.assertNotIn("preceding this file", r.stdout)

    def test_hole_member_of_4_gib_tests_and_pipes(self):
        path, _ = self.make_beyond()
        # All three: the hole's bytes, claimed, reach past 4 GiB, and the
        # members after it lie beyond them.
        r = pelko("-t", path)
        self.assertEqual(r.status, 0, r)
        for name in ("hole.bin", "after.txt", "after.bin"):
            self.assertIn(testing_line(name), r.stdout)
        # Piped, counted and checked without keeping it.
        with subprocess.Popen([os.environ.get("TEST_PELKO_BIN", "pelko"), "-p", path,
                               "hole.bin"], stdout=subprocess.PIPE,
                              env={"TZ": "UTC0", "LANG": "C"}) as p:
            count, crc = 0, 0
            for block in iter(lambda: p.stdout.read(1 << 20), b""):
                count += len(block)
                crc = zlib.crc32(block, crc)
        self.assertEqual(p.returncode, 0)
        self.assertEqual((count, crc), (HOLE_SIZE, zipfile_sizes(path)["hole.bin"][2]))


class HostileZip64Records(Zip64Case):
    """Zip64 records whose values lie: the usual messages, no crash."""

    # Positions from the end of build_zip's archive with zip64 end records:
    # the locator's record offset, and the zip64 record's counts, size and
    # offset of the central directory.
    LOCATOR_OFFSET, ENTRIES_DISK, ENTRIES, SIZE, OFFSET = 34, 74, 66, 58, 50
    FATAL = ("fatal error: read failure while seeking for End-of-centdir-64 signature.\n"
             "  This zipfile is corrupt.\n")

    def archive(self, patches):
        """The archive with the patches made: its path, where its central
        directory starts and where its classic end record starts."""
        data = bytearray(build_zip([Member("a", TEXT, method=8, zip64=True),
                                    Member("b", b"second", zip64=True)], zip64_end=True))
        directory_start = struct.unpack_from("<Q", data, len(data) - self.OFFSET)[0]
        for at, value in patches:
            struct.pack_into("<Q", data, len(data) - at, value)
        return self.write("hostile.zip", bytes(data)), directory_start, len(data) - 22

    def test_lying_records(self):
        L = self
        cases = [
            # The locator points past the file, or far past it.
            ("past the file", [(L.LOCATOR_OFFSET, 1 << 40)], 9, L.FATAL),
            ("past 2^63", [(L.LOCATOR_OFFSET, (1 << 64) - 8)], 9, L.FATAL),
            # It points at a local header: the record is found where it
            # should end, before the locator.
            ("at garbage", [(L.LOCATOR_OFFSET, 0)], 0,
             "error: End-of-centdir-64 signature not where expected (prepended bytes?)\n"
             "  (attempting to process anyway)\n"),
            # Counts of more entries than there are, in the low or the high
            # 32 bits: the directory ends early.
            ("count", [(L.ENTRIES_DISK, 5), (L.ENTRIES, 5)], 3,
             "error:  expected central file header signature not found (file #3).\n"),
            ("count beyond 32 bits", [(L.ENTRIES_DISK, (1 << 32) + 2),
                                      (L.ENTRIES, (1 << 32) + 2)], 3,
             "error:  expected central file header signature not found (file #3).\n"),
            # A directory said to lie beyond the file.
            # (The record is taken: the directory ends where the record
            # starts, the offset less its real start beyond.)
            ("offset beyond 4 GiB", [(L.OFFSET, (1 << 32) + 5)], 2,
             "error [%s]:  missing %d bytes in zipfile\n",
             lambda start, end: (1 << 32) + 5 - start),
            # Values no file can reach: the record is not taken, the classic
            # record's markers stand.
            # (Size and offset are the markers; the directory would end at
            # their sum, the classic record is where it ends.)
            ("size of 2^63", [(L.SIZE, 1 << 63)], 3,
             "error [%s]:  missing %d bytes in zipfile\n",
             lambda start, end: 2 * 0xFFFFFFFF - end),
            ("offset near 2^64", [(L.OFFSET, (1 << 64) - 16)], 3,
             "error [%s]:  missing %d bytes in zipfile\n",
             lambda start, end: 2 * 0xFFFFFFFF - end),
        ]
        for what, patches, status, message, *missing in cases:
            with self.subTest(what):
                path, start, end = self.archive(patches)
                if missing:
                    message = message % (path, missing[0](start, end))
                r = pelko("-t", path)
                self.assert_clean(r)
                self.assertEqual(r.status, status, r)
                self.assertIn(message, r.stdout + r.stderr)
                r = velumin("-v", path)
                self.assert_clean(r)
                self.assertEqual(r.status, status, r)

    def test_hostile_member_offset_and_size(self):
        # A zip64 block's local-header offset near 2^63, with prepended bytes
        # to add to it; and a compressed size of 2^64 - 1. The member is
        # refused, the next one still tests.
        cases = [
            ("offset", Member("far", b"x", zip64=True, offset=(1 << 63) - 16),
             "file #1:  bad zipfile offset"),
            ("negative offset", Member("far", b"x", zip64=True, offset=1 << 63),
             "attempt to seek before beginning of zipfile"),
            ("compressed size", Member("huge", b"data", zip64=True, csize=(1 << 64) - 1),
             "huge"),
        ]
        for what, member, message in cases:
            with self.subTest(what):
                path = self.write("m.zip", build_zip([member, Member("ok", b"fine")],
                                                     prefix=b"SFX stub " * 4))
                r = pelko("-t", path)
                self.assert_clean(r)
                self.assertGreaterEqual(r.status, 2, r)
                self.assertIn(message, r.stdout + r.stderr)
                self.assertIn(testing_line("ok"), r.stdout)
                r = velumin("-v", path)
                self.assert_clean(r)


if __name__ == "__main__":
    unittest.main()
