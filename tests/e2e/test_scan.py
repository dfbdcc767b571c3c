"""The archive scan: finding the end record, zip64 records, the offset
reconciliation, the archive comment and the messages about missing or
unreadable archives."""

import os
import resource
import shutil
import struct
import subprocess
import threading
import unittest
import zipfile

from pelkotest import PELKO, Member, TempDirTest, build_zip, pelko, run, velumin
from front_support import end_record_at, patch, sized_zip

ADVICE = ("  (please check that you have transferred or created the zipfile in the\n"
          "  appropriate BINARY mode and that you have compiled Pelko properly)\n")
NOT_FOUND = ("  End-of-central-directory signature not found.  Either this file is not\n"
             "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
             "  latter case the central directory and zipfile comment will be found on\n"
             "  the last disk(s) of this archive.\n")
RECOVERING = "  The members are read from their local headers instead.\n"


class ScanTest(TempDirTest):
    def scan(self, data, *options, name="t.zip"):
        """Write the archive and list it; the listing is the consumer whose
        result for a sound archive is 0, so the status is the scan's."""
        self.write(name, data)
        return pelko(*(options or ("-l",)), name, cwd=self.tmp)


class EndRecordSearch(ScanTest):
    def test_every_position_of_the_record_is_found(self):
        # The lengths place the record in a file of at most one block, in a
        # tail longer than 18 bytes, after a tail too short to read, and with
        # its signature across a block boundary at each of three points.
        lengths = [22 + 100, 8192, 8192 + 19, 8192 * 3 + 500, 8192 * 2 + 18,
                   8192 * 2 + 10, 8192 * 2, 8192 * 2 + 20, 8192 * 2 + 21, 8192 * 2 + 19]
        for total in lengths:
            with self.subTest(total=total):
                data = sized_zip(total)
                r = self.scan(data)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stderr, "")
                self.assertIn("Archive:  t.zip\n", r.stdout)

    def test_signature_across_the_block_boundary(self):
        # The record starts 1, 2 and 3 bytes before the end of the second
        # block, so the four signature bytes lie in two blocks.
        for before in (1, 2, 3):
            with self.subTest(before=before):
                total = 8192 * 2 - before + 22
                data = sized_zip(total)
                self.assertEqual(end_record_at(data), 8192 * 2 - before)
                r = self.scan(data)
                self.assertEqual((r.status, r.stderr), (0, ""), r)

    def test_record_behind_a_long_comment(self):
        for comment_length in (100, 9000, 20000, 65535):
            with self.subTest(comment_length=comment_length):
                comment = b"".join(b"%d " % (i % 10) for i in range(comment_length))[:comment_length]
                r = self.scan(build_zip([Member("a.txt", b"x")], comment=comment))
                self.assertEqual(r.status, 0, r)
                self.assertIn(comment.decode(), r.stdout)

    def test_not_an_archive_and_truncated_archives(self):
        good = build_zip([Member("a.txt", b"hello")])
        cases = {
            "text": b"hello world\n" * 1000,
            "zero": b"",
            "short": b"PK",
        }
        for label, data in cases.items():
            with self.subTest(label):
                r = self.scan(data, name="bad")
                self.assertEqual(r.status, 9, r)
                self.assertEqual(r.stderr, NOT_FOUND +
                                 "pelko:  cannot find zipfile directory in bad,\n"
                                 "        and cannot find bad.zip, period.\n")
        # A cut archive whose members are whole is read from its local headers.
        cut = {
            "cut record": good[:-5],
            "no record": build_zip([Member("a.txt", b"hello")], omit_end=True),
        }
        for label, data in cut.items():
            with self.subTest(label):
                r = self.scan(data, name="bad")
                self.assertEqual(r.status, 2, r)
                self.assertEqual(r.stderr, NOT_FOUND + RECOVERING)
                self.assertIn(" a.txt\n", r.stdout)

    def test_quiet_modes_name_the_archive(self):
        r = self.scan(b"nothing here", "-lq", name="bad")
        self.assertEqual(r.status, 9)
        self.assertTrue(r.stderr.startswith("[bad]\n" + NOT_FOUND), r)
        r = self.scan(b"nothing here", "-lqqq", name="bad")
        self.assertEqual(r.stderr, "[bad]\n" + NOT_FOUND)

    def test_search_of_extraction_mode_stops_66000_bytes_back(self):
        # The search covers whole blocks, so the cut-off is somewhat beyond.
        data = build_zip([Member("a.txt", b"x")]) + b"\0" * (66000 + 2 * 8192)
        r = self.scan(data)
        self.assertEqual(r.status, 2)
        self.assertIn("End-of-central-directory signature not found", r.stderr)
        self.assertIn(RECOVERING, r.stderr)
        data = build_zip([Member("a.txt", b"x")]) + b"\0" * 60000
        r = self.scan(data)
        self.assertEqual((r.status, r.stderr), (0, ""), r)  # bytes after the record are not looked at


