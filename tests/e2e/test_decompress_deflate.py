"""Deflate and Deflate64 members through the real program: output identical
to what zipfile and 7-Zip read, and the messages of damaged data."""

import os
import unittest
import zipfile
import zlib

from pelkotest import Member, TempDirTest, build_zip, fixture, pelko
from decompress_support import (Bits, have_7zz, long_repeats, noise, raw_deflate,
                                seven_zip_archive, seven_zip_extract, sha256, text)


def mixed(size, seed=4):
    out = bytearray()
    i = 0
    while len(out) < size:
        out += noise(40000, seed + i) if i % 2 else text(70000, seed + i)
        i += 1
    return bytes(out[:size])


class ZipfileCorpus(TempDirTest):
    """Archives written by zipfile at every level; pelko -p must give the
    bytes zipfile reads back, and pelko -t must find no error."""

    def check_archive(self, path, names_data):
        r = pelko("-p", path)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.out, b"".join(d for _, d in names_data))
        r = pelko("-t", path)
        self.assertEqual(r.status, 0, r)
        self.assertIn("No errors detected in compressed data of", r.stdout)

    def test_every_level(self):
        samples = [("empty", b""), ("one", b"x"), ("text", text(150000, 1)),
                   ("noise", noise(70000)), ("zeros", bytes(200000)),
                   ("window_less_1", text(65535, 2)), ("window", noise(65536, 3)),
                   ("window_plus_1", text(65537, 4)), ("mixed", mixed(700000))]
        for level in range(10):
            path = self.path("level%d.zip" % level)
            with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
                for name, data in samples:
                    z.writestr(name, data)
            with self.subTest(level=level):
                self.check_archive(path, samples)

    def test_block_kinds(self):
        # Stored, fixed-code only, Huffman only, run-length, filtered.
        data = mixed(400000, 9)
        members = []
        for i, (level, strategy) in enumerate([(0, 0), (6, zlib.Z_FIXED), (6, zlib.Z_HUFFMAN_ONLY),
                                               (6, zlib.Z_RLE), (6, zlib.Z_FILTERED), (1, 0)]):
            members.append(Member("m%d" % i, data, method=8, compressed=raw_deflate(data, level, strategy)))
        path = self.write("kinds.zip", build_zip(members))
        self.check_archive(path, [(m.name, m.data) for m in members])

    def test_large_member_extracts_to_a_file(self):
        data = mixed(4 << 20, 11)
        path = self.path("large.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
            z.writestr("big.bin", data)
        out = self.path("out")
        r = pelko("-q", path, "-d", out)
        self.assertEqual(r.status, 0, r)
        with open(os.path.join(out, "big.bin"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_longest_match_at_distance_one(self):
        stream = Bits().put(1, 1).put(1, 2).fixed(ord("q")).fixed(285).code(0, 5).fixed(256).bytes()
        data = b"q" * 259
        path = self.write("m.zip", build_zip([Member("q", data, method=8, compressed=stream)]))
        r = pelko("-p", path)
        self.assertEqual((r.status, r.out), (0, data), r.stderr)

    def test_match_before_the_member_start_reads_zeros(self):
        # The first member fills the window exactly; the second starts with
        # a match 8 bytes back, before its own first byte: it reads zeros,
        # never what the first member left in the window.
        first = noise(65536, 12)
        second = Bits().put(1, 1).put(1, 2).fixed(262).code(5, 5).put(1, 1).fixed(256).bytes()
        path = self.write("w.zip", build_zip([
            Member("one", first, method=8, compressed=raw_deflate(first)),
            Member("two", bytes(8), method=8, compressed=second)]))
        r = pelko("-p", path)
        self.assertEqual((r.status, r.out), (0, first + bytes(8)), r)


@unittest.skipUnless(have_7zz(), "7zz not installed")
class SevenZipDeflate64(TempDirTest):
    def test_long_lengths_and_far_distances(self):
        # Repeats 50000 bytes back, longer than 258 bytes: length code 285
        # with 16 extra bits and distance codes 30 and 31.
        files = {"repeats.bin": long_repeats(), "text.txt": text(300000, 5),
                 "mixed.bin": mixed(900000, 7), "empty": b"", "one": b"1"}
        path = self.write("d64.zip", seven_zip_archive(files))
        with zipfile.ZipFile(path) as z:
            methods = {i.filename: i.compress_type for i in z.infolist()}
        for name in ("repeats.bin", "text.txt", "mixed.bin"):
            self.assertEqual(methods[name], 9, name)
        for name in sorted(files):
            with self.subTest(member=name):
                r = pelko("-p", path, name)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.out, seven_zip_extract(path, name))
                self.assertEqual(r.out, files[name])
        r = pelko("-t", path)
        self.assertEqual(r.status, 0, r)

    def test_deflate_from_seven_zip(self):
        files = {"repeats.bin": long_repeats(20000, 4), "text.txt": text(200000, 6)}
        path = self.write("d.zip", seven_zip_archive(files, method="Deflate"))
        for name in sorted(files):
            r = pelko("-p", path, name)
            self.assertEqual((r.status, r.out), (0, files[name]), r.stderr)


class Deflate64Fixture(unittest.TestCase):
    def test_members_with_data_descriptors(self):
        path = fixture("deflate64-data-descriptor.zip")
        expect = {
            "META-INF/MANIFEST.MF": "566ad1a80220026d05099562645ce968ff0e7c36cde22634332605bb34cc3eff",
            "test2.xml": "6b335a8bb246771e6ad0e9eac1aea6e541eb74ac0ce8e465d9bad0425078756a",
            "test1.xml": "506c377ae6116a19e020954828e03175d91a67c49e83e2fdd14b7ba65f64b19d",
            ".classpath": "5e4eb917438bdf20348e0a0f33ed5f5af74b7b0d8b7c7b2c78b065f48fac5827",
            ".project": "6031d45599bd2a3555515eb13fbd29267a00a839633f28fc842b21208370a7a5",
        }
        for name, digest in expect.items():
            r = pelko("-p", path, name)
            self.assertEqual(r.status, 0, r)
            self.assertEqual(sha256(r.out), digest, name)
        r = pelko("-t", path)
        self.assertEqual(r.status, 0, r)


LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
               35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227]
DISTANCE_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153]


