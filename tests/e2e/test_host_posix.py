"""What extraction gives files on this POSIX host: permissions by class under
the umask, zone names in TZ, the repeated hour, ":" in paths, filenotes on
read-only files, and passwords typed in UTF-8."""

import calendar
import os
import pwd
import shutil
import subprocess
import unittest
import zlib

from extract_support import encrypted_compressed
from pelkotest import PELKO, Member, TempDirTest, build_zip, dos_datetime, pelko, ut_block

FAT_HOST = 0x0014
UNIX_HOST = 0x031E
UTF8 = "C.UTF-8"


def with_umask(mask):
    return lambda: os.umask(mask)


def mode_of(path):
    return os.stat(path).st_mode & 0o7777


class PermissionsByClass(TempDirTest):
    # (name, host, external attributes, mode before the umask)
    MEMBERS = [
        ("key", UNIX_HOST, 0o100600 << 16, 0o600),
        ("tool", UNIX_HOST, 0o100755 << 16, 0o755),
        ("group-only", UNIX_HOST, 0o100070 << 16, 0o070),
        ("other-only", UNIX_HOST, 0o100007 << 16, 0o007),
        ("setid", UNIX_HOST, 0o106777 << 16, 0o777),   # no set-id bits
        ("sticky", UNIX_HOST, 0o101644 << 16, 0o644),  # no sticky bit
        ("read-only", UNIX_HOST, 0o100444 << 16, 0o444),
        ("dos", FAT_HOST, 0x20, 0o666),
        ("dos-read-only", FAT_HOST, 0x21, 0o444),
    ]

    def test_each_class_gets_its_own_bits_under_the_umask(self):
        members = [Member(n, b"x", version_made=h, external_attr=e) for n, h, e, _ in self.MEMBERS]
        path = self.write("p.zip", build_zip(members))
        for mask in (0o022, 0o002, 0o077, 0o000):
            with self.subTest(umask=oct(mask)):
                out = self.path("out%o" % mask)
                r = pelko("-q", path, "-d", out, preexec_fn=with_umask(mask))
                self.assertEqual(r.status, 0, r)
                for name, _, _, mode in self.MEMBERS:
                    self.assertEqual(oct(mode_of(os.path.join(out, name))), oct(mode & ~mask), name)

    def test_mode_from_the_asi_block(self):
        asi = b"\x6e\x75\x0a\x00" + b"\x00" * 4 + (0o100640).to_bytes(2, "little") + b"\x00" * 8
        path = self.write("asi.zip", build_zip([Member("f", b"x", external_attr=0, extra=asi)]))
        r = pelko("-q", path, "-d", self.path("o"), preexec_fn=with_umask(0))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(oct(mode_of(self.path("o", "f"))), oct(0o640))


class ZoneNames(TempDirTest):
    # 2023-07-01 12:00 local: 10:00 UTC in Berlin, 16:00 UTC in New York.
    def test_zone_names_give_that_zones_times(self):
        if not os.path.exists("/usr/share/zoneinfo/Europe/Berlin"):
            self.skipTest("no zone files")
        path = self.write("z.zip", build_zip([Member("f", b"x",
                                                     datetime=dos_datetime(2023, 7, 1, 12, 0))]))
        cases = [
            ("Europe/Berlin", (2023, 7, 1, 10, 0, 0)),
            (":Europe/Berlin", (2023, 7, 1, 10, 0, 0)),
            ("/usr/share/zoneinfo/America/New_York", (2023, 7, 1, 16, 0, 0)),
            ("UTC", (2023, 7, 1, 12, 0, 0)),
            ("EST5EDT", (2023, 7, 1, 16, 0, 0)),   # a POSIX rule comes first
        ]
        for tz, utc in cases:
            with self.subTest(tz=tz):
                out = self.path("o")
                shutil.rmtree(out, True)
                r = pelko("-q", path, "-d", out, tz=tz)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(os.stat(os.path.join(out, "f")).st_mtime, calendar.timegm(utc))

    def test_repeated_hour_restores_the_instant_exactly(self):
        # Clocks go back at 01:00 UTC on 2023-10-29 in Central Europe: the
        # local hour 02:00-03:00 happens twice.
        instants = [calendar.timegm((2023, 10, 29, h, m, 0)) for h, m in
                    ((0, 0), (0, 30), (0, 59), (1, 0), (1, 30), (1, 59), (2, 0))]
        members = [Member("t%d" % i, b"x", extra=ut_block(t), local_extra=ut_block(t))
                   for i, t in enumerate(instants)]
        path = self.write("h.zip", build_zip(members))
        zones = ["CET-1CEST,M3.5.0,M10.5.0/3"]
        if os.path.exists("/usr/share/zoneinfo/Europe/Berlin"):
            zones.append("Europe/Berlin")
        for tz in zones:
            with self.subTest(tz=tz):
                out = self.path("o")
                shutil.rmtree(out, True)
                r = pelko("-q", path, "-d", out, tz=tz)
                self.assertEqual(r.status, 0, r)
                for i, t in enumerate(instants):
                    self.assertEqual(os.stat(os.path.join(out, "t%d" % i)).st_mtime, t, i)


