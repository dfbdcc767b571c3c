"""Archives whose end is missing: the members are read from their local headers."""
import io
import os
import random
import shutil
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from pelkotest import Member, TempDirTest, build_zip, pelko, velumin  # noqa: E402

NOT_FOUND = ("  End-of-central-directory signature not found.  Either this file is not\n"
             "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
             "  latter case the central directory and zipfile comment will be found on\n"
             "  the last disk(s) of this archive.\n")
RECOVERING = "  The members are read from their local headers instead.\n"


def member_data():
    rnd = random.Random(23)
    data = {}
    for i in range(6):
        text = b"".join(b"line %d of member %d\n" % (j, i) for j in range(150 + 250 * i))
        data["m%d.txt" % i] = text + bytes(rnd.getrandbits(8) for _ in range(300 + 40 * i))
    return data


class _Pipe(io.RawIOBase):
    """A stream that cannot seek: zipfile writes data descriptors to it."""

    def __init__(self):
        self.bytes = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.bytes += b
        return len(b)


def python_stream(data, method, zip64):
    out = _Pipe()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, content in data.items():
            with z.open(name, "w", force_zip64=zip64) as f:
                f.write(content)
    return bytes(out.bytes)


def tool_archive(tool, data, tmp):
    src = os.path.join(tmp, "src-" + tool)
    os.makedirs(src)
    for name, content in data.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(content)
    out = os.path.join(tmp, tool + ".zip")
    names = sorted(data)
    if tool == "7zz":
        cmd = ["7zz", "a", "-tzip", out] + names
    else:
        cmd = ["bsdtar", "--format", "zip", "-cf", out] + names
    subprocess.run(cmd, cwd=src, check=True, capture_output=True)
    with open(out, "rb") as f:
        return f.read()


def layout(archive):
    """(name, start, end) of each member in archive order, and the directory's start."""
    z = zipfile.ZipFile(io.BytesIO(archive))
    infos = sorted(z.infolist(), key=lambda i: i.header_offset)
    spans = []
    for k, info in enumerate(infos):
        end = infos[k + 1].header_offset if k + 1 < len(infos) else z.start_dir
        spans.append((info.filename, info.header_offset, end))
    return spans, z.start_dir


MAKERS = ("7zz", "bsdtar", "python deflated", "python stored", "python zip64 deflated",
          "python zip64 stored")


class CutArchives(TempDirTest):
    def setUp(self):
        super().setUp()
        self.data = member_data()

    def archive(self, maker):
        if maker in ("7zz", "bsdtar"):
            if not shutil.which(maker):
                self.skipTest(maker + " not installed")
            return tool_archive(maker, self.data, self.tmp)
        method = zipfile.ZIP_STORED if "stored" in maker else zipfile.ZIP_DEFLATED
        return python_stream(self.data, method, "zip64" in maker)

    def cuts(self, archive):
        spans, directory = layout(archive)
        name, start, end = spans[3]
        return {
            "mid-member": (start + (end - start) // 2, name),
            "before the directory": (directory, None),
            "inside the directory": (directory + 70, None),
        }, spans

    def bsdtar_recovers(self, path, exact):
        if not shutil.which("bsdtar"):
            return 0
        out = self.path("bsdtar-out-%d" % len(os.listdir(self.tmp)))
        os.makedirs(out)
        subprocess.run(["bsdtar", "-xf", path], cwd=out, capture_output=True)
        count = 0
        for n in os.listdir(out):
            with open(os.path.join(out, n), "rb") as f:
                count += n in exact and f.read() == exact[n]
        return count

    def test_every_whole_member_is_listed_tested_and_extracted(self):
        for maker in MAKERS:
            with self.subTest(maker=maker):
                archive = self.archive(maker)
                cuts, spans = self.cuts(archive)
                for label, (cut, cut_name) in cuts.items():
                    with self.subTest(cut=label):
                        self.check_cut(maker, label, archive[:cut], cut, cut_name, spans)

    def check_cut(self, maker, label, data, cut, cut_name, spans):
        tag = (maker + "-" + label).replace(" ", "_")
        path = self.write(tag + ".zip", data)
        whole = [n for n, _, end in spans if end <= cut]
        expected = {n: self.data[n] for n in whole}

        r = pelko("-l", path)
        self.assertEqual(r.status, 2, r)
        self.assertTrue(r.stderr.startswith(NOT_FOUND + RECOVERING), r)
        listed = [line.split()[-1] for line in r.stdout.splitlines()[3:-2]]
        self.assertEqual(listed, whole, r)
        self.assertIn("%d files" % len(whole), r.stdout)

        r = velumin("-1", path)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.stdout.split(), whole, r)

        r = pelko("-t", path)
        self.assertEqual(r.status, 2, r)
        for n in whole:
            self.assertIn("testing: %-22s   OK\n" % n, r.stdout)
        self.assertIn("At least one error was detected in", r.stdout)
        if cut_name:
            self.assertIn("(%s):  truncated, the zipfile ends within this member\n" % cut_name,
                          r.stdout + r.stderr)

        out = self.path("out-" + tag)
        os.makedirs(out)
        if cut_name:
            with open(os.path.join(out, cut_name), "wb") as f:
                f.write(b"keep me")
        r = pelko("-o", path, "-d", out)
        self.assertEqual(r.status, 2, r)
        names = sorted(os.listdir(out))
        self.assertEqual(names, sorted(whole + ([cut_name] if cut_name else [])), r)
        for n in whole:
            with open(os.path.join(out, n), "rb") as f:
                self.assertEqual(f.read(), self.data[n], n)
        if cut_name:
            with open(os.path.join(out, cut_name), "rb") as f:
                self.assertEqual(f.read(), b"keep me")

        self.assertGreaterEqual(len(whole), self.bsdtar_recovers(path, expected))

    def test_pipe_and_selection(self):
        archive = python_stream(self.data, zipfile.ZIP_DEFLATED, False)
        spans, directory = layout(archive)
        path = self.write("cut.zip", archive[:directory])
        r = pelko("-p", path, "m2.txt", "m4.txt")
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.out,
                         self.data["m2.txt"] + self.data["m4.txt"])
        r = pelko("-l", path, "-x", "m1*")
        self.assertNotIn("m1.txt", r.stdout)
        self.assertIn("m0.txt", r.stdout)


