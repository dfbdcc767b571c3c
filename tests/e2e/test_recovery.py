"""Archives whose end is missing: the members are read from their local headers."""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from pelkotest import (PELKO, Member, TempDirTest, UnseekableStream,  # noqa: E402
                       build_features, build_zip, local_header, pelko, velumin)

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


def python_stream(data, method, zip64):
    out = UnseekableStream()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, content in data.items():
            with z.open(name, "w", force_zip64=zip64) as f:
                f.write(content)
    return bytes(out.data)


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


class ArchiveMakers(TempDirTest):
    """The archives of each maker, of the same members."""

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

    def check_test_and_extract(self, path, tag, whole, cut_name):
        """-t finds every whole member OK and the cut one truncated; -o
        extracts the whole ones and leaves the file under the cut one's name
        as it was. Returns the result of -t."""
        tested = pelko("-t", path)
        self.assertEqual(tested.status, 2, tested)
        for n in whole:
            self.assertIn("testing: %-22s   OK\n" % n, tested.stdout)
        if cut_name:
            self.assertIn("(%s):  truncated, the zipfile ends within this member\n" % cut_name,
                          tested.stdout + tested.stderr)

        out = self.path("out-" + tag)
        os.makedirs(out)
        if cut_name:
            with open(os.path.join(out, cut_name), "wb") as f:
                f.write(b"keep me")
        r = pelko("-o", path, "-d", out)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(sorted(os.listdir(out)), sorted(whole + ([cut_name] if cut_name else [])),
                         r)
        for n in whole:
            with open(os.path.join(out, n), "rb") as f:
                self.assertEqual(f.read(), self.data[n], n)
        if cut_name:
            with open(os.path.join(out, cut_name), "rb") as f:
                self.assertEqual(f.read(), b"keep me")
        return tested


class CutArchives(ArchiveMakers):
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

        r = self.check_test_and_extract(path, tag, whole, cut_name)
        self.assertIn("At least one error was detected in", r.stdout)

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

    def test_empty_stored_member_with_a_zip64_descriptor(self):
        # Zero sizes in 8 bytes also read as zero sizes in 4: the walk must
        # still go on after the whole 24-byte descriptor.
        archive = python_stream({"empty": b"", "next.txt": b"next\n"}, zipfile.ZIP_STORED, True)
        path = self.write("e.zip", archive[:layout(archive)[1]])
        r = pelko("-t", path)
        self.assertEqual(r.status, 2, r)
        self.assertIn("testing: empty                    OK\n", r.stdout)
        self.assertIn("testing: next.txt                 OK\n", r.stdout)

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


RESUMED = "  The members after the last one it describes are read from their local headers.\n"


