"""Damaged archives and failing output: each fault gives its message and
level, and the other members are still processed."""

import os
import re
import struct
import unittest
import zlib

from pelkotest import Member, TempDirTest, build_zip, pelko
from extract_support import file_size_limit, tree
from implode_encoder import flags_for, implode
from shrink_encoder import shrink


class DamagedMembers(TempDirTest):
    def test_crc_mismatch_is_reported_and_others_go_on(self):
        zip_ = self.write("c.zip", build_zip([
            Member("bad", b"payload", crc=0x12345678), Member("good", b"fine")]))
        r = pelko("-t", zip_)
        self.assertEqual(r.status, 2, r)
        crc = "%08x" % (__import__("zlib").crc32(b"payload"))
        self.assertIn(" bad CRC %s  (should be 12345678)\n" % crc, r.stdout)
        self.assertIn("    testing: good                     OK\n", r.stdout)
        self.assertIn("At least one error was detected in %s.\n" % zip_, r.stdout)
        r = pelko("-tq", zip_)
        self.assertIn("bad                    " + " bad CRC", r.stdout)
        # Extraction keeps both files (the damaged one as it came out).
        r = pelko(zip_, "-d", self.path("o"))
        self.assertEqual(r.status, 2, r)
        self.assertEqual(tree(self.path("o")), {"bad": b"payload", "good": b"fine"})

    def test_encrypted_crc_mismatch_hints_at_the_password(self):
        from extract_support import encrypted_compressed
        data = b"secret data"
        enc = encrypted_compressed(b"pw", data, 0xAB)
        m = Member("s", data, compressed=enc, flags=1, crc=0xAB000000 | 1,
                   csize=len(enc), usize=len(data))
        zip_ = self.write("e.zip", build_zip([m]))
        r = pelko("-t", "-P", "pw", zip_)
        self.assertEqual(r.status, 2, r)
        self.assertIn("    (may instead be incorrect password)\n", r.stdout)

    def test_wrong_local_offset(self):
        zip_ = self.write("o.zip", build_zip([
            Member("lost", b"x", offset=5), Member("good", b"fine")]))
        r = pelko("-t", zip_)
        self.assertEqual(r.status, 2, r)
        self.assertIn("file #1:  bad zipfile offset (local header sig):  5\n", r.stdout)
        self.assertIn("    testing: good                     OK\n", r.stdout)

    def test_offset_past_the_end(self):
        zip_ = self.write("p.zip", build_zip([Member("far", b"x", offset=10 ** 9)]))
        r = pelko("-t", zip_)
        self.assertEqual(r.status, 3, r)
        self.assertIn("file #1:  bad zipfile offset (lseek):  999997440\n", r.stdout)

    def test_prepended_bytes_are_recompensated(self):
        stub = b"S" * 64
        zip_ = self.write("x.zip", build_zip([Member("a", b"alpha"), Member("b", b"beta")],
                                             prefix=stub))
        r = pelko("-t", zip_)
        self.assertEqual(r.status, 1, r)  # the scan warns about the extra bytes
        self.assertIn("No errors detected in compressed data of", r.stdout)
        # Local offsets that already count the stub, while the directory
        # offset does not: the first member is found after re-compensation.
        local_a = 30 + 1 + 5
        fixed = build_zip([Member("a", b"alpha", offset=64), Member("b", b"beta", offset=64 + local_a)],
                          prefix=stub)
        zip2 = self.write("y.zip", fixed)
        r = pelko(zip2, "-d", self.path("o"))
        self.assertEqual(r.status, 2, r)
        self.assertIn("  (attempting to re-compensate)\n", r.stderr)
        self.assertEqual(tree(self.path("o")), {"a": b"alpha", "b": b"beta"})

    def test_local_name_and_size_mismatch_are_repaired(self):
        zip_ = self.write("n.zip", build_zip([
            Member("central", b"data", local_name=b"local"),
            Member("sized", b"12345", usize=99),
        ]))
        r = pelko(zip_, "-d", self.path("o"))
        self.assertEqual(r.status, 1, r)
        self.assertIn("central:  mismatching \"local\" filename (local),\n"
                      "         continuing with \"central\" filename version\n", r.stderr)
        self.assertIn("sized:  ucsize 99 <> csize 5 for STORED entry\n"
                      "         continuing with \"compressed\" size value\n", r.stderr)
        self.assertEqual(tree(self.path("o")), {"central": b"data", "sized": b"12345"})

    def test_truncated_member(self):
        body = build_zip([Member("whole", b"w" * 100), Member("cut", b"c" * 5000)])
        # Cut the archive inside the second member's data, then append a
        # directory that still describes it.
        members = [Member("whole", b"w" * 100), Member("cut", b"c" * 5000)]
        full = build_zip(members)
        cd_start = full.index(b"PK\x01\x02")
        cut_at = cd_start - 3000
        cd = full[cd_start:]
        # Rewrite the end record's directory offset for the shorter archive.
        end = cd.rindex(b"PK\x05\x06")
        fixed_end = cd[:end + 16] + struct.pack("<I", cut_at) + cd[end + 20:]
        zip_ = self.write("t.zip", full[:cut_at] + fixed_end)
        r = pelko("-t", zip_)
        self.assertNotEqual(r.status, 0, r)
        self.assertIn("    testing: whole                    OK\n", r.stdout)
        del body

    def test_local_header_that_does_not_match_its_central_entry(self):
        zip_ = self.write("l.zip", build_zip([
            Member("m", b"abc", local={"method": 3}), Member("ok", b"y")]))
        r = pelko(zip_, "-d", self.path("o"))
        self.assertEqual(r.status, 1, r)
        self.assertIn("m:  unknown compression method\n", r.stderr)
        self.assertEqual(tree(self.path("o")), {"ok": b"y"})


