"""Member names on a UTF-8 host and on an ISO 8859-1 host: what the listings
show, what patterns match and what reaches the disk."""

import os
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

from pelkotest import Member, TempDirTest, build_zip, extra_block, pelko, velumin

UTF8 = "C.UTF-8"
SEVENZIP = shutil.which("7zz")
BSDTAR = shutil.which("bsdtar")

FAT_HOST = 0x0014      # MS-DOS, 2.0
UNIX_HOST = 0x031E     # Unix, 3.0
UTF8_FLAG = 0x800

# Names whose UTF-8 forms differ only in bytes 0x80 to 0x9F: dropping those
# bytes once made them one file.
NAMES = ["café.txt", "日本語.txt", "€.txt", "А.txt", "Б.txt"]


def unicode_path(name, stored):
    data = name.encode("utf-8")
    return extra_block(0x7075, struct.pack("<BI", 1, zlib.crc32(stored)) + data)


def listed_names(out):
    """Names of the members in a short -l listing."""
    lines = out.split(b"\n")
    start = next(i for i, l in enumerate(lines) if l.startswith(b"---------  ")) + 1
    names = []
    for line in lines[start:]:
        if line.startswith(b"---------"):
            break
        names.append(line[30:])
    return names


def tree(root):
    found = {}
    for base, _, files in os.walk(os.fsencode(root)):
        for f in files:
            p = os.path.join(base, f)
            with open(p, "rb") as fh:
                found[os.path.relpath(p, os.fsencode(root))] = fh.read()
    return found


class FlaggedNames(TempDirTest):
    """A name with bit 11 is UTF-8 whatever host wrote it, on every host."""

    def archive(self, host):
        members = [Member(n, ("data %d" % i).encode(), flags=UTF8_FLAG, version_made=host)
                   for i, n in enumerate(NAMES)]
        return self.write("flagged.zip", build_zip(members))

    def test_every_name_on_disk_and_in_the_listing(self):
        for host in (FAT_HOST, UNIX_HOST):
            path = self.archive(host)
            for lang in (UTF8, "C"):
                with self.subTest(host=hex(host), lang=lang):
                    r = pelko("-l", path, lang=lang)
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual(listed_names(r.out), [n.encode() for n in NAMES])
                    out = self.path("out-%x-%s" % (host, lang))
                    r = pelko("-q", path, "-d", out, lang=lang)
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual(tree(out), {n.encode(): ("data %d" % i).encode()
                                                 for i, n in enumerate(NAMES)})

    def test_velumin_formats_show_the_same_name(self):
        path = self.archive(FAT_HOST)
        for option in ("-1", "-s", "-m", "-l"):
            with self.subTest(option=option):
                r = velumin(option, path, lang=UTF8)
                self.assertEqual(r.status, 0, r)
                for n in NAMES:
                    self.assertIn(n.encode(), r.out)
        r = velumin("-v", path, lang=UTF8)
        self.assertIn("日本語.txt".encode(), r.out)

    @unittest.skipUnless(SEVENZIP and BSDTAR, "7zz or bsdtar not installed")
    def test_names_agree_with_7zz_and_bsdtar(self):
        src = self.path("src")
        os.makedirs(src)
        for n in NAMES:
            with open(os.path.join(src, n), "wb") as f:
                f.write(n.encode())
        env = dict(os.environ, LANG=UTF8, LC_ALL=UTF8)
        for tool in ("7zz", "bsdtar"):
            with self.subTest(tool=tool):
                path = self.path("%s.zip" % tool)
                if tool == "7zz":
                    subprocess.run(["7zz", "a", "-tzip", "-bso0", path] + NAMES, cwd=src,
                                   env=env, check=True)
                    shown = subprocess.run(["7zz", "l", "-slt", "-ba", path], env=env,
                                           capture_output=True, check=True).stdout
                    theirs = sorted(l[7:] for l in shown.split(b"\n") if l.startswith(b"Path = "))
                else:
                    subprocess.run(["bsdtar", "-a", "-cf", path] + NAMES, cwd=src, env=env,
                                   check=True)
                    theirs = sorted(subprocess.run(["bsdtar", "-tf", path], env=env,
                                                   capture_output=True, check=True)
                                    .stdout.split())
                r = pelko("-l", path, lang=UTF8)
                self.assertEqual(sorted(listed_names(r.out)), theirs)
                out = self.path("out-" + tool)
                r = pelko("-q", path, "-d", out, lang=UTF8)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(sorted(tree(out)), theirs)


