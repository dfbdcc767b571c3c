"""Single faults found by cross-checking, each with the smallest archive that
shows it."""

import os
import random
import subprocess
import unittest

import pelkotest

from pelkotest import Member, TempDirTest, build_zip
from qa_support import run_detached


class BitWriter:
    """Deflate bit packing: values least significant bit first, Huffman codes
    most significant bit first."""

    def __init__(self):
        self.bits = []

    def value(self, v, n):
        self.bits += [(v >> i) & 1 for i in range(n)]

    def code(self, c, n):
        self.bits += [(c >> i) & 1 for i in range(n - 1, -1, -1)]

    def data(self):
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            out.append(sum(b << j for j, b in enumerate(self.bits[i:i + 8])))
        return bytes(out)


def match_before_start(length_code=8, distance_code=6, distance_extra=1):
    """A fixed-code Deflate block whose first item is a match of length 10,
    distance 10: it reaches back before the member's first byte."""
    w = BitWriter()
    w.value(1, 1)                 # final block
    w.value(1, 2)                 # fixed codes
    w.code(length_code, 7)        # length code 264: length 10
    w.code(distance_code, 5)      # distance code 6 ...
    w.value(distance_extra, 2)    # ... plus 1: distance 10
    w.code(0, 7)                  # end of block
    return w.data()


class StandardOutputFailure(TempDirTest):
    @unittest.skipUnless(os.path.exists("/dev/full"), "/dev/full not available")
    def test_piped_output_that_cannot_be_written_is_a_write_error(self):
        arc = self.write("a.zip", build_zip([
            Member("first", b"line\r\n" * 5000, method=8, internal_attr=1),
            Member("second", b"x" * 70000)]))
        for opts in (["-p"], ["-c"], ["-p", "-a"], ["-p", "-aa"]):
            with self.subTest(opts=opts):
                with open("/dev/full", "wb") as full:
                    proc = subprocess.run([pelkotest.PELKO] + opts + [arc], stdout=full,
                                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                          timeout=60)
                self.assertEqual(proc.returncode, 50, proc.stderr)
                self.assertIn(b"warning:  first is probably truncated\n", proc.stderr)
                self.assertNotIn(b"second", proc.stderr)


class SpecialFileInTheWay(TempDirTest):
    @unittest.skipUnless(hasattr(os, "mkfifo"), "no named pipes")
    def test_named_pipe_at_the_output_name_is_replaced(self):
        # Opening a pipe without a reader for writing would never return.
        arc = self.write("a.zip", build_zip([Member("x", b"data"), Member("y", b"more")]))
        out = self.path("out")
        os.mkdir(out)
        os.mkfifo(os.path.join(out, "x"))
        r = run_detached(["-o", arc, "-d", out], timeout=20)
        self.assertEqual(r.status, 0, r)
        with open(os.path.join(out, "x"), "rb") as f:
            self.assertEqual(f.read(), b"data")
        with open(os.path.join(out, "y"), "rb") as f:
            self.assertEqual(f.read(), b"more")


class MemberNamedLikeTheArchive(TempDirTest):
    def test_archive_replaced_by_its_member_still_yields_the_rest(self):
        # Writing the member over the archive in place would cut off the
        # members that are still to be read from it.
        rng = random.Random(1)
        later = bytes(rng.getrandbits(8) for _ in range(200000))
        arc = self.write("s.zip", build_zip([Member("s.zip", b"inner copy" * 10),
                                             Member("later.bin", later, method=8),
                                             Member("last.txt", b"last" * 100)]))
        r = run_detached(["-o", arc], cwd=self.tmp)
        self.assertEqual(r.status, 0, r)
        for name, data in (("s.zip", b"inner copy" * 10), ("later.bin", later),
                           ("last.txt", b"last" * 100)):
            with open(self.path(name), "rb") as f:
                self.assertEqual(f.read(), data, name)


