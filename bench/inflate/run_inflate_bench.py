#!/usr/bin/env python3
"""Side-by-side speed of `pelko -t` on deflated archives, measured in one run.

  run_inflate_bench.py PELKO_BINARY [--mib N] [--rounds N] [--legacy-mib N]
                       [--big-mib N] [--shrink-mib N] [--microbench INFLATE_BENCH]

Builds, under $TMPDIR (/tmp by default), a deflate archive of N MiB of data
(default 160: text-like members made of the system's C headers and manual
pages, mixed with incompressible members) and the same data as one .gz file,
then times

  pelko -t A               bsdtar -xOf A > /dev/null
  7zz t A                  python3 zipfile.testzip()
  libdeflate-gunzip -c A.gz > /dev/null

and prints the best time of each, the ratio of pelko to the fastest of the
three archive peers (goal: at most 0.9) and to libdeflate-gunzip (goal: at
most 1.5).

Then one deflated member of --big-mib MiB (default 1024) of mixed data (text,
the system's programs and libraries, random bytes) and one of binaries only,
each also written as a .gz of the very same raw stream: `pelko -t` against
`libdeflate-gunzip -c` (goal: at most 0.9 of its time).

It also times `pelko -t` on archives of imploded members of the text data
(made by the test-side encoder; goal: at least 100 MB/s of output) and on one
shrunk member of --shrink-mib MiB of text (default 50; goal: at least 300
MB/s), and reports pelko's peak resident memory over all runs (goal: at most
10 MiB). With --microbench, the inflate microbenchmark (built with
-DPELKO_BENCH=ON and libdeflate-dev) runs over streams from
prepare_streams.py and the decoder's speed is printed against libdeflate's
in-memory decompression of the same streams (goal: at least 0.9). All data
is removed afterwards."""

import argparse
import glob
import gzip
import os
import random
import shutil
import subprocess
import sys
import tempfile
import struct
import zlib
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from timing import run_timed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))


def timed(argv, stdout=subprocess.DEVNULL):
    elapsed, _, peak = run_timed(argv, stdout=stdout)
    return elapsed, peak  # seconds, KiB

def peak_kib(argv):
    """Peak resident memory of one run, measured by /usr/bin/time (a
    child of this large Python process would count the pages it shares
    with it before it runs the program)."""
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=True)
    return int(proc.stderr.decode().strip().splitlines()[-1])


def best(rounds, argv, stdout=subprocess.DEVNULL):
    times, mem = [], 0
    for _ in range(rounds):
        t, m = timed(argv, stdout)
        times.append(t)
        mem = max(mem, m)
    return min(times), mem


def text_corpus(size):
    """Text-like data: C headers, then manual pages, repeated if short."""
    out = bytearray()
    paths = sorted(glob.glob("/usr/include/**/*.h", recursive=True))
    paths += sorted(glob.glob("/usr/share/man/man*/*"))
    for path in paths:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        if path.endswith(".gz"):
            try:
                data = gzip.decompress(data)
            except OSError:
                continue
        out += data
        if len(out) >= size:
            break
    while len(out) < size:
        out += out[: size - len(out)]
    return bytes(out[:size])


def build_deflate(work, mib):
    """The archive and the .gz of the same bytes: about three quarters text
    in members of 4 to 16 MiB, the rest incompressible."""
    rng = random.Random(7)
    total = mib << 20
    text = text_corpus(min(total, 96 << 20))
    archive = os.path.join(work, "deflate.zip")
    gz_path = os.path.join(work, "deflate.gz")
    written = 0
    n = 0
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z, \
            gzip.open(gz_path, "wb", compresslevel=6) as g:
        while written < total:
            size = min(total - written, rng.randint(4, 16) << 20)
            if n % 4 == 3:
                data = rng.randbytes(size)
                name = "noise%02d.bin" % n
            else:
                start = rng.randrange(len(text))
                data = (text[start:] + text)[:size]
                name = "text%02d.txt" % n
            z.writestr(name, data)
            g.write(data)
            written += size
            n += 1
    return archive, gz_path, written


def build_legacy(work, mib, shrink_mib):
    import implode_encoder
    import shrink_encoder
    from pelkotest import Member, build_zip
    text = text_corpus(mib << 20)
    shrink_text = text_corpus(shrink_mib << 20)
    made = {}
    for name, size, member in (
            ("implode 8 KiB, 3 trees", len(text), Member("t.txt", text, method=6, flags=6,
                                                         compressed=implode_encoder.implode(text, True, True, chain=8))),
            ("implode 4 KiB, 2 trees", len(text), Member("t.txt", text, method=6, flags=0,
                                                         compressed=implode_encoder.implode(text, False, False, chain=8))),
            ("shrink %d MiB" % shrink_mib, len(shrink_text),
             Member("t.txt", shrink_text, method=1, compressed=shrink_encoder.shrink(shrink_text)))):
        path = os.path.join(work, name.split()[0] + "%d.zip" % len(made))
        with open(path, "wb") as f:
            f.write(build_zip([member]))
        made[name] = (path, size)
    return made


