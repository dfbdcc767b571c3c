"""Helpers for the listing tests: reading pelko's tables back into records,
and writing archives with the independent tools."""

import os
import re
import shutil
import struct
import subprocess
import unittest

VERBOSE_LINE = re.compile(
    rb"^ *(\d+)  (\S+) *(\d+) +(-?\d+%) (\d\d)-(\d\d)-(\d{4}) (\d\d):(\d\d) "
    rb"([0-9a-f]{8}) ([ ^])(.*)$")
SHORT_LINE = re.compile(
    rb"^ *(\d+)  (\d\d)-(\d\d)-(\d{4}) (\d\d):(\d\d)  ([ ^])(.*)$")

VERBOSE_HEADER = (b" Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
                  b"--------  ------  ------- ---- ---------- ----- --------  ----\n")
SHORT_HEADER = (b"  Length      Date    Time    Name\n"
                b"---------  ---------- -----   ----\n")


def ratio_text(u, z):
    """The compression ratio as the tables show it, for totals computed here."""
    if u == 0:
        r = 0
    elif u <= 2000000:
        r = (u // 2 + abs(u - z) * 1000) // u
    else:
        r = (abs(u - z) + u // 2000) // (u // 1000)
    p = (r + 5) // 10
    if p == 100:
        return "100%"
    return "%s%d%%" % ("-" if z > u else " ", p)


class Row:
    def __init__(self, **kw):
        self.__dict__.update(kw)

    def __repr__(self):
        return "Row(%r)" % self.__dict__


def verbose_rows(out):
    """Member lines of a verbose listing (bytes) as Rows; other lines ignored."""
    rows = []
    for line in out.split(b"\n"):
        m = VERBOSE_LINE.match(line)
        if m:
            rows.append(Row(usize=int(m.group(1)), method=m.group(2).decode(),
                            csize=int(m.group(3)), ratio=m.group(4).decode(),
                            date=tuple(int(m.group(i)) for i in (7, 5, 6, 8, 9)),
                            crc=int(m.group(10), 16), mark=m.group(11), name=m.group(12)))
    return rows


def short_rows(out):
    rows = []
    for line in out.split(b"\n"):
        m = SHORT_LINE.match(line)
        if m:
            rows.append(Row(usize=int(m.group(1)),
                            date=tuple(int(m.group(i)) for i in (4, 2, 3, 5, 6)),
                            mark=m.group(7), name=m.group(8)))
    return rows


def need_tool(name):
    path = shutil.which(name)
    if not path:
        raise unittest.SkipTest("%s not installed" % name)
    return path


def sevenzip_archive(archive, source_dir, extra_args=()):
    """Pack source_dir's contents into a ZIP archive with 7-Zip."""
    need_tool("7zz")
    proc = subprocess.run(["7zz", "a", "-tzip", "-bd", "-y"] + list(extra_args) +
                          [os.path.abspath(archive), "."], cwd=source_dir,
                          capture_output=True)
    if proc.returncode != 0:
        raise AssertionError("7zz failed: %r" % proc.stderr)
    return archive


def raw_name(info):
    """A member name as the archive stores it, as bytes."""
    if info.flag_bits & 0x800:
        return info.filename.encode("utf-8")
    return info.filename.encode("cp437")


def central_name_lengths(data):
    """Offsets of the name-length fields of every central header in data."""
    offsets = []
    start = 0
    while True:
        i = data.find(b"PK\x01\x02", start)
        if i < 0:
            return offsets
        offsets.append(i + 28)
        start = i + 4


def patch16(data, offset, value):
    return data[:offset] + struct.pack("<H", value) + data[offset + 2:]
