"""Imploded and shrunk members through the real program: round trips through
the test-side encoders for every variant, the real archives in the fixtures,
and the messages of damaged data."""

import random
import shutil
import subprocess
import unittest

import implode_encoder
import shrink_encoder
from pelkotest import Member, TempDirTest, build_zip, fixture, pelko
from decompress_support import Bits, imploded, noise, sha256, shrunk, text


def runs_data(size):
    out = bytearray()
    i = 0
    while len(out) < size:
        out += bytes([97 + i % 26]) * (200 + (i * 37) % 700)
        i += 1
    return bytes(out[:size])


def samples():
    return [("text", text(120000, 1)), ("noise", noise(20000, 2)),
            ("zeros_first", bytes(300) + text(5000, 3)), ("runs", runs_data(40000)),
            ("past_window", text(90000, 4) + noise(10000, 5)), ("one", b"!"), ("empty", b"")]


class AllMethods(TempDirTest):
    """One archive with a member of each method: stored, shrunk, imploded,
    deflated and Deflate64, through -t, -p, -c and extraction."""

    def test_five_methods(self):
        data = text(50000, 12)
        d64 = (Bits().put(1, 1).put(1, 2).fixed(ord("z")).fixed(285).put(997, 16).code(0, 5)
               .fixed(256).bytes())
        members = [("stored.txt", data, "extract", Member("stored.txt", data)),
                   ("shrunk.txt", data, "unshrink", shrunk("shrunk.txt", data)),
                   ("imploded.txt", data, "explod", imploded("imploded.txt", data, False, True)),
                   ("deflated.txt", data, "inflat", Member("deflated.txt", data, method=8)),
                   ("d64.txt", b"z" * 1001, "inflat", Member("d64.txt", b"z" * 1001, method=9, compressed=d64))]
        path = self.write("five.zip", build_zip([m for _, _, _, m in members]))
        r = pelko("-t", path)
        self.assertEqual(r.status, 0, r)
        for name, _, _, _ in members:
            self.assertIn("    testing: %-22s   OK\n" % name, r.stdout)
        r = pelko("-p", path)
        self.assertEqual((r.status, r.out), (0, b"".join(d for _, d, _, _ in members)), r.stderr)
        r = pelko("-c", path)
        self.assertEqual(r.status, 0, r)
        expect = b"Archive:  %s\n" % path.encode()
        for name, d, verb, _ in members:
            expect += b"%8sing: %-22s  \n" % (verb.encode(), name.encode()) + d + b"\n"
        self.assertEqual(r.out, expect)
        r = pelko("-q", path, "-d", self.path("out"))
        self.assertEqual(r.status, 0, r)
        for name, d, _, _ in members:
            with open(self.path("out", name), "rb") as f:
                self.assertEqual(f.read(), d, name)