class FreshenIntoMissingTarget(TempDirTest):
    def test_files_of_the_current_directory_are_left_alone(self):
        # -f with a -d directory that does not exist: there is nothing to
        # freshen, and a file of the same name in the current directory is
        # not the one the user asked about.
        arc = self.write("a.zip", build_zip([Member("hello.txt", b"new"),
                                             Member("sub/deep.txt", b"new")]))
        work = self.path("work")
        os.makedirs(os.path.join(work, "sub"))
        for name in ("hello.txt", "sub/deep.txt"):
            with open(os.path.join(work, name), "wb") as f:
                f.write(b"precious")
            os.utime(os.path.join(work, name), (946684800, 946684800))
        for opts in (["-f"], ["-fo"], ["-fq"]):
            with self.subTest(opts=opts):
                r = run_detached(opts + [arc, "-d", "missing"], cwd=work)
                self.assertEqual(r.status, 0, r)
                for name in ("hello.txt", "sub/deep.txt"):
                    with open(os.path.join(work, name), "rb") as f:
                        self.assertEqual(f.read(), b"precious", name)
                self.assertFalse(os.path.exists(os.path.join(work, "missing")))
        # With the target present, freshening goes on as usual.
        os.makedirs(os.path.join(work, "there"))
        with open(os.path.join(work, "there", "hello.txt"), "wb") as f:
            f.write(b"old")
        os.utime(os.path.join(work, "there", "hello.txt"), (946684800, 946684800))
        r = run_detached(["-fo", arc, "-d", "there"], cwd=work)
        self.assertEqual(r.status, 0, r)
        with open(os.path.join(work, "there", "hello.txt"), "rb") as f:
            self.assertEqual(f.read(), b"new")
        self.assertFalse(os.path.exists(os.path.join(work, "there", "sub")))


class LongTargetDirectory(TempDirTest):
    @staticmethod
    def long_path(total):
        """A relative path of directory names, total bytes long."""
        parts, left = [], total
        while left > 0:
            n = min(200, left)
            if left - n == 1:      # no component may be left with 0 bytes after its slash
                n -= 1
            parts.append("d" * n)
            left -= n + 1
        return "/".join(parts)

    def files_below(self, top):
        return sorted(os.path.relpath(os.path.join(d, f), top)
                      for d, _, fs in os.walk(top) for f in fs)

    def test_target_too_long_for_any_member_is_refused(self):
        # A cut at the path limit would fall inside the target directory and
        # write the members under a made-up name next to it.
        arc = self.write("a.zip", build_zip([Member("hello.txt", b"hello"), Member("empty", b"")]))
        work = self.path("work")
        os.mkdir(work)
        target = self.long_path(1100)
        os.makedirs(os.path.join(work, os.path.dirname(target)))
        r = run_detached(["-o", arc, "-d", target], cwd=work)
        self.assertEqual(r.status, 2, r)
        self.assertIn("checkdir error:  path too long: ", r.stderr)
        self.assertEqual(self.files_below(work), [])

    def test_target_at_the_limit_still_takes_members(self):
        arc = self.write("a.zip", build_zip([Member("x", b"data")]))
        work = self.path("work")
        os.mkdir(work)
        target = self.long_path(1021)
        os.makedirs(os.path.join(work, target))
        self.assertEqual(len(target), 1021)
        r = run_detached(["-o", arc, "-d", target], cwd=work)
        self.assertEqual(r.status, 0, r)
        with open(os.path.join(work, target, "x"), "rb") as f:
            self.assertEqual(f.read(), b"data")


class Decompressors(TempDirTest):
    def test_deflate_match_before_member_start_shows_no_earlier_member(self):
        # The first member leaves its last bytes at the end of the window; a
        # second member whose first match reaches before its own start must
        # not bring them out.
        secret = bytes(65526) + b"TOPSECRET!"
        arc = self.write("a.zip", build_zip([
            Member("secret", secret, method=8),
            Member("reader", b"\0" * 10, method=8, compressed=match_before_start())]))
        r = run_detached(["-p", arc])
        self.assertNotIn(b"TOPSECRET", r.out[len(secret):])
        r = run_detached(["-o", arc, "-d", self.path("out")])
        with open(self.path("out", "reader"), "rb") as f:
            self.assertNotIn(b"TOPSECRET", f.read())

    def test_imploded_member_with_lying_size_stops_at_end_of_data(self):
        # 49 bytes of imploded data whose headers claim 2 GiB: decoding must
        # end soon after the data does, not run on producing filler.
        from implode_encoder import implode
        text = b"hello world, hello pelko\n" * 40
        arc = self.write("lie.zip", build_zip([
            Member("imp", text, method=6, compressed=implode(text), usize=0x7FFFFFFF)]))
        r = run_detached(["-t", arc], timeout=20)
        self.assertEqual(r.status, 2, r)
        r = run_detached(["-o", arc, "-d", self.path("out")], timeout=20)
        self.assertEqual(r.status, 2, r)
        # Damaged data: the partial output never takes the member's name.
        self.assertEqual(os.listdir(self.path("out")), [])


if __name__ == "__main__":
    unittest.main()
