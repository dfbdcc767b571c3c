"""Helpers for the cross-check tests: random archives written by zipfile and
7zz, reading them back independently, mutating archives, and running pelko
with no terminal and a time limit."""

import calendar
import io
import os
import random
import shutil
import subprocess
import zipfile

import pelkotest
from listing_support import verbose_rows, short_rows  # noqa: F401  (re-exported)

MemberInfo = pelkotest.MemberInfo
SEVENZIP = shutil.which("7zz")

# Every exit status pelko may give for an archive (extra-field test levels
# included, taken modulo 256 by the system).
DOCUMENTED_STATUS = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 50, 51, 79, 80, 81, 82}

NAME_PARTS = ["abc", "\u00c4\u00d6\u00fc", "\u65e5\u672c", "with space", "x" * 120, "a.b.c",
              "UPPER", "semi;colon", "+=,@", "caf\u00e9"]


def run_detached(args, cwd=None, stdin=b"", timeout=60, env=None):
    """pelko in a session of its own, so that it can never read a terminal."""
    return pelkotest.pelko(*args, cwd=cwd, stdin=stdin, timeout=timeout, env=env,
                           preexec_fn=os.setsid)


def sanitizer_report(result):
    text = result.out + result.err
    return b"Sanitizer" in text or b"runtime error:" in text


def random_name(rng, i):
    return "/".join(rng.choice(NAME_PARTS) + str(i) for _ in range(rng.randint(1, 3)))


def random_data(rng):
    k = rng.random()
    if k < 0.15:
        return b""
    if k < 0.35:
        return bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 300)))
    if k < 0.6:
        words = [b"alpha", b"beta", b"\n", b"gamma\r\n", b"  ", b"delta"]
        return b"".join(rng.choice(words) for _ in range(rng.randint(1, 8000)))
    if k < 0.8:
        n = rng.choice([8191, 8192, 32768, 65535, 65536, 65537, 70000])
        return bytes(rng.getrandbits(8) for _ in range(n))
    return bytes([rng.getrandbits(8)]) * rng.randint(1, 100000)


def random_time(rng):
    return (rng.randint(1980, 2037), rng.randint(1, 12), rng.randint(1, 28),
            rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 29) * 2)


def python_archive(rng, path):
    """A random archive from zipfile; returns {name: bytes or None (directory)}."""
    unseekable = rng.random() < 0.3
    target = pelkotest.UnseekableStream() if unseekable else io.BytesIO()
    contents = {}
    with zipfile.ZipFile(target, "w") as z:
        for i in range(rng.randint(0, 25)):
            name = random_name(rng, i)
            if rng.random() < 0.1:
                name += "/"
            if name in contents or name.rstrip("/") in contents:
                continue
            info = MemberInfo(name, date_time=random_time(rng))
            info.create_system = 3
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
                contents[name] = None
                continue
            info.compress_type = rng.choice([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
            if info.compress_type == zipfile.ZIP_DEFLATED:
                info._compresslevel = rng.randint(0, 9)
            info.external_attr = rng.choice([0o100644, 0o100755, 0o100600]) << 16
            if rng.random() < 0.2:
                info.comment = ("member comment %d" % i).encode()
            data = random_data(rng)
            if unseekable or rng.random() < 0.2:
                with z.open(info, "w") as f:
                    f.write(data)
            else:
                z.writestr(info, data)
            contents[name] = data
        if rng.random() < 0.3:
            z.comment = b"archive comment\nsecond line"
    raw = bytes(target.data) if unseekable else target.getvalue()
    if rng.random() < 0.2:
        raw = b"#!/bin/sh\nexit 0\n" + bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 9000))) + raw
    with open(path, "wb") as f:
        f.write(raw)
    return contents


def sevenzip_archive(rng, path, workdir, method=None, password=None):
    """A random archive from 7zz over a tree written here; returns the
    source directory, whose files are the expected contents."""
    src = os.path.join(workdir, "src")
    os.makedirs(src)
    for i in range(rng.randint(1, 15)):
        p = os.path.join(src, random_name(rng, i))
        if rng.random() < 0.1:
            os.makedirs(p, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(p), exist_ok=True)
        if os.path.isdir(p):
            continue
        with open(p, "wb") as f:
            f.write(random_data(rng))
        os.chmod(p, rng.choice([0o644, 0o755, 0o600]))
        t = calendar.timegm(random_time(rng) + (0, 0, 0))
        os.utime(p, (t, t))
    method = method or rng.choice(["Copy", "Deflate", "Deflate64"])
    args = [SEVENZIP, "a", "-tzip", "-mm=" + method]
    if method != "Copy":
        args.append("-mx=%d" % rng.choice([1, 3, 5, 7, 9]))
    if password:
        args += ["-p" + password, "-mem=ZipCrypto"]
    tmp = path + ".tmp.zip"
    args += [tmp, "."]
    subprocess.run(args, cwd=src, capture_output=True, check=True,
                   env=dict(os.environ, TZ="UTC0"))
    with open(tmp, "rb") as f:
        raw = f.read()
    os.unlink(tmp)
    if rng.random() < 0.25:
        raw = b"MZ stub\n" + bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 5000))) + raw
    with open(path, "wb") as f:
        f.write(raw)
    return src


def disk_name(info):
    """The name an extracted member gets under LANG=C: a name flagged as UTF-8
    keeps its characters but the control ones; from any other name control
    bytes and bytes 127 to 159 are dropped."""
    if info.flag_bits & 0x800:
        kept = "".join(ch for ch in info.filename if ord(ch) >= 0x20 and not 0x7F <= ord(ch) <= 0x9F)
        return kept.encode("utf-8")
    raw = info.filename.encode("cp437")
    return bytes(c for c in raw if c >= 0x20 and not 0x7F <= c <= 0x9F)


def mutate(rng, data):
    """One random damage: a cut, flipped bytes, a lie in a header field, or
    an inserted or removed chunk."""
    d = bytearray(data)
    k = rng.random()
    if k < 0.25:
        return bytes(d[:rng.randint(0, len(d))])
    if k < 0.5:
        for _ in range(rng.randint(1, 8)):
            if d:
                d[rng.randrange(len(d))] = rng.getrandbits(8)
        return bytes(d)
    if k < 0.85:
        starts = []
        for sig in (b"PK\x01\x02", b"PK\x03\x04", b"PK\x05\x06", b"PK\x06\x06", b"PK\x06\x07"):
            i = d.find(sig)
            while i >= 0:
                starts.append(i)
                i = d.find(sig, i + 1)
        if not starts:
            return bytes(d)
        for _ in range(rng.randint(1, 3)):
            p = rng.choice(starts) + rng.randrange(4, 46)
            width = rng.choice([1, 2, 4])
            value = rng.choice([0, 1, 11, 12, 0xFF, 0xFFFF, 8192, 0x7FFFFFFF, 0x80000000,
                                0xFFFFFFFF, rng.getrandbits(32)]) & ((1 << (8 * width)) - 1)
            if p + width <= len(d):
                d[p:p + width] = value.to_bytes(width, "little")
        return bytes(d)
    p = rng.randrange(len(d) + 1)
    if rng.random() < 0.5:
        return bytes(d[:p] + bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 100))) + d[p:])
    return bytes(d[:p] + d[p + rng.randint(1, 200):])
