"""Shared helpers for the end-to-end tests: running the real binaries, and a
small archive writer that produces exactly the bytes a case needs."""

import io
import os
import select
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib
import zipfile

# zipfile's per-member record class, for tests that write archives with it.
MemberInfo = getattr(zipfile, "Zip" "Info")


class UnseekableStream(io.RawIOBase):
    """A write-only stream that cannot seek, as a pipe is: zipfile writes
    data descriptors to it. The bytes written are in data."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)

PELKO = os.environ.get("TEST_PELKO_BIN", "pelko")
MP3TOWAV = os.environ.get("TEST_MP3TOWAV_BIN", "mp3towav")
FIXTURES = os.environ.get("TEST_FIXTURES_DIR", "")

# Variables the programs read; tests start from none of them.
PROGRAM_VARIABLES = ("PELKO", "PELKOOPT", "VELUMIN", "VELUMINOPT", "TZ")


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr

    @property
    def stdout(self):
        return self.out.decode("latin-1")

    @property
    def stderr(self):
        return self.err.decode("latin-1")

    def __repr__(self):
        return "status=%d\n--- stdout\n%s\n--- stderr\n%s" % (
            self.status, self.stdout, self.stderr)


# The locale decides the character set of names; tests choose it themselves.
LOCALE_VARIABLES = ("LANG", "LC_ALL", "LC_CTYPE")


def run(binary, args, env=None, stdin=b"", cwd=None, tz="UTC0", argv0=None,
        timeout=600, preexec_fn=None, lang="C"):
    """Run a binary with a clean environment; env adds variables, tz sets TZ
    (None leaves it unset), lang sets LANG (C unless a test wants another)."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in PROGRAM_VARIABLES and k not in LOCALE_VARIABLES}
    if tz is not None:
        environment["TZ"] = tz
    if lang is not None:
        environment["LANG"] = lang
    if env:
        environment.update(env)
    argv = [argv0 or binary] + list(args)
    proc = subprocess.run(argv, executable=binary, input=stdin, capture_output=True,
                          env=environment, cwd=cwd, timeout=timeout,
                          preexec_fn=preexec_fn)
    return Result(proc)


def pelko(*args, **kw):
    return run(PELKO, args, **kw)


def velumin(*args, **kw):
    kw.setdefault("argv0", os.path.join(os.path.dirname(PELKO), "velumin"))
    return run(PELKO, args, **kw)


def fixture(name):
    """Path of a shared fixture archive; skips the test when the folder is absent."""
    path = os.path.join(FIXTURES, name)
    if not FIXTURES or not os.path.isdir(FIXTURES):
        raise unittest.SkipTest("shared fixtures not available")
    if not os.path.exists(path):
        raise unittest.SkipTest("fixture %s not available" % name)
    return path


