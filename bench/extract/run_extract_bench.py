#!/usr/bin/env python3
"""Side-by-side speed and memory of pelko against bsdtar, measured in one run.

  run_extract_bench.py PELKO_BINARY [--big-mib N] [--small-files N] [--rounds N]
                       [--tree DIR ...] [--only-tree]

Prints, for each case, the best time of each program and the ratio
pelko / bsdtar (at most 1.0 is the goal; at most 0.7 for the tree of real
files, a deflated zip of /usr/include and /usr/share/doc unless --tree names
other directories), and pelko's peak resident memory. The two programs take
turns, each into a fresh directory on the same file system. All data is made
under $TMPDIR (/tmp by default) and removed afterwards."""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from timing import run_timed  # noqa: E402


def timed(argv, cwd=None, stdout=subprocess.DEVNULL):
    elapsed, timed.cpu, _ = run_timed(argv, cwd, stdout=stdout)
    return elapsed

def peak_rss(argv, cwd=None):
    """Peak resident memory of one run in KiB, measured by GNU time so that
    the forking benchmark process does not count."""
    gnu_time = shutil.which("time") or "/usr/bin/time"
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run([gnu_time, "-f", "%M", "-o", out.name] + argv, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(out.read().split()[-1])


def make_big(path, mib):
    block = random.Random(1).randbytes(1 << 20)
    per_member = 64
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
        left = mib
        n = 0
        while left > 0:
            size = min(per_member, left)
            with z.open("part%03d.bin" % n, "w") as f:
                for i in range(size):
                    # Vary each MiB a little so that no two are alike.
                    f.write(block[i % 97:] + block[:i % 97])
            left -= size
            n += 1


def make_small(path, count):
    rng = random.Random(2)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(count):
            name = "d%03d/f%05d.txt" % (i % 200, i)
            z.writestr(name, rng.randbytes(rng.randint(50, 2000)))


def make_tree(path, roots):
    """A deflated zip of the regular files below roots, in walk order."""
    count = 0
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for root in roots:
            for top, dirs, names in os.walk(root):
                dirs.sort()
                for name in sorted(names):
                    full = os.path.join(top, name)
                    if os.path.islink(full) or not os.path.isfile(full):
                        continue
                    try:
                        z.write(full, full.lstrip("/"))
                    except OSError:
                        continue
                    count += 1
    return count


def alternate(rounds, *fns):
    """Best time of each function, the functions taking turns so that a
    change in the machine's load meets them all alike. The best processor
    times (user plus system) of the runs are kept in alternate.cpu."""
    times = [[] for _ in fns]
    cpu = [[] for _ in fns]
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            times[i].append(fn()[0])
            cpu[i].append(timed.cpu)
    alternate.cpu = [min(c) for c in cpu]
    return [min(t) for t in times]


def best(rounds, fn):
    times, mem = [], 0
    for _ in range(rounds):
        t, m = fn()
        times.append(t)
        mem = max(mem, m)
    return min(times), mem


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pelko")
    ap.add_argument("--big-mib", type=int, default=1024)
    ap.add_argument("--small-files", type=int, default=20000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--tree", action="append",
                    help="directory whose files make the tree case (repeatable)")
    ap.add_argument("--tree-rounds", type=int, default=7)
    ap.add_argument("--only-tree", action="store_true", help="measure the tree case alone")
    args = ap.parse_args()
    pelko = os.path.abspath(args.pelko)
    bsdtar = shutil.which("bsdtar")
    if not bsdtar:
        sys.exit("bsdtar not found")
    work = tempfile.mkdtemp(prefix="pelko-bench-")
    try:
        counter = [0]

        def fresh():
            counter[0] += 1
            d = os.path.join(work, "x%d" % counter[0])
            os.mkdir(d)
            # The previous run's files reach the disk now, not during this one.
            os.sync()
            return d

        def extracting(argv_of):
            def run():
                d = fresh()
                r = timed(argv_of(d))
                shutil.rmtree(d)
                return r
            return run

        def extraction(archive, rounds):
            """Best times of pelko and bsdtar extracting archive, and pelko's
            peak memory."""
            tp, tb = alternate(rounds,
                               extracting(lambda d: [pelko, "-qq", archive, "-d", d]),
                               extracting(lambda d: [bsdtar, "-xf", archive, "-C", d]))
            d = fresh()
            mp = peak_rss([pelko, "-qq", archive, "-d", d])
            shutil.rmtree(d)
            return tp, tb, mp

        tree = os.path.join(work, "tree.zip")
        count = make_tree(tree, args.tree or ["/usr/include", "/usr/share/doc"])
        timed([bsdtar, "-xOf", tree])
        tp, tb, mp = extraction(tree, args.tree_rounds)
        cp, cb = alternate.cpu
        print("extract tree of %d files: pelko %.3f s  bsdtar -x %.3f s  ratio %.2f (goal at most 0.70)"
              "  processor time %.3f s / %.3f s ratio %.2f  pelko peak RSS %.1f MiB"
              % (count, tp, tb, tp / tb, cp, cb, cp / cb, mp / 1024))
        os.unlink(tree)
        if args.only_tree:
            return

        big = os.path.join(work, "big.zip")
        make_big(big, args.big_mib)
        # Warm the page cache once for both.
        timed([bsdtar, "-xOf", big])
        tp, _ = best(args.rounds, lambda: timed([pelko, "-tqq", big]))
        mp = peak_rss([pelko, "-tqq", big])
        tb, _ = best(args.rounds, lambda: timed([bsdtar, "-xOf", big]))
        print("test %d MiB stored:    pelko %.3f s  bsdtar -xO %.3f s  ratio %.2f  pelko peak RSS %.1f MiB"
              % (args.big_mib, tp, tb, tp / tb, mp / 1024))
        tp2, _ = best(args.rounds, lambda: timed([pelko, "-p", big], stdout=subprocess.DEVNULL))
        mp2 = peak_rss([pelko, "-p", big])
        print("pipe %d MiB stored:    pelko -p %.3f s  ratio to bsdtar -xO %.2f  pelko peak RSS %.1f MiB"
              % (args.big_mib, tp2, tp2 / tb, mp2 / 1024))
        os.unlink(big)

        small = os.path.join(work, "small.zip")
        make_small(small, args.small_files)
        tp, tb, mp = extraction(small, args.rounds)
        print("extract %d small files: pelko %.3f s  bsdtar -x %.3f s  ratio %.2f  pelko peak RSS %.1f MiB"
              % (args.small_files, tp, tb, tp / tb, mp / 1024))
        tt, _ = best(args.rounds, lambda: timed([pelko, "-tqq", small]))
        mt = peak_rss([pelko, "-tqq", small])
        print("test %d small files:    pelko %.3f s  peak RSS %.1f MiB" % (args.small_files, tt, mt / 1024))

        # Memory with the longest names a batch can hold.
        names = os.path.join(work, "names.zip")
        with zipfile.ZipFile(names, "w", zipfile.ZIP_STORED) as z:
            for i in range(17000):
                z.writestr(("%05d" % i) + "n" * 200 + "/" + "m" * 817, b"")
        mn = peak_rss([pelko, "-tqq", names])
        print("test 17000 names of 1023 bytes: pelko peak RSS %.1f MiB" % (mn / 1024))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