class UnflaggedNames(TempDirTest):
    def test_code_page_850_name_becomes_utf8_on_a_utf8_host(self):
        # 0x81 and 0x84 are ü and ä in code page 850 (and in zipfile's 437).
        stored = b"M\x81ller \x84.txt"
        path = self.write("dos.zip", build_zip([Member(stored, b"x", version_made=FAT_HOST,
                                                       external_attr=0)]))
        with zipfile.ZipFile(path) as z:
            expected = z.infolist()[0].filename.encode("utf-8")
        self.assertEqual(expected, "Müller ä.txt".encode())
        r = pelko("-l", path, lang=UTF8)
        self.assertEqual(listed_names(r.out), [expected])
        r = pelko("-q", path, "-d", self.path("u"), lang=UTF8)
        self.assertEqual(list(tree(self.path("u"))), [expected])
        # On an ISO 8859-1 host the name is the ISO 8859-1 bytes, as on AROS.
        r = pelko("-q", path, "-d", self.path("c"), lang="C")
        self.assertEqual(list(tree(self.path("c"))), [b"M\xfcller \xe4.txt"])

    def test_valid_utf8_without_the_flag_stays_utf8(self):
        stored = "naïve.txt".encode()
        path = self.write("unix.zip", build_zip([Member(stored, b"x")]))
        r = pelko("-q", path, "-d", self.path("u"), lang=UTF8)
        self.assertEqual(list(tree(self.path("u"))), [stored])
        # An ISO 8859-1 host keeps a whole UTF-8 character too, as it lists it.
        path = self.write("ru.zip", build_zip([Member("Б.txt", b"x")]))
        r = pelko("-q", path, "-d", self.path("c"), lang="C")
        self.assertEqual(list(tree(self.path("c"))), ["Б.txt".encode()])

    def test_unicode_path_block_gives_the_name_when_its_crc_matches(self):
        stored = b"old.txt"
        cases = [
            (unicode_path("Ünï.txt", stored), "Ünï.txt".encode()),
            (unicode_path("Ünï.txt", b"other"), stored),                      # CRC of another name
            (extra_block(0x7075, b"\x02" + unicode_path("x", stored)[5:]), stored),  # version 2
        ]
        for extra, expected in cases:
            with self.subTest(expected=expected):
                path = self.write("up.zip", build_zip([Member(stored, b"x", extra=extra)]))
                r = pelko("-l", path, lang=UTF8)
                self.assertEqual(listed_names(r.out), [expected], r)
                out = self.path("o")
                shutil.rmtree(out, True)
                r = pelko("-q", path, "-d", out, lang=UTF8)
                self.assertEqual(r.status, 0, r)  # a local header without the block is no mismatch
                self.assertEqual(list(tree(out)), [expected])
                r = pelko("-l", path, lang="C")
                self.assertEqual(listed_names(r.out), [stored])

    def test_unicode_path_that_is_not_utf8_throughout_is_ignored(self):
        # An encoded surrogate in the middle once cut both names to "report",
        # and with -o the second member replaced the first.
        members = [Member(b"report-%s.txt" % c, b"member " + c,
                          extra=extra_block(0x7075, struct.pack("<BI", 1, zlib.crc32(b"report-%s.txt" % c))
                                            + b"report\xed\xa0\x80-" + c + b".txt"))
                   for c in (b"a", b"b")]
        path = self.write("bad.zip", build_zip(members))
        r = pelko("-l", path, lang=UTF8)
        self.assertEqual(listed_names(r.out), [b"report-a.txt", b"report-b.txt"])
        out = self.path("o")
        r = pelko("-o", path, "-d", out, lang=UTF8)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(tree(out), {b"report-a.txt": b"member a", b"report-b.txt": b"member b"})

    def test_patterns_match_the_shown_name(self):
        path = self.write("p.zip", build_zip([
            Member(b"M\x81ller.txt", b"1", version_made=FAT_HOST, external_attr=0),
            Member("日本.txt", b"2", flags=UTF8_FLAG)]))
        for pattern, expected in (("Mü*", ["Müller.txt"]), ("??.txt", ["日本.txt"]),
                                  ("*本*", ["日本.txt"])):
            with self.subTest(pattern=pattern):
                r = pelko("-l", path, pattern, lang=UTF8)
                self.assertEqual(listed_names(r.out), [n.encode() for n in expected], r)


