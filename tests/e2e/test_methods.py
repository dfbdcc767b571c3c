"""Members of bzip2, LZMA, xz and Zstandard: archives of 7zz, of Python's
zipfile and of our own writer (with data from the zstd and xz tools), each
tested, piped and extracted byte-exact with 7zz agreeing; damaged and
hostile streams; text conversion and traditional encryption over them; the
names the listings give; and, in a build without a library, the skips of
its methods."""

import os
import random
import shutil
import struct
import unittest
import zipfile
import zlib

from pelkotest import (Member, TempDirTest, UnseekableStream, build_features, build_zip,
                       compress_for, extra_block, highest_version, pelko, velumin)
from extract_support import encrypted_compressed, have_7zz, sevenzip, tree

# The feature of the version screen each method needs.
FEATURE = {12: "bzip2", 14: "lzma", 95: "lzma", 93: "zstd"}
DECODER = {12: "bunzip2", 14: "unlzma", 95: "unxz", 93: "unzstd"}
NAMES = {12: "bzip2", 14: "LZMA", 95: "XZ", 93: "Zstandard"}


def sample_files():
    rng = random.Random(20)
    words = [b"archive", b"member", b"stream", b"window", b"method", b"library",
             b"decoder", b"pelko", b"zip", b"data"]
    lines = []
    for _ in range(6000):
        lines.append(b" ".join(rng.choice(words) for _ in range(rng.randint(1, 12))))
    return {
        "text.txt": b"\n".join(lines) + b"\n",
        "random.bin": bytes(rng.getrandbits(8) for _ in range(100000)),
        "exactly64k": bytes(rng.getrandbits(8) & 7 for _ in range(65536)),
        "empty": b"",
    }


def need(method):
    if FEATURE[method] not in build_features():
        raise unittest.SkipTest("this build does not read %s" % NAMES[method])


class ArchiveChecks(TempDirTest):
    """Checks every member of an archive against files: -t, -p, extraction,
    and 7zz's own test and extraction."""

    def check_archive(self, path, files, password=None, sevenzip_skips=()):
        pw = ["-P", password] if password else []
        r = pelko("-t", *pw, path)
        self.assertEqual(r.status, 0, r)
        self.assertIn("No errors detected in compressed data of %s.\n" % path, r.stdout)
        for name, data in files.items():
            r = pelko("-p", *pw, path, name)
            self.assertEqual((r.status, r.out == data), (0, True), (name, r))
        out = self.path("out-" + os.path.basename(path))
        r = pelko(*pw, path, "-d", out)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(out), files)
        if have_7zz():
            pw7 = ["-p" + password] if password else []
            skips = ["-x!" + name for name in sevenzip_skips]
            sevenzip("t", *pw7, *skips, path)
            out7 = self.path("7z-" + os.path.basename(path))
            sevenzip("x", *pw7, *skips, "-o" + out7, path)
            self.assertEqual(tree(out7), {n: d for n, d in files.items()
                                          if n not in sevenzip_skips})

    def source_dir(self, files):
        src = self.path("src")
        for name, data in files.items():
            self.write(os.path.join("src", name), data)
        return src


class ArchivesOfOtherWriters(ArchiveChecks):
    def test_7zz_bzip2_and_lzma(self):
        if not have_7zz():
            self.skipTest("7zz not installed")
        files = sample_files()
        src = self.source_dir(files)
        for method, option in ((12, "BZip2"), (14, "LZMA")):
            with self.subTest(method=option):
                need(method)
                path = self.path("%s.zip" % option)
                sevenzip("a", "-tzip", "-mm=" + option, path, *sorted(files), cwd=src)
                self.check_archive(path, files)

    def test_python_zipfile_bzip2_and_lzma(self):
        files = sample_files()
        for method, compression in ((12, zipfile.ZIP_BZIP2), (14, zipfile.ZIP_LZMA)):
            with self.subTest(method=method):
                need(method)
                path = self.path("py%d.zip" % method)
                with zipfile.ZipFile(path, "w", compression) as z:
                    for name, data in files.items():
                        z.writestr(name, data)
                self.check_archive(path, files)

    def test_python_zipfile_streamed_into_a_pipe(self):
        # Written to a pipe, zipfile gives each member a data descriptor.
        need(12)
        files = {"streamed.txt": sample_files()["text.txt"], "after": b"after\n"}
        pipe = UnseekableStream()
        with zipfile.ZipFile(pipe, "w", zipfile.ZIP_BZIP2) as z:
            for name, data in files.items():
                with z.open(name, "w") as f:
                    f.write(data)
        path = self.write("pipe.zip", bytes(pipe.data))
        self.check_archive(path, files)