class MissingArchives(ScanTest):
    def test_missing_name_is_retried_with_zip(self):
        r = pelko("-l", "nothere", cwd=self.tmp)
        self.assertEqual(r.status, 9)
        self.assertEqual(r.stderr, "pelko:  cannot find either nothere or nothere.zip.\n")
        self.assertEqual(r.stdout, "")

    def test_retry_finds_the_archive(self):
        self.write("arc.zip", build_zip([Member("a.txt", b"x")]))
        r = pelko("-l", "arc", cwd=self.tmp)
        self.assertEqual(r.status, 0, r)
        self.assertIn("Archive:  arc.zip\n", r.stdout)

    def test_directory_is_retried_and_named_as_a_directory(self):
        os.mkdir(self.path("folder"))
        for args, mode in ((["-l"], "pelko"), (["-t"], "pelko"), ([], "pelko"),
                           (["-Z", "-1"], "velumin")):
            with self.subTest(args=args):
                r = pelko(*args, "folder", cwd=self.tmp)
                self.assertEqual(r.status, 9, r)
                # While testing, errors go to standard output.
                said = r.stdout + r.stderr
                self.assertEqual(said, mode + ":  folder is a directory, and cannot find folder.zip.\n")
        # A directory that a wildcard names alone is reported the same way.
        r = pelko("-l", "fold[e]r", cwd=self.tmp)
        self.assertEqual(r.status, 9)
        self.assertIn("pelko:  folder is a directory, and cannot find folder.zip.\n", r.stderr)
        os.mkdir(self.path("folder.zip"))
        r = pelko("-l", "folder", cwd=self.tmp)
        self.assertEqual(r.status, 9)
        self.assertEqual(r.stderr, "pelko:  folder.zip is a directory, not a zipfile.\n")

    def test_quietest_mode_says_nothing(self):
        r = pelko("-lqqq", "nothere", cwd=self.tmp)
        self.assertEqual((r.status, r.stdout, r.stderr), (9, "", ""))

    def test_unreadable_archive(self):
        if os.geteuid() == 0:
            self.skipTest("root reads every file")
        p = self.write("locked.zip", build_zip([Member("a.txt", b"x")]))
        os.chmod(p, 0)
        r = pelko("-l", "locked.zip", cwd=self.tmp)
        self.assertEqual(r.status, 9)
        self.assertIn("error:  cannot open zipfile [ locked.zip ]\n", r.stderr)

    def test_named_pipe_without_a_writer(self):
        os.mkfifo(self.path("pipe"))
        r = pelko("-l", "pipe", cwd=self.tmp, timeout=20)
        self.assertEqual(r.status, 9)
        self.assertIn("End-of-central-directory signature not found", r.stderr)

    def test_long_names_stay_in_bounds(self):
        for length in (1019, 1020, 1023, 1100, 5000):
            with self.subTest(length=length):
                name = ("d/" * length)[:length]
                r = pelko("-l", name, cwd=self.tmp)
                self.assertEqual(r.status, 9, r)
                self.assertIn("cannot find either", r.stderr)

    def test_control_characters_in_the_name_are_shown_safely(self):
        r = pelko("-l", "bad\x1b[2Jname", cwd=self.tmp)
        self.assertEqual(r.status, 9)
        self.assertNotIn("\x1b", r.stderr)
        self.assertIn("bad^[[2Jname", r.stderr)


