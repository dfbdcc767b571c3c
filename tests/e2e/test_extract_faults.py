"""Damaged archives and failing output: each fault gives its message and
level, and the other members are still processed."""

import os
import struct
import unittest

from pelkotest import Member, TempDirTest, build_zip, pelko
from extract_support import file_size_limit, tree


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


if __name__ == "__main__":
    unittest.main()