def binary_files():
    """The system's programs and shared libraries, one file after another."""
    paths = sorted(glob.glob("/usr/bin/*")) + sorted(glob.glob("/usr/lib/x86_64-linux-gnu/**/*.so*", recursive=True))
    for path in paths:
        if os.path.isfile(path) and not os.path.islink(path):
            try:
                with open(path, "rb") as f:
                    yield f.read()
            except OSError:
                continue


def binary_chunks(total):
    """total bytes of binaries, the files repeated if too few."""
    left = total
    while left > 0:
        produced = 0
        for data in binary_files():
            data = data[:left]
            left -= len(data)
            produced += len(data)
            yield data
            if left == 0:
                return
        if produced == 0:
            sys.exit("no binaries found")


def mixed_chunks(total, text):
    """total bytes in rotation: 2 MiB of text, 2 MiB of binaries, 1 MiB of
    random bytes."""
    rng = random.Random(11)
    binaries = binary_chunks(total)
    pending = b""
    left = total
    turn = 0
    while left > 0:
        if turn % 3 == 0:
            start = rng.randrange(len(text))
            part = (text[start:] + text)[: 2 << 20]
        elif turn % 3 == 1:
            while len(pending) < 2 << 20:
                pending += next(binaries)
            part, pending = pending[: 2 << 20], pending[2 << 20:]
        else:
            part = rng.randbytes(1 << 20)
        part = part[:left]
        left -= len(part)
        turn += 1
        yield part


def write_member_and_gzip(work, name, chunks):
    """One deflated member of the chunks (zlib level 6) in name.zip and the
    same raw stream in name.gz; returns both paths and the data size."""
    zip_path = os.path.join(work, name + ".zip")
    gz_path = os.path.join(work, name + ".gz")
    member = name.encode() + b".bin"
    crc, size, csize = 0, 0, 0
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    with open(zip_path, "wb") as z, open(gz_path, "wb") as g:
        local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 8, 0, 0x21, 0, 0, 0, len(member), 0) + member
        z.write(local)
        g.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03")
        for data in chunks:
            crc = zlib.crc32(data, crc)
            size += len(data)
            packed = compressor.compress(data)
            csize += len(packed)
            z.write(packed)
            g.write(packed)
        packed = compressor.flush()
        csize += len(packed)
        z.write(packed)
        g.write(packed)
        g.write(struct.pack("<II", crc, size & 0xffffffff))
        central_offset = z.tell()
        central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, csize, size,
                              len(member), 0, 0, 0, 0, 0, 0) + member
        z.write(central)
        z.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), central_offset, 0))
        z.seek(14)
        z.write(struct.pack("<III", crc, csize, size))
    return zip_path, gz_path, size


def big_members(pelko, work, mib, rounds, libdeflate):
    """pelko -t against libdeflate-gunzip -c on one large member of mixed
    data and one of binaries only; returns pelko's peak memory (KiB)."""
    peak = 0
    text = text_corpus(96 << 20)
    print()
    print("%-28s %9s %9s %8s" % ("one deflated member", "pelko -t", "ldeflate", "ratio"))
    for name, chunks in (("mixed", mixed_chunks(mib << 20, text)), ("binaries", binary_chunks(mib << 20))):
        print("  building %d MiB of %s ..." % (mib, name), flush=True)
        zip_path, gz_path, size = write_member_and_gzip(work, name, chunks)
        t_pelko = best(rounds, [pelko, "-t", "-q", zip_path])[0]
        peak = max(peak, peak_kib([pelko, "-t", "-q", zip_path]))
        t_gunzip = best(rounds, [libdeflate, "-c", gz_path])[0]
        ratio = t_pelko / t_gunzip
        print("%-28s %8.3fs %8.3fs %8.2f  (goal <= 0.90: %s)" %
              ("%s, %d MiB" % (name, size >> 20), t_pelko, t_gunzip, ratio, "met" if ratio <= 0.9 else "NOT met"))
        os.unlink(zip_path)
        os.unlink(gz_path)
    return peak