class HandMadeMembers(ArchiveChecks):
    def test_each_method_with_and_without_data_descriptor(self):
        files = sample_files()
        for method in (12, 14, 95, 93):
            for descriptor in (False, True):
                with self.subTest(method=NAMES[method], descriptor=descriptor):
                    need(method)
                    # LZMA's data end with a marker: general-purpose bit 1.
                    flags = (2 if method == 14 else 0) | (8 if descriptor else 0)
                    members = [Member(n, d, method=method, flags=flags, descriptor=descriptor,
                                      version_needed=63) for n, d in files.items()]
                    path = self.write("m%d%d.zip" % (method, descriptor), build_zip(members))
                    # 7-Zip takes the empty xz stream (a stream without
                    # blocks) for data after the end.
                    self.check_archive(path, files,
                                       sevenzip_skips=("empty",) if method == 95 else ())

    def test_concatenated_xz_streams_and_zstd_frames(self):
        data = sample_files()["text.txt"]
        half = len(data) // 2
        for method in (95, 93):
            with self.subTest(method=NAMES[method]):
                need(method)
                joined = compress_for(method, data[:half]) + compress_for(method, data[half:])
                path = self.write("c%d.zip" % method, build_zip([
                    Member("joined", data, method=method, compressed=joined)]))
                r = pelko("-p", path)
                self.assertEqual((r.status, r.out == data), (0, True), r)

    def test_text_conversion_of_a_bzip2_member(self):
        need(12)
        path = self.write("t.zip", build_zip([
            Member("t.txt", b"one\r\ntwo\r\n" * 20000, method=12, internal_attr=1)]))
        r = pelko("-a", path, "-d", self.path("o"))
        self.assertEqual(r.status, 0, r)
        self.assertIn("bunzipping: %s  [text]  " % (self.path("o") + "/t.txt").ljust(22),
                      r.stdout)
        self.assertEqual(tree(self.path("o")), {"t.txt": b"one\ntwo\n" * 20000})
        r = pelko("-p", "-a", path)
        self.assertEqual(r.out, b"one\ntwo\n" * 20000)

    def test_progress_verbs(self):
        path_of = {}
        for method in (12, 14, 95, 93):
            if FEATURE[method] in build_features():
                path_of[method] = Member("m%d" % method, b"data\n", method=method,
                                         flags=2 if method == 14 else 0)
        if not path_of:
            self.skipTest("this build reads none of the methods")
        path = self.write("v.zip", build_zip(list(path_of.values())))
        r = pelko(path, "-d", self.path("o"))
        self.assertEqual(r.status, 0, r)
        o = self.path("o")
        for method in path_of:
            verb = "bunzipping" if method == 12 else "decoding"
            self.assertIn("%11s: %s" % (verb, o + "/m%d" % method), r.stdout)

    def test_traditionally_encrypted_members(self):
        data = sample_files()["text.txt"]
        crc = zlib.crc32(data) & 0xFFFFFFFF
        for method in (12, 14, 95, 93):
            with self.subTest(method=NAMES[method]):
                need(method)
                enc = encrypted_compressed(b"pw", compress_for(method, data), crc >> 24)
                path = self.write("e%d.zip" % method, build_zip([
                    Member("secret", data, method=method, compressed=enc,
                           flags=1 | (2 if method == 14 else 0), crc=crc)]))
                r = pelko("-p", "-P", "pw", path)
                self.assertEqual((r.status, r.out == data), (0, True), r)
                r = pelko("-t", "-P", "wrong", path)
                self.assertIn("incorrect password", r.stdout)


