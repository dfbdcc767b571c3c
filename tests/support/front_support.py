"""Helpers for the front-end and archive-scan tests: archives of an exact
length, and patching bytes of a built archive."""

import struct

from pelkotest import Member, build_zip


def sized_zip(total, comment=b"", **kw):
    """An archive of exactly total bytes: one stored member whose data is
    padded to reach the length."""
    base = len(build_zip([Member("pad.bin", b"")], comment=comment, **kw))
    if total < base:
        raise ValueError("an archive cannot be shorter than %d bytes" % base)
    data = bytes((i * 31 + 7) % 251 for i in range(total - base))
    out = build_zip([Member("pad.bin", data)], comment=comment, **kw)
    assert len(out) == total
    return out


def end_record_at(data):
    """Offset of the last end-of-central-directory signature."""
    return data.rindex(b"PK\x05\x06")


def patch(data, offset, fmt, *values):
    """Overwrite the bytes at offset with struct-packed values."""
    packed = struct.pack(fmt, *values)
    return data[:offset] + packed + data[offset + len(packed):]