class Implode(TempDirTest):
    def test_every_variant_round_trips(self):
        for big in (False, True):
            for lit in (False, True):
                members = [imploded("%s_%d%d" % (n, big, lit), d, big, lit) for n, d in samples()]
                path = self.write("i%d%d.zip" % (big, lit), build_zip(members))
                with self.subTest(dict8k=big, literal_tree=lit):
                    r = pelko("-p", path)
                    self.assertEqual(r.status, 0, r.stderr)
                    self.assertEqual(r.out, b"".join(d for _, d in samples()))
                    r = pelko("-t", path)
                    self.assertEqual(r.status, 0, r)
                    self.assertIn("No errors detected", r.stdout)

    def test_extracts_to_files(self):
        data = text(70000, 6)
        path = self.write("x.zip", build_zip([imploded("dir/x.txt", data, True, False)]))
        r = pelko("-q", path, "-d", self.path("out"))
        self.assertEqual(r.status, 0, r)
        with open(self.path("out", "dir", "x.txt"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_fixture(self):
        path = fixture("imploding-4Kdict-2trees.zip")
        r = pelko("-p", path, "HEADER.TXT")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(sha256(r.out), "fdb715b10947e98f8bfb104194f9be0cda1b809391a8dc2100d78a25c06c7812")
        r = pelko("-t", path)
        self.assertEqual(r.status, 0, r)

    def test_compressed_size_out_of_step(self):
        data = text(30000, 7)
        packed = implode_encoder.implode(data, True, True, chain=8)
        longer = Member("long.txt", data, method=6, flags=6, compressed=packed + b"\0")
        shorter = Member("short.txt", data, method=6, flags=6, compressed=packed[:-40])
        path = self.write("e5.zip", build_zip([longer, shorter]))
        r = pelko("-t", path)
        self.assertEqual(r.status, 2, r)
        # One byte too many: a warning, the data are right.
        self.assertIn("    testing: long.txt                \n"
                      "  warning:  %d bytes required to uncompress to 30000 bytes;\n"
                      "            supposed to require %d bytes.\n OK\n"
                      % (len(packed), len(packed) + 1), r.stdout)
        # Cut short: more bytes were needed than there are.
        self.assertRegex(r.stdout, r"    testing: short.txt               \n"
                         r"  error:  (\d+) bytes required to uncompress to 30000 bytes;\n"
                         r"          supposed to require %d bytes.\n" % (len(packed) - 40))
        used = int(r.stdout.split("  error:  ")[1].split()[0])
        self.assertGreater(used, len(packed) - 40)
        r = pelko("-tq", path)
        self.assertIn("  warning:  %d bytes required to uncompress to 30000 bytes;\n"
                      "            supposed to require %d bytes [long.txt]\n"
                      % (len(packed), len(packed) + 1), r.stdout)
        r = pelko("-p", self.write("w.zip", build_zip([longer])))
        self.assertEqual((r.status, r.out), (1, data), r.stderr)

    def test_bad_trees(self):
        def runs(n, length):
            out = []
            while n:
                k = min(n, 16)
                out.append((k - 1) << 4 | (length - 1))
                n -= k
            return bytes([len(out) - 1] + out)
        cases = [("short_list", 4, runs(255, 8) + runs(64, 6) + runs(64, 6)),
                 ("incomplete", 0, runs(64, 7) + runs(64, 6)),
                 ("oversubscribed", 2, runs(64, 6) + runs(64, 5))]
        members = [Member(n, b"x" * 100, method=6, flags=f, compressed=c + bytes(20)) for n, f, c in cases]
        path = self.write("t.zip", build_zip(members))
        r = pelko("-t", path)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.stdout.count("\n  error:  invalid compressed data to explode\n"), 3, r)


class Shrink(TempDirTest):
    def test_round_trips(self):
        cases = [("text", text(400000, 8), None), ("noise", noise(60000, 9), None),
                 ("zeros", bytes(200000), None), ("clears", text(100000, 10), 97),
                 ("one", b"?", None), ("empty", b"", None)]
        members = [shrunk(n, d, c) for n, d, c in cases]
        path = self.write("s.zip", build_zip(members))
        r = pelko("-p", path)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.out, b"".join(d for _, d, _ in cases))
        r = pelko("-t", path)
        self.assertEqual(r.status, 0, r)
        r = pelko("-q", path, "-d", self.path("out"))
        self.assertEqual(r.status, 0, r)
        for n, d, _ in cases:
            with open(self.path("out", n), "rb") as f:
                self.assertEqual(f.read(), d, n)

    def test_text_conversion_of_a_shrunk_member(self):
        data = b"line one\r\nline two\r\n" * 5000
        path = self.write("a.zip", build_zip([shrunk("t.txt", data, internal_attr=1)]))
        r = pelko("-a", "-q", path, "-d", self.path("out"))
        self.assertEqual(r.status, 0, r)
        with open(self.path("out", "t.txt"), "rb") as f:
            self.assertEqual(f.read(), data.replace(b"\r\n", b"\n"))

    def test_fixture(self):
        path = fixture("SHRUNK.ZIP")
        for name, digest in (("TEST1.XML", "1f155fbeed0dc3b21ee30e7a648c98ba1123083b814a58ad852d37447a608f0e"),
                             ("TEST2.XML", "2402e6ef55b5f8886f6632078f50a23cbc73ece37aac7951e77c2a4098acdf5f")):
            r = pelko("-p", path, name)
            self.assertEqual(r.status, 0, r)
            self.assertEqual(sha256(r.out), digest, name)

    def test_damaged_data(self):
        # Five code-size increases: the sixth code size would be 14 bits.
        w = shrink_encoder.BitWriter()
        w.put(65, 9)
        size = 9
        for _ in range(5):
            w.put(256, size)
            w.put(1, size)
            size += 1
        too_wide = w.finish()
        data = b"A"
        path = self.write("d.zip", build_zip([Member("wide", data, method=1, compressed=too_wide),
                                              shrunk("fine", text(1000, 11))]))
        r = pelko("-t", path)
        self.assertEqual(r.status, 2, r)
        self.assertIn("    testing: wide                    \n  error:  invalid compressed data to unshrink\n",
                      r.stdout)
        self.assertIn("    testing: fine                     OK\n", r.stdout)
        r = pelko("-tq", path)
        self.assertIn("  error:  invalid compressed data to unshrink wide\n", r.stdout)


def top_code_sent_before_clear():
    """Noise of 7-bit bytes with a run of a byte never seen before placed
    where the table fills: the run's second code is the string the decoder
    is about to assign as 8191, the code that fills the table (the string of
    the previous code followed by its own first byte)."""
    rng = random.Random(21)
    noise7 = bytes(rng.randrange(128) for _ in range(80000))
    return noise7[:9575] + bytes([200]) * 4 + noise7[9575:]


@unittest.skipUnless(shutil.which("7zz"), "7zz not installed")
class ShrinkCrossCheck(TempDirTest):
    """Members from the test-side shrink encoder pass 7-Zip's test as well
    as ours: its partial clear frees the leaves of the whole table, ours
    those up to the last code assigned, so the encoder must never send a
    clear where the two differ."""

    def test_7zz_accepts_the_encoder_output(self):
        cases = [("top_code", top_code_sent_before_clear(), None), ("text", text(300000, 14), None),
                 ("clears", text(100000, 15), 97), ("late_clears", text(200000, 16), 5000),
                 ("zeros", bytes(100000), None), ("runs", runs_data(60000), None)]
        for name, data, clear_every in cases:
            with self.subTest(name):
                path = self.write(name + ".zip", build_zip([shrunk(name, data, clear_every)]))
                r = subprocess.run(["7zz", "t", path], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                r = pelko("-p", path)
                self.assertEqual((r.status, r.out), (0, data), r.stderr)


if __name__ == "__main__":
    unittest.main()