class DamagedStreams(TempDirTest):
    """A damaged member is an error of level 2 that leaves no file; the
    members after it go on."""

    def cases(self, method, data):
        good = compress_for(method, data)
        mid = len(good) // 2
        return {
            "truncated": good[:mid],
            "trailing bytes": good + b"\x00garbage",
            "not the method's data at all": b"\xff" * 64,
        }

    def test_damaged_members_are_errors_without_files(self):
        data = sample_files()["text.txt"]
        for method in (12, 14, 95, 93):
            for label, compressed in self.cases(method, data).items():
                with self.subTest(method=NAMES[method], case=label):
                    need(method)
                    if method == 14 and label == "not the method's data at all":
                        # Bytes that are valid properties and LZMA data.
                        compressed = b"\x09\x14\x05\x00" + b"\xff" * 60
                    path = self.write("d.zip", build_zip([
                        Member("bad", data, method=method, compressed=compressed,
                               flags=2 if method == 14 else 0),
                        Member("after", b"after\n")]))
                    out = self.path("o-%d-%s" % (method, label.replace(" ", "")))
                    r = pelko(path, "-d", out)
                    self.assertEqual(r.status, 2, r)
                    self.assertIn("  error:  invalid compressed data to %s\n" % DECODER[method],
                                  r.stderr)
                    self.assertEqual(tree(out), {"after": b"after\n"})
                    r = pelko("-tq", path)
                    self.assertEqual(r.status, 2, r)
                    self.assertIn("  error:  invalid compressed data to %s bad\n"
                                  % DECODER[method], r.stderr + r.stdout)

    def test_output_beyond_the_declared_size(self):
        data = b"x" * 100000
        for method in (12, 95, 93):
            with self.subTest(method=NAMES[method]):
                need(method)
                path = self.write("s.zip", build_zip([
                    Member("big", data, method=method, usize=1000)]))
                r = pelko("-t", path)
                self.assertEqual(r.status, 2, r)
                self.assertIn("invalid compressed data to %s" % DECODER[method], r.stdout)

    def test_a_dictionary_or_window_over_the_limit_is_refused(self):
        data = b"small member\n"
        cases = [
            (95, compress_for(95, data, ["--lzma2=dict=512MiB"]),
             "  error:  window too large to unxz (more than the 256 MiB dictionary allowed)\n"),
            (93, compress_for(93, data, ["--ultra", "-22", "--long=31"]),
             "  error:  window too large to unzstd (more than the 128 MiB window allowed)\n"),
        ]
        for method, compressed, text in cases:
            with self.subTest(method=NAMES[method]):
                need(method)
                path = self.write("l.zip", build_zip([
                    Member("huge", data, method=method, compressed=compressed),
                    Member("after", b"after\n")]))
                r = pelko(path, "-d", self.path("o%d" % method))
                self.assertEqual(r.status, 2, r)
                self.assertIn(text, r.stderr)
                self.assertEqual(tree(self.path("o%d" % method)), {"after": b"after\n"})


class Listings(TempDirTest):
    def archive(self):
        members = [Member("m%d" % m, b"data data data\n", method=m,
                          flags=2 if m == 14 else 0, version_needed=63)
                   for m in (12, 14, 95, 93)]
        return self.write("l.zip", build_zip(members))

    def test_names_in_every_listing(self):
        path = self.archive()
        r = pelko("-v", path)
        for name, text in (("m12", "BZip2"), ("m14", "LZMA"), ("m95", "XZ"), ("m93", "Zstd")):
            line = [l for l in r.stdout.splitlines() if l.endswith(" " + name)][0]
            self.assertEqual(line.split()[1], text, line)
        for option in ("-s", "-l"):
            r = velumin(option, path)
            for name, text in (("m12", "bzp2"), ("m14", "lzma"), ("m95", "xz  "),
                               ("m93", "zstd")):
                line = [l for l in r.stdout.splitlines() if l.endswith(" " + name)][0]
                self.assertIn(" %s " % text, line)
        r = velumin("-v", path)
        for text in ("bzipped", "LZMA-ed", "XZ", "Zstandard"):
            self.assertIn("  compression method:                             %s\n" % text,
                          r.stdout)


class VersionScreen(TempDirTest):
    def test_the_compilation_options_name_what_the_build_reads(self):
        from pelkotest import screen_features
        self.assertEqual(screen_features(), build_features())


