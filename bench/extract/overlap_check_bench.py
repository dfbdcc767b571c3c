#!/usr/bin/env python3
"""Cost of the overlap check: pelko -t and pelko -l on an archive of a
million members, against a pelko built without the check, in the same run.

    bench/extract/overlap_check_bench.py --pelko build/pelko --baseline OLD/pelko
                                         [--members 1000000] [--runs 11]

The baseline is the same tree built with the check taken out (claim_span
in pelko/extract/member.cpp returning 1 at once): a commit from before the
check differs from today's tree in much more than the check. Runs of the
two binaries alternate; the least processor times (user and system) and
the ratios pelko / baseline are printed, with whether the check stays within a few percent (goal: at
most 1.05). -t is also timed with every other member selected, where the
members' spans cannot join into one interval. The archive is the listing
benchmark's, made in a temporary directory that is removed at the end; with
--cache DIR it is kept in DIR for later runs."""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "listing"))
from listing_bench import cached_archive, in_archive_folder  # noqa: E402

GOAL_RATIO = 1.05


def cpu_time(argv):
    """User and system time of one run: on a shared machine these vary far
    less than the wall time."""
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(proc.pid, 0)
    return usage.ru_utime + usage.ru_stime


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--pelko", default=os.path.join(here, "..", "..", "build", "pelko"))
    ap.add_argument("--baseline", required=True, help="a pelko built without the check")
    ap.add_argument("--members", type=int, default=1000000)
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--cache", help="keep the archive in this directory for later runs")
    args = ap.parse_args()

    binaries = {"pelko": os.path.abspath(args.pelko), "baseline": os.path.abspath(args.baseline)}
    for path in binaries.values():
        if not os.access(path, os.X_OK):
            sys.exit("no pelko binary at %s" % path)
    return in_archive_folder(args.cache, "pelko-overlap-bench-",
                             lambda folder: benchmark(args, binaries, folder))


def benchmark(args, binaries, cache):
    archive = cached_archive(cache, args.members)

    cases = [("-t", ["-tqq", archive]), ("-l", ["-l", archive]),
             # Member names end in their number: even ones only.
             ("-t every other", ["-tqq", archive, "*[02468].txt"])]
    ok = True
    print("\n%-16s %12s %12s %8s" % ("case", "pelko cpu s", "baseline s", "ratio"))
    for label, options in cases:
        times = {name: [] for name in binaries}
        for name, path in binaries.items():
            cpu_time([path] + options)  # warm the page cache
        for _ in range(args.runs):
            for name, path in binaries.items():
                times[name].append(cpu_time([path] + options))
        # The least time of each: what the work costs without interference.
        ours, theirs = min(times["pelko"]), min(times["baseline"])
        ratio = ours / theirs
        ok &= ratio <= GOAL_RATIO
        print("%-16s %12.3f %12.3f %8.3f  %s" % (label, ours, theirs, ratio,
                                                 "met" if ratio <= GOAL_RATIO else "NOT met"))
    print("\nall goals met (ratio <= %.2f)" % GOAL_RATIO if ok else "\nsome goals NOT met")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
