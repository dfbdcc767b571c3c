"""Cross-checks of pelko -v against Python's zipfile on archives written by
zipfile itself, by 7-Zip and by the test-side writer: every name, size,
CRC-32, method and date that the verbose table shows must agree with what
zipfile reads from the same archive."""

import os
import random
import unittest
import zipfile

import pelkotest
from pelkotest import Member, TempDirTest, build_zip, fixture, pelko
from listing_support import raw_name, sevenzip_archive, verbose_rows

METHOD_TEXTS = {0: ("Stored",), 8: ("Defl:N", "Defl:X", "Defl:F", "Defl:S"),
                9: ("Def64N", "Def64X", "Def64F", "Def64S"), 12: ("BZip2",), 14: ("LZMA",),
                98: ("PPMd",), 1: ("Shrunk",), 6: ("Implode",)}


class InteropCase(TempDirTest):
    def check_against_zipfile(self, archive, *options):
        r = pelko("-v", "-q", *options, archive, cwd=self.tmp)
        self.assertIn(r.status, (0, 1), r)
        self.assertNotIn("Sanitizer", r.stderr)
        rows = verbose_rows(r.out)
        with zipfile.ZipFile(os.path.join(self.tmp, archive)) as z:
            infos = z.infolist()
        self.assertEqual(len(rows), len(infos))
        for row, info in zip(rows, infos):
            with self.subTest(name=info.filename):
                self.assertEqual(row.name, raw_name(info))
                self.assertEqual(row.usize, info.file_size)
                self.assertEqual(row.csize, info.compress_size)
                self.assertEqual(row.crc, info.CRC)
                self.assertEqual(row.date, info.date_time[:5])
                self.assertIn(row.method, METHOD_TEXTS.get(info.compress_type, ()))
        self.assertIn(b"%d file%s\n" % (len(infos), b"" if len(infos) == 1 else b"s"), r.out)
        return r


class PythonZipfileArchives(InteropCase):
    def test_mixed_members_names_comments_and_dates(self):
        rng = random.Random(4)
        path = self.path("py.zip")
        comments = {}
        with zipfile.ZipFile(path, "w") as z:
            z.comment = b"written by zipfile"
            names = ["plain.txt", "dir/", "dir/sub/", "dir/sub/deep.bin", "with space.txt",
                     "\u00fcn\u00efc\u00f6d\u00e9/\u0444\u0430\u0439\u043b.txt",
                     "\u65e5\u672c\u8a9e.txt", "L" * 200 + "/" + "x" * 700, "empty"]
            names += ["many/%04d.dat" % i for i in range(300)]
            dates = [(1980, 1, 1, 0, 0, 0), (2107, 12, 31, 23, 58, 58), (2000, 2, 29, 13, 14, 16),
                     (1999, 12, 31, 23, 59, 58), (2038, 1, 19, 3, 14, 8)]
            methods = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2,
                       zipfile.ZIP_LZMA]
            for i, name in enumerate(names):
                info = pelkotest.MemberInfo(name, dates[i % len(dates)])
                info.compress_type = methods[i % len(methods)]
                if i % 7 == 3:
                    info.comment = b"comment of member %d" % i
                    comments[name] = info.comment
                if name.endswith("/") or name == "empty":
                    data = b""
                    info.compress_type = zipfile.ZIP_STORED
                else:
                    data = bytes(rng.choice(b"abcde\n") for _ in range(rng.randrange(0, 3000)))
                z.writestr(info, data)
        self.check_against_zipfile("py.zip")
        # without -q the member comments follow their lines
        r = pelko("-v", "py.zip", cwd=self.tmp)
        for name, comment in comments.items():
            self.assertIn(name.encode() + b"\n" + comment + b"\n", r.out)
        self.assertIn(b"written by zipfile\n", r.out)

    def test_forced_zip64_local_headers(self):
        path = self.path("z64.zip")
        with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
            for i in range(20):
                with z.open("f%02d" % i, "w", force_zip64=True) as f:
                    f.write(b"zip64 " * i)
        self.check_against_zipfile("z64.zip")

    def test_more_than_65535_members(self):
        path = self.path("many.zip")
        with zipfile.ZipFile(path, "w") as z:
            for i in range(65540):
                z.writestr(pelkotest.MemberInfo("m%05d" % i, (2001, 2, 3, 4, 5, 6)), b"")
        self.check_against_zipfile("many.zip")


class TestSideWriterArchives(InteropCase):
    def test_zip64_declared_sizes(self):
        members = [Member("zero", b"", zip64=True),
                   Member("four", b"", compressed=b"", usize=2**32, csize=17, zip64=True),
                   Member("five", b"", compressed=b"", usize=5 * 2**30 + 1, csize=2**32 + 1,
                          zip64=True),
                   Member("small", b"small data", zip64=True)]
        self.write("w64.zip", build_zip(members, zip64_end=True))
        self.check_against_zipfile("w64.zip")


class SevenZipArchives(InteropCase):
    def make_tree(self, root, count=400):
        rng = random.Random(7)
        os.makedirs(os.path.join(root, "empty dir"))
        long_dir = os.path.join(root, "d" * 200, "e" * 200, "f" * 200)
        os.makedirs(long_dir)
        with open(os.path.join(long_dir, "g" * 200 + ".txt"), "wb") as f:
            f.write(b"deep")
        for name in ("\u00e4\u00f6\u00fc.txt", "\u0444\u0430\u0439\u043b", "\u65e5\u672c.bin",
                     "zero"):
            with open(os.path.join(root, name), "wb") as f:
                f.write(name.encode() * 3 if name != "zero" else b"")
        for i in range(count):
            d = os.path.join(root, "tree", "n%02d" % (i % 13))
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "file%03d.dat" % i), "wb") as f:
                f.write(bytes(rng.choice(b"xyz ") for _ in range(rng.randrange(0, 5000))))

    def test_sevenzip_methods(self):
        src = self.path("src")
        self.make_tree(src)
        for method in ("Deflate", "Copy", "Deflate64", "BZip2", "LZMA", "PPMd"):
            with self.subTest(method=method):
                name = "7z-%s.zip" % method
                sevenzip_archive(self.path(name), src, ["-mm=" + method])
                self.check_against_zipfile(name)


class SharedFixtures(InteropCase):
    def test_fixture_archives(self):
        for name in ("SHRUNK.ZIP", "imploding-4Kdict-2trees.zip", "deflate64-data-descriptor.zip"):
            with self.subTest(name=name):
                path = fixture(name)
                with open(path, "rb") as f:
                    self.write(name, f.read())
                self.check_against_zipfile(name)


if __name__ == "__main__":
    unittest.main()