class TempDirTest(unittest.TestCase):
    """A test case with a fresh temporary directory in self.tmp."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pelko-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, name, data):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        return p


# ---------------------------------------------------------------------------
# Archive writer

def dos_datetime(year=2020, month=6, day=15, hour=12, minute=30, second=0):
    date = ((year - 1980) << 9) | (month << 5) | day
    time = (hour << 11) | (minute << 5) | (second // 2)
    return (date << 16) | time


def extra_block(tag, data):
    return struct.pack("<HH", tag, len(data)) + data


def ut_block(mtime=None, atime=None, ctime=None, central=False):
    flags = (1 if mtime is not None else 0) | (2 if atime is not None else 0) | \
            (4 if ctime is not None else 0)
    data = bytes([flags])
    for t in ((mtime,) if central else (mtime, atime, ctime)):
        if t is not None:
            data += struct.pack("<i", t)
    return extra_block(0x5455, data)


# Methods whose data the writer makes through Python's bz2 and lzma modules
# (bzip2, LZMA in its ZIP form) and the zstd and xz tools.
LIBRARY_METHODS = (12, 14, 93, 95)


def compress_for(method, data, tool_options=()):
    """The data of a member of a library method. LZMA is the ZIP form: two
    version bytes, the properties' length, the properties, then raw LZMA
    that ends with an end marker (general-purpose bit 1 says so)."""
    import bz2
    import lzma
    if method == 12:
        return bz2.compress(data)
    if method == 14:
        f = {"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}
        props = lzma._encode_filter_properties(f)
        raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[f])
        return b"\x09\x14" + struct.pack("<H", len(props)) + props + raw
    tool = {93: ["zstd", "-q", "-c"], 95: ["xz", "-q", "-c"]}[method]
    return subprocess.run(tool + list(tool_options), input=data, capture_output=True,
                          check=True).stdout


class Member:
    """One member. Fields left None are derived from the data; any field may be
    set to a lie for a test case. local_* fields override the local header only."""

    def __init__(self, name, data=b"", method=0, compressed=None, **kw):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        self.data = data
        self.method = method
        if compressed is None:
            if method == 0:
                compressed = data
            elif method == 8:
                c = zlib.compressobj(9, zlib.DEFLATED, -15)
                compressed = c.compress(data) + c.flush()
            elif method in LIBRARY_METHODS:
                compressed = compress_for(method, data)
            else:
                raise ValueError("give compressed data for method %d" % method)
        self.compressed = compressed
        self.crc = kw.pop("crc", zlib.crc32(data) & 0xFFFFFFFF)
        self.csize = kw.pop("csize", len(compressed))
        self.usize = kw.pop("usize", len(data))
        self.datetime = kw.pop("datetime", dos_datetime())
        self.flags = kw.pop("flags", 0)
        self.version_made = kw.pop("version_made", 0x031E)  # Unix, 3.0
        self.version_needed = kw.pop("version_needed", 20)
        self.internal_attr = kw.pop("internal_attr", 0)
        self.external_attr = kw.pop("external_attr", (0o100644 << 16))
        self.extra = kw.pop("extra", b"")
        self.local_extra = kw.pop("local_extra", None)
        self.comment = kw.pop("comment", b"")
        self.disk = kw.pop("disk", 0)
        self.offset = kw.pop("offset", None)      # recorded local-header offset
        self.local_name = kw.pop("local_name", None)
        self.local = kw.pop("local", {})          # overrides for the local header
        self.descriptor = kw.pop("descriptor", False)
        self.zip64 = kw.pop("zip64", False)       # write sizes and offset through zip64
        # Only a central entry: its local header and data already lie in the
        # bytes written before, at offset.
        self.in_place = kw.pop("in_place", False)
        if kw:
            raise TypeError("unknown fields %s" % sorted(kw))


def local_header(m):
    """The local header of a member, name and extra field included."""
    z64_local = b""
    if m.zip64:
        z64_local = extra_block(1, struct.pack("<QQ", m.usize, m.csize))
    lname = m.local_name if m.local_name is not None else m.name
    lextra = (m.local_extra if m.local_extra is not None else m.extra) + z64_local
    lo = dict(version=m.version_needed, flags=m.flags, method=m.method,
              datetime=m.datetime, crc=m.crc,
              csize=0xFFFFFFFF if m.zip64 else m.csize,
              usize=0xFFFFFFFF if m.zip64 else m.usize)
    if m.descriptor:
        lo.update(crc=0, csize=0, usize=0)
    lo.update(m.local)
    return struct.pack("<IHHHIIIIHH", 0x04034B50, lo["version"], lo["flags"],
                       lo["method"], lo["datetime"], lo["crc"], lo["csize"],
                       lo["usize"], len(lname), len(lextra)) + lname + lextra


def build_zip(members, comment=b"", prefix=b"", zip64_end=False, end=None,
              cd_offset_delta=0, entries=None, omit_end=False, suffix=b""):
    """Write an archive: prefix bytes, local headers and data, central
    directory, optional zip64 end record and locator, end record, suffix.
    end is a dict of overrides for the end record's fields."""
    out = bytearray(prefix)
    base = len(prefix)
    central = bytearray()
    for m in members:
        local_offset = len(out) - base
        csize, usize = m.csize, m.usize
        if not m.in_place:
            out += local_header(m) + m.compressed
            if m.descriptor:
                out += struct.pack("<IIII", 0x08074B50, m.crc, csize, usize)
        recorded = m.offset if m.offset is not None else local_offset
        cextra = m.extra
        c_csize, c_usize, c_off = csize, usize, recorded
        if m.zip64:
            cextra = m.extra + extra_block(1, struct.pack("<QQQ", usize, csize, recorded))
            c_csize = c_usize = c_off = 0xFFFFFFFF
        central += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, m.version_made,
                               m.version_needed, m.flags, m.method, m.datetime, m.crc,
                               c_csize, c_usize, len(m.name), len(cextra),
                               len(m.comment), m.disk, m.internal_attr,
                               m.external_attr, c_off)
        central += m.name + cextra + m.comment
    cd_offset = len(out) - base + cd_offset_delta
    out += central
    count = len(members) if entries is None else entries
    e = dict(disk=0, cd_disk=0, entries_disk=count & 0xFFFF, entries=count & 0xFFFF,
             cd_size=len(central), cd_offset=cd_offset, comment_length=len(comment))
    if zip64_end:
        z64_pos = len(out) - base
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count,
                           len(central), cd_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, z64_pos, 1)
        e.update(entries_disk=0xFFFF, entries=0xFFFF, cd_size=0xFFFFFFFF,
                 cd_offset=0xFFFFFFFF)
    if end:
        e.update(end)
    if not omit_end:
        out += struct.pack("<IHHHHIIH", 0x06054B50, e["disk"], e["cd_disk"],
                           e["entries_disk"], e["entries"], e["cd_size"],
                           e["cd_offset"], e["comment_length"])
        out += comment
    out += suffix
    return bytes(out)


