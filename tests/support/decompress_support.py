"""Helpers for the decompressor end-to-end tests: sample data, raw Deflate
streams, archives written by 7-Zip, members through the test-side implode
and shrink encoders, and hand-made Deflate bit streams."""

import hashlib
import os
import random
import shutil
import subprocess
import tempfile
import zlib

import implode_encoder
import shrink_encoder
from pelkotest import Member

WORDS = [b"the", b"archive", b"member", b"window", b"inflate", b"of", b"and", b"data",
         b"block", b"match", b"length", b"distance", b"literal", b"table", b"code",
         b"stream", b"byte", b"bits", b"a", b"to", b"is", b"in", b"Huffman"]


def text(size, seed=1):
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS)
        r = rng.randrange(16)
        out += b".\n" if r == 0 else b", " if r == 1 else b" "
        if r == 2:
            out += b"%d " % rng.randrange(100000)
    return bytes(out[:size])


def noise(size, seed=2):
    return random.Random(seed).randbytes(size)


def long_repeats(block_size=50000, copies=6, seed=3):
    """A random block repeated: the repeats lie far back and run long."""
    block = noise(block_size, seed)
    return block * copies


def raw_deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def have_7zz():
    return shutil.which("7zz") is not None


def seven_zip_archive(files, method="Deflate64", level=9):
    """An archive written by 7-Zip from {name: data}; returns its bytes."""
    tmp = tempfile.mkdtemp(prefix="pelko-7z-")
    try:
        for name, data in files.items():
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        subprocess.run(["7zz", "a", "-tzip", "-mm=" + method, "-mx=%d" % level, "a.zip"]
                       + sorted(files), cwd=tmp, check=True, capture_output=True)
        with open(os.path.join(tmp, "a.zip"), "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(tmp, True)


def seven_zip_extract(archive_path, member):
    """The bytes 7-Zip extracts for one member."""
    return subprocess.run(["7zz", "e", "-so", archive_path, member], check=True,
                          capture_output=True).stdout


def imploded(name, data, big_dict, literal_tree, **kw):
    return Member(name, data, method=6, flags=implode_encoder.flags_for(big_dict, literal_tree),
                  compressed=implode_encoder.implode(data, big_dict, literal_tree, chain=8), **kw)


def shrunk(name, data, clear_every=None, **kw):
    return Member(name, data, method=1, compressed=shrink_encoder.shrink(data, clear_every), **kw)


class Bits:
    """A Deflate bit stream written by hand, least significant bit first."""

    def __init__(self):
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        self.acc |= (value & ((1 << bits) - 1)) << self.n
        self.n += bits
        return self

    def code(self, value, bits):
        """A Huffman code: most significant bit first."""
        for i in range(bits - 1, -1, -1):
            self.put((value >> i) & 1, 1)
        return self

    def fixed(self, symbol):
        if symbol < 144:
            return self.code(0x30 + symbol, 8)
        if symbol < 256:
            return self.code(0x190 + symbol - 144, 9)
        if symbol < 280:
            return self.code(symbol - 256, 7)
        return self.code(0xC0 + symbol - 280, 8)

    def bytes(self):
        return self.acc.to_bytes((self.n + 7) // 8, "little")
