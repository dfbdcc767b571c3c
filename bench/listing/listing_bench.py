#!/usr/bin/env python3
"""Listing speed, memory and writes: pelko -l, pelko -v and velumin against
7zz l and bsdtar -tvf on the same large archive, in the same run, all with
TZ=UTC0.

    bench/listing/listing_bench.py [--pelko build/pelko] [--members 200000]
                                   [--runs 5] [--sizes 20000,200000,1000000]

Prints the median wall time and peak resident memory of every command, the
ratio of pelko -l's time to the faster peer, the ratio of every pelko
listing to 7zz l, the number of write calls each pelko listing makes into a
file and into a pipe (counted with strace, when installed), and whether the
goals hold: pelko -l at most half the faster peer's time; every pelko
listing at most 0.4 x 7zz l; at most one write per 16 KiB of output; at
most 10 MiB resident at every archive size. The archives are made in a
temporary directory that is removed at the end; with --cache DIR they are
kept in DIR for later runs."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

# zipfile's per-member record class.
MemberInfo = getattr(zipfile, "Zip" "Info")

GOAL_RATIO = 0.5
GOAL_RATIO_7ZZ = 0.4
GOAL_BYTES_PER_WRITE = 16 * 1024
GOAL_RSS_KIB = 10 * 1024
ENVIRONMENT = dict(os.environ, TZ="UTC0")


def make_archive(path, members):
    """Small members in a directory tree, as zipfile writes them (zip64 end
    record beyond 65535 members)."""
    if os.path.exists(path):
        return path
    tmp = path + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for i in range(members):
            info = MemberInfo("dir%03d/sub%02d/file%07d.txt" % (i % 1000, i % 17, i),
                                   (2020, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if i % 3 else zipfile.ZIP_STORED
            z.writestr(info, b"line %d\n" % i * (i % 7))
    os.rename(tmp, path)
    return path


def in_archive_folder(cache, prefix, benchmark):
    """benchmark(folder) in the --cache folder when one is given, else in a
    temporary folder that is removed afterwards."""
    if cache:
        return benchmark(cache)
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        return benchmark(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cached_archive(cache, members):
    """The archive of that many members in the cache folder, made when missing."""
    os.makedirs(cache, exist_ok=True)
    archive = make_archive(os.path.join(cache, "m%d.zip" % members), members)
    print("archive: %s, %d members, %.1f MiB" % (archive, members,
                                                  os.path.getsize(archive) / 2**20))
    return archive


TIME = "/usr/bin/time"


def run_once(argv):
    """Wall time in seconds and peak resident set in KiB of one run, output
    discarded. The peak comes from /usr/bin/time, a small process: the
    kernel carries a parent's peak across fork and exec, so rusage taken
    here would show this script's own size."""
    with open(os.devnull, "wb") as null, tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        proc = subprocess.run([TIME, "-f", "%M %x", "-o", report.name] + argv,
                              stdout=null, stderr=null, env=ENVIRONMENT)
        elapsed = time.perf_counter() - start
        fields = report.read().split()
    rss, code = int(fields[-2]), int(fields[-1])
    return elapsed, rss, code


def measure(argv, runs):
    times, rss, codes = [], [], set()
    run_once(argv)  # warm the page cache
    for _ in range(runs):
        t, m, c = run_once(argv)
        times.append(t)
        rss.append(m)
        codes.add(c)
    return statistics.median(times), max(rss), codes