class ArchiveFromAPipe(TempDirTest):
    """An archive that can only be read from start to end is read through a
    temporary copy: a pipe on standard input, a process substitution, a FIFO."""

    def setUp(self):
        super().setUp()
        # Random stored data well past one copy block, behind a stub, so that
        # the end record and the offsets are far from where reading starts.
        self.big = os.urandom(200000)
        self.data = build_zip([Member("big.bin", self.big, method=0),
                               Member("d/small.txt", b"small\n" * 50)], prefix=b"STUB" * 100)
        self.arc = self.write("x.zip", self.data)
        self.tmpdir = self.path("tmp")
        os.mkdir(self.tmpdir)

    def from_pipe(self, *args, tool=pelko, **kw):
        return tool(*args, "/dev/stdin", stdin=self.data, cwd=self.tmp,
                    env={"TMPDIR": self.tmpdir}, **kw)

    def test_listing_testing_and_extracting_from_standard_input(self):
        r = self.from_pipe("-l")
        self.assertEqual(r.status, 1, r)  # the stub's extra bytes, as from the file
        self.assertIn("Archive:  /dev/stdin\n", r.stdout)
        self.assertIn("   big.bin\n", r.stdout)
        self.assertIn("                     2 files\n", r.stdout)
        self.assertNotIn("End-of-central-directory", r.stderr)
        self.assertNotIn("note", r.stdout + r.stderr)  # only under -v
        r = self.from_pipe("-t")
        self.assertEqual(r.status, 1, r)
        self.assertIn("No errors detected in compressed data of /dev/stdin.\n", r.stdout)
        out = self.path("out")
        r = self.from_pipe("-q", "-d", out)
        self.assertEqual(r.status, 1, r)
        self.assertEqual(open(os.path.join(out, "big.bin"), "rb").read(), self.big)
        self.assertEqual(open(os.path.join(out, "d", "small.txt"), "rb").read(), b"small\n" * 50)
        r = self.from_pipe("-p", "-q")
        self.assertEqual(r.out, self.big + b"small\n" * 50)
        r = self.from_pipe("-1", tool=velumin)
        self.assertEqual((r.status, r.stdout), (1, "big.bin\nd/small.txt\n"), r)
        # Nothing is left in the temporary directory.
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_verbose_runs_say_a_copy_is_read(self):
        note = "note:  /dev/stdin is not a seekable file; reading it through a temporary copy\n"
        r = self.from_pipe("-v")
        self.assertTrue(r.stdout.startswith(note + "Archive:  /dev/stdin\n"), r)
        r = self.from_pipe("-v", tool=velumin)
        self.assertTrue(r.stdout.startswith(note), r)
        r = self.from_pipe("-s", tool=velumin)
        self.assertNotIn("note", r.stdout)

    def test_process_substitution_and_a_named_fifo(self):
        if not shutil.which("bash"):
            self.skipTest("bash is not installed")
        r = run("bash", ["-c", 'exec "$0" -l <(cat "$1")', PELKO, self.arc], cwd=self.tmp)
        self.assertEqual(r.status, 1, r)
        self.assertRegex(r.stdout, r"\AArchive:  /dev/fd/\d+\n")
        self.assertIn("   d/small.txt\n", r.stdout)
        fifo = self.path("fifo.zip")
        os.mkfifo(fifo)
        # Opened for reading and writing, the FIFO has its writer before pelko
        # opens it, so pelko's first read cannot find it without one.
        held = os.open(fifo, os.O_RDWR)

        def feed():
            view = memoryview(self.data)
            while view:
                view = view[os.write(held, view):]
            os.close(held)
        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        # The retry with ".zip" finds the FIFO too.
        r = pelko("-t", "fifo", cwd=self.tmp, env={"TMPDIR": self.tmpdir})
        writer.join(30)
        self.assertEqual(r.status, 1, r)
        self.assertIn("No errors detected in compressed data of fifo.zip.\n", r.stdout)

    def test_a_copy_that_cannot_be_made(self):
        r = pelko("-l", "/dev/stdin", stdin=self.data, env={"TMPDIR": self.path("none")})
        self.assertEqual(r.status, 50, r)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, "error:  cannot copy zipfile [ /dev/stdin ] to a temporary file\n"
                                   "        No such file or directory\n")

        # A full disk, here a file-size limit below the archive's size.
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
        r = self.from_pipe("-t", preexec_fn=limit)
        self.assertEqual(r.status, 50, r)
        self.assertIn("error:  cannot copy zipfile [ /dev/stdin ] to a temporary file\n"
                      "        File too large\n", r.stdout + r.stderr)
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_empty_pipe_is_no_archive(self):
        r = pelko("-l", "/dev/stdin", stdin=b"", env={"TMPDIR": self.tmpdir})
        self.assertEqual(r.status, 9, r)
        self.assertIn("End-of-central-directory signature not found", r.stderr)


