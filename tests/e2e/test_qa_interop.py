"""Random archives from zipfile and 7zz, cross-checked member by member: -t,
-v, -l, -p and extraction must agree with what the writers read back."""

import calendar
import os
import random
import shutil
import subprocess
import unittest
import zipfile

from pelkotest import TempDirTest
from qa_support import (SEVENZIP, disk_name, python_archive, run_detached, sevenzip_archive,
                        short_rows, verbose_rows)


class CrossCheck(TempDirTest):
    def check_archive(self, path, read_member, password=None, exact_times=True):
        """read_member(info) gives the bytes a member must extract to."""
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
        files = [i for i in infos if not i.is_dir()]
        pw = ["-P", password] if password else []

        r = run_detached(pw + ["-t", path])
        self.assertIn(r.status, (0, 1), r)
        self.assertEqual(r.stdout.count(" OK\n"), len(infos), r)

        r = run_detached(["-v", path])
        self.assertIn(r.status, (0, 1), r)
        rows = verbose_rows(r.out)
        self.assertEqual(len(rows), len(infos), r)
        for row, info in zip(rows, infos):
            self.assertEqual(row.name, info.filename.encode("utf-8"))
            self.assertEqual(row.usize, info.file_size, info.filename)
            shown_csize = info.compress_size - (12 if info.flag_bits & 1 else 0)
            self.assertEqual(row.csize, shown_csize, info.filename)
            self.assertEqual(row.crc, info.CRC, info.filename)
            if exact_times:
                self.assertEqual(row.date, info.date_time[:5], info.filename)

        r = run_detached(["-l", path])
        self.assertEqual([row.usize for row in short_rows(r.out)], [i.file_size for i in infos])

        r = run_detached(pw + ["-p", path])
        self.assertIn(r.status, (0, 1), r)
        self.assertEqual(r.out, b"".join(read_member(i) for i in files))

        out = self.path("out")
        shutil.rmtree(out, True)
        r = run_detached(pw + ["-q", path, "-d", out])
        self.assertIn(r.status, (0, 1), r)
        for info in infos:
            p = os.path.join(os.fsencode(out), disk_name(info))
            if info.is_dir():
                self.assertTrue(os.path.isdir(p), info.filename)
                continue
            with open(p, "rb") as f:
                self.assertEqual(f.read(), read_member(info), info.filename)
            want = calendar.timegm(info.date_time + (0, 0, 0))
            if want < 2 ** 31:
                self.assertLessEqual(abs(os.stat(p).st_mtime - want), 0 if exact_times else 2,
                                     info.filename)
            mode = info.external_attr >> 16
            if info.create_system == 3 and mode:
                self.assertEqual(bool(os.stat(p).st_mode & 0o100), bool(mode & 0o100),
                                 info.filename)

    def test_zipfile_archives(self):
        for seed in range(12):
            with self.subTest(seed=seed):
                path = self.path("py%d.zip" % seed)
                python_archive(random.Random(seed), path)
                with zipfile.ZipFile(path) as z:
                    self.check_archive(path, z.read)

    @unittest.skipUnless(SEVENZIP, "7zz not installed")
    def test_7zz_archives(self):
        cases = [(1, "Copy", None), (2, "Deflate", None), (3, "Deflate64", None),
                 (4, "Copy", "SECRET"), (5, "Deflate", "SECRET"), (6, "Deflate64", "SECRET")]
        for seed, method, password in cases:
            with self.subTest(seed=seed, method=method, password=password):
                work = self.path("w%d" % seed)
                os.makedirs(work)
                path = os.path.join(work, "a.zip")
                src = sevenzip_archive(random.Random(seed), path, work, method, password)

                def read_member(info):
                    with open(os.path.join(src, info.filename), "rb") as f:
                        return f.read()
                self.check_archive(path, read_member, password, exact_times=False)


BSDTAR = shutil.which("bsdtar")