class Colons(TempDirTest):
    def test_volume_style_target_and_leading_colon_stay_inside(self):
        path = self.write("c.zip", build_zip([Member("x.txt", b"1"), Member(":y.txt", b"2")]))
        r = pelko("-q", path, "-d", "vol:", cwd=self.tmp)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["c.zip", "vol:"])
        self.assertEqual(sorted(os.listdir(self.path("vol:"))), [":y.txt", "x.txt"])


def xattrs_work(directory):
    probe = os.path.join(directory, "probe")
    open(probe, "w").close()
    try:
        os.setxattr(probe, "user.xdg.comment", b"x")
        return True
    except OSError:
        return False
    finally:
        os.unlink(probe)


class FilenotesOnReadOnlyFiles(TempDirTest):
    def test_filenotes_hold_as_an_ordinary_user(self):
        if not xattrs_work(self.tmp):
            self.skipTest("no user extended attributes here")
        members = [
            Member("unix-ro", b"x", external_attr=0o100444 << 16, comment=b"unix note"),
            Member("dos-ro", b"x", version_made=FAT_HOST, external_attr=0x21, comment=b"dos note"),
            Member("rw", b"x", comment=b"plain note"),
        ]
        path = self.write("n.zip", build_zip(members))
        os.chmod(self.tmp, 0o777)
        os.chmod(path, 0o644)
        prefix = []
        if os.geteuid() == 0:
            try:
                user = pwd.getpwnam("nobody")
            except KeyError:
                self.skipTest("no user nobody")
            if not shutil.which("setpriv"):
                self.skipTest("setpriv not installed")
            prefix = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
                      "--clear-groups"]
        env = {k: v for k, v in os.environ.items() if k not in ("PELKO", "PELKOOPT", "TZ")}
        env.update(TZ="UTC0", LANG="C")
        out = os.path.join(self.tmp, "o")
        r = subprocess.run(prefix + [PELKO, "-qN", path, "-d", out], env=env, capture_output=True)
        self.assertEqual(r.returncode, 0, r)
        for name, note in (("unix-ro", b"unix note"), ("dos-ro", b"dos note"), ("rw", b"plain note")):
            self.assertEqual(os.getxattr(os.path.join(out, name), "user.xdg.comment"), note, name)
        self.assertEqual(mode_of(os.path.join(out, "unix-ro")) & 0o222, 0)


def encrypted_member(name, data, password):
    crc = zlib.crc32(data) & 0xFFFFFFFF
    enc = encrypted_compressed(password, data, crc >> 24)
    return Member(name, data, compressed=enc, flags=1, crc=crc, csize=len(enc), usize=len(data))


class TypedPasswords(TempDirTest):
    def test_utf8_password_also_tried_in_iso_8859_1_and_the_oem_code_page(self):
        # "Müller" as its creator stored it: ISO 8859-1, or code page 850.
        path = self.write("pw.zip", build_zip([
            encrypted_member("latin1", b"one\n", b"M\xfcller"),
            encrypted_member("oem", b"two\n", b"M\x81ller"),
            encrypted_member("utf8", b"three\n", "Müller".encode())]))
        r = pelko("-p", "-P", "Müller", path, lang=UTF8)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, b"one\ntwo\nthree\n")


if __name__ == "__main__":
    unittest.main()