class Zip64(ScanTest):
    def test_zip64_end_record_is_used(self):
        r = self.scan(build_zip([Member("a.txt", b"x"), Member("b.txt", b"y")], zip64_end=True))
        self.assertEqual((r.status, r.stderr), (0, ""), r)

    def test_zip64_record_that_disagrees_is_ignored(self):
        members = [Member("a.txt", b"x")]
        plain = build_zip(members)
        cd_offset = struct.unpack_from("<I", plain, end_record_at(plain) + 16)[0]
        cd_size = struct.unpack_from("<I", plain, end_record_at(plain) + 12)[0]
        # Classic values that are real numbers, and a zip64 record that names
        # another disk than its locator: the zip64 record is ignored and the
        # classic record then leaves the zip64 records as bytes between
        # directory and end record.
        data = build_zip(members, zip64_end=True,
                         end=dict(entries=1, entries_disk=1, cd_size=cd_size, cd_offset=cd_offset))
        data = patch(data, data.rindex(b"PK\x06\x06") + 16, "<I", 1)
        r = self.scan(data)
        self.assertEqual(r.status, 2, r)
        self.assertTrue(r.stderr.startswith(
                                   "warning [t.zip]:  76 extra bytes at beginning or within zipfile\n"
                                   "  (attempting to process anyway)\n"
                                   "error [t.zip]:  reported length of central directory is\n"
                                   "  -76 bytes too long (Atari STZip zipfile?  R.T.Vask ZIPSPLIT 1.1\n"
                                   "  zipfile?).  Compensating...\n"), r)
        # The same record without the disk mismatch: accepted, nothing to say.
        data = build_zip(members, zip64_end=True,
                         end=dict(entries=1, entries_disk=1, cd_size=cd_size, cd_offset=cd_offset))
        r = self.scan(data)
        self.assertEqual((r.status, r.stderr), (0, ""), r)

    def test_zip64_record_not_where_the_locator_says(self):
        data = build_zip([Member("a.txt", b"x")], zip64_end=True, prefix=b"S" * 100)
        r = self.scan(data)
        self.assertEqual(r.status, 1, r)
        self.assertEqual(
            r.stderr,
            "error: End-of-centdir-64 signature not where expected (prepended bytes?)\n"
            "  (attempting to process anyway)\n"
            "warning [t.zip]:  100 extra bytes at beginning or within zipfile\n"
            "  (attempting to process anyway)\n")
        r = self.scan(data, "-lq")
        self.assertTrue(r.stderr.startswith("[t.zip]\nerror: End-of-centdir-64"), r)

    def test_broken_zip64_locator_is_fatal(self):
        data = build_zip([Member("a.txt", b"x")], zip64_end=True)
        locator = data.rindex(b"PK\x06\x07")
        fatal = ("fatal error: read failure while seeking for End-of-centdir-64 signature.\n"
                 "  This zipfile is corrupt.\n")
        cases = {
            "offset past the locator": patch(data, locator + 8, "<Q", locator + 10),
            "offset beyond 4 GiB": patch(data, locator + 8, "<Q", 1 << 40),
        }
        for label, bad in cases.items():
            with self.subTest(label):
                r = self.scan(bad, name="z64")
                self.assertEqual(r.status, 9, r)
                self.assertEqual(r.stderr, fatal +
                                 "pelko:  cannot find zipfile directory in z64,\n"
                                 "        and cannot find z64.zip, period.\n")

    def test_locator_offset_of_nothing_falls_back_to_the_expected_place(self):
        data = build_zip([Member("a.txt", b"x")], zip64_end=True)
        locator = data.rindex(b"PK\x06\x07")
        r = self.scan(patch(data, locator + 8, "<Q", 3))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stderr, "error: End-of-centdir-64 signature not where expected (prepended bytes?)\n"
                                   "  (attempting to process anyway)\n")

    def test_locator_of_another_disk_count_is_not_followed(self):
        data = build_zip([Member("a.txt", b"x")], zip64_end=True)
        locator = data.rindex(b"PK\x06\x07")
        # Three disks, the end record claiming disk 0: the locator does not
        # belong to it, and the classic markers remain.
        bad = patch(data, locator + 16, "<I", 3)
        bad = patch(bad, end_record_at(bad) + 4, "<H", 0)
        r = self.scan(bad)
        self.assertNotEqual(r.status, 0)
        self.assertIn("missing", r.stderr)

    def test_python_zip64_archives(self):
        p = self.path("py64.zip")
        with zipfile.ZipFile(p, "w", allowZip64=True) as z:
            for i in range(3):
                with z.open("m%d.txt" % i, "w", force_zip64=True) as f:
                    f.write(b"data %d\n" % i)
        with open(p, "rb") as f:
            data = f.read()
        r = self.scan(data)
        self.assertEqual((r.status, r.stderr), (0, ""), r)