class NoLocale(TempDirTest):
    """No LANG, LC_ALL or LC_CTYPE at all, as in containers and cron jobs: an
    ISO 8859-1 host, where UTF-8 names without the flag still reach the disk
    whole, as the listing shows them."""

    def test_utf8_names_without_the_flag_reach_the_disk_whole(self):
        names = ["Grüße.txt"] + NAMES
        path = self.write("u.zip", build_zip([Member(n, n.encode()) for n in names]
                                             + [Member(b"raw\x9b2J.txt", b"c1")]))
        r = pelko("-l", path, lang=None)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(listed_names(r.out),
                         [n.encode() for n in names] + [b"raw^[[2J.txt"])
        out = self.path("o")
        r = pelko("-q", path, "-d", out, lang=None)
        self.assertEqual(r.status, 0, r)
        # Each name its own file with its own data; only the stray C1 byte goes.
        expected = {n.encode(): n.encode() for n in names}
        expected[b"raw2J.txt"] = b"c1"
        self.assertEqual(tree(out), expected)


class UninstalledUtf8Locale(TempDirTest):
    """A locale that names the UTF-8 codeset makes a UTF-8 host even when it
    is not installed; the first of LC_ALL, LC_CTYPE and LANG that is set and
    not empty decides."""

    def test_the_named_codeset_decides(self):
        stored = b"\xe9t\xe9.txt"  # ISO 8859-1 from a Unix host
        path = self.write("l.zip", build_zip([Member(stored, b"x")]))
        as_utf8 = "été.txt".encode()
        cases = [
            ({"LANG": "xx_YY.UTF-8"}, as_utf8),
            ({"LANG": "de_DE.utf8"}, as_utf8),
            ({"LC_CTYPE": "xx_YY.Utf-8@euro"}, as_utf8),
            ({"LC_ALL": "xx_YY.UTF-8", "LANG": "C"}, as_utf8),
            ({"LC_ALL": "", "LC_CTYPE": "xx_YY.utf8"}, as_utf8),     # empty: the next one
            ({"LC_ALL": "C", "LANG": "xx_YY.UTF-8"}, stored),         # LC_ALL first
            ({"LANG": "xx_YY.ISO-8859-1"}, stored),
            ({"LANG": "xx_YY.UTF-16"}, stored),
            ({"LANG": "UTF-8"}, stored),                              # no codeset part
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                r = pelko("-l", path, lang=None, env=env)
                self.assertEqual(listed_names(r.out), [expected], r)
                out = self.path("o")
                shutil.rmtree(out, True)
                r = pelko("-q", path, "-d", out, lang=None, env=env)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(list(tree(out)), [expected])


class ControlCharacters(TempDirTest):
    def test_c1_controls_never_reach_the_terminal_or_the_disk(self):
        name = "a\u009b31mb.txt"
        path = self.write("c1.zip", build_zip(
            [Member(name, b"x", flags=UTF8_FLAG, comment="note \u009b2J".encode())],
            comment=b"archive \x9b2J \x1b[0m end"))
        r = pelko("-l", path, lang=UTF8)
        self.assertNotIn(b"\xc2\x9b", r.out)
        self.assertIn(b"a^[[31mb.txt", r.out)
        self.assertIn(b"archive ^[[2J ^[[0m end", r.out)
        r = pelko("-v", path, lang=UTF8)
        self.assertIn(b"note ^[[2J", r.out)
        r = pelko("-l", path, lang="C")
        self.assertIn(b"archive ^[[2J ^[[0m end", r.out)
        self.assertNotIn(b"\x9b", r.out)
        # An ISO 8859-1 host shows the C1 byte of a name in its ESC form too.
        raw = self.write("c1raw.zip", build_zip([Member(b"raw\x9b2J.txt", b"x")]))
        r = pelko("-l", raw, lang="C")
        self.assertIn(b"raw^[[2J.txt", r.out)
        r = pelko("-q", raw, "-d", self.path("c"), lang="C")
        self.assertEqual(list(tree(self.path("c"))), [b"raw2J.txt"])
        r = pelko("-q", path, "-d", self.path("o"), lang=UTF8)
        self.assertEqual(list(tree(self.path("o"))), [b"a31mb.txt"])


if __name__ == "__main__":
    unittest.main()
