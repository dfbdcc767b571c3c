"""Hostile and unlucky input: members that share bytes, prompts started
without standard input, local headers that disagree with the central
directory, a central directory cut short, file times past 2038, and the
-P password in the process's argument list."""

import os
import struct
import unittest
import zipfile
import zlib

from pelkotest import (Member, TempDirTest, build_zip, dos_datetime, pelko, pelko_at_replace_prompt,
                       quoted_header_bomb, run, shared_header_zip, ut_block, velumin)
from extract_support import encrypted_compressed, tree


def encrypted_member(name, data, password):
    crc = zlib.crc32(data) & 0xFFFFFFFF
    enc = encrypted_compressed(password, data, crc >> 24)
    return Member(name, data, compressed=enc, flags=1, crc=crc, csize=len(enc),
                  usize=len(data))


class OverlappingMembers(TempDirTest):
    def test_quoted_local_headers_sharing_one_stream(self):
        # Five members of 1 MiB each from 1.5 KB: all but the first overlap it.
        arc = self.write("bomb.zip", quoted_header_bomb(5, 1 << 20))
        for options in (["-t"], ["-d", self.path("out")]):
            with self.subTest(options=options):
                r = pelko(*options, arc)
                self.assertEqual(r.status, 3, r)
                said = r.stdout + r.stderr
                self.assertEqual(said.count("skipping this member"), 4, r)
                self.assertIn("error:  bomb001 (file #2):  bytes 42-1237 overlap members read"
                              " before (bytes 0-1237),\n         skipping this member\n", said)
                self.assertIn("error:  bomb004 (file #5):  bytes 168-1237 overlap members read"
                              " before (bytes 0-1237),\n         skipping this member\n", said)
        self.assertEqual(list(tree(self.path("out"))), ["bomb000"])
        self.assertEqual(len(tree(self.path("out"))["bomb000"]), 1048724)

    def test_central_entries_sharing_one_local_header(self):
        arc = self.write("shared.zip", shared_header_zip(4))
        r = pelko("-t", arc)
        self.assertEqual(r.status, 3, r)
        self.assertIn("    testing: shared000                OK\n", r.stdout)
        self.assertIn("error:  shared002 (file #3):  bytes 0-50 overlap members read before"
                      " (bytes 0-50),\n         skipping this member\n", r.stdout)
        self.assertNotIn("mismatching", r.stdout)
        r = pelko("-p", arc)
        self.assertEqual((r.status, r.out), (3, b"shared data\n"), r)

    def test_member_running_into_the_central_directory(self):
        # The second member's sizes claim 40 bytes of the directory as data.
        arc = self.write("c.zip", build_zip([
            Member("a", b"alpha"), Member("b", b"beta", csize=44, usize=44)]))
        # a at 0 (36 bytes), b at 36 (35 bytes), the directory up to the end record.
        directory, end_record = 36 + 35, os.path.getsize(arc) - 22
        r = pelko(arc, "-d", self.path("out"))
        self.assertEqual(r.status, 3, r)
        self.assertIn("error:  b (file #2):  bytes 36-%d overlap the central directory"
                      " (bytes %d-%d),\n         skipping this member\n"
                      % (36 + 30 + 1 + 44 - 1, directory, end_record - 1), r.stderr)
        self.assertEqual(tree(self.path("out")), {"a": b"alpha"})

    def test_sound_archives_in_any_directory_order_pass(self):
        # Members whose central entries come in reverse, and a data
        # descriptor's bytes between members: no overlap.
        arc = self.path("r.zip")
        with zipfile.ZipFile(arc, "w") as z:
            for i in range(300):
                z.writestr("m%03d" % i, b"%d\n" % i * (i % 7),
                           zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)
            z.filelist.reverse()
        self.assertEqual(pelko("-tq", arc).status, 0)
        streamed = self.write("s.zip", build_zip([
            Member("d%d" % i, b"data %d" % i, method=8, flags=8, descriptor=True)
            for i in range(3)]))
        self.assertEqual(pelko("-tq", streamed).status, 0)