class OutputFaults(TempDirTest):
    def test_full_disk_stop(self):
        zip_ = self.write("f.zip", build_zip([
            Member("small", b"s" * 100), Member("large", b"L" * 200000), Member("after", b"a")]))
        out = self.path("o")
        os.mkdir(out)
        r = pelko(zip_, "-d", out, stdin=b"n\n", preexec_fn=file_size_limit(65536))
        self.assertEqual(r.status, 50, r)
        self.assertIn("%s/large:  write error (disk full?).  Continue? (y/n/^C) " % out, r.stderr)
        self.assertIn("warning:  %s/large not extracted (write error), partial file removed\n"
                      % out, r.stderr)
        t = tree(out)
        self.assertEqual(t["small"], b"s" * 100)
        self.assertNotIn("after", t)

    def test_full_disk_continue(self):
        zip_ = self.write("f.zip", build_zip([
            Member("large", b"L" * 200000), Member("after", b"a")]))
        out = self.path("o")
        os.mkdir(out)
        r = pelko(zip_, "-d", out, stdin=b"y\n", preexec_fn=file_size_limit(65536))
        # The run goes on, but the lost member is a write error all the same.
        self.assertEqual(r.status, 50, r)
        self.assertNotIn("large", tree(out))
        self.assertEqual(tree(out)["after"], b"a")
        self.assertNotIn("bad CRC", r.stderr)

    def test_uppercase_yes_stops_like_no(self):
        zip_ = self.write("f.zip", build_zip([Member("large", b"L" * 200000), Member("z", b"z")]))
        out = self.path("o")
        os.mkdir(out)
        r = pelko(zip_, "-d", out, stdin=b"Y\n", preexec_fn=file_size_limit(65536))
        self.assertEqual(r.status, 50, r)
        self.assertNotIn("z", tree(out))

    def test_unwritable_target(self):
        self.write("blocker", b"a regular file")
        zip_ = self.write("u.zip", build_zip([Member("a", b"x"), Member("sub/b", b"y")]))
        r = pelko(zip_, "-d", self.path("blocker", "inside"))
        self.assertEqual(r.status, 2, r)
        self.assertIn("checkdir:  cannot create extraction directory:", r.stderr)
        # A member whose directory is a file is skipped; the others go on.
        out = self.path("o")
        os.mkdir(out)
        self.write("o/sub", b"file in the way")
        r = pelko(zip_, "-d", out)
        self.assertEqual(r.status, 2, r)
        self.assertIn("checkdir error:  %s/sub exists but is not directory\n"
                      "                 unable to process sub/b.\n" % out, r.stderr)
        self.assertEqual(tree(out), {"a": b"x", "sub": b"file in the way"})

    def test_output_file_that_cannot_be_created(self):
        zip_ = self.write("d.zip", build_zip([Member("x", b"1"), Member("y", b"2")]))
        out = self.path("o")
        os.makedirs(os.path.join(out, "x"))
        r = pelko("-o", zip_, "-d", out)
        self.assertEqual(r.status, 50, r)
        self.assertIn("error:  cannot create %s/x\n        Is a directory\n" % out, r.stderr)
        self.assertEqual(tree(out)["y"], b"2")


