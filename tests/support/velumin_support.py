"""Helpers for the Velumin mode tests: an independent model of the one-line
formats built from the fields Python's zipfile reads, a parser of the
verbose report, and a few archive builders."""

import re
import stat
import struct

from pelkotest import Member, build_zip, dos_datetime

HOST_ABBREVS = ["fat", "ami", "vms", "unx", "cms", "atr", "hpf", "mac", "zzz", "cpm",
                "t20", "ntf", "qds", "aco", "vft", "mvs", "be ", "nsk", "ths", "osx"] + \
               ["???"] * 10 + ["ath", "???"]

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

METHOD_NAMES = {0: "none (stored)", 1: "shrunk", 6: "imploded", 8: "deflated",
                9: "deflated (enhanced-64k)", 12: "bzipped", 14: "LZMA-ed", 98: "PPMd-ed"}


def ratio(u, z):
    """Compression in tenths of a percent, as the listings compute it."""
    if u == 0:
        return 0
    diff = abs(u - z)
    if u <= 2000000:
        r = (u // 2 + diff * 1000) // u
    else:
        r = (diff + u // 2000) // (u // 1000)
    return -r if u < z else r


def c_div(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def method_text(method, flags):
    table = {0: "stor", 1: "shrk", 6: "i%s:%s", 8: "def%s", 9: "d64%s", 12: "bzp2",
             14: "lzma", 98: "ppmd"}
    if method == 6:
        return table[6] % ("8" if flags & 2 else "4", "3" if flags & 4 else "2")
    if method in (8, 9):
        return table[method] % "NXFS"[(flags >> 1) & 3]
    return table.get(method, "u%03d" % method)


def unix_attribute_field(mode, version):
    """The attribute field of a Unix-notation member: stat's mode string
    (its own implementation of the same notation) and the version."""
    return "%-12s%d.%d" % (stat.filemode(mode), version // 10, version % 10)


def one_line(info, fmt="s"):
    """The expected -s/-m/-l line of a Unix-made member as zipfile sees it
    (DOS time, no extended time stamp)."""
    mode = info.external_attr >> 16
    attributes = unix_attribute_field(mode, info.create_version)
    encrypted = info.flag_bits & 1
    text = info.internal_attr & 1
    letter = ("T" if text else "B") if encrypted else ("t" if text else "b")
    has_extra = bool(info.extra) or (info.external_attr & 0x8000 and info.create_system in (3, 6, 11))
    desc = info.flag_bits & 8
    extra = ("X" if desc else "x") if has_extra else ("l" if desc else "-")
    middle = ""
    if fmt == "m":
        shown = info.compress_size - 12 if encrypted else info.compress_size
        middle = "%3d%%" % c_div(ratio(info.file_size, shown) + 5, 10)
    elif fmt == "l":
        middle = " %8d" % info.compress_size
    y, mo, d, h, mi, _ = info.date_time
    when = "%02d-%s-%02d %02d:%02d" % (y % 100, MONTHS[mo - 1], d, h, mi)
    return "%s %s %8d %s%s%s %s %s %s" % (
        attributes, HOST_ABBREVS[info.create_system], info.file_size, letter, extra, middle,
        method_text(info.compress_type, info.flag_bits), when, info.filename)


def totals_line(infos):
    u = sum(i.file_size for i in infos)
    z = sum(i.compress_size - (12 if i.flag_bits & 1 else 0) for i in infos)
    r = ratio(u, z)
    sign = "-" if r < 0 else ""
    r = abs(r)
    return "%d file%s, %d bytes uncompressed, %d bytes compressed:  %s%d.%d%%" % (
        len(infos), "" if len(infos) == 1 else "s", u, z, sign, r // 10, r % 10)


LINE = re.compile(r"^(?P<attr>.{15}) (?P<host>.{3}) (?P<size>[ \d]{8,}) (?P<tx>[tTbB])"
                  r"(?P<xl>[xXl-])(?P<middle>.*?) (?P<method>[a-z]\S{3,}) (?P<when>\d\S*(?: \d\d:\d\d)?) "
                  r"(?P<name>.*)$")


def parse_line(line):
    m = LINE.match(line)
    return m.groupdict() if m else None


def report_entries(text):
    """The member reports of a -v listing as dicts of field name to value,
    plus 'name', 'number' and the raw text under 'text'."""
    entries = []
    parts = re.split(r"\nCentral directory entry #(\d+):\n-+\n\n", text)
    for number, body in zip(parts[1::2], parts[2::2]):
        entry = {"number": int(number), "text": body}
        lines = body.split("\n")
        i = 0
        if lines[0].startswith("  There are an extra"):
            entry["gap"] = int(lines[0].split()[4])
            i = 2
        entry["name"] = lines[i][2:]
        for line in lines[i + 1:]:
            m = re.match(r"^  ([a-zA-Z0-9 ()/.,-]+?):\s+(.*)$", line)
            if m and not line.startswith("  - "):
                entry.setdefault(m.group(1), m.group(2))
        entries.append(entry)
    return entries


def simple_zip(count=3, **kw):
    """An archive of count stored members m0, m1, ... of growing size."""
    members = [Member("m%d" % i, b"x" * (10 * i + 5)) for i in range(count)]
    return build_zip(members, **kw)


__all__ = ["HOST_ABBREVS", "MONTHS", "METHOD_NAMES", "ratio", "c_div", "method_text",
           "unix_attribute_field", "one_line", "totals_line", "parse_line", "report_entries",
           "simple_zip", "Member", "build_zip", "dos_datetime", "struct"]