class DirectoryCutShort(ArchiveMakers):
    """The end record is there but the directory is not whole: the members
    it describes come from it, those after them from the local headers."""

    def damaged(self, archive):
        z = zipfile.ZipFile(io.BytesIO(archive))
        start = z.start_dir
        end = archive.rindex(b"PK\x05\x06")
        entries = [start + i for i in range(end - start)
                   if archive[start + i:start + i + 4] == b"PK\x01\x02"]
        record = archive[end:]
        zeroed = bytearray(archive)
        zeroed[entries[2]:entries[3] + 10] = bytes(entries[3] + 10 - entries[2])
        spans, _ = layout(archive)
        name, mid_start, mid_end = spans[3]
        mid = mid_start + (mid_end - mid_start) // 2
        return {
            # Entries 3 and 4 zeroed: two described, four found after them.
            "zeroed inside": (bytes(zeroed), "expected central file header signature not "
                              "found (file #3).\n", None, len(spans)),
            # Cut inside entry 4, the end record put back after the cut.
            "cut inside": (archive[:entries[3] + 20] + record, None, None, len(spans)),
            # Cut inside member 4: the directory runs past the end of the file.
            "cut before": (archive[:mid] + record, "  The members are read from their local "
                           "headers instead.\n", name, 3),
        }

    def test_every_whole_member_is_listed_tested_and_extracted(self):
        for maker in MAKERS:
            with self.subTest(maker=maker):
                archive = self.archive(maker)
                names = [n for n, _, _ in layout(archive)[0]]
                for label, (data, said, cut_name, whole) in self.damaged(archive).items():
                    with self.subTest(damage=label):
                        self.check_damage(maker + "-" + label, data, said, cut_name,
                                          names[:whole])

    def check_damage(self, tag, data, said, cut_name, whole):
        path = self.write(tag.replace(" ", "_") + ".zip", data)
        r = pelko("-l", path)
        self.assertEqual(r.status, 2, r)
        if said:
            self.assertIn(said, r.stderr)
        if said != RECOVERING:
            self.assertIn(RESUMED, r.stderr)
        listed = [line.split()[-1] for line in r.stdout.splitlines()[3:-2]
                  if line.split()[-1].endswith(".txt")]
        self.assertEqual(listed, whole, r)

        r = velumin("-1", path)
        self.assertEqual(r.status, 2, r)
        self.assertEqual([n for n in r.stdout.split() if n.endswith(".txt")], whole, r)

        self.check_test_and_extract(path, tag.replace(" ", "_"), whole, cut_name)

        r = pelko("-p", path, whole[-1])
        self.assertEqual((r.status, r.out), (2, self.data[whole[-1]]), r)


# The methods whose data ends by itself, with the feature of the build that
# reads them and the general flags their members need (LZMA: its end marker).
SELF_ENDING = (("deflate", 8, None, 8), ("bzip2", 12, "bzip2", 8), ("LZMA", 14, "lzma", 8 | 2),
               ("xz", 95, "lzma", 8), ("Zstandard", 93, "zstd", 8))


def descriptor_member(name, data, method, flags, signed, zip64=False):
    """A member with a data descriptor (with or without its signature, with
    4- or 8-byte sizes) as a streaming writer lays it out."""
    m = Member(name, data, method=method, flags=flags, descriptor=True)
    sizes = "<QQ" if zip64 else "<II"
    desc = struct.pack("<I", m.crc) + struct.pack(sizes, m.csize, m.usize)
    return local_header(m) + m.compressed + (b"PK\x07\x08" if signed else b"") + desc


def have_method(feature):
    if feature is None:
        return True
    if feature in ("zstd",) and not shutil.which("zstd"):
        return False
    if feature == "lzma" and not shutil.which("xz"):
        return False
    return feature in build_features()