class BuildWithoutTheLibraries(TempDirTest):
    """A build without a method's library skips its members as a method it
    does not read; these run in the build without the libraries."""

    def test_members_of_missing_methods_are_skipped(self):
        cases = [
            (12, "`bzip2' method not supported"),
            (14, "`LZMA' method not supported"),
            (95, "unsupported compression method 95"),
            (93, "unsupported compression method 93"),
        ]
        for method, text in cases:
            with self.subTest(method=NAMES[method]):
                if FEATURE[method] in build_features():
                    self.skipTest("this build reads %s" % NAMES[method])
                path = self.write("u.zip", build_zip([
                    Member("m", b"x", method=method, compressed=b"x"), Member("ok", b"y")]))
                r = pelko("-t", path)
                self.assertEqual(r.status, 81, r)
                self.assertIn("   skipping: m                       %s\n" % text, r.stdout)
                self.assertIn("1 file skipped because of unsupported compression or encoding.",
                              r.stdout)

    def test_the_version_check_names_what_the_build_reads(self):
        if build_features():
            self.skipTest("this build has a library")
        self.assertEqual(highest_version(), "4.5")
        path = self.write("v.zip", build_zip([Member("m", b"x", version_needed=46)]))
        r = pelko("-t", path)
        self.assertEqual(r.status, 81, r)
        self.assertIn("need PK compat. v4.6 (can do v4.5)", r.stderr + r.stdout)
        r = pelko("-v")
        self.assertNotIn("USE_BZIP2", r.stdout)


if __name__ == "__main__":
    unittest.main()


# ---------------------------------------------------------------------------
# WinZip AES

def need_aes():
    if "aes" not in build_features():
        raise unittest.SkipTest("this build does not read WinZip AES")
    if not have_7zz():
        raise unittest.SkipTest("7zz not installed")


def patch_aes_to_ae1(archive, crcs):
    """The archive with every member's 0x9901 block made AE-1 and its CRC
    fields set from crcs (name: CRC): the code covers only the encrypted
    data, so the members stay whole."""
    data = bytearray(archive)
    with zipfile.ZipFile(__import__("io").BytesIO(archive)) as z:
        infos = z.infolist()
    pos = 0
    while True:
        i = data.find(b"\x01\x99\x07\x00", pos)
        if i < 0:
            break
        data[i + 4:i + 6] = struct.pack("<H", 1)
        pos = i + 4
    for info in infos:
        crc = crcs[info.filename]
        at = info.header_offset
        data[at + 14:at + 18] = struct.pack("<I", crc)
    # The central entries: signature, then the CRC at 16.
    pos = 0
    while True:
        i = data.find(b"PK\x01\x02", pos)
        if i < 0:
            break
        length = struct.unpack("<H", data[i + 28:i + 30])[0]
        name = bytes(data[i + 46:i + 46 + length]).decode()
        data[i + 16:i + 20] = struct.pack("<I", crcs[name])
        pos = i + 4
    return bytes(data)


