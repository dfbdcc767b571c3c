#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into the directory given:
<dir>/inflate, inflate_generated, explode, unshrink and archive. Seeds are
small streams made with zlib and the test-side encoders, small archives of
every method, and for inflate_generated scripts of the stream generator
(fuzz/deflate_generator.h) that reach the window's end with long matches."""
import io
import os
import zipfile
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import implode_encoder  # noqa: E402
import shrink_encoder  # noqa: E402
from pelkotest import Member, UnseekableStream, build_zip  # noqa: E402

FIXTURES = os.path.join(HERE, "..", "..", "shared", "fixtures")


def samples():
    rnd = random.Random(1)
    words = [b"the", b"archive", b"member", b"window", b"data", b"block", b"match"]
    text = b" ".join(rnd.choice(words) for _ in range(800))
    return [
        b"",
        b"a",
        text[:200],
        text,
        bytes(rnd.randrange(256) for _ in range(600)),
        bytes(3000),
        b"ab" * 700 + text[:300],
    ]


def raw_deflate(data, level=6, strategy=0):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


# Ops of the generator's scripts (see deflate_generator.h for the layout).
def lit(b):
    return bytes([0, b])


def run(count, seed):
    return bytes([4, count - 1, seed])


def match_len(length, dist_selector=(0,)):
    """A match of any length (selector 7: 3 + a 16-bit value)."""
    return bytes([5, 7]) + struct.pack("<H", length - 3) + bytes(dist_selector)


def approach(gap, s=1):
    return bytes([10]) + struct.pack("<H", gap) + bytes([s])


END_BLOCK = bytes([11])


def generated_seeds():
    tail = run(64, 5) + run(64, 6)
    seeds = {
        # Deflate64, fixed codes: a literal, 65534 at distance 1, two
        # literals into the slop, 60000 at distance 1.
        "d64_slop_long_match": bytes([1 | 2 << 4, 0, 1]) + lit(97) + bytes([9, 4, 0]) + lit(98) + lit(99)
        + match_len(60000) + tail + END_BLOCK,
        # The same in a dynamic block, the longest match from the farthest.
        "d64_slop_farthest": bytes([1 | 2 << 4, 1, 2]) + lit(97) + bytes([9, 4, 0]) + lit(98) + lit(99)
        + match_len(65538, (3,)) + tail + END_BLOCK,
        # The end of a block in the slop, then a stored block across the end.
        "d64_slop_block_end": bytes([1 | 3 << 4, 0, 1]) + lit(97) + bytes([9, 4, 0]) + lit(98) + lit(99)
        + END_BLOCK + bytes([0, 0xFF, 0xFF, 7]) + bytes([2]) + approach(2) + run(5, 1)
        + match_len(300, (5,)) + tail + END_BLOCK,
    }
    # Gaps before the window's end from 0 to beyond the slop, in both
    # variants, with literals, then matches short and long, near and far.
    for variant in (0, 1):
        for gap in (0, 1, 2, 3, 40, 257, 300, 599):
            body = b""
            for k in range(4):
                body += approach(gap, k) + run(1 + k, k) + match_len(258 if variant == 0 else 65538 - k, (k,))
                body += bytes([12 + k, 2, 0, 1]) + match_len(3 + 97 * k, (5,)) + tail
            seeds["v%d_gap%d" % (variant, gap)] = bytes([variant | (gap & 3) << 2 | 2 << 4, gap & 12, 1 + (gap & 1)]) \
                + body + END_BLOCK
    return seeds

def library_seeds(out, text):
    """Tiny archives of the library methods (the zstd and xz tools give their
    data) and of WinZip AES over each method (7zz, password "fuzz"), so that
    the archive target reaches each of those decoders."""
    from pelkotest import compress_for
    members = []
    for method in (12, 14, 93, 95):
        try:
            compressed = compress_for(method, text)
        except (OSError, subprocess.CalledProcessError):
            continue
        for descriptor in (False, True):
            members.append(Member("m%d_%d" % (method, descriptor), text, method=method,
                                  compressed=compressed, descriptor=descriptor,
                                  flags=(2 if method == 14 else 0) | (8 if descriptor else 0)))
    for i, m in enumerate(members):
        write(out, "method_%d.zip" % i, bytes([i & 3]) + build_zip([m]))
    sevenzip = shutil.which("7zz")
    if not sevenzip:
        return
    work = tempfile.mkdtemp()
    try:
        with open(os.path.join(work, "t.txt"), "wb") as f:
            f.write(text)
        for method in ("Deflate", "Copy", "LZMA", "BZip2"):
            for strength in ("AES128", "AES256"):
                path = os.path.join(work, "%s_%s.zip" % (method, strength))
                subprocess.run([sevenzip, "a", "-tzip", "-mm=" + method, "-mem=" + strength,
                                "-pfuzz", path, "t.txt"], cwd=work, capture_output=True)
                if not os.path.exists(path):
                    continue
                with open(path, "rb") as f:
                    archive = f.read()
                # Modes 4 to 7 give the password.
                for mode in (4, 5, 6):
                    write(out, "aes_%s_%s_%d.zip" % (method, strength, mode),
                          bytes([mode]) + archive)
    finally:
        shutil.rmtree(work, True)