class ClosedStandardDescriptors(TempDirTest):
    """Started with descriptors closed, pelko must not take the archive for
    its console: a closed descriptor is opened on /dev/null (standard output
    for reading only, so that what is to be written there still fails)."""

    def archive_answering(self, members, answer):
        # The answer lies where the archive's read position stands when the
        # prompt comes: at the end of the first 8192-byte block.
        body = build_zip(members)
        return self.write("a.zip", build_zip(members, comment=b"\n" * (8192 - len(body)) + answer))

    def test_replace_prompt_sees_end_of_input(self):
        self.archive_answering([Member("f", b"new" * 2000)], b"A\n")
        self.write("f", b"old")
        r = pelko("a.zip", cwd=self.tmp, preexec_fn=lambda: os.close(0))
        self.assertEqual(r.status, 1, r)
        self.assertIn("(EOF or read error, treating as \"[N]one\" ...)\n", r.stderr)
        self.assertEqual(tree(self.tmp)["f"], b"old")

    def test_password_prompt_sees_end_of_input(self):
        self.archive_answering([encrypted_member("e", b"secret" * 1500, b"pw")], b"\x03\n")
        r = pelko("-t", "a.zip", cwd=self.tmp, preexec_fn=lambda: (os.close(0), os.setsid()))
        self.assertEqual(r.status, 82, r)

    def test_data_for_a_closed_standard_output_is_a_write_error(self):
        self.write("p.zip", build_zip([Member("f", b"data")]))
        r = pelko("-p", "p.zip", cwd=self.tmp, preexec_fn=lambda: os.close(1))
        self.assertEqual(r.status, 50, r)
        self.assertEqual(r.stderr, "error:  write error on standard output\n"
                                   "        Bad file descriptor\n"
                                   "warning:  f is probably truncated\n")

    def test_extraction_with_all_three_closed(self):
        self.write("x.zip", build_zip([Member("f", b"data"), Member("g", b"more")]))

        def close_all():
            for fd in (0, 1, 2):
                os.close(fd)
        r = pelko("x.zip", "-d", "out", cwd=self.tmp, preexec_fn=close_all)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(self.path("out")), {"f": b"data", "g": b"more"})
        with open(self.path("x.zip"), "rb") as f:
            self.assertEqual(f.read(), build_zip([Member("f", b"data"), Member("g", b"more")]))


class HeadersThatDisagree(TempDirTest):
    DATA = bytes(range(250)) * 4  # 1000 bytes

    def test_local_header_of_zeros(self):
        arc = self.write("z.zip", build_zip([
            Member("m", self.DATA, local={"csize": 0, "usize": 0, "crc": 0})]))
        warnings = ("m:  mismatching \"local\" compressed size (0),\n"
                    "         continuing with \"central\" compressed size (1000)\n"
                    "m:  mismatching \"local\" uncompressed size (0),\n"
                    "         continuing with \"central\" uncompressed size (1000)\n"
                    "m:  mismatching \"local\" CRC (00000000),\n"
                    "         continuing with \"central\" CRC (%08x)\n" % zlib.crc32(self.DATA))
        r = pelko("-t", arc)
        self.assertEqual(r.status, 1, r)
        self.assertIn(warnings, r.stdout)
        self.assertIn("    testing: m                        OK\n", r.stdout)
        r = pelko(arc, "-d", self.path("out"))
        self.assertEqual(r.status, 1, r)
        self.assertIn(warnings, r.stderr)
        self.assertEqual(tree(self.path("out")), {"m": self.DATA})

    def test_the_central_values_are_then_checked_as_ever(self):
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        deflated = c.compress(self.DATA) + c.flush()
        cases = [
            # (fields of the member, local header overrides, status, message)
            (dict(crc=0x12345678), {"crc": zlib.crc32(self.DATA)}, 2,
             " bad CRC %08x  (should be 12345678)\n" % zlib.crc32(self.DATA)),
            (dict(method=8, csize=len(deflated) - 4), {"csize": len(deflated)}, 2,
             "invalid compressed data to inflate"),
        ]
        for fields, local, status, text in cases:
            with self.subTest(fields=fields):
                arc = self.write("c.zip", build_zip([Member("m", self.DATA, local=local, **fields)]))
                r = pelko("-t", arc)
                self.assertEqual(r.status, status, r)
                self.assertIn("m:  mismatching \"local\"", r.stdout)
                self.assertIn(text, r.stdout)

    def test_a_data_descriptor_leaves_the_local_fields_unused(self):
        arc = self.write("d.zip", build_zip([Member("m", self.DATA, method=8, flags=8,
                                                    descriptor=True)]))
        r = pelko("-t", arc)
        self.assertEqual(r.status, 0, r)
        self.assertNotIn("mismatching", r.stdout)