class WinZipAes(ArchiveChecks):
    PASSWORD = "Sekret pass"

    def make(self, files, method, strength, name=None):
        src = self.source_dir(files)
        path = self.path(name or "aes-%s-%s.zip" % (method, strength))
        sevenzip("a", "-tzip", "-mm=" + method, "-mem=" + strength, "-p" + self.PASSWORD,
                 path, *sorted(files), cwd=src)
        return path

    def test_7zz_aes_over_each_method(self):
        need_aes()
        files = sample_files()
        cases = [("Deflate", "AES128"), ("Deflate", "AES256"), ("Copy", "AES256"),
                 ("Copy", "AES192"), ("LZMA", "AES256"), ("BZip2", "AES128")]
        for method, strength in cases:
            with self.subTest(method=method, strength=strength):
                if method == "LZMA":
                    need(14)
                if method == "BZip2":
                    need(12)
                path = self.make(files, method, strength)
                self.check_archive(path, files, password=self.PASSWORD)
                shutil.rmtree(self.path("src"))

    def test_ae1_members_check_the_crc_as_well(self):
        need_aes()
        files = {"one.txt": b"first member\n" * 1000, "two.txt": b"second\n"}
        path = self.make(files, "Deflate", "AES256")
        crcs = {n: zlib.crc32(d) & 0xFFFFFFFF for n, d in files.items()}
        with open(path, "rb") as f:
            archive = f.read()
        ae1 = self.write("ae1.zip", patch_aes_to_ae1(archive, crcs))
        self.check_archive(ae1, files, password=self.PASSWORD)
        crcs["two.txt"] ^= 1
        bad = self.write("ae1bad.zip", patch_aes_to_ae1(archive, crcs))
        r = pelko("-t", "-P", self.PASSWORD, bad)
        self.assertEqual(r.status, 2, r)
        self.assertIn(" bad CRC %08x  (should be %08x)\n" % (crcs["two.txt"] ^ 1, crcs["two.txt"]),
                      r.stdout)

    def test_wrong_password_gives_82_and_writes_nothing(self):
        need_aes()
        files = {"a.txt": b"secret text\n" * 100, "b.bin": os.urandom(5000)}
        path = self.make(files, "Deflate", "AES256")
        out = self.path("o")
        r = pelko("-P", "wrong", path, "-d", out)
        self.assertEqual(r.status, 82, r)
        self.assertIn("   skipping: a.txt                   incorrect password\n", r.stderr)
        self.assertIn("   skipping: b.bin                   incorrect password\n", r.stderr)
        self.assertFalse(os.path.exists(out) and os.listdir(out), tree(out) if os.path.exists(out) else None)
        r = pelko("-p", "-P", "wrong", path)
        self.assertEqual((r.status, r.out), (82, b""))

    def test_prompted_password_with_retries(self):
        need_aes()
        files = {"a.txt": b"prompted\n"}
        path = self.make(files, "Deflate", "AES256")
        r = pelko("-p", path, stdin=b"bad\n" + self.PASSWORD.encode() + b"\n",
                  preexec_fn=os.setsid)
        if "unable to get password" in r.stderr + r.stdout:
            self.skipTest("no console to read a password from")
        self.assertEqual((r.status, r.out), (0, b"prompted\n"), r)
        self.assertIn("[%s] a.txt password: " % path, r.stderr)
        self.assertIn("password incorrect--reenter: ", r.stderr)

    def test_a_flipped_byte_of_the_data_is_an_error_naming_the_member(self):
        need_aes()
        files = {"victim.txt": b"some text to protect\n" * 2000, "after.txt": b"after\n"}
        path = self.make(files, "Deflate", "AES256")
        with zipfile.ZipFile(path) as z:
            info = z.getinfo("victim.txt")
        with open(path, "rb") as f:
            data = bytearray(f.read())
        at = info.header_offset
        name_length, extra_length = struct.unpack("<HH", data[at + 26:at + 30])
        start = at + 30 + name_length + extra_length + 16 + 2   # AES-256 salt, verifier
        for label, offset in (("data", start + 100), ("code", start + info.compress_size - 18 - 1)):
            with self.subTest(where=label):
                flipped = bytearray(data)
                flipped[offset] ^= 0x20
                bad = self.write("flip-%s.zip" % label, bytes(flipped))
                r = pelko("-t", "-P", self.PASSWORD, bad)
                self.assertEqual(r.status, 2, r)
                out = r.stdout + r.stderr
                self.assertRegex(out, r"testing: victim\.txt +(bad AES authentication code"
                                      r"|\n  error:  invalid compressed data to inflate)")
                self.assertIn("testing: after.txt                OK", out)
                r = pelko("-tq", "-P", self.PASSWORD, bad)
                self.assertEqual(r.status, 2, r)
                if label == "code":
                    self.assertIn("victim.txt              bad AES authentication code\n",
                                  r.stdout)

    def test_stored_member_code_is_checked_without_a_crc(self):
        # AE-2 stores no CRC: a change to the data that the stored copy
        # passes on is caught by the code alone.
        need_aes()
        files = {"s.bin": os.urandom(3000)}
        path = self.make(files, "Copy", "AES256")
        with open(path, "rb") as f:
            data = bytearray(f.read())
        with zipfile.ZipFile(path) as z:
            info = z.getinfo("s.bin")
        at = info.header_offset
        name_length, extra_length = struct.unpack("<HH", data[at + 26:at + 30])
        data[at + 30 + name_length + extra_length + 18 + 1000] ^= 1
        bad = self.write("bad.zip", bytes(data))
        out = self.path("o")
        r = pelko("-P", self.PASSWORD, bad, "-d", out)
        self.assertEqual(r.status, 2, r)
        self.assertIn(" bad AES authentication code\n", r.stderr)

    def test_listings_show_the_real_method(self):
        need_aes()
        files = {"a.txt": b"listed listed listed\n" * 50}
        path = self.make(files, "Deflate", "AES256")
        r = pelko("-v", path)
        self.assertRegex(r.stdout, r"\n +\d+  Defl:[NXFS] +\d+ +\d+% .* a\.txt\n")
        r = velumin("-s", path)
        self.assertRegex(r.stdout, r" B. def[NXFS] .* a\.txt\n")
        r = velumin("-v", path)
        self.assertIn("  compression method:                             deflated (WinZip AES-256)\n",
                      r.stdout)
        self.assertIn("  - A subfield with ID 0x9901 (WinZip AES) and 7 data bytes.\n"
                      "    The WinZip AES vendor version is AE-2 (vendor `AE'), the key\n"
                      "    strength 3 (256 bits), the method of the data 8 (deflated).\n",
                      r.stdout)