def streamed_zip(method, force_zip64, text):
    out = UnseekableStream()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in (("a.txt", text), ("b.bin", bytes(range(256)) * 8), ("c.txt", text[:300])):
            with z.open(name, "w", force_zip64=force_zip64) as f:
                f.write(data)
    return bytes(out.data)


def main(out):
    for name, script in generated_seeds().items():
        write(os.path.join(out, "inflate_generated"), name, script)
    data = samples()
    for i, d in enumerate(data):
        for level, strategy in ((0, 0), (1, 0), (6, 0), (9, 0), (6, 2), (6, 3), (6, 4)):
            write(os.path.join(out, "inflate"), "z%d_%d_%d" % (i, level, strategy),
                  b"\0" + raw_deflate(d, level, strategy))
        write(os.path.join(out, "inflate"), "d64_%d" % i, b"\1" + raw_deflate(d, 9))
        for flags in (0, 2, 4, 6):
            packed = implode_encoder.implode(d, flags & 2, flags & 4, chain=8)
            size16 = (len(d) + 1) // 2
            write(os.path.join(out, "explode"), "i%d_%d" % (i, flags),
                  bytes([flags, size16 & 0xFF, size16 >> 8]) + packed)
        write(os.path.join(out, "unshrink"), "s%d" % i, shrink_encoder.shrink(d))
        write(os.path.join(out, "unshrink"), "c%d" % i, shrink_encoder.shrink(d, clear_every=20))

    text = data[3]
    members = [
        Member("stored.txt", text[:300]),
        Member("deflated.txt", text, method=8),
        Member("empty", b""),
        Member("shrunk.txt", text, method=1, compressed=shrink_encoder.shrink(text)),
        Member("imploded.txt", text, method=6, flags=6,
               compressed=implode_encoder.implode(text, True, True, chain=8)),
        Member("imploded4k.txt", data[6], method=6, flags=0,
               compressed=implode_encoder.implode(data[6], False, False, chain=8)),
        Member("d64.txt", text, method=9, compressed=raw_deflate(text, 9)),
    ]
    archive = build_zip(members)
    for mode in range(4):
        write(os.path.join(out, "archive"), "all_%d.zip" % mode, bytes([mode]) + archive)
    for i, m in enumerate(members):
        write(os.path.join(out, "archive"), "one_%d.zip" % i, bytes([i & 3]) + build_zip([m]))
    # zip64: blocks in every header, and the zip64 end records.
    zip64 = build_zip([Member("z64.txt", text, method=8, zip64=True),
                       Member("z64.bin", text[:500], zip64=True)], zip64_end=True)
    for mode in range(4):
        write(os.path.join(out, "archive"), "zip64_%d.zip" % mode, bytes([mode]) + zip64)

    library_seeds(os.path.join(out, "archive"), text)
    # Cut archives, read from their local headers: members with sizes, and
    # members with data descriptors (stored, deflated, zip64 sizes) as a
    # writer streaming into a pipe makes them, cut inside a member and
    # inside the central directory.
    cut_sources = {"sized": archive, "zip64": zip64}
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        for force in (False, True):
            cut_sources["stream_%d_%d" % (method, force)] = streamed_zip(method, force, text)
    for label, whole in sorted(cut_sources.items()):
        directory = zipfile.ZipFile(io.BytesIO(whole)).start_dir
        for k, cut in enumerate((directory // 2, directory, directory + 40)):
            write(os.path.join(out, "archive"), "cut_%s_%d.zip" % (label, k),
                  bytes([k & 3]) + whole[:cut])
    # Members that end by themselves with data descriptors (bzip2, LZMA with
    # its end marker), decoded once to find their end, cut as above.
    for method in (zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA):
        whole = streamed_zip(method, False, text)
        directory = zipfile.ZipFile(io.BytesIO(whole)).start_dir
        for k, cut in enumerate((directory // 2, directory - 10, directory)):
            write(os.path.join(out, "archive"), "cut_stream_%d_%d.zip" % (method, k),
                  bytes([k & 3]) + whole[:cut])
    # Directories cut short with their end record kept: the walk goes on
    # after the last member described (a range of the directory zeroed, the
    # directory cut and its end record put back, the file cut in a member).
    for label, whole in sorted(cut_sources.items()):
        directory = zipfile.ZipFile(io.BytesIO(whole)).start_dir
        end = whole.rindex(b"PK\x05\x06")
        second = whole.find(b"PK\x01\x02", directory + 4)
        zeroed = bytearray(whole)
        zeroed[second:second + 30] = bytes(30)
        for k, damaged in enumerate((bytes(zeroed), whole[:second + 20] + whole[end:],
                                     whole[:directory // 2] + whole[end:])):
            write(os.path.join(out, "archive"), "dircut_%s_%d.zip" % (label, k),
                  bytes([k & 3]) + damaged)
    if os.path.isdir(FIXTURES):
        for name in sorted(os.listdir(FIXTURES)):
            if name.lower().endswith(".zip"):
                with open(os.path.join(FIXTURES, name), "rb") as f:
                    write(os.path.join(out, "archive"), "fixture_" + name, b"\0" + f.read())


if __name__ == "__main__":
    target = sys.argv[1]
    if os.path.isdir(target):
        shutil.rmtree(target)
    main(target)