class OffsetReconciliation(ScanTest):
    def test_prepended_stub(self):
        data = build_zip([Member("a.txt", b"hello"), Member("b.txt", b"world")],
                         prefix=b"MZ" + b"\0" * 29998)
        r = self.scan(data)
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr, "warning [t.zip]:  30000 extra bytes at beginning or within zipfile\n"
                                   "  (attempting to process anyway)\n")
        self.assertIn("a.txt", r.stdout)
        self.assertIn("b.txt", r.stdout)

    def test_one_extra_byte_is_singular(self):
        r = self.scan(build_zip([Member("a.txt", b"x")], prefix=b"S"))
        self.assertIn("1 extra byte at beginning", r.stderr)

    def test_missing_bytes(self):
        data = build_zip([Member("a.txt", b"hello")], prefix=b"0123456789")
        # The archive as recorded by a writer that counted the prefix, with
        # the prefix itself lost.
        data = build_zip([Member("a.txt", b"hello")], cd_offset_delta=10)
        r = self.scan(data)
        self.assertEqual(r.status, 2, r)
        self.assertIn("error [t.zip]:  missing 10 bytes in zipfile\n  (attempting to process anyway)\n",
                      r.stderr)

    def test_null_central_directory_offset(self):
        data = build_zip([Member("a.txt", b"hello")], prefix=b"S" * 100, end=dict(cd_offset=0))
        r = self.scan(data)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.stderr, "error [t.zip]:  NULL central directory offset\n"
                                   "  (attempting to process anyway)\n")
        self.assertIn("a.txt", r.stdout)  # the directory is still found

    def test_central_directory_reported_too_long(self):
        members = [Member("a.txt", b"hello" * 100)]
        plain = build_zip(members)
        cd_size = struct.unpack_from("<I", plain, end_record_at(plain) + 12)[0]
        data = build_zip(members, end=dict(cd_size=cd_size + 50))
        r = self.scan(data)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.stderr,
                         "error [t.zip]:  missing 50 bytes in zipfile\n"
                         "  (attempting to process anyway)\n"
                         "error [t.zip]:  reported length of central directory is\n"
                         "  50 bytes too long (Atari STZip zipfile?  R.T.Vask ZIPSPLIT 1.1\n"
                         "  zipfile?).  Compensating...\n")

    def test_central_directory_not_found(self):
        data = build_zip([Member("a.txt", b"hello")])
        cd = data.index(b"PK\x01\x02")
        data = data[:cd] + b"XX" + data[cd + 2:]
        r = self.scan(data)
        self.assertEqual(r.status, 3, r)
        self.assertEqual(r.stderr, "error [t.zip]:  start of central directory not found;\n"
                                   "  zipfile corrupt.\n" + ADVICE)

    def test_offsets_past_the_end(self):
        for offset in (0x7FFFFFFF, 0xFFFFFFFE, 5000):
            with self.subTest(offset=offset):
                data = build_zip([Member("a.txt", b"hello")], end=dict(cd_offset=offset))
                r = self.scan(data)
                self.assertIn(r.status, (2, 3, 51), r)
                self.assertIn("error [t.zip]:", r.stderr)

    def test_seek_before_the_start(self):
        # The recorded offset is smaller than the missing bytes: seeking there
        # would go before the file's first byte.
        data = build_zip([Member("a.txt", b"hello")], end=dict(cd_size=100000))
        r = self.scan(data)
        self.assertEqual(r.status, 3, r)
        self.assertIn("attempt to seek before beginning of zipfile", r.stderr)