def lzw_codes(codes):
    """Shrink codes packed as unshrink reads them: (code, width) pairs,
    low bits first."""
    acc = n = 0
    out = bytearray()
    for code, width in codes:
        acc |= code << n
        n += width
        while n >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 0xFF)
    return bytes(out)


# A deflate stream that starts well (a stored block of text) and then names
# block type 3, which does not exist.
GOOD_THEN_BAD_DEFLATE = (b"\x00" + struct.pack("<HH", 5, 5 ^ 0xFFFF) + b"hello"
                         + b"\x07")
# Shrink codes: a literal, then the code size raised past its 13 bits.
SHRINK_PAST_13_BITS = lzw_codes([(ord("a"), 9)] + [
    (c, w) for w in (9, 10, 11, 12, 13) for c in (256, 1)])

IMPLODE_TEXT = b"".join(b"line %04d of an imploded member\n" % i for i in range(200))
IMPLODED = implode(IMPLODE_TEXT, big_dict=True, literal_tree=True)
IMPLODE_FLAGS = flags_for(True, True)


def explode_size_error(used_pattern, usize, csize):
    return re.compile(
        r"\n  error:  %s bytes required to uncompress to %d bytes;\n"
        r"          supposed to require %d bytes\.\n" % (used_pattern, usize, csize))