def microbenchmark(binary, work):
    """The inflate microbenchmark against libdeflate in memory, over streams
    from prepare_streams.py."""
    import csv
    streams = os.path.join(work, "streams")
    subprocess.run([sys.executable, os.path.join(HERE, "prepare_streams.py"), streams, "32"], check=True)
    out = subprocess.run([binary, "--benchmark_min_time=0.5", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true", "--benchmark_format=csv"],
                         env=dict(os.environ, PELKO_BENCH_STREAMS=streams), check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    times = {}
    for row in csv.reader(out.splitlines()):
        if row and row[0].endswith("_median"):
            kind, stream = row[0][: -len("_median")].split("/")
            times.setdefault(stream, {})[kind] = (float(row[2]), float(row[5]) if row[5] else 0.0)
    print()
    print("%-24s %10s %10s %8s" % ("in memory", "pelko", "libdeflate", "ratio"))
    for stream, t in sorted(times.items()):
        if "libdeflate" in t:
            ratio = t["libdeflate"][0] / t["decompress"][0]
            print("%-24s %8.2fms %8.2fms %8.2f  (goal >= 0.90: %s)" %
                  (stream, t["decompress"][0], t["libdeflate"][0], ratio, "met" if ratio >= 0.9 else "NOT met"))
        else:
            print("%-24s %8.2fms %8.0f MB/s" % (stream, t["decompress"][0], t["decompress"][1] / 1e6))
    shutil.rmtree(streams, True)


def check_large_member(pelko, work, text):
    """One 100 MiB member, text and noise: pelko -p must give its bytes."""
    import hashlib
    rng = random.Random(9)
    data = (text * (1 + (60 << 20) // len(text)))[: 60 << 20] + rng.randbytes(40 << 20)
    path = os.path.join(work, "large.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("large.bin", data)
    want = hashlib.sha256(data).hexdigest()
    del data
    proc = subprocess.Popen([pelko, "-p", path], stdout=subprocess.PIPE)
    h = hashlib.sha256()
    for chunk in iter(lambda: proc.stdout.read(1 << 20), b""):
        h.update(chunk)
    ok = proc.wait() == 0 and h.hexdigest() == want
    os.unlink(path)
    print("100 MiB member through pelko -p: %s" % ("identical" if ok else "DIFFERENT"))
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pelko")
    ap.add_argument("--mib", type=int, default=160)
    ap.add_argument("--legacy-mib", type=int, default=8)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--big-mib", type=int, default=1024)
    ap.add_argument("--shrink-mib", type=int, default=50)
    ap.add_argument("--microbench")
    args = ap.parse_args()
    pelko = os.path.abspath(args.pelko)
    tools = {t: shutil.which(t) for t in ("bsdtar", "7zz", "libdeflate-gunzip", "time")}
    missing = [t for t, p in tools.items() if not p]
    if missing:
        sys.exit("missing tools: " + ", ".join(missing))
    work = tempfile.mkdtemp(prefix="pelko-inflate-bench-")
    try:
        print("building %d MiB of deflate data in %s ..." % (args.mib, work), flush=True)
        archive, gz_path, size = build_deflate(work, args.mib)
        print("archive %.1f MiB compressed, %.1f MiB of data" %
              (os.path.getsize(archive) / 1048576, size / 1048576))
        peak = 0
        results = {}
        results["pelko -t"] = best(args.rounds, [pelko, "-t", "-q", archive])[0]
        peak = max(peak, peak_kib([pelko, "-t", "-q", archive]))
        results["bsdtar -xOf"] = best(args.rounds, [tools["bsdtar"], "-xOf", archive])[0]
        results["7zz t"] = best(args.rounds, [tools["7zz"], "t", archive])[0]
        results["zipfile.testzip()"] = best(args.rounds, [
            sys.executable, "-c",
            "import sys, zipfile; r = zipfile.ZipFile(sys.argv[1]).testzip(); sys.exit(r is not None)",
            archive])[0]
        results["libdeflate-gunzip -c"] = best(args.rounds, [tools["libdeflate-gunzip"], "-c", gz_path])[0]
        print()
        print("%-24s %9s %10s" % ("program", "best s", "MB/s out"))
        for name, t in results.items():
            print("%-24s %9.3f %10.0f" % (name, t, size / t / 1e6))
        peers = min(results["bsdtar -xOf"], results["7zz t"], results["zipfile.testzip()"])
        ratio_peers = results["pelko -t"] / peers
        ratio_libdeflate = results["pelko -t"] / results["libdeflate-gunzip -c"]
        print()
        print("pelko / fastest archive peer: %.2f  (goal <= 0.90: %s)" %
              (ratio_peers, "met" if ratio_peers <= 0.9 else "NOT met"))
        print("pelko / libdeflate-gunzip:    %.2f  (goal <= 1.50: %s)" %
              (ratio_libdeflate, "met" if ratio_libdeflate <= 1.5 else "NOT met"))
        os.unlink(gz_path)

        print()
        ok = check_large_member(pelko, work, text_corpus(8 << 20))

        print()
        peak = max(peak, big_members(pelko, work, args.big_mib, args.rounds, tools["libdeflate-gunzip"]))

        print()
        print("building %d MiB imploded members and a %d MiB shrunk member with the test-side encoders ..."
              % (args.legacy_mib, args.shrink_mib), flush=True)
        legacy = build_legacy(work, args.legacy_mib, args.shrink_mib)
        for name, (path, lsize) in legacy.items():
            t = best(args.rounds, [pelko, "-t", "-q", path])[0]
            peak = max(peak, peak_kib([pelko, "-t", "-q", path]))
            rate = lsize / t / 1e6
            goal = 300 if name.startswith("shrink") else 100
            print("pelko -t, %-22s %7.3f s %7.0f MB/s  (goal >= %d: %s)" %
                  (name, t, rate, goal, "met" if rate >= goal else "NOT met"))
            os.unlink(path)
        if args.microbench:
            microbenchmark(os.path.abspath(args.microbench), work)
        print()
        print("pelko peak resident memory: %.1f MiB  (goal <= 10: %s)" %
              (peak / 1024, "met" if peak <= 10 * 1024 else "NOT met"))
        if not ok:
            sys.exit(1)
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