def fixed_deflate64(steps):
    """One final fixed-code Deflate64 block from literals (ints) and
    matches ((length, distance)), with the bytes it decodes to."""
    bits = Bits().put(1, 1).put(1, 2)
    out = bytearray()
    for step in steps:
        if isinstance(step, int):
            bits.fixed(step)
            out.append(step)
            continue
        length, distance = step
        if length > 258:
            bits.fixed(285).put(length - 3, 16)
        else:
            c = max(i for i, b in enumerate(LENGTH_BASE) if b <= length)
            extra = max(0, c // 4 - 1) if c >= 8 else 0
            bits.fixed(257 + c).put(length - LENGTH_BASE[c], extra)
        d = max(i for i, b in enumerate(DISTANCE_BASE) if b <= distance)
        bits.code(d, 5).put(distance - DISTANCE_BASE[d], max(0, d // 2 - 1))
        for _ in range(length):
            out.append(out[-distance])
    bits.fixed(256)
    return bits.bytes(), bytes(out)


class Deflate64WindowEnd(TempDirTest):
    """Long Deflate64 matches just past the window's end, where the fast
    loop leaves its last iteration: -t and -p give the exact bytes (under
    the sanitizer build, nothing is written outside the window)."""

    def test_long_match_after_literals_in_the_slop(self):
        tail = [(i * 37 + 11) % 256 for i in range(200)]
        cases = [
            ("slop", [ord("a"), (65534, 1), ord("b"), ord("c"), (60000, 1)] + tail),
            ("farthest", [ord("a"), (65534, 1), ord("b"), ord("c"), (65538, 65536)] + tail),
            ("window_end", [ord("a"), (65534, 1), ord("b"), (60000, 300)] + tail),
        ]
        members = []
        for name, steps in cases:
            stream, data = fixed_deflate64(steps)
            members.append(Member(name, data, method=9, compressed=stream))
        path = self.write("d64slop.zip", build_zip(members))
        r = pelko("-t", path)
        self.assertEqual(r.status, 0, r)
        self.assertIn("No errors detected in compressed data of", r.stdout)
        for m in members:
            with self.subTest(member=m.name):
                r = pelko("-p", path, m.name)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.out, m.data)
        with zipfile.ZipFile(path) as z:
            self.assertEqual([i.compress_type for i in z.infolist()], [9, 9, 9])
        if have_7zz():
            self.assertEqual(seven_zip_extract(path, "slop"), members[0].data)

    def test_hand_back_in_the_slop_at_input_block_boundaries(self):
        # A stored member in front shifts the Deflate64 member so that its
        # match after the window's end falls at, just before and just after
        # an 8192-byte block of the archive input.
        tail = [(i * 53 + 7) % 256 for i in range(120)]
        stream, data = fixed_deflate64([ord("a"), (65534, 1), ord("b"), ord("c"), (60000, 1)] + tail)
        match_at = 7  # the second match's code, bytes into the stream
        for delta in range(-30, 14, 4):
            with self.subTest(delta=delta):
                data_start = 30 + 3 + 30 + 1  # both local headers and names, pad empty
                pad = (8192 + delta - data_start - match_at) % 8192
                members = [Member("pad", bytes(pad)), Member("m", data, method=9, compressed=stream)]
                path = self.write("b%d.zip" % delta, build_zip(members))
                r = pelko("-p", path, "m")
                self.assertEqual((r.status, r.out), (0, data), r.stderr)
                r = pelko("-t", path)
                self.assertEqual(r.status, 0, r)

class DamagedData(TempDirTest):
    """Every way inflate fails ends the member with the data message and
    level 2; the next member is still tested."""

    def streams(self):
        data = text(5000, 8)
        good = raw_deflate(data, 9)
        lit_zero = Bits().put(1, 1).put(2, 2).put(29, 5).put(0, 5).put(15, 4)
        # Code-length code: symbol 0 and 18 of one bit each.
        cl = {0: 1, 18: 1}
        for sym in (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15):
            lit_zero.put(cl.get(sym, 0), 3)
        # 286 + 1 lengths: 138 + 138 + 11 zeros (codes: 0 for symbol 0, 1 for 18).
        lit_zero.code(1, 1).put(127, 7).code(1, 1).put(127, 7).code(1, 1).put(0, 7)
        no_dist = Bits().put(1, 1).put(2, 2).put(29, 5).put(0, 5).put(15, 4)
        cl = {8: 1, 0: 2, 18: 2}
        for sym in (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15):
            no_dist.put(cl.get(sym, 0), 3)
        # 256 literal lengths of 8 (code 0), 30 lengths 0 (code 10 = 0),
        # then 0 for the distance: 286 + 1 lengths in all.
        for _ in range(256):
            no_dist.code(0, 1)
        for _ in range(31):
            no_dist.code(2, 2)
        no_dist.put(0, 16)
        return data, [
            ("truncated", good[: len(good) // 2], ""),
            ("stored_length", bytes([1, 5, 0, 0xFA, 0xFE]) + b"abcde", ""),
            ("block_type_3", b"\x07\x00", ""),
            ("incomplete_l_tree", lit_zero.bytes() + bytes(8), "(incomplete l-tree)  "),
            ("incomplete_d_tree", no_dist.bytes(), "(incomplete d-tree)  "),
            ("distance_code_30", Bits().put(1, 1).put(1, 2).fixed(65).fixed(257).code(30, 5)
             .put(0, 13).fixed(256).bytes(), ""),
        ]

    def test_failures_are_reported_and_testing_goes_on(self):
        data, cases = self.streams()
        members = [Member(name, data, method=8, compressed=stream) for name, stream, _ in cases]
        members.append(Member("good", data, method=8))
        path = self.write("bad.zip", build_zip(members))
        r = pelko("-t", path)
        self.assertEqual(r.status, 2, r)
        for name, _, note in cases:
            self.assertIn("    testing: %-22s  %s\n  error:  invalid compressed data to inflate\n"
                          % (name, note), r.stdout)
        self.assertIn("    testing: good                     OK\n", r.stdout)
        r = pelko("-tq", path)
        self.assertEqual(r.status, 2, r)
        for name, _, _ in cases:
            self.assertIn("  error:  invalid compressed data to inflate %s\n" % name, r.stdout)
        self.assertNotIn("(incomplete", r.stdout)

    def test_each_failure_alone_gives_level_two(self):
        data, cases = self.streams()
        for name, stream, _ in cases:
            with self.subTest(case=name):
                path = self.write(name + ".zip", build_zip([Member(name, data, method=8, compressed=stream)]))
                r = pelko("-p", path)
                self.assertEqual(r.status, 2, r)
                self.assertIn("invalid compressed data to inflate", r.stderr)


if __name__ == "__main__":
    unittest.main()