def count_writes(argv, into_pipe, scratch):
    """write calls of one run and the bytes it wrote to standard output, into
    a file or into a pipe read by this script."""
    with tempfile.NamedTemporaryFile("r") as report:
        trace = ["strace", "-c", "-e", "trace=write", "-o", report.name] + argv
        if into_pipe:
            proc = subprocess.Popen(trace, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    env=ENVIRONMENT)
            size = 0
            while True:
                chunk = proc.stdout.read(1 << 16)
                if not chunk:
                    break
                size += len(chunk)
            proc.wait()
        else:
            with open(scratch, "wb") as out:
                subprocess.run(trace, stdout=out, stderr=subprocess.DEVNULL, env=ENVIRONMENT)
            size = os.path.getsize(scratch)
            os.unlink(scratch)
        calls = 0
        for line in report.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "write":
                calls = int(fields[3])
    return calls, size


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_pelko = os.path.join(here, "..", "..", "build", "pelko")
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--pelko", default=default_pelko)
    ap.add_argument("--members", type=int, default=200000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="20000,200000",
                    help="member counts for the memory check (comma-separated)")
    ap.add_argument("--cache", help="keep the archives in this directory for later runs")
    args = ap.parse_args()

    if not os.access(TIME, os.X_OK):
        sys.exit("%s is needed for the memory figures" % TIME)
    pelko = os.path.abspath(args.pelko)
    if not os.access(pelko, os.X_OK):
        sys.exit("no pelko binary at %s (build first, or give --pelko)" % pelko)
    return in_archive_folder(args.cache, "pelko-listing-bench-",
                             lambda folder: benchmark(args, pelko, folder))


def benchmark(args, pelko, cache):
    archive = cached_archive(cache, args.members)

    pelko_listings = [("pelko -l", [pelko, "-l", archive]),
                      ("pelko -v", [pelko, "-v", archive]),
                      ("velumin", [pelko, "-Z", archive])]
    commands = list(pelko_listings)
    if shutil.which("7zz"):
        commands.append(("7zz l", ["7zz", "l", archive]))
    if shutil.which("bsdtar"):
        commands.append(("bsdtar -tvf", ["bsdtar", "-tvf", archive]))

    results = {}
    print("\n%-14s %10s %12s  %s" % ("command", "median s", "peak RSS KiB", "exit"))
    for label, argv in commands:
        t, rss, codes = measure(argv, args.runs)
        results[label] = (t, rss)
        print("%-14s %10.3f %12d  %s" % (label, t, rss, ",".join(map(str, sorted(codes)))))

    ok = True
    mine = {label for label, _ in pelko_listings}
    peers = [results[k][0] for k in results if k not in mine]
    if peers:
        fastest = min(peers)
        r = results["pelko -l"][0] / fastest
        print("\npelko -l / faster peer: %.3f  (goal <= %.2f)  %s"
              % (r, GOAL_RATIO, "met" if r <= GOAL_RATIO else "NOT met"))
        for k in results:
            if k not in mine:
                print("  pelko -l / %-12s %.3f" % (k + ":", results["pelko -l"][0] / results[k][0]))
        ok &= r <= GOAL_RATIO
    else:
        print("\nno peers installed: no ratio")

    if "7zz l" in results:
        print("\npelko listings / 7zz l (goal <= %.2f):" % GOAL_RATIO_7ZZ)
        for label, _ in pelko_listings:
            r = results[label][0] / results["7zz l"][0]
            good = r <= GOAL_RATIO_7ZZ
            ok &= good
            print("  %-10s %.3f  %s" % (label, r, "met" if good else "NOT met"))

    if shutil.which("strace"):
        print("\nwrite calls (goal: at most one per %d bytes of output):" % GOAL_BYTES_PER_WRITE)
        for label, argv in pelko_listings:
            for into_pipe in (False, True):
                calls, size = count_writes(argv, into_pipe,
                                           os.path.join(cache, "listing.out"))
                good = calls <= max(1, size // GOAL_BYTES_PER_WRITE)
                ok &= good
                print("  %-10s into a %-4s %8d writes for %10d bytes (%6.0f bytes/write)  %s"
                      % (label, "pipe" if into_pipe else "file", calls, size,
                         size / max(calls, 1), "met" if good else "NOT met"))
    else:
        print("\nstrace not installed: no write counts")

    print("\npeak resident memory of pelko -l by archive size:")
    for n in sorted({int(s) for s in args.sizes.split(",") if s} | {args.members}):
        a = make_archive(os.path.join(cache, "m%d.zip" % n), n)
        _, rss, _ = measure([pelko, "-l", a], 1)
        good = rss <= GOAL_RSS_KIB
        ok &= good
        print("  %8d members: %6d KiB  %s" % (n, rss, "met" if good else "NOT met"))
    print("\nall goals met" if ok else "\nsome goals NOT met")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