class LocalHeaderWalk(TempDirTest):
    def test_not_archives_stay_not_found(self):
        rnd = random.Random(5)
        cases = {
            "random": bytes(rnd.getrandbits(8) for _ in range(20000)),
            "text": b"This text mentions PK\x03\x04 but is no archive.\n" * 50,
            "bad method": b"PK\x03\x04" + bytes([20, 0, 0, 0, 77, 0]) + bytes(20) + b"abc",
            "no name": b"PK\x03\x04" + bytes([20, 0, 0, 0, 0, 0]) + bytes(20) + b"data",
            "bad version": b"PK\x03\x04" + bytes([200, 0, 0, 0, 0, 0]) + bytes(16) +
                           bytes([1, 0, 0, 0]) + b"a",
        }
        for label, data in cases.items():
            with self.subTest(label):
                path = self.write("bad.zip", data)
                r = pelko("-t", path)
                self.assertEqual(r.status, 9, r)
                self.assertNotIn(RECOVERING, r.stderr)
                self.assertNotIn("testing:", r.stdout)

    def test_stub_before_the_members(self):
        stub = b"#!/bin/sh\necho self-extractor\n" + bytes(5000)
        archive = build_zip([Member("a.txt", b"alpha\n"), Member("b.txt", b"beta\n")],
                            omit_end=True)
        path = self.write("sfx.zip", stub + archive)
        r = pelko("-p", path)
        self.assertEqual((r.status, r.stdout), (2, "alpha\nbeta\n"), r)

    def test_hostile_descriptor_members_end(self):
        # A stored member with a descriptor that never comes, and one whose
        # data holds a descriptor-like record with the wrong CRC.
        header = (b"PK\x03\x04" + bytes([20, 0, 8, 0, 0, 0]) + bytes(16) +
                  bytes([1, 0, 0, 0]) + b"x")
        fake = b"PK\x07\x08" + b"\x11\x22\x33\x44" + bytes([8, 0, 0, 0, 8, 0, 0, 0])
        for label, body in (("no descriptor", b"\xaa" * 3000), ("wrong crc", b"12345678" + fake)):
            with self.subTest(label):
                path = self.write("h.zip", header + body)
                r = pelko("-t", path)
                self.assertEqual(r.status, 2, r)
                self.assertIn("(x):  truncated", r.stdout + r.stderr)

    def test_stored_descriptor_without_signature_is_found(self):
        import zlib
        payload = b"PK\x03\x04 inside the data " * 20
        crc = zlib.crc32(payload)
        n = len(payload)
        header = (b"PK\x03\x04" + bytes([20, 0, 8, 0, 0, 0]) + bytes(16) +
                  bytes([5, 0, 0, 0]) + b"s.bin")
        desc = crc.to_bytes(4, "little") + n.to_bytes(4, "little") + n.to_bytes(4, "little")
        second = build_zip([Member("t.txt", b"after\n")], omit_end=True)
        path = self.write("s.zip", header + payload + desc + second)
        r = pelko("-p", path)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.stdout, payload.decode() + "after\n")


if __name__ == "__main__":
    unittest.main()
