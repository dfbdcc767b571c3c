"""Extracted files get the member's instant as their modification time in
whatever zone is in force, permissions under the umask, and filenotes as
the comment attribute; the system zone stands in when TZ gives none."""

import calendar
import os
import shutil
import subprocess
import sys
import unittest

from pelkotest import (MemberInfo, TempDirTest, Member, build_zip, dos_datetime, extra_block,
                       pelko)

CET = "CET-1CEST,M3.5.0,M10.5.0/3"
EST = "EST5EDT,M3.2.0,M11.1.0"
NZ = "NZST-12NZDT,M9.5.0,M4.1.0/3"


def c_library_mktime(wall, tz):
    """The C library's reading of a local wall time under TZ (None: unset)."""
    env = {k: v for k, v in os.environ.items() if k != "TZ"}
    if tz is not None:
        env["TZ"] = tz
    code = "import time,sys; print(int(time.mktime(tuple(map(int, sys.argv[1:])) + (0, 0, -1))))"
    out = subprocess.run([sys.executable, "-c", code] + [str(v) for v in wall],
                         env=env, capture_output=True, check=True)
    return int(out.stdout)


def system_zone_has_rule():
    try:
        with open("/etc/localtime", "rb") as f:
            data = f.read(1 << 20)
    except OSError:
        return False
    return data[:4] == b"TZif" and data[4:5] >= b"2" and data.endswith(b"\n") \
        and not data.endswith(b"\n\n")


class FileDatesTest(TempDirTest):
    def extract(self, members, tz, *options, **kw):
        # A fresh archive and target for every call.
        self.runs = getattr(self, "runs", 0) + 1
        archive = self.write("a%d.zip" % self.runs, build_zip(members))
        out = self.path("out%d" % self.runs)
        os.makedirs(out)
        result = pelko(*(list(options) + ["-o", archive, "-d", out]), tz=tz, **kw)
        self.assertEqual(result.status, 0, result)
        return out, result

    def test_dos_times_become_the_local_instant(self):
        walls = [(2024, 7, 1, 12, 0, 0), (2024, 1, 1, 12, 0, 0), (2024, 3, 31, 1, 58, 0),
                 (2024, 3, 31, 3, 0, 0), (2024, 11, 3, 3, 0, 0), (1980, 1, 1, 0, 0, 0),
                 (2037, 12, 31, 23, 59, 58)]
        for tz in ("UTC0", CET, EST, NZ, "IST-5:30"):
            with self.subTest(tz=tz):
                members = [Member("f%d" % i, b"x", datetime=dos_datetime(*w))
                           for i, w in enumerate(walls)]
                out, _ = self.extract(members, tz)
                for i, w in enumerate(walls):
                    self.assertEqual(os.stat(os.path.join(out, "f%d" % i)).st_mtime,
                                     c_library_mktime(w, tz), (tz, w))

    def test_repeated_hour_names_one_of_its_instants(self):
        wall = (2024, 10, 27, 2, 30, 0)  # occurs twice in central Europe
        out, _ = self.extract([Member("f", b"x", datetime=dos_datetime(*wall))], CET)
        first = calendar.timegm(wall) - 7200
        self.assertIn(os.stat(os.path.join(out, "f")).st_mtime, (first, first + 3600))

    def test_extended_time_stamp_is_kept_exactly_in_any_zone(self):
        stamp = 1719835201  # 2024-07-01 12:00:01 UTC, an odd second
        for tz in ("UTC0", CET, NZ):
            with self.subTest(tz=tz):
                ut = extra_block(0x5455, bytes([1]) + stamp.to_bytes(4, "little"))
                member = Member("f", b"x", datetime=dos_datetime(2000, 1, 1, 0, 0, 0),
                                local_extra=ut, extra=ut[:9])
                out, _ = self.extract([member], tz)
                self.assertEqual(os.stat(os.path.join(out, "f")).st_mtime, stamp)

    def test_permissions_follow_the_umask(self):
        members = [Member("exec", b"x", external_attr=0o100755 << 16),
                   Member("plain", b"x", external_attr=0o100644 << 16),
                   Member("readonly", b"x", version_made=0x0014, external_attr=1)]
        out, _ = self.extract(members, "UTC0", preexec_fn=lambda: os.umask(0o027))
        modes = {name: os.stat(os.path.join(out, name)).st_mode & 0o7777
                 for name in ("exec", "plain", "readonly")}
        self.assertEqual(modes, {"exec": 0o750, "plain": 0o640, "readonly": 0o440})

    def test_filenote_becomes_the_comment_attribute(self):
        probe = self.write("probe", b"")
        try:
            os.setxattr(probe, "user.pelko.probe", b"1")
        except OSError:
            self.skipTest("no user attributes on this file system")
        members = [Member("noted", b"x", comment=b"a note"), Member("bare", b"x")]
        out, _ = self.extract(members, "UTC0", "-N")
        self.assertEqual(os.getxattr(os.path.join(out, "noted"), "user.xdg.comment"), b"a note")
        with self.assertRaises(OSError):
            os.getxattr(os.path.join(out, "bare"), "user.xdg.comment")


