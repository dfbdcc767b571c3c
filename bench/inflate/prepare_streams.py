#!/usr/bin/env python3
"""Raw compressed streams for inflate_bench: text-like data (the system's C
headers), binaries (the system's programs and libraries), the two mixed with
incompressible data, and incompressible data alone, deflated by zlib (text at
levels 1, 6 and 9, the rest at 6); text through the test-side implode and
shrink encoders.
Usage: prepare_streams.py OUTDIR [MEGABYTES]"""
import glob
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))


def gather(paths, size):
    """size bytes of the given files in turn, repeated if too few."""
    out = bytearray()
    for path in paths:
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        try:
            with open(path, "rb") as f:
                out += f.read(size - len(out))
        except OSError:
            continue
        if len(out) >= size:
            break
    while len(out) < size:
        out += out[: size - len(out)]
    return bytes(out[:size])


def text_data(size):
    return gather(sorted(glob.glob("/usr/include/**/*.h", recursive=True)), size)


def binary_data(size):
    """The system's programs and shared libraries."""
    return gather(sorted(glob.glob("/usr/bin/*")) + sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*")), size)


def write(outdir, name, method, flags, size, stream):
    with open(os.path.join(outdir, name + ".raw"), "wb") as f:
        f.write(struct.pack("<BB6xQ", method, flags, size) + stream)


def main(outdir, megabytes):
    os.makedirs(outdir, exist_ok=True)
    size = megabytes << 20
    text = text_data(size)
    noise = os.urandom(size // 2)
    for level in (1, 6, 9):
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        write(outdir, "deflate_text_l%d" % level, 8, 0, len(text), c.compress(text) + c.flush())
    binaries = binary_data(size)
    third = size // 3
    mixed = text[:third] + binaries[:third] + noise[: size - 2 * third]
    for name, data in (("deflate_random", noise), ("deflate_binary", binaries), ("deflate_mixed", mixed)):
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        write(outdir, name, 8, 0, len(data), c.compress(data) + c.flush())
    if "--no-legacy" not in sys.argv:
        import implode_encoder
        import shrink_encoder
        small = text[: min(len(text), 4 << 20)]
        write(outdir, "implode_text_8k_3trees", 6, 6, len(small),
              implode_encoder.implode(small, True, True, chain=8))
        write(outdir, "implode_text_4k_2trees", 6, 0, len(small),
              implode_encoder.implode(small, False, False, chain=8))
        write(outdir, "shrink_text", 1, 0, len(small), shrink_encoder.shrink(small))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 32)