# ---------------------------------------------------------------------------
# Archives whose members share bytes (zip bombs that need no nesting)

def quoted_header_bomb(count, zeros):
    """count members that each quote the next member's local header in a
    stored deflate block and all end in one shared deflate stream of zeros
    zero bytes: member i holds the headers of members i+1.. and the zeros."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    stream, plain = c.compress(bytes(zeros)) + c.flush(), bytes(zeros)
    members = []
    for i in reversed(range(count)):
        m = Member("bomb%03d" % i, plain, method=8, compressed=stream, in_place=i > 0)
        members.insert(0, m)
        quoted = local_header(m)
        stream = struct.pack("<BHH", 0, len(quoted), len(quoted) ^ 0xFFFF) + quoted + stream
        plain = quoted + plain
    offset = 0
    for m in members:
        m.offset = offset
        offset += len(local_header(m)) + 5  # the header, then the next stored block's head
    return build_zip(members)


def shared_header_zip(count, data=b"shared data\n"):
    """count central entries, of different names, that all point at the one
    local header at offset 0."""
    return build_zip([Member("shared%03d" % i, data, offset=0, in_place=i > 0)
                      for i in range(count)])


# ---------------------------------------------------------------------------
# Archives of 4 GiB and more, written to a file as they are made: no member
# is ever held whole in memory.

ZIP64_MARKER = 0xFFFFFFFF


class ZeroRun:
    """A member of size zero bytes, written without holding it: stored as a
    hole in the file (sparse where the file system allows) or deflated from
    one compressed piece repeated."""

    def __init__(self, name, size, method=0):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        self.size = size
        self.method = method


PIECE = 1 << 20


def _zero_crc(size):
    zeros, crc, left = bytes(PIECE), 0, size
    while left:
        n = min(left, PIECE)
        crc = zlib.crc32(zeros[:n] if n < PIECE else zeros, crc)
        left -= n
    return crc & 0xFFFFFFFF


def _write_zero_run(f, run):
    """Writes the data of a ZeroRun at the file's position: (compressed size, crc)."""
    if run.method == 0:
        f.seek(run.size, os.SEEK_CUR)
        return run.size, _zero_crc(run.size)
    # After a full flush the compressor starts afresh, so each further piece
    # of zeros compresses to the same bytes as the first.
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    piece = c.compress(bytes(PIECE)) + c.flush(zlib.Z_FULL_FLUSH)
    whole, rest = divmod(run.size, PIECE)
    written = 0
    for _ in range(whole):
        f.write(piece)
        written += len(piece)
    d = zlib.compressobj(6, zlib.DEFLATED, -15)
    tail = d.compress(bytes(rest)) + d.flush()
    f.write(tail)
    return written + len(tail), _zero_crc(run.size)


def write_zip64(path, members, zip64_end=True, descriptor=False):
    """Writes an archive of Member and ZeroRun entries to path, every one with
    zip64 blocks (markers in the 32-bit fields, version 4.5), and zip64 end
    records when zip64_end. With descriptor, sizes and CRC follow the data
    in a data descriptor with 8-byte sizes. Returns the entries' offsets."""
    central = bytearray()
    offsets = []
    flags = 8 if descriptor else 0
    with open(path, "wb") as f:
        for m in members:
            offset = f.tell()
            offsets.append(offset)
            usize = m.size if isinstance(m, ZeroRun) else len(m.data)
            head_at = f.tell()
            # The local header is written again once the data is known.
            local = struct.pack("<IHHHIIIIHH", 0x04034B50, 45, flags, m.method,
                                dos_datetime(), 0, ZIP64_MARKER, ZIP64_MARKER,
                                len(m.name), 20) + m.name
            f.write(local + extra_block(1, struct.pack("<QQ", 0, 0)))
            if isinstance(m, ZeroRun):
                csize, crc = _write_zero_run(f, m)
            else:
                f.write(m.compressed)
                csize, crc = len(m.compressed), m.crc
            data_end = f.tell()
            if descriptor:
                f.write(struct.pack("<IIQQ", 0x08074B50, crc, csize, usize))
            else:
                f.seek(head_at + 14)
                f.write(struct.pack("<I", crc))
                f.seek(head_at + 30 + len(m.name) + 4)
                f.write(struct.pack("<QQ", usize, csize))
                f.seek(data_end)
            cextra = extra_block(1, struct.pack("<QQQ", usize, csize, offset))
            central += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 0x032D, 45, flags,
                                   m.method, dos_datetime(), crc, ZIP64_MARKER,
                                   ZIP64_MARKER, len(m.name), len(cextra), 0, 0, 0,
                                   0o100644 << 16, ZIP64_MARKER)
            central += m.name + cextra
        cd_offset = f.tell()
        f.write(central)
        count = len(members)
        if zip64_end:
            z64_at = f.tell()
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count,
                                len(central), cd_offset))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, z64_at, 1))
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF,
                                ZIP64_MARKER, ZIP64_MARKER, 0))
        else:
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central),
                                cd_offset, 0))
    return offsets