class Wildcards(ScanTest):
    def test_summary_after_several_archives(self):
        self.write("w1.zip", build_zip([Member("one.txt", b"1")]))
        self.write("w2.zip", build_zip([Member("two.txt", b"2")]))
        damaged = build_zip([Member("three.txt", b"3")])
        cd = damaged.index(b"PK\x01\x02")
        self.write("w3.zip", damaged[:cd] + b"XX" + damaged[cd + 2:])
        r = pelko("-l", "w*.zip", cwd=self.tmp)
        self.assertEqual(r.status, 3, r)
        self.assertTrue(r.stderr.endswith("\n2 archives were successfully processed.\n"
                                          "1 archive had fatal errors.\n"), r)
        # A blank line before each archive after the first.
        self.assertEqual(r.stdout.count("\n\nArchive:  w"), 2, r)
        self.assertTrue(r.stdout.startswith("Archive:  w1.zip\n"))

    def test_summary_counts_every_kind(self):
        self.write("k1.zip", build_zip([Member("one.txt", b"1")]))
        self.write("k2.zip", build_zip([Member("two.txt", b"2")], prefix=b"S"))
        self.write("k3.zip", b"not an archive")
        os.mkdir(self.path("k4.zip"))
        r = pelko("-l", "k*.zip", cwd=self.tmp)
        self.assertEqual(r.status, 9, r)
        self.assertTrue(r.stderr.endswith("\n1 archive was successfully processed.\n"
                                          "1 archive had warnings but no fatal errors.\n"
                                          "1 file had no zipfile directory.\n"
                                          "1 \"zipfile\" was a directory.\n"), r)

    def test_no_match(self):
        r = pelko("-l", "none*.zip", cwd=self.tmp)
        self.assertEqual(r.status, 9)
        self.assertTrue(r.stderr.endswith("\nNo zipfiles found.\n"), r)

    def test_quiet_summary(self):
        self.write("q1.zip", build_zip([Member("one.txt", b"1")]))
        self.write("q2.zip", build_zip([Member("two.txt", b"2")]))
        r = pelko("-lqqq", "q*.zip", cwd=self.tmp)
        self.assertEqual((r.status, r.stderr), (0, ""), r)
        r = pelko("-l", "q*.zip", cwd=self.tmp)
        self.assertEqual(r.stderr, "\n2 archives were successfully processed.\n")


