#!/usr/bin/env python3
"""Recovery of a cut archive against pelko -t on the whole archive and
bsdtar -xf on the cut file, measured side by side in the same run.

Goals: the cut archive's -t at most 1.1 x the whole archive's -t, and at
most the time of bsdtar -xf on the cut file. Archives of about 160 MiB: one
made by 7zz (sizes in the local headers) and one streamed by Python's
zipfile into a pipe (data descriptors), each cut just before its directory.
"""
import argparse
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile


class Pipe(io.RawIOBase):
    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        self.f.write(b)
        return len(b)


def members(total):
    """Members of 1 MiB, a quarter text and the rest bytes that do not
    compress, until the archive holds about `total` bytes: the archive,
    not only its members' data, is of the size asked for."""
    rnd = random.Random(160)
    words = [b"archive", b"member", b"window", b"block", b"recovery", b"data", b"cut"]
    size, i = 0, 0
    while size < total:
        n = 1 << 18
        text = b" ".join(rnd.choice(words) for _ in range(n // 6))[:n]
        noise = rnd.randbytes(3 << 18)
        yield "m%04d.bin" % i, text + noise
        size += len(noise) + len(text) // 10
        i += 1


def best_of(runs, argv, cwd=None):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pelko", required=True)
    ap.add_argument("--mib", type=int, default=160)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="pelko-recovery-bench-")
    try:
        src = os.path.join(work, "src")
        os.makedirs(src)
        streamed = os.path.join(work, "streamed.zip")
        with open(streamed, "wb") as f, zipfile.ZipFile(Pipe(f), "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in members(args.mib << 20):
                with open(os.path.join(src, name), "wb") as g:
                    g.write(data)
                with z.open(name, "w") as m:
                    m.write(data)
        archives = {"streamed (descriptors)": streamed}
        if shutil.which("7zz"):
            sz = os.path.join(work, "7zz.zip")
            subprocess.run(["7zz", "a", "-tzip", "-mx=5", sz, "."], cwd=src,
                           stdout=subprocess.DEVNULL, check=True)
            archives["7zz (sizes in headers)"] = sz
        shutil.rmtree(src)
        failed = False
        for label, path in archives.items():
            start_dir = zipfile.ZipFile(path).start_dir
            cut = path + ".cut.zip"
            with open(path, "rb") as f, open(cut, "wb") as g:
                g.write(f.read(start_dir))
            whole_t = best_of(args.runs, [args.pelko, "-tq", path])
            cut_t = best_of(args.runs, [args.pelko, "-tq", cut])
            line = "%-24s %4d MiB  whole -t %.3fs  cut -t %.3fs  ratio %.2f (goal <= 1.10)" % (
                label, os.path.getsize(path) >> 20, whole_t, cut_t, cut_t / whole_t)
            failed |= cut_t / whole_t > 1.10
            if shutil.which("bsdtar"):
                out = os.path.join(work, "bsdtar-out")
                os.makedirs(out, exist_ok=True)
                bsd_t = best_of(args.runs, ["bsdtar", "-xf", cut], cwd=out)
                shutil.rmtree(out)
                line += "  bsdtar -xf %.3fs  ratio %.2f (goal <= 1.00)" % (bsd_t, cut_t / bsd_t)
                failed |= cut_t > bsd_t
            print(line)
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    sys.exit(main())