@unittest.skipUnless(BSDTAR, "bsdtar not installed")
class LibarchiveWriter(TempDirTest):
    """Archives written by bsdtar: data descriptors on every deflated member,
    traditional encryption, and an archive written to a pipe."""

    def setUp(self):
        super().setUp()
        rng = random.Random(11)
        self.src = self.path("src")
        files = {"a.txt": b"".join(rng.choice([b"foo ", b"bar\n", b"baz\r\n"]) for _ in range(20000)),
                 "b.bin": bytes(rng.getrandbits(8) for _ in range(70000)),
                 "d/e/f": b"deep\n", "nothing": b""}
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(self.src, name)), exist_ok=True)
            with open(os.path.join(self.src, name), "wb") as f:
                f.write(data)
        self.files = files

    def bsdtar(self, *args, stdin=None):
        return subprocess.run([BSDTAR] + list(args), cwd=self.tmp, input=stdin,
                              capture_output=True, check=True).stdout

    def check(self, path, password=None):
        pw = ["-P", password] if password else []
        r = run_detached(pw + ["-t", path])
        self.assertEqual(r.status, 0, r)
        out = self.path("out-" + os.path.basename(path))
        r = run_detached(pw + ["-q", path, "-d", out])
        self.assertEqual(r.status, 0, r)
        for name, data in self.files.items():
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_deflated_and_stored(self):
        self.bsdtar("--format", "zip", "-cf", "deflate.zip", "-C", self.src, "a.txt", "b.bin", "d", "nothing")
        self.check(self.path("deflate.zip"))
        self.bsdtar("--format", "zip", "--options", "zip:compression=store", "-cf", "store.zip",
                    "-C", self.src, "a.txt", "b.bin", "d", "nothing")
        self.check(self.path("store.zip"))

    def test_encrypted(self):
        self.bsdtar("--format", "zip", "--options", "zip:encryption=zipcrypt", "--passphrase",
                    "SECRET", "-cf", "enc.zip", "-C", self.src, "a.txt", "b.bin", "d", "nothing")
        self.check(self.path("enc.zip"), "SECRET")
        r = run_detached(["-P", "wrong", "-t", self.path("enc.zip")])
        self.assertIn(r.status, (1, 2, 82), r)

    def test_written_to_a_pipe(self):
        data = self.bsdtar("--format", "zip", "-cf", "-", "-C", self.src, "a.txt", "b.bin", "d/e/f")
        path = self.write("piped.zip", data)
        r = run_detached(["-p", path, "a.txt", "b.bin", "d/e/f"])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, self.files["a.txt"] + self.files["b.bin"] + self.files["d/e/f"])


def converted(data):
    """Line ends as -a writes them: CR LF and lone CR become LF, Ctrl-Z goes."""
    return data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\x1a", b"")


class TextConversion(TempDirTest):
    def test_every_method_converts_across_buffer_boundaries(self):
        from pelkotest import Member, build_zip
        from implode_encoder import implode
        from shrink_encoder import shrink
        rng = random.Random(3)
        data = bytearray(b"".join(rng.choice([b"\r", b"\n", b"ab", b"\x1a", b"\r\n", b"text "])
                                  for _ in range(50000)))
        for b in range(65535, len(data) - 1, 65536):   # CR LF split by a 64 KiB flush
            data[b:b + 2] = b"\r\n"
        data = bytes(data)
        members = [Member("stored", data, internal_attr=1),
                   Member("deflated", data, method=8, internal_attr=1),
                   Member("shrunk", data, method=1, compressed=shrink(data), internal_attr=1),
                   Member("imploded", data, method=6, compressed=implode(data, True, True),
                          flags=6, internal_attr=1),
                   Member("binary", data, method=8)]
        arc = self.write("t.zip", build_zip(members))
        r = run_detached(["-a", "-p", arc])
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(r.out, converted(data) * 4 + data)
        r = run_detached(["-aa", "-qd", self.path("out"), arc])
        self.assertEqual(r.status, 0, r)
        for m in members:
            with open(self.path("out", m.name.decode()), "rb") as f:
                self.assertEqual(f.read(), converted(data), m.name)


class BatchBoundary(TempDirTest):
    def test_more_members_than_one_batch(self):
        # 16384 entries are read per batch; the next batch must resume at the
        # right central header and number its members on.
        path = self.path("many.zip")
        with zipfile.ZipFile(path, "w") as z:
            for i in range(16390):
                z.writestr("d%d/f%05d" % (i % 3, i), b"%d" % i,
                           compress_type=zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)
        r = run_detached(["-t", path])
        self.assertEqual(r.status, 0, r.stdout[-500:])
        self.assertEqual(r.stdout.count(" OK\n"), 16390)
        r = run_detached(["-p", path])
        self.assertEqual(r.out, b"".join(b"%d" % i for i in range(16390)))
        r = run_detached(["-qd", self.path("out"), path, "d2/*"])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(len(os.listdir(self.path("out", "d2"))), len(range(2, 16390, 3)))
        with open(self.path("out", "d2", "f16388"), "rb") as f:
            self.assertEqual(f.read(), b"16388")


if __name__ == "__main__":
    unittest.main()