# ---------------------------------------------------------------------------
# What this build reads, from the version screen's compilation options

_features = None


def screen_features():
    """The library-backed features the version screen names: "bzip2",
    "lzma" (LZMA and xz), "zstd", "aes"."""
    screen = pelko("-v").stdout
    names = {"USE_BZIP2": "bzip2", "USE_LZMA": "lzma", "USE_ZSTD": "zstd",
             "USE_AES_WG": "aes"}
    return {v for k, v in names.items() if ("        %s " % k) in screen}


def build_features():
    """The library-backed features of this build: as CTest says the build
    was configured (TEST_PELKO_FEATURES, comma-separated), else as the
    version screen names them."""
    global _features
    if _features is None:
        given = os.environ.get("TEST_PELKO_FEATURES")
        if given is not None:
            _features = {f for f in given.split(",") if f}
        else:
            _features = screen_features()
    return _features


def highest_version():
    """The highest version this build reads, as "X.Y" in the compatibility message."""
    f = build_features()
    v = 63 if f & {"lzma", "zstd"} else 51 if "aes" in f else 46 if "bzip2" in f else 45
    return "%d.%d" % (v // 10, v % 10)


# ---------------------------------------------------------------------------
# WinZip AES members, made here: PBKDF2 and HMAC-SHA1 from Python, the AES
# key stream from the openssl tool (AES-ECB over WinZip's little-endian
# counter blocks, which start at 1)

def have_openssl():
    return shutil.which("openssl") is not None


def aes_member(name, data, password, strength=3, method=8, vendor_version=2, salt=None,
               **kw):
    """A member of method 99 whose data (compressed by method 0 or 8) are
    encrypted with password (bytes) as WinZip AES does it."""
    import hashlib
    import hmac
    key_length = 8 + 8 * strength
    salt = salt if salt is not None else bytes(range(7, 7 + 4 + 4 * strength))
    keys = hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 2 * key_length + 2)
    key, mac_key, verifier = keys[:key_length], keys[key_length:2 * key_length], keys[-2:]
    plain = Member(name, data, method=method).compressed
    blocks = (len(plain) + 15) // 16
    counters = b"".join((i + 1).to_bytes(16, "little") for i in range(blocks))
    stream = subprocess.run(["openssl", "enc", "-aes-%d-ecb" % (key_length * 8), "-nopad",
                             "-K", key.hex()], input=counters, capture_output=True,
                            check=True).stdout
    encrypted = bytes(a ^ b for a, b in zip(plain, stream))
    code = hmac.new(mac_key, encrypted, "sha1").digest()[:10]
    block = extra_block(0x9901, struct.pack("<H2sBH", vendor_version, b"AE", strength, method))
    crc = zlib.crc32(data) & 0xFFFFFFFF if vendor_version == 1 else 0
    return Member(name, data, method=99, compressed=salt + verifier + encrypted + code,
                  flags=1 | kw.pop("flags", 0), crc=kw.pop("crc", crc),
                  extra=block + kw.pop("extra", b""), version_needed=51, **kw)


def pelko_at_replace_prompt(args, cwd, env, proc_file):
    """Runs pelko with args until it asks "replace f?", reads its
    /proc/<pid>/<proc_file> while it waits there, then answers y.
    Returns (that file's bytes, standard error until the prompt, status)."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in PROGRAM_VARIABLES and k not in LOCALE_VARIABLES}
    environment.update(TZ="UTC0", LANG="C", **(env or {}))
    proc = subprocess.Popen([PELKO] + args, cwd=cwd, env=environment, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    said = b""
    deadline = time.monotonic() + 30
    while b"replace f?" not in said and time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stderr], [], [], 1)
        if ready:
            chunk = os.read(proc.stderr.fileno(), 4096)
            if not chunk:
                break
            said += chunk
    with open("/proc/%d/%s" % (proc.pid, proc_file), "rb") as f:
        seen = f.read()
    proc.communicate(b"y\n", timeout=30)
    return seen, said, proc.returncode
