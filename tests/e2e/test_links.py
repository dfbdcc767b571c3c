"""Symbolic links from Unix archives: made as links inside the target,
refused when they lead out of it, never written through, and plain files
where the file system keeps no links.

Every case has a sentinel directory beside the target; nothing may ever
land in it."""

import os
import shutil
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from pelkotest import (PELKO, MemberInfo, Member, TempDirTest, build_zip,  # noqa: E402
                       dos_datetime, pelko, velumin)

LINK_MODE = 0o120777 << 16
FILE_MODE = 0o100644 << 16
DIR_MODE = (0o040755 << 16) | 0x10
# 2021-03-04 05:06:08 UTC, as the members' DOS time (TZ is UTC0).
MEMBER_TIME = (2021, 3, 4, 5, 6, 8)
MEMBER_EPOCH = 1614834368


def umask(mask):
    return lambda: os.umask(mask)


def write_zip(path, entries):
    """entries: (name, data, kind) with kind "file", "dir" or "link"; a
    link's data is its target. Written with Python's zipfile."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, kind in entries:
            info = MemberInfo(name, date_time=MEMBER_TIME)
            info.create_system = 3
            info.external_attr = {"file": FILE_MODE, "dir": DIR_MODE, "link": LINK_MODE}[kind]
            if kind == "link":
                info.compress_type = zipfile.ZIP_STORED
            z.writestr(info, data)
    return path


class LinkCase(TempDirTest):
    def setUp(self):
        super().setUp()
        self.sentinel = self.path("sentinel")
        self.out = self.path("out")
        os.mkdir(self.sentinel)
        os.mkdir(self.out)

    def tearDown(self):
        self.assertEqual(os.listdir(self.sentinel), [], "something landed outside the target")
        super().tearDown()

    def o(self, *parts):
        return os.path.join(self.out, *parts)

    def extract(self, archive, *options, **kw):
        kw.setdefault("preexec_fn", umask(0o022))
        return pelko(*options, archive, "-d", self.out, **kw)

    def assertLink(self, name, target):
        path = self.o(name)
        self.assertTrue(os.path.islink(path), "%s is no link" % name)
        self.assertEqual(os.readlink(path), target)


class LinksInside(LinkCase):
    def test_links_inside_the_root_are_made_with_their_time(self):
        links = [
            ("lib/libfoo.so", "libfoo.so.1"),
            ("lib/libfoo.so.0", "./libfoo.so.1"),
            ("dangling", "no/such/file"),
            ("up/one", "../lib/libfoo.so.1"),
            ("a/b/c", "../../lib"),
            ("a/b/d", "x/../../../lib/libfoo.so.1"),
            ("Versions/Current", "A"),
        ]
        entries = [("lib/libfoo.so.1", b"ELF", "file"), ("Versions/A/", b"", "dir")]
        entries += [(n, t, "link") for n, t in links]
        archive = write_zip(self.path("in.zip"), entries)
        # The target file's own mode and time, which no link may change.
        r = self.extract(archive)
        self.assertEqual(r.status, 0, r)
        for name, target in links:
            self.assertLink(name, target)
            self.assertEqual(os.lstat(self.o(name)).st_mtime, MEMBER_EPOCH, name)
        target = os.stat(self.o("lib/libfoo.so.1"))
        self.assertEqual(target.st_mode & 0o777, 0o644)
        with open(self.o("lib/libfoo.so"), "rb") as f:
            self.assertEqual(f.read(), b"ELF")
        self.assertTrue(os.path.isdir(self.o("Versions/Current")))

    def test_a_link_never_changes_its_targets_mode_or_time(self):
        archive = write_zip(self.path("in.zip"), [("l", "t", "link")])
        with open(self.o("t"), "wb") as f:
            f.write(b"mine")
        os.chmod(self.o("t"), 0o600)
        os.utime(self.o("t"), (1000000000, 1000000000))
        r = self.extract(archive)
        self.assertEqual(r.status, 0, r)
        self.assertLink("l", "t")
        st = os.stat(self.o("t"))
        self.assertEqual((st.st_mode & 0o777, st.st_mtime), (0o600, 1000000000))

    def test_a_link_without_target_directory(self):
        archive = write_zip(self.path("in.zip"), [("d/l", "../f", "link"), ("f", b"x", "file")])
        r = pelko(archive, cwd=self.out, preexec_fn=umask(0o022))
        self.assertEqual(r.status, 0, r)
        self.assertLink("d/l", "../f")

    def test_text_mode_leaves_the_target_alone(self):
        archive = write_zip(self.path("in.zip"), [("l", "a\r\nb", "link")])
        r = self.extract(archive, "-aa")
        self.assertEqual(r.status, 0, r)
        self.assertLink("l", "a\r\nb")

    def test_a_comment_is_not_set_on_a_link_and_is_no_error(self):
        with zipfile.ZipFile(self.path("in.zip"), "w") as z:
            info = MemberInfo("l", date_time=MEMBER_TIME)
            info.create_system = 3
            info.external_attr = LINK_MODE
            info.comment = b"a note"
            z.writestr(info, "t")
        r = self.extract(self.path("in.zip"), "-N")
        self.assertEqual(r.status, 0, r)
        self.assertLink("l", "t")

    def test_target_length_bound(self):
        # 4095 bytes fit a Linux link; one more is an error for the member.
        ok, long = "a/" * 2047 + "b", "a/" * 2048
        archive = write_zip(self.path("in.zip"), [("ok", ok, "link"), ("long", long, "link")])
        r = self.extract(archive)
        self.assertEqual(r.status, 2, r)
        self.assertLink("ok", ok)
        self.assertFalse(os.path.lexists(self.o("long")))
        self.assertIn("error:  %s not extracted (its link target is longer than 4095 bytes)"
                      % self.o("long"), r.stderr)


class LinksRefused(LinkCase):
    def cases(self):
        s = self.sentinel
        return [
            ("abs", s),
            ("abs_file", os.path.join(s, "evil.txt")),
            ("climb", "../sentinel"),
            ("climb_via", "sub/../../sentinel/x"),
            ("deep/climb", "../../sentinel"),
            ("root", "/"),
        ]

    def test_outside_targets_are_refused_with_a_warning(self):
        cases = self.cases()
        archive = write_zip(self.path("in.zip"), [(n, t, "link") for n, t in cases])
        r = self.extract(archive)
        self.assertEqual(r.status, 1, r)
        for name, target in cases:
            self.assertFalse(os.path.lexists(self.o(name)), name)
            reason = "is absolute" if target.startswith("/") else \
                "leads out of the target directory"
            self.assertIn("warning:  %s not extracted (its link target %s %s)"
                          % (self.o(name), target, reason), r.stderr)

    def test_with_dotdot_allowed_they_are_made_as_stored(self):
        cases = self.cases()
        archive = write_zip(self.path("in.zip"), [(n, t, "link") for n, t in cases])
        r = self.extract(archive, "-:")
        self.assertEqual(r.status, 0, r)
        for name, target in cases:
            self.assertLink(name, target)


class NeverThroughALink(LinkCase):
    """A member below a link of the same archive, in either order, with and
    without -:: nothing goes where the link points."""

    def run_case(self, entries, options, name):
        archive = write_zip(self.path("in.zip"), entries)
        return self.extract(archive, *options)

    def test_members_below_links_in_both_orders(self):
        s = self.sentinel
        pairs = [
            ("a", s, "a/evil.txt"),
            ("a", "../sentinel", "a/evil.txt"),
            ("b", "sub", "b/x.txt"),
        ]
        for link, target, member in pairs:
            for link_first in (True, False):
                for options in ((), ("-:",)):
                    with self.subTest(link=link, target=target, first=link_first,
                                      options=options):
                        shutil.rmtree(self.out)
                        os.mkdir(self.out)
                        entries = [("sub/", b"", "dir")]
                        pair = [(link, target, "link"), (member, b"evil", "file")]
                        entries += pair if link_first else pair[::-1]
                        r = self.run_case(entries, options + ("-o",), member)
                        self.assertEqual(os.listdir(self.o("sub")), [])
                        self.assertEqual(os.listdir(self.sentinel), [])
                        # The member went into a real directory of that
                        # name, which the link then may not replace.
                        self.assertFalse(os.path.islink(self.o(link)))
                        with open(self.o(member), "rb") as f:
                            self.assertEqual(f.read(), b"evil")
                        if not options and target.startswith(("/", "..")):
                            self.assertIn("its link target", r.stderr)
                            self.assertEqual(r.status, 1, r)
                        else:
                            self.assertIn("error:  cannot create %s\n        Is a directory"
                                          % self.o(link), r.stderr)
                            self.assertEqual(r.status, 50, r)

    def test_a_link_of_an_earlier_archive_is_not_followed_with_dotdot_allowed(self):
        link = [("a", "../sentinel", "link")]
        below = [("a/evil.txt", b"evil", "file")]
        # The wildcard yields the archives in directory order: the one with
        # the link must come first, so the contents change places if not.
        for first, second in ((link, below), (below, link)):
            write_zip(self.path("1.zip"), first)
            write_zip(self.path("2.zip"), second)
            r = pelko("-:", self.path("?.zip"), "-d", self.out, preexec_fn=umask(0o022))
            one, two = r.stdout.find("1.zip\n"), r.stdout.find("2.zip\n")
            if (one < two) == (first is link):
                break
            shutil.rmtree(self.out)
            os.mkdir(self.out)
        self.assertLink("a", "../sentinel")
        self.assertIn("exists but is not directory", r.stderr)
        self.assertNotEqual(r.status, 0, r)

    def test_a_members_own_name_that_is_a_link_is_replaced(self):
        os.symlink(self.sentinel, self.o("l"))
        archive = write_zip(self.path("in.zip"), [("l", "t", "link")])
        r = self.extract(archive, "-o")
        self.assertEqual(r.status, 0, r)
        self.assertLink("l", "t")


class Overwrite(LinkCase):
    def existing(self, kind):
        p = self.o("l")
        if kind == "file":
            with open(p, "wb") as f:
                f.write(b"old")
        elif kind == "link":
            os.symlink("old", p)
        else:
            os.mkdir(p)

    def test_n_and_o_over_files_links_and_directories(self):
        archive = write_zip(self.path("in.zip"), [("l", "new", "link")])
        for kind in ("file", "link", "dir"):
            for option in ("-n", "-o"):
                with self.subTest(kind=kind, option=option):
                    shutil.rmtree(self.out)
                    os.mkdir(self.out)
                    self.existing(kind)
                    r = self.extract(archive, option)
                    p = self.o("l")
                    if option == "-n" or kind == "dir":
                        # As it was.
                        if kind == "file":
                            with open(p, "rb") as f:
                                self.assertEqual(f.read(), b"old")
                        elif kind == "link":
                            self.assertEqual(os.readlink(p), "old")
                        else:
                            self.assertTrue(os.path.isdir(p) and not os.path.islink(p))
                            self.assertEqual(os.listdir(p), [])
                    else:
                        self.assertLink("l", "new")
                    if option == "-o" and kind == "dir":
                        self.assertIn("error:  cannot create %s\n        Is a directory" % p,
                                      r.stderr)
                        self.assertEqual(r.status, 50, r)
                    else:
                        self.assertEqual(r.status, 0, r)
                    self.assertEqual(sorted(os.listdir(self.out)), ["l"], "a partial name stayed")

    def test_prompt_answers_are_taken_in_archive_order(self):
        archive = write_zip(self.path("in.zip"), [("l", "new", "link"), ("m", "new", "link")])
        os.symlink("old", self.o("l"))
        os.symlink("old", self.o("m"))
        r = self.extract(archive, stdin=b"n\ny\n")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(os.readlink(self.o("l")), "old")
        self.assertEqual(os.readlink(self.o("m")), "new")
        self.assertEqual(r.stderr.count("replace "), 2)
        self.assertLess(r.stderr.index("replace %s?" % self.o("l")),
                        r.stderr.index("replace %s?" % self.o("m")))

    def test_update_keeps_a_newer_file(self):
        archive = write_zip(self.path("in.zip"), [("l", "new", "link")])
        with open(self.o("l"), "wb") as f:
            f.write(b"newer")
        r = self.extract(archive, "-u")
        self.assertEqual(r.status, 0, r)
        self.assertFalse(os.path.islink(self.o("l")))

    def test_freshen_makes_only_links_that_exist(self):
        archive = write_zip(self.path("in.zip"), [("l", "new", "link"), ("m", "new", "link")])
        os.symlink("old", self.o("l"))
        os.utime(self.o("l"), (1000000000, 1000000000), follow_symlinks=False)
        r = self.extract(archive, "-fo")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(os.readlink(self.o("l")), "new")
        self.assertFalse(os.path.lexists(self.o("m")))


class Damage(LinkCase):
    def test_a_bad_crc_makes_no_link(self):
        data = b"target"
        archive = self.path("bad.zip")
        with open(archive, "wb") as f:
            f.write(build_zip([Member("l", data, crc=0x12345678, external_attr=LINK_MODE,
                                      datetime=dos_datetime())]))
        with open(self.o("l"), "wb") as f:
            f.write(b"mine")
        r = self.extract(archive, "-o")
        self.assertEqual(r.status, 2, r)
        self.assertIn("bad CRC", r.stdout + r.stderr)
        self.assertFalse(os.path.islink(self.o("l")))
        with open(self.o("l"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        self.assertEqual(os.listdir(self.out), ["l"])

    def test_a_nul_in_the_target_is_an_error(self):
        archive = self.path("nul.zip")
        with open(archive, "wb") as f:
            f.write(build_zip([Member("l", b"ok\0/etc", external_attr=LINK_MODE)]))
        r = self.extract(archive)
        self.assertEqual(r.status, 2, r)
        self.assertFalse(os.path.lexists(self.o("l")))


class OtherModes(LinkCase):
    def setUp(self):
        super().setUp()
        self.archive = write_zip(self.path("in.zip"), [("f", b"data", "file"),
                                                       ("l", "f", "link"),
                                                       ("out", "../sentinel", "link")])

    def test_test_mode(self):
        r = pelko("-t", self.archive)
        self.assertEqual(r.status, 0, r)
        self.assertIn("testing: l ", r.stdout)
        self.assertIn("No errors detected", r.stdout)

    def test_pipe_writes_the_target_text(self):
        r = pelko("-p", self.archive, "l", "out")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, b"f../sentinel")

    def test_listings_show_the_link_mode(self):
        r = pelko("-l", self.archive)
        self.assertEqual(r.status, 0, r)
        self.assertRegex(r.stdout, r"\n +1 +03-04-2021 05:06 +l\n")
        r = velumin(self.archive)
        self.assertEqual(r.status, 0, r)
        self.assertRegex(r.stdout, r"\nlrwxrwxrwx .* l\n")
        r = velumin("-v", self.archive, "l")
        self.assertIn("Unix file attributes (120777 octal):", r.stdout)
        self.assertIn("lrwxrwxrwx", r.stdout)


def tool(name):
    path = shutil.which(name)
    if not path:
        raise unittest.SkipTest("%s not installed" % name)
    return path


class OtherWriters(LinkCase):
    """Archives of a real tree with links, written by bsdtar and by 7-Zip."""

    def make_tree(self):
        src = self.path("src")
        os.makedirs(os.path.join(src, "lib"))
        with open(os.path.join(src, "lib", "libfoo.so.1"), "wb") as f:
            f.write(b"ELF")
        os.symlink("libfoo.so.1", os.path.join(src, "lib", "libfoo.so"))
        os.symlink("../lib/libfoo.so.1", os.path.join(src, "lib", "again"))
        os.symlink("missing", os.path.join(src, "dangling"))
        os.symlink(self.sentinel, os.path.join(src, "abs"))
        os.symlink("../sentinel", os.path.join(src, "climb"))
        return src

    def check(self, r):
        self.assertEqual(r.status, 1, r)
        self.assertLink("lib/libfoo.so", "libfoo.so.1")
        self.assertLink("lib/again", "../lib/libfoo.so.1")
        self.assertLink("dangling", "missing")
        for name in ("abs", "climb"):
            self.assertFalse(os.path.lexists(self.o(name)), name)
            self.assertIn("%s not extracted (its link target" % self.o(name), r.stderr)
        with open(self.o("lib/libfoo.so.1"), "rb") as f:
            self.assertEqual(f.read(), b"ELF")

    def test_bsdtar(self):
        bsdtar = tool("bsdtar")
        src = self.make_tree()
        archive = self.path("bsdtar.zip")
        subprocess.run([bsdtar, "-c", "--format", "zip", "-f", archive, "-C", src,
                        "lib", "dangling", "abs", "climb"], check=True)
        self.check(self.extract(archive))

    def test_7zip(self):
        sevenzip = tool("7zz")
        src = self.make_tree()
        archive = self.path("7z.zip")
        subprocess.run([sevenzip, "a", "-tzip", "-snl", archive, "lib", "dangling", "abs",
                        "climb"], cwd=src, check=True, stdout=subprocess.DEVNULL)
        self.check(self.extract(archive))


SHIM = r"""
#include <errno.h>
int symlinkat(const char *target, int dir, const char *name) {
    (void)target; (void)dir; (void)name;
    errno = EPERM;
    return -1;
}
int symlink(const char *target, const char *name) {
    (void)target; (void)name;
    errno = EPERM;
    return -1;
}
"""


class NoLinksHere(LinkCase):
    """A file system that refuses links (as vfat does), stood in for by a
    preloaded symlinkat that fails with EPERM."""

    def shim(self):
        cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
        if not cc:
            self.skipTest("no C compiler for the preloaded stand-in")
        source = self.write("shim.c", SHIM.encode())
        library = self.path("shim.so")
        subprocess.run([cc, "-shared", "-fPIC", "-o", library, source], check=True)
        return {"LD_PRELOAD": library, "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0"}

    def test_plain_files_of_mode_0644_under_the_umask(self):
        env = self.shim()
        archive = write_zip(self.path("in.zip"), [("l", "target", "link"),
                                                  ("d/m", "../t", "link")])
        for mask, mode in ((0o022, 0o644), (0o077, 0o600), (0o000, 0o644)):
            with self.subTest(umask=oct(mask)):
                shutil.rmtree(self.out)
                os.mkdir(self.out)
                r = self.extract(archive, env=env, preexec_fn=umask(mask))
                self.assertEqual(r.status, 1, r)
                for name, target in (("l", b"target"), ("d/m", b"../t")):
                    p = self.o(name)
                    self.assertFalse(os.path.islink(p))
                    with open(p, "rb") as f:
                        self.assertEqual(f.read(), target)
                    st = os.stat(p)
                    self.assertEqual(st.st_mode & 0o7777, mode, name)
                    self.assertEqual(st.st_mtime, MEMBER_EPOCH)
                    self.assertEqual(r.stderr.count(
                        "warning:  %s cannot be a symbolic link here" % p), 1)
                self.assertEqual(sorted(os.listdir(self.out)), ["d", "l"])


if __name__ == "__main__":
    unittest.main()