def cut_directory(field):
    """Three members; the first central entry's name, extra-field or comment
    length (field offset 28, 30 or 32) says 65535."""
    data = bytearray(build_zip([Member(n, n.encode() * 10) for n in ("a.txt", "b.txt", "c.txt")]))
    struct.pack_into("<H", data, data.find(b"PK\x01\x02") + field, 65535)
    return bytes(data)


class CentralDirectoryCutShort(TempDirTest):
    def test_every_walk_says_where_the_directory_ended(self):
        for field in (28, 30, 32):
            arc = self.write("cut%d.zip" % field, cut_directory(field))
            for name, runner, options in (
                    ("test", pelko, ["-t"]), ("list", pelko, ["-l"]), ("verbose", pelko, ["-v"]),
                    ("velumin", velumin, []), ("velumin -v", velumin, ["-v"]),
                    ("extract", pelko, ["-o", "-d", self.path("out")])):
                with self.subTest(field=field, walk=name):
                    r = runner(*options, arc)
                    # The walk of the local headers goes on after the cut
                    # entry's member; the listings that read a comment
                    # themselves end at a comment cut short, as before.
                    if field == 32 and name in ("list", "verbose", "velumin -v"):
                        self.assertEqual(r.status, 51, r)
                        self.assertIn(": end of zipfile reached\n", r.stdout + r.stderr)
                        continue
                    self.assertEqual(r.status, 2, r)
                    said = r.stdout + r.stderr
                    self.assertEqual(said.count(": end of zipfile reached\n"), 1, r)
                    self.assertRegex(said, r"error:  central directory entry #([12]) could not be"
                                           r" read: end of zipfile reached\n"
                                           r"  after (0|1) of 3 expected entries\.\n"
                                           r"  The members after the last one it describes are"
                                           r" read from their local headers\.\n")
                    # The members after the cut entry's are found all the same.
                    self.assertIn("c.txt", said, r)

    def test_the_entry_and_the_count(self):
        r = pelko("-t", self.write("cut.zip", cut_directory(32)))
        self.assertIn("error:  central directory entry #2 could not be read: end of zipfile"
                      " reached\n  after 1 of 3 expected entries.\n", r.stdout)


class TimesPast2038(TempDirTest):
    def test_a_file_newer_than_any_dos_time_is_kept(self):
        when = dos_datetime(2030, 1, 1, 0, 0, 0)
        stamp = 1893456000  # 2030-01-01 00:00:00 UTC
        for name, member in (("dos", Member("f", b"member", datetime=when)),
                             ("ut", Member("f", b"member", datetime=when,
                                           extra=ut_block(stamp)))):
            for option in ("-u", "-f"):
                with self.subTest(time=name, option=option):
                    arc = self.write("t.zip", build_zip([member]))
                    kept = self.write("out/f", b"file of 2040")
                    os.utime(kept, (2208988800, 2208988800))  # 2040-01-01
                    r = pelko(option, arc, "-d", self.path("out"))
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual(tree(self.path("out")), {"f": b"file of 2040"})


class PasswordInTheArgumentList(TempDirTest):
    """While pelko waits at a replace prompt, its argument list no longer
    shows the -P password, and the password still decrypts."""

    def run_waiting(self, args, env=None):
        return pelko_at_replace_prompt(args, self.tmp, env, "cmdline")

    def test_password_is_overwritten(self):
        data = b"secret data\n" * 100
        self.write("e.zip", build_zip([encrypted_member("f", data, b"sesame")]))
        for args, env in ((["-P", "sesame"], None), (["-Psesame"], None),
                          ([], {"PELKO": "-P sesame"})):
            with self.subTest(args=args, env=env):
                self.write("f", b"old")
                cmdline, said, status = self.run_waiting(args + ["e.zip"], env)
                self.assertIn(b"replace f?", said)
                self.assertNotIn(b"sesame", cmdline)
                self.assertIn(b"e.zip", cmdline)
                self.assertEqual(status, 0)
                self.assertEqual(tree(self.tmp)["f"], data)


if __name__ == "__main__":
    unittest.main()