class AesWithoutTheLibrary(TempDirTest):
    def test_aes_members_are_skipped_as_an_unsupported_method(self):
        if "aes" in build_features():
            self.skipTest("this build reads WinZip AES")
        block = extra_block(0x9901, b"\x02\x00AE\x03\x08\x00")
        path = self.write("a.zip", build_zip([
            Member("m", b"x", method=99, compressed=b"x" * 30, flags=1, extra=block),
            Member("ok", b"y")]))
        r = pelko("-t", path)
        self.assertEqual(r.status, 81, r)
        self.assertIn("   skipping: m                       unsupported compression method 99\n",
                      r.stdout)


class AesMembersOfOurWriter(ArchiveChecks):
    """Members of the test-side AES writer: every key strength, AE-1 and
    AE-2, data descriptors, passwords in other character sets."""

    def setUp(self):
        super().setUp()
        if "aes" not in build_features():
            self.skipTest("this build does not read WinZip AES")
        from pelkotest import have_openssl
        if not have_openssl():
            self.skipTest("openssl not installed")

    def test_strengths_versions_and_descriptors(self):
        from pelkotest import aes_member
        data = sample_files()["text.txt"][:70000]
        for strength in (1, 2, 3):
            for version in (1, 2):
                for descriptor in (False, True):
                    with self.subTest(strength=strength, version=version, descriptor=descriptor):
                        m = aes_member("m.txt", data, b"pw", strength=strength,
                                       vendor_version=version, descriptor=descriptor,
                                       flags=8 if descriptor else 0)
                        path = self.write("w%d%d%d.zip" % (strength, version, descriptor),
                                          build_zip([m, Member("plain", b"plain\n")]))
                        self.check_archive(path, {"m.txt": data, "plain": b"plain\n"},
                                           password="pw")

    def test_password_of_an_archive_made_in_iso_8859_1(self):
        # Typed in UTF-8, the password is tried in ISO 8859-1 as well.
        from pelkotest import aes_member
        path = self.write("l1.zip", build_zip([
            aes_member("m", b"latin\n", "p\u00e4ss".encode("latin-1"))]))
        r = pelko("-p", "-P", "p\u00e4ss", path, lang="C.UTF-8")
        self.assertEqual((r.status, r.out), (0, b"latin\n"), r)

    def test_a_short_member_is_damaged_not_read_past(self):
        # Data shorter than salt, verifier and code together.
        from pelkotest import aes_member
        m = aes_member("m", b"x" * 100, b"pw")
        m.compressed = m.compressed[:20]
        m.csize = 20
        path = self.write("s.zip", build_zip([m, Member("after", b"after\n")]))
        r = pelko("-t", "-P", "pw", path)
        self.assertEqual(r.status, 2, r)
        self.assertIn("testing: after                    OK", r.stdout)

    def test_an_aes_block_naming_a_method_not_read_is_skipped(self):
        from pelkotest import aes_member
        m = aes_member("m", b"x" * 100, b"pw", method=0)
        m.extra = extra_block(0x9901, struct.pack("<H2sBH", 2, b"AE", 3, 98))
        path = self.write("p.zip", build_zip([m]))
        r = pelko("-t", "-P", "pw", path)
        self.assertEqual(r.status, 81, r)
        self.assertIn("   skipping: m                       `PPMd' method not supported\n",
                      r.stdout)

    def test_a_member_after_a_skipped_aes_member_is_read_as_itself(self):
        # The AES member's file exists and -n skips it after its password
        # was checked: the plain member after it owes nothing to it.
        from pelkotest import aes_member
        # Data beyond the first input block: its code covers more than
        # what the password check decrypted.
        secret = os.urandom(40000)
        path = self.write("n.zip", build_zip([aes_member("a", secret, b"pw"),
                                             Member("b", b"plain\n", method=8)]))
        out = self.path("o")
        self.write("o/a", b"kept\n")
        r = pelko("-n", "-P", "pw", path, "-d", out)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(out), {"a": b"kept\n", "b": b"plain\n"})
