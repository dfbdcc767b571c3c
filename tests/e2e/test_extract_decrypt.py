"""Traditionally encrypted members: -P, the password prompt, wrong
passwords, and archives encrypted by 7zz and by the test-side encryptor."""

import os
import unittest
import zlib

from pelkotest import Member, TempDirTest, build_zip, dos_datetime, pelko
from extract_support import (encrypted_compressed, have_7zz, inflate_available, sevenzip, tree,
                             wrong_password)


def encrypted_member(name, data, password, descriptor=False, **kw):
    crc = zlib.crc32(data) & 0xFFFFFFFF
    when = dos_datetime(2021, 3, 4, 5, 6, 8)
    check = ((when >> 8) & 0xFF) if descriptor else crc >> 24
    enc = encrypted_compressed(password, data, check)
    return Member(name, data, compressed=enc, flags=1 | (8 if descriptor else 0), crc=crc,
                  csize=len(enc), usize=len(data), datetime=when, descriptor=descriptor, **kw)


class PasswordFromTheCommandLine(TempDirTest):
    def setUp(self):
        super().setUp()
        self.data = os.urandom(100000)
        self.zip = self.write("e.zip", build_zip([
            encrypted_member("one", self.data, b"right"),
            encrypted_member("two", b"second\n", b"right", descriptor=True),
            Member("plain", b"not encrypted"),
        ]))

    def test_right_password(self):
        r = pelko("-P", "right", self.zip, "-d", self.path("o"))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(self.path("o")), {"one": self.data, "two": b"second\n",
                                                "plain": b"not encrypted"})
        self.assertNotIn("right", r.stdout + r.stderr)

    def test_wrong_password_skips_without_prompting(self):
        r = pelko("-t", "-P", "wrong", self.zip)
        self.assertEqual(r.status, 1, r)
        self.assertIn("   skipping: one                     incorrect password\n", r.stdout)
        self.assertIn("2 files skipped because of incorrect password.\n", r.stdout)
        self.assertIn("No errors detected in %s for the 1 file tested.\n" % self.zip, r.stdout)
        self.assertNotIn("password:", r.stderr)


class Prompt(TempDirTest):
    def test_prompted_password_is_not_echoed(self):
        zip_ = self.write("p.zip", build_zip([encrypted_member("m", b"data", b"typed")]))
        r = pelko("-t", zip_, stdin=b"typed\n", preexec_fn=os.setsid)
        if "unable to get password" in r.stdout:
            self.skipTest("no console to read a password from")
        self.assertEqual(r.status, 0, r)
        self.assertIn("[%s] m password: " % zip_, r.stderr)
        self.assertNotIn("typed", r.stdout + r.stderr.replace(zip_, ""))

    def test_empty_answer_gives_up(self):
        zip_ = self.write("p.zip", build_zip([encrypted_member("m", b"data", b"x"),
                                             encrypted_member("n", b"more", b"x")]))
        r = pelko("-t", zip_, stdin=b"\n", preexec_fn=os.setsid)
        if "unable to get password" in r.stdout:
            self.skipTest("no console to read a password from")
        self.assertEqual(r.status, 82, r)
        self.assertEqual(r.stderr.count("password: "), 1)


    def test_three_wrong_answers_then_the_last_one_is_tried_first(self):
        zip_ = self.write("p.zip", build_zip([encrypted_member("m", b"data", b"right"),
                                             encrypted_member("n", b"more", b"right")]))
        r = pelko("-t", zip_, stdin=b"a\nb\nc\nright\n", preexec_fn=os.setsid)
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr.count("password incorrect--reenter: "), 2)
        self.assertEqual(r.stderr.count("] n password: "), 1)
        self.assertIn("   skipping: m                       incorrect password\n", r.stdout)
        self.assertIn("    testing: n                        OK\n", r.stdout)

    def test_password_length_limit(self):
        pw80 = b"p" * 80
        zip_ = self.write("l.zip", build_zip([encrypted_member("m", b"data", pw80)]))
        r = pelko("-t", zip_, stdin=pw80 + b"\n", preexec_fn=os.setsid)
        self.assertEqual(r.status, 0, r)
        r = pelko("-t", zip_, stdin=pw80 + b"q\n" + pw80 + b"\n", preexec_fn=os.setsid)
        self.assertIn("(line too long--try again)\n", r.stderr)
        self.assertEqual(r.status, 0, r)


@unittest.skipUnless(have_7zz(), "7zz not installed")
class SevenZipZipCrypto(TempDirTest):
    def test_7zz_encrypted_stored_and_deflated(self):
        src = self.path("src")
        os.makedirs(src)
        # c.txt: deflated data running over many 8 KiB blocks of the archive,
        # each decrypted as it is read.
        files = {"a.txt": b"alpha " * 1000, "b.bin": os.urandom(70000),
                 "c.txt": b"".join(b"line %d of %x\n" % (i, i * i % 9973) for i in range(60000))}
        for n, d in files.items():
            with open(os.path.join(src, n), "wb") as f:
                f.write(d)
        methods = ("Copy", "Deflate") if inflate_available() else ("Copy",)
        for method in methods:
            with self.subTest(method=method):
                zip_ = self.path("%s.zip" % method)
                sevenzip("a", "-tzip", "-pSECRET", "-mem=ZipCrypto", "-mm=" + method, zip_, ".",
                         cwd=src)
                r = pelko("-t", "-P", "SECRET", zip_)
                self.assertEqual(r.status, 0, r)
                out = self.path("out-" + method)
                r = pelko("-P", "SECRET", zip_, "-d", out)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(tree(out), files)
                r = pelko("-t", "-P", wrong_password(zip_), zip_)
                self.assertEqual(r.status, 82, r)


if __name__ == "__main__":
    unittest.main()