class SelfEndingMembers(TempDirTest):
    """Members with a data descriptor whose method ends by itself: the one
    decode of -t, -p or extraction finds where each ends."""

    def setUp(self):
        super().setUp()
        rnd = random.Random(17)
        self.first = b"".join(b"record %d\n" % i for i in range(3000)) + rnd.randbytes(2000)
        self.second = b"second member\n" * 40

    def archive(self, method, flags, signed, zip64=False):
        return (descriptor_member("one.bin", self.first, method, flags, signed, zip64) +
                descriptor_member("two.txt", self.second, method, flags, signed, zip64))

    def methods(self):
        for label, method, feature, flags in SELF_ENDING:
            if have_method(feature):
                yield label, method, flags

    def test_each_method_with_every_descriptor_form(self):
        for label, method, flags in self.methods():
            for signed in (True, False):
                for zip64 in (False, True):
                    with self.subTest(method=label, signed=signed, zip64=zip64):
                        path = self.write("d.zip", self.archive(method, flags, signed, zip64))
                        r = pelko("-p", path)
                        self.assertEqual((r.status, r.out), (2, self.first + self.second), r)
                        r = pelko("-t", path)
                        self.assertEqual(r.status, 2, r)
                        self.assertIn("testing: one.bin                  OK\n", r.stdout)
                        self.assertIn("testing: two.txt                  OK\n", r.stdout)
                        r = pelko("-l", path)
                        self.assertIn("%d  " % len(self.first), r.stdout)
                        self.assertIn("2 files", r.stdout)

    def test_a_cut_in_the_data_or_in_its_descriptor(self):
        for label, method, flags in self.methods():
            archive = self.archive(method, flags, True)
            one = descriptor_member("one.bin", self.first, method, flags, True)
            for where, cut in (("data", len(one) // 2), ("descriptor", len(one) - 5)):
                with self.subTest(method=label, cut=where):
                    path = self.write("c.zip", archive[:cut])
                    r = pelko("-t", path)
                    self.assertEqual(r.status, 2, r)
                    self.assertIn("error:  file #1 (one.bin):  truncated, the zipfile ends "
                                  "within this member\n", r.stdout + r.stderr)
                    self.assertNotIn("OK", r.stdout)
                    out = self.path("out-%d-%s" % (method, where))
                    os.makedirs(out)
                    with open(os.path.join(out, "one.bin"), "wb") as f:
                        f.write(b"keep me")
                    r = pelko("-o", path, "-d", out)
                    self.assertEqual(r.status, 2, r)
                    self.assertEqual(os.listdir(out), ["one.bin"], r)
                    with open(os.path.join(out, "one.bin"), "rb") as f:
                        self.assertEqual(f.read(), b"keep me")

    def test_a_member_skipped_still_finds_its_end(self):
        # Not selected, or kept by -n: the walk finds the end on its own.
        archive = self.archive(8, 8, False)
        path = self.write("s.zip", archive)
        r = pelko("-p", path, "two.txt")
        self.assertEqual((r.status, r.out), (2, self.second), r)
        out = self.path("out")
        os.makedirs(out)
        with open(os.path.join(out, "one.bin"), "wb") as f:
            f.write(b"old")
        r = pelko("-n", path, "-d", out)
        self.assertEqual(r.status, 2, r)
        with open(os.path.join(out, "one.bin"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        with open(os.path.join(out, "two.txt"), "rb") as f:
            self.assertEqual(f.read(), self.second)

    def test_zstandard_frames_one_after_another(self):
        if not have_method("zstd"):
            self.skipTest("no Zstandard in this build")
        from pelkotest import compress_for
        frames = compress_for(93, self.first) + compress_for(93, self.second)
        m = Member("z.bin", self.first + self.second, method=93, compressed=frames, flags=8,
                   descriptor=True)
        desc = struct.pack("<III", m.crc, m.csize, m.usize)
        tail = descriptor_member("t.txt", b"tail\n", 8, 8, True)
        path = self.write("z.zip", local_header(m) + frames + desc + tail)
        r = pelko("-p", path)
        self.assertEqual((r.status, r.out), (2, self.first + self.second + b"tail\n"), r)

    @unittest.skipUnless(os.path.exists("/proc/self/io"), "needs the kernel's I/O counts")
    def test_the_data_is_read_once(self):
        # Random data deflates to stored blocks: the archive is about as
        # large as the data, and a second decode would read it all again.
        # /proc/PID/io of the shell counts the bytes its reaped children read.
        data = random.Random(4).randbytes(3 << 20)
        path = self.write("big.zip", descriptor_member("big.bin", data, 8, 8, True))
        size = os.path.getsize(path)
        for args in (["-tq"], ["-p"], ["-o", "-d", self.path("x")]):
            with self.subTest(args=args):
                script = '"$0" "$@" >/dev/null 2>&1; sed -n "s/^rchar: //p" /proc/$$/io'
                proc = subprocess.run(["sh", "-c", script, PELKO] + args + [path],
                                      capture_output=True, check=True)
                self.assertLess(int(proc.stdout), size * 3 // 2, proc)


if __name__ == "__main__":
    unittest.main()
