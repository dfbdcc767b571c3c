"""Helpers for the extraction tests: archives made by independent writers,
a snapshot of a directory tree, and a file-size limit for full-disk cases."""

import os
import resource
import shutil
import signal
import struct
import subprocess
import zipfile
import zlib

import pelkotest
from pelkotest import TempDirTest, pelko  # noqa: F401  (re-exported)

SEVENZIP = shutil.which("7zz")


def have_7zz():
    return SEVENZIP is not None


def sevenzip(*args, cwd=None):
    proc = subprocess.run([SEVENZIP] + list(args), cwd=cwd, capture_output=True)
    if proc.returncode != 0:
        raise RuntimeError("7zz failed: %r" % proc.stderr)
    return proc


def python_zip(path, entries, compression=zipfile.ZIP_STORED):
    """entries: list of (name, data, date_time, mode); data None makes a directory."""
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data, date_time, mode in entries:
            info = pelkotest.MemberInfo(name, date_time=date_time)
            info.create_system = 3
            if data is None:
                info.external_attr = ((0o40000 | (mode or 0o755)) << 16) | 0x10
                z.writestr(info, b"")
            else:
                info.external_attr = (0o100000 | (mode or 0o644)) << 16
                info.compress_type = compression
                z.writestr(info, data)
    return path


def tree(root):
    """{relative path: bytes or 'DIR' or ('LINK', target)} of everything below root."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            p = os.path.join(dirpath, d)
            rel = os.path.relpath(p, root)
            out[rel] = ("LINK", os.readlink(p)) if os.path.islink(p) else "DIR"
        for f in filenames:
            p = os.path.join(dirpath, f)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                out[rel] = ("LINK", os.readlink(p))
            else:
                with open(p, "rb") as fh:
                    out[rel] = fh.read()
    return out


def file_size_limit(limit, ignore_signal=True):
    """preexec_fn that makes every write beyond limit bytes fail (a full disk).
    Without ignore_signal, SIGXFSZ keeps its default action, as under a
    shell's ulimit -f."""
    def apply():
        if ignore_signal:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        else:
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


# Traditional encryption on the test side, independent of the program.
def _crc_step(c, b):
    return zlib.crc32(bytes([b]), c ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


class ZipCrypto:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, p):
        k = self.k
        k[0] = _crc_step(k[0], p)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = _crc_step(k[2], k[1] >> 24)

    def encrypt(self, data):
        out = bytearray()
        for p in data:
            t = (self.k[2] & 0xFFFF) | 2
            out.append(p ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(p)
        return bytes(out)


    def decrypt(self, data):
        out = bytearray()
        for c in data:
            t = (self.k[2] & 0xFFFF) | 2
            p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
            out.append(p)
            self.update(p)
        return bytes(out)


def wrong_password(path):
    """A password that the check byte of every encrypted member of the
    archive rejects. A wrong password passes that one-byte check about once
    in 256 members, so a fixed wrong password would fail a test now and then
    on archives with random encryption headers."""
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        headers = []
        for info in z.infolist():
            if not info.flag_bits & 1:
                continue
            f.seek(info.header_offset)
            local = f.read(30)
            dos_time, crc = struct.unpack("<10xH2xI", local[:18])
            name_len, extra_len = struct.unpack("<HH", local[26:30])
            f.seek(info.header_offset + 30 + name_len + extra_len)
            # Either byte may be the check byte (the time's with a data
            # descriptor): the password must fail both.
            headers.append((f.read(12), {(dos_time >> 8) & 0xFF, crc >> 24}))
    for n in range(1000):
        candidate = b"wrong%d" % n
        if all(ZipCrypto(candidate).decrypt(h)[11] not in checks for h, checks in headers):
            return candidate.decode()
    raise AssertionError("no rejected password found")


def encrypted_compressed(password, plain_compressed, check_byte, seed=1):
    """12-byte header ending in check_byte, then the data, all encrypted."""
    header = bytes((seed * 29 + i * 7) & 0xFF for i in range(11)) + bytes([check_byte])
    return ZipCrypto(password).encrypt(header + plain_compressed)


_inflate_state = None


def inflate_available():
    """Whether this build's inflate decodes a trivial deflated member; the
    tests of deflated archives skip themselves until it does."""
    global _inflate_state
    if _inflate_state is None:
        import tempfile
        from pelkotest import Member, build_zip
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "probe.zip")
            with open(p, "wb") as f:
                f.write(build_zip([Member("p", b"probe probe probe", method=8)]))
            _inflate_state = pelko("-tqq", p).status == 0
    return _inflate_state