class DirectoryDatesTest(TempDirTest):
    """Directory members get their dates once the whole archive is written,
    in the manner of files: the DOS date in local time, or the extended
    time stamp. -D leaves directory dates alone, -DD every date."""

    def test_directory_members_get_their_dates_after_the_last_member(self):
        stamp = 1234567891  # an odd second: only the extended time stamp has it
        ut = extra_block(0x5455, bytes([1]) + stamp.to_bytes(4, "little"))
        a_wall, b_wall, f_wall = (2001, 2, 3, 4, 5, 6), (2002, 3, 4, 5, 6, 8), (2010, 1, 1, 0, 0, 0)
        members = [
            Member("a/", b"", external_attr=(0o40755 << 16) | 0x10, datetime=dos_datetime(*a_wall)),
            # a file made in a/b after a/b got its entry, and a/b named again
            # after its files
            Member("a/b/f", b"data", datetime=dos_datetime(*f_wall)),
            Member("a/b/", b"", external_attr=(0o40755 << 16) | 0x10,
                   datetime=dos_datetime(*b_wall)),
            Member("a/c/", b"", external_attr=(0o40755 << 16) | 0x10, local_extra=ut,
                   extra=ut[:9], datetime=dos_datetime(2000, 1, 1, 0, 0, 0)),
            Member("a/c/g", b"more"),
        ]
        archive = self.write("d.zip", build_zip(members))
        dated = {"a": c_library_mktime(a_wall, CET), "a/b": c_library_mktime(b_wall, CET),
                 "a/c": stamp}
        file_date = c_library_mktime(f_wall, CET)
        # options, whether directories get their dates, whether files do
        for options, dirs, files in (([], True, True), (["-D"], False, True),
                                     (["-DD"], False, False)):
            with self.subTest(options=options):
                out = self.path("out" + "".join(options))
                r = pelko(*options, archive, "-d", out, tz=CET)
                self.assertEqual(r.status, 0, r)
                for name, date in dated.items():
                    mtime = os.stat(os.path.join(out, name)).st_mtime
                    if dirs:
                        self.assertEqual(mtime, date, name)
                    else:
                        self.assertNotEqual(mtime, date, name)
                self.assertEqual(os.stat(os.path.join(out, "a/b/f")).st_mtime == file_date, files)

    def test_junked_paths_leave_the_target_directory_alone(self):
        archive = self.write("j.zip", build_zip([
            Member("a/", b"", datetime=dos_datetime(2001, 2, 3, 4, 5, 6)),
            Member("a/f", b"x")]))
        out = self.path("out")
        os.mkdir(out)
        before = os.stat(out).st_mtime
        r = pelko("-j", archive, "-d", out, tz="UTC0")
        self.assertEqual(r.status, 0, r)
        self.assertGreaterEqual(os.stat(out).st_mtime, before)

    @unittest.skipUnless(shutil.which("bsdtar"), "needs bsdtar")
    def test_directory_dates_agree_with_bsdtar(self):
        import zipfile
        archive = self.path("z.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name, when in (("top/", (2003, 4, 5, 6, 7, 8)), ("top/mid/", (2004, 5, 6, 7, 8, 10)),
                               ("top/mid/leaf.txt", (2005, 6, 7, 8, 9, 12)),
                               ("top/other/", (2006, 7, 8, 9, 10, 14))):
                info = MemberInfo(name, date_time=when)
                info.external_attr = ((0o40755 << 16) | 0x10) if name.endswith("/") \
                    else (0o100644 << 16)
                z.writestr(info, b"" if name.endswith("/") else b"leaf\n")
        ours, theirs = self.path("ours"), self.path("theirs")
        os.mkdir(theirs)
        env = dict(os.environ, TZ="UTC0")
        subprocess.run(["bsdtar", "-xf", archive, "-C", theirs], check=True, env=env)
        r = pelko(archive, "-d", ours, tz="UTC0")
        self.assertEqual(r.status, 0, r)
        for name in ("top", "top/mid", "top/other", "top/mid/leaf.txt"):
            self.assertEqual(os.stat(os.path.join(ours, name)).st_mtime,
                             os.stat(os.path.join(theirs, name)).st_mtime, name)


class SystemZoneTest(TempDirTest):
    @unittest.skipUnless(system_zone_has_rule(), "the system zone keeps no rule")
    def test_without_usable_tz_the_system_zone_applies(self):
        wall = (2024, 7, 1, 12, 0, 0)
        expected = c_library_mktime(wall, None)
        for tz in (None, "", "GMT", "AB0"):
            with self.subTest(tz=tz):
                archive = self.write("a.zip", build_zip(
                    [Member("f", b"x", datetime=dos_datetime(*wall))]))
                out = self.path("out%s" % tz)
                os.makedirs(out)
                result = pelko("-o", archive, "-d", out, tz=tz)
                self.assertEqual(result.status, 0, result)
                self.assertNotIn("cannot use UTC times", result.stderr + result.stdout)
                self.assertEqual(os.stat(os.path.join(out, "f")).st_mtime, expected)


if __name__ == "__main__":
    unittest.main()