class DecoderFailures(TempDirTest):
    """Whatever the method and whatever goes wrong in its data, a member
    that fails never takes its name: an existing file stays as it was, no
    partial file is left, and its CRC is not checked."""

    def cases(self):
        half = IMPLODED[:len(IMPLODED) // 2]
        return [
            # label, member, status, the message (a text or a pattern)
            ("explode: the data ends too soon",
             Member("m", IMPLODE_TEXT, method=6, compressed=half, flags=IMPLODE_FLAGS),
             2, explode_size_error(r"\d+", len(IMPLODE_TEXT), len(half))),
            ("explode: a bit-length list that does not add up",
             Member("m", b"data", method=6, compressed=b"\x00\x00\x00", flags=0),
             2, "\n  error:  invalid compressed data to explode\n"),
            ("inflate: a block of type 3",
             Member("m", b"hello world", method=8, compressed=GOOD_THEN_BAD_DEFLATE),
             2, "\n  error:  invalid compressed data to inflate\n"),
            ("deflate64: a block of type 3",
             Member("m", b"hello world", method=9, compressed=GOOD_THEN_BAD_DEFLATE),
             2, "\n  error:  invalid compressed data to inflate\n"),
            ("unshrink: a code size past 13 bits",
             Member("m", b"abc", method=1, compressed=SHRINK_PAST_13_BITS),
             2, "\n  error:  invalid compressed data to unshrink\n"),
            ("inflate: more data than declared",
             Member("m", b"x" * 20, method=8, usize=10),
             2, "\n  error:  invalid compressed data to inflate (more than the 10 bytes "
                "declared)\n"),
        ]

    def test_a_failed_member_leaves_the_existing_file(self):
        for label, member, status, message in self.cases():
            with self.subTest(label):
                zip_ = self.write("f.zip", build_zip([member, Member("after", b"fine")]))
                out = self.path("o")
                os.makedirs(out, exist_ok=True)
                for name in os.listdir(out):
                    os.unlink(os.path.join(out, name))
                self.write("o/m", b"old contents")
                r = pelko("-o", zip_, "-d", out)
                self.assertEqual(r.status, status, r)
                if isinstance(message, str):
                    self.assertIn(message, r.stderr)
                else:
                    self.assertRegex(r.stderr, message)
                self.assertNotIn("bad CRC", r.stderr)
                # Nothing else in the directory: no partial file either.
                self.assertEqual(tree(out), {"m": b"old contents", "after": b"fine"})
                r = pelko("-t", zip_)
                self.assertEqual(r.status, status, r)
                self.assertNotIn("    testing: m                        OK", r.stdout)
                self.assertIn("    testing: after                    OK\n", r.stdout)

    def test_a_write_error_answered_yes_leaves_the_existing_file(self):
        # The stored copy fails only through its output.
        zip_ = self.write("f.zip", build_zip([Member("m", b"L" * 200000),
                                              Member("after", b"fine")]))
        out = self.path("o")
        os.mkdir(out)
        self.write("o/m", b"old contents")
        r = pelko("-o", zip_, "-d", out, stdin=b"y\n", preexec_fn=file_size_limit(65536))
        self.assertEqual(r.status, 50, r)
        self.assertIn("warning:  %s/m not extracted (write error), partial file removed\n" % out,
                      r.stderr)
        self.assertEqual(tree(out), {"m": b"old contents", "after": b"fine"})

    def test_imploded_data_that_ends_early_but_within_its_size_is_kept(self):
        # Fewer compressed bytes used than there are: a warning, the data
        # whole, its CRC checked, the file written.
        m = Member("m", IMPLODE_TEXT, method=6, compressed=IMPLODED + b"\0\0",
                   flags=IMPLODE_FLAGS)
        zip_ = self.write("f.zip", build_zip([m]))
        out = self.path("o")
        os.mkdir(out)
        self.write("o/m", b"old contents")
        r = pelko("-o", zip_, "-d", out)
        self.assertEqual(r.status, 1, r)
        self.assertRegex(r.stderr, r"\n  warning:  \d+ bytes required to uncompress to %d "
                                   r"bytes;\n            supposed to require %d bytes\.\n"
                         % (len(IMPLODE_TEXT), len(IMPLODED) + 2))
        self.assertEqual(tree(out), {"m": IMPLODE_TEXT})


class PastTheDeclaredSize(TempDirTest):
    """A member whose data decodes to more than the central directory says
    is damaged: it stops at the declared size."""

    DATA = b"0123456789abcdefghij"  # 20 bytes, declared as 10

    def message(self, method="inflate", size=10):
        return ("\n  error:  invalid compressed data to %s (more than the %d bytes declared)\n"
                % (method, size))

    def members(self):
        shrunk_data = b"abcabcabd" * 30
        return [
            # label, member, method name, declared size
            ("deflated", Member("m", self.DATA, method=8, usize=10), "inflate", 10),
            ("deflate64", Member("m", self.DATA, method=9, usize=10,
                                 compressed=zlib.compress(self.DATA)[2:-4]), "inflate", 10),
            ("with a data descriptor", Member("m", self.DATA, method=8, usize=10, flags=8,
                                              descriptor=True), "inflate", 10),
            ("sizes in zip64", Member("m", self.DATA, method=8, usize=10, zip64=True),
             "inflate", 10),
            ("shrunk", Member("m", shrunk_data, method=1, compressed=shrink(shrunk_data),
                              usize=100), "unshrink", 100),
        ]

    def test_each_mode_stops_at_the_declared_size(self):
        for label, member, method, size in self.members():
            with self.subTest(label):
                zip_ = self.write("s.zip", build_zip([member, Member("after", b"fine")]))
                r = pelko("-t", zip_)
                self.assertEqual(r.status, 2, r)
                self.assertIn("    testing: m                       " + self.message(method, size),
                              r.stdout)
                self.assertIn("    testing: after                    OK\n", r.stdout)
                r = pelko("-p", zip_, "m")
                self.assertEqual(r.status, 2, r)
                self.assertEqual(r.out, member.data[:size])
                # -p is quiet: the message names the member.
                self.assertEqual(r.stderr, "  error:  invalid compressed data to %s m (more than "
                                           "the %d bytes declared)\n" % (method, size))
                out = self.path(label)
                r = pelko(zip_, "-d", out)
                self.assertEqual(r.status, 2, r)
                self.assertIn(self.message(method, size), r.stderr)
                self.assertEqual(tree(out), {"after": b"fine"})

    def test_text_conversion_does_not_hide_the_excess(self):
        # 24 bytes that convert to 20, declared as 20.
        data = b"line\r\n" * 4
        zip_ = self.write("t.zip", build_zip([Member("m", data, method=8, usize=20,
                                                     internal_attr=1)]))
        r = pelko("-a", zip_, "-d", self.path("o"))
        self.assertEqual(r.status, 2, r)
        self.assertIn(self.message("inflate", 20), r.stderr)
        self.assertEqual(tree(self.path("o")), {})

    def test_quiet_message_names_the_member(self):
        zip_ = self.write("q.zip", build_zip([Member("m", self.DATA, method=8, usize=10)]))
        r = pelko("-tq", zip_)
        self.assertEqual(r.status, 2, r)
        self.assertIn("  error:  invalid compressed data to inflate m (more than the 10 bytes "
                      "declared)\n", r.stdout)

    def test_a_member_of_its_declared_size_is_whole(self):
        zip_ = self.write("w.zip", build_zip([Member("m", self.DATA, method=8)]))
        r = pelko("-p", zip_)
        self.assertEqual((r.status, r.out, r.stderr), (0, self.DATA, ""), r)


if __name__ == "__main__":
    unittest.main()
