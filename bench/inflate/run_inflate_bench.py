#!/usr/bin/env python3
"""Side-by-side speed of `pelko -t` on deflated archives, measured in one run.

  run_inflate_bench.py PELKO_BINARY [--mib N] [--rounds N] [--legacy-mib N]

Builds, under $TMPDIR (/tmp by default), a deflate archive of N MiB of data (default 160:
text-like members made of the system's C headers and manual pages, mixed with
incompressible members) and the same data as one .gz file, then times

  pelko -t A               bsdtar -xOf A > /dev/null
  7zz t A                  python3 zipfile.testzip()
  libdeflate-gunzip -c A.gz > /dev/null

and prints the best time of each, the ratio of pelko to the fastest of the
three archive peers (goal: at most 0.9) and to libdeflate-gunzip (goal: at
most 1.5). It also times `pelko -t` on archives of imploded and shrunk
members of the text data (made by the test-side encoders; goal: at least
100 MB/s of output) and reports pelko's peak resident memory over all runs
(goal: at most 10 MiB). All data is removed afterwards."""

import argparse
import glob
import gzip
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))


def timed(argv, stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read()
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("%s failed with %d: %s" % (" ".join(argv), code, err[-500:]))
    return elapsed, usage.ru_maxrss  # seconds, KiB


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


def build_legacy(work, mib):
    import implode_encoder
    import shrink_encoder
    from pelkotest import Member, build_zip
    text = text_corpus(mib << 20)
    made = {}
    for name, member in (
            ("implode 8 KiB, 3 trees", Member("t.txt", text, method=6, flags=6,
                                             compressed=implode_encoder.implode(text, True, True, chain=8))),
            ("implode 4 KiB, 2 trees", Member("t.txt", text, method=6, flags=0,
                                             compressed=implode_encoder.implode(text, False, False, chain=8))),
            ("shrink", Member("t.txt", text, method=1, compressed=shrink_encoder.shrink(text)))):
        path = os.path.join(work, name.split()[0] + "%d.zip" % len(made))
        with open(path, "wb") as f:
            f.write(build_zip([member]))
        made[name] = path
    return made, len(text)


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
        print("building %d MiB imploded and shrunk members with the test-side encoders ..."
              % args.legacy_mib, flush=True)
        legacy, lsize = build_legacy(work, args.legacy_mib)
        for name, path in legacy.items():
            t = best(args.rounds, [pelko, "-t", "-q", path])[0]
            peak = max(peak, peak_kib([pelko, "-t", "-q", path]))
            rate = lsize / t / 1e6
            print("pelko -t, %-22s %7.3f s %7.0f MB/s  (goal >= 100: %s)" %
                  (name, t, rate, "met" if rate >= 100 else "NOT met"))
        print()
        print("pelko peak resident memory: %.1f MiB  (goal <= 10: %s)" %
              (peak / 1024, "met" if peak <= 10 * 1024 else "NOT met"))
        if not ok:
            sys.exit(1)
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
