"""Archives written by independent tools extract to exactly the bytes those
tools read back, with their directories, times and permissions."""

import calendar
import os
import random
import shutil
import unittest
import zipfile

from pelkotest import TempDirTest, pelko
from extract_support import have_7zz, inflate_available, python_zip, sevenzip, tree


def sample_files():
    rng = random.Random(5)
    return {
        "readme.txt": b"Plain text\nwith lines\r\n",
        "data/random.bin": bytes(rng.getrandbits(8) for _ in range(150000)),
        "data/zeros": bytes(70000),
        "data/exactly64k": bytes(rng.getrandbits(8) for _ in range(65536)),
        "empty.dat": b"",
        "deep/er/and/deeper/leaf": b"leaf",
        "sp ace & sym;bols.txt": b"odd name",
    }


class PythonZipfile(TempDirTest):
    def make(self, compression):
        when = (2019, 7, 4, 13, 45, 30)
        entries = [(n, d, when, 0o755 if n == "readme.txt" else 0o640)
                   for n, d in sample_files().items()]
        entries.append(("emptydir/", None, when, 0o755))
        return python_zip(self.path("py.zip"), entries, compression)

    def check(self, zip_path):
        out = self.path("out")
        r = pelko(zip_path, "-d", out)
        self.assertEqual(r.status, 0, r)
        with zipfile.ZipFile(zip_path) as z:
            for info in z.infolist():
                p = os.path.join(out, info.filename)
                if info.is_dir():
                    self.assertTrue(os.path.isdir(p), info.filename)
                    continue
                with open(p, "rb") as f:
                    self.assertEqual(f.read(), z.read(info), info.filename)
                st = os.stat(p)
                self.assertEqual(int(st.st_mtime), calendar.timegm(info.date_time + (0, 0, 0)))
                mode = info.external_attr >> 16
                self.assertEqual(bool(st.st_mode & 0o100), bool(mode & 0o111), info.filename)
        r = pelko("-t", zip_path)
        self.assertEqual(r.status, 0, r)
        self.assertIn("No errors detected in compressed data of", r.stdout)

    def test_stored(self):
        self.check(self.make(zipfile.ZIP_STORED))

    def test_pipe_matches_zipfile(self):
        zip_path = self.make(zipfile.ZIP_STORED)
        with zipfile.ZipFile(zip_path) as z:
            for name in ("data/random.bin", "readme.txt", "empty.dat"):
                r = pelko("-p", zip_path, name)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.out, z.read(name))

    def test_deflated(self):
        if not inflate_available():
            self.skipTest("inflate not available in this build")
        self.check(self.make(zipfile.ZIP_DEFLATED))

    def test_zip64_members_needing_version_4_5_are_extracted(self):
        path = self.path("z64.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
            with z.open("forced", "w", force_zip64=True) as f:
                f.write(b"zip64 member")
            z.writestr("after", b"second")
        r = pelko(path, "-d", self.path("o"))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(self.path("o")), {"forced": b"zip64 member", "after": b"second"})


class Zip64Fields(TempDirTest):
    def test_sizes_and_offsets_through_zip64_blocks(self):
        from pelkotest import Member, build_zip
        zip_ = self.write("z.zip", build_zip([Member("a", b"first" * 1000, zip64=True),
                                              Member("b", b"second", zip64=True)], zip64_end=True))
        r = pelko(zip_, "-d", self.path("o"))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(self.path("o")), {"a": b"first" * 1000, "b": b"second"})


@unittest.skipUnless(have_7zz(), "7zz not installed")
class SevenZip(TempDirTest):
    def make_tree(self):
        src = self.path("src")
        for name, data in sample_files().items():
            p = os.path.join(src, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        os.makedirs(os.path.join(src, "emptydir"))
        os.chmod(os.path.join(src, "readme.txt"), 0o755)
        os.utime(os.path.join(src, "readme.txt"), (1234567890, 1234567890))
        return src

    def compare(self, method):
        if method != "Copy" and not inflate_available():
            self.skipTest("inflate not available in this build")
        src = self.make_tree()
        zip_path = self.path("7z.zip")
        sevenzip("a", "-tzip", "-mm=" + method, zip_path, ".", cwd=src)
        r = pelko("-t", zip_path)
        self.assertEqual(r.status, 0, r)
        out = self.path("out")
        r = pelko(zip_path, "-d", out)
        self.assertEqual(r.status, 0, r)
        back = self.path("back")
        sevenzip("x", "-o" + back, zip_path)
        self.assertEqual(tree(out), tree(back))
        self.assertEqual(tree(out), tree(src))
        st = os.stat(os.path.join(out, "readme.txt"))
        self.assertEqual(int(st.st_mtime), 1234567890)
        self.assertTrue(st.st_mode & 0o100)

    def test_stored(self):
        self.compare("Copy")

    def test_deflate(self):
        self.compare("Deflate")

    def test_deflate64(self):
        self.compare("Deflate64")


class SharedFixtures(TempDirTest):
    EXPECTED = {
        "META-INF/MANIFEST.MF": "566ad1a80220026d05099562645ce968ff0e7c36cde22634332605bb34cc3eff",
        "test2.xml": "6b335a8bb246771e6ad0e9eac1aea6e541eb74ac0ce8e465d9bad0425078756a",
        "test1.xml": "506c377ae6116a19e020954828e03175d91a67c49e83e2fdd14b7ba65f64b19d",
        ".classpath": "5e4eb917438bdf20348e0a0f33ed5f5af74b7b0d8b7c7b2c78b065f48fac5827",
        ".project": "6031d45599bd2a3555515eb13fbd29267a00a839633f28fc842b21208370a7a5",
    }

    def test_deflate64_archive_with_data_descriptors(self):
        import hashlib
        from pelkotest import fixture
        path = fixture("deflate64-data-descriptor.zip")
        if not inflate_available():
            self.skipTest("inflate not available in this build")
        r = pelko(path, "-d", self.path("o"))
        self.assertEqual(r.status, 0, r)
        got = {k: hashlib.sha256(v).hexdigest() for k, v in tree(self.path("o")).items()
               if isinstance(v, bytes)}
        self.assertEqual(got, self.EXPECTED)

    def test_shrunk_and_imploded_archives(self):
        import hashlib
        from pelkotest import fixture
        cases = {
            "SHRUNK.ZIP": {
                "TEST1.XML": "1f155fbeed0dc3b21ee30e7a648c98ba1123083b814a58ad852d37447a608f0e",
                "TEST2.XML": "2402e6ef55b5f8886f6632078f50a23cbc73ece37aac7951e77c2a4098acdf5f"},
            "imploding-4Kdict-2trees.zip": {
                "HEADER.TXT": "fdb715b10947e98f8bfb104194f9be0cda1b809391a8dc2100d78a25c06c7812"},
        }
        for name, expected in cases.items():
            with self.subTest(archive=name):
                out = self.path(name + ".out")
                r = pelko(fixture(name), "-d", out)
                self.assertEqual(r.status, 0, r)
                got = {k: hashlib.sha256(v).hexdigest() for k, v in tree(out).items()}
                self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