class ArchiveLevel(ScanTest):
    def test_empty_archive(self):
        r = self.scan(build_zip([]))
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr, "warning [t.zip]:  zipfile is empty\n")
        self.assertEqual(r.stdout, "Archive:  t.zip\n")
        # An empty archive from Python and one after a stub.
        p = self.path("py.zip")
        zipfile.ZipFile(p, "w").close()
        r = pelko("-l", "py.zip", cwd=self.tmp)
        self.assertEqual(r.status, 1)
        r = self.scan(build_zip([], prefix=b"S" * 10))
        self.assertEqual(r.status, 1)
        self.assertIn("10 extra bytes", r.stderr)
        self.assertIn("zipfile is empty", r.stderr)

    def test_multi_disk_warning(self):
        data = build_zip([Member("a.txt", b"x")], end=dict(disk=1, cd_disk=1))
        r = self.scan(data)
        self.assertEqual(r.status, 1, r)
        self.assertEqual(
            r.stderr,
            "warning [t.zip]:  zipfile claims to be last disk of a multi-part archive;\n"
            "  attempting to process anyway, assuming all parts have been concatenated\n"
            "  together in order.  Expect \"errors\" and warnings...true multi-part support\n"
            "  doesn't exist yet (coming soon).\n")

    def test_comment_is_shown_before_the_listing(self):
        data = build_zip([Member("a.txt", b"x")], comment=b"Hello\r\nWorld\x1b!")
        r = self.scan(data)
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.stdout.startswith("Archive:  t.zip\nHello\nWorld^[!\n"), r)

    def test_quiet_hides_the_comment_and_the_archive_line(self):
        data = build_zip([Member("a.txt", b"x")], comment=b"Hello")
        r = self.scan(data, "-lq")
        self.assertNotIn("Hello", r.stdout)
        self.assertNotIn("Archive:", r.stdout)

    def test_comment_only(self):
        data = build_zip([Member("a.txt", b"x")], comment=b"Only this", end=dict(disk=1, cd_disk=1),
                         prefix=b"S" * 5)
        for options in (("-z",), ("-zq",), ("-z", "-l")):
            with self.subTest(options=options):
                r = self.scan(data, *options)
                self.assertEqual(r.status, 0, r)
                self.assertIn("Only this\n", r.stdout)
                self.assertNotIn("a.txt", r.stdout)
                self.assertEqual(r.stderr, "")  # nothing after the comment is checked

    def test_comment_longer_than_the_file(self):
        data = build_zip([Member("a.txt", b"x")], comment=b"cut short", end=dict(comment_length=5000))
        r = self.scan(data)
        self.assertEqual(r.status, 1, r)
        self.assertIn("cut short", r.stdout)
        self.assertEqual(r.stderr, "\ncaution:  zipfile comment truncated\n")

    def test_timestamp_sets_the_archive_time(self):
        from pelkotest import dos_datetime
        newest = dos_datetime(2021, 3, 4, 5, 6, 8)
        data = build_zip([Member("old.txt", b"1", datetime=dos_datetime(2019, 1, 1)),
                          Member("new.txt", b"2", datetime=newest)])
        self.write("t.zip", data)
        r = pelko("-T", "t.zip", cwd=self.tmp)
        self.assertEqual((r.status, r.stdout, r.stderr), (0, "Updated time stamp for t.zip.\n", ""), r)
        self.assertEqual(os.stat(self.path("t.zip")).st_mtime, 1614834368)  # 2021-03-04 05:06:08 UTC
        r = pelko("-Tq", "t.zip", cwd=self.tmp)
        self.assertEqual((r.status, r.stdout, r.stderr), (0, "", ""), r)

    def test_archives_of_other_writers(self):
        p = self.path("py.zip")
        with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("one.txt", "one\n" * 1000)
            z.writestr("dir/two.txt", "two\n")
            z.comment = b"python comment"
        r = pelko("-l", "py.zip", cwd=self.tmp)
        self.assertEqual((r.status, r.stderr), (0, ""), r)
        self.assertIn("python comment", r.stdout)


if __name__ == "__main__":
    unittest.main()
