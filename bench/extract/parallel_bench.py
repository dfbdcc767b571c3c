#!/usr/bin/env python3
"""Speed and memory of pelko's work on several members at once, against one
thread and against 7-Zip, measured side by side in the same run.

  parallel_bench.py PELKO_BINARY [--members N] [--member-kib N]
                    [--large-mib N] [--rounds N]

The archive: 400 deflated members of 512 KiB, half text (words and numbers
in lines) and half binary (bytes from a seeded generator, skewed and partly
repeated so that they compress a little), written by Python's zipfile from
fixed seeds. Prints the median time of each command (5 runs by default, the
commands taking turns so that a change in the machine's load meets them all
alike) and the ratios, with the goals beside them:

  pelko -tq, default thread count / PELKO_THREADS=1    at most 0.25
  pelko -tq, default thread count / 7zz t              at most 0.10
      (both for 8 or more processors that the run may use)
  extraction (-qq -o -d DIR), default / one thread     at most 0.50
  pelko -tq on one member of 256 MiB, default / one    at most 1.05
  peak resident memory of -tq: default at most 64 MiB, one thread about
      3 MiB (judged as at most 4 MiB)

and the number of online processors and the thread count that the default
run uses. The goals are reported, not enforced: the exit status is 0 unless
a command fails. PELKO, PELKOOPT and PELKO_THREADS are removed from the
environment of the runs; the default runs leave PELKO_THREADS unset. All data
are made under $TMPDIR (/tmp by default) and removed afterwards."""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from timing import run_timed  # noqa: E402

MAX_THREADS = 32
GOAL_TEST_ONE = 0.25
GOAL_TEST_7ZZ = 0.10
GOAL_TEST_CORES = 8
GOAL_EXTRACT_ONE = 0.50
GOAL_LARGE_ONE = 1.05
GOAL_RSS_DEFAULT_KIB = 64 * 1024
GOAL_RSS_ONE_KIB = 4 * 1024  # "about 3 MiB"

TIME = "/usr/bin/time"

BASE_ENV = {k: v for k, v in os.environ.items()
            if k not in ("PELKO", "PELKOOPT", "PELKO_THREADS")}
DEFAULT_ENV = BASE_ENV
ONE_THREAD_ENV = dict(BASE_ENV, PELKO_THREADS="1")


def timed(argv, env, cwd=None):
    """Wall time of one run in seconds, output discarded; the processor time
    (user plus system) of the run is left in timed.cpu. A failure ends the
    benchmark."""
    elapsed, timed.cpu, _ = run_timed(argv, cwd, env)
    return elapsed


def peak_rss(argv, env):
    """Peak resident memory of one run in KiB. GNU time, a small process,
    forks the run and reports it: the kernel carries a parent's peak across
    fork and exec, so the rusage this script gets from wait4 would show this
    script's own size instead (see rss_floor). Without GNU time that figure
    is the one given."""
    if os.access(TIME, os.X_OK):
        with tempfile.NamedTemporaryFile("r") as out:
            subprocess.run([TIME, "-f", "%M", "-o", out.name] + argv, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            return int(out.read().split()[-1])
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed" % " ".join(argv))
    return usage.ru_maxrss


def rss_floor():
    """The peak that peak_rss gives for /bin/true: what any program shows at
    least, measured the same way."""
    return peak_rss(["/bin/true"], BASE_ENV)


def alternate(rounds, *fns):
    """Median time of each function, the functions taking turns A B C A B C
    after one warming run of each. The median processor times are kept in
    alternate.cpu."""
    for fn in fns:
        fn()
    times = [[] for _ in fns]
    cpu = [[] for _ in fns]
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            times[i].append(fn())
            cpu[i].append(timed.cpu)
    alternate.cpu = [statistics.median(c) for c in cpu]
    return [statistics.median(t) for t in times]


WORDS = [w.encode() for w in (
    "archive member thread worker order output stream block window match literal "
    "length distance table header central local extra field name size offset "
    "version password data text line file test extract").split()]


def text_pool(rng, size):
    """Lines of words and numbers, about `size` bytes."""
    out = bytearray()
    while len(out) < size:
        n = rng.randint(3, 12)
        line = b" ".join(rng.choice(WORDS) if rng.random() < 0.8 else b"%d" % rng.randint(0, 99999)
                         for _ in range(n))
        out += line + b"\n"
    return bytes(out)


# Skews random bytes: three quarters of the values fall into 64, so that a
# binary member has about 6.8 bits a byte and Deflate's codes gain a little.
SKEW = bytes((b * 7) % 64 if b < 192 else b for b in range(256))


def text_member(rng, pool, size, index):
    """size bytes of text: the member's own first line, then slices of the
    pool taken at seeded places."""
    out = bytearray(b"member %d of the parallel benchmark\n" % index)
    while len(out) < size:
        n = rng.randint(2048, 16384)
        at = rng.randrange(len(pool) - n)
        out += pool[at:at + n]
    return bytes(out[:size])


def binary_member(rng, size):
    """size bytes of skewed random blocks of 4 KiB, one in four a copy of the
    block before with its first bytes changed: both within Deflate's window."""
    out = bytearray()
    block = 4096
    while len(out) < size:
        if len(out) >= block and rng.random() < 0.25:
            prev = out[-block:]
            out += rng.randbytes(64) + prev[64:]
        else:
            out += rng.randbytes(block).translate(SKEW)
    return bytes(out[:size])


def make_members_archive(path, count, size):
    rng = random.Random(22)
    pool = text_pool(rng, 1 << 20)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(count):
            if i % 2 == 0:
                z.writestr("text/t%04d.txt" % i, text_member(rng, pool, size, i))
            else:
                z.writestr("bin/b%04d.bin" % i, binary_member(rng, size))


def make_large_archive(path, mib):
    """One deflated member of mib MiB, text and binary in turns of 512 KiB."""
    rng = random.Random(256)
    pool = text_pool(rng, 1 << 20)
    piece = 512 << 10
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        with z.open("large.bin", "w", force_zip64=(mib << 20) >= 0xFFFFFFFF) as f:
            for i in range((mib << 20) // piece):
                f.write(text_member(rng, pool, piece, i) if i % 2 == 0
                        else binary_member(rng, piece))


LABEL = 24


def pair(label, a_name, a, b_name, b, goal, judged_verdict):
    """One line: two median times, their ratio, the goal and the verdict."""
    print("%-*s %s %7.3f s  %-10s %7.3f s  ratio %.2f (goal <= %.2f)  %s"
          % (LABEL, label, a_name, a, b_name, b, a / b, goal, judged_verdict))


def verdict(met, judged=True, why=""):
    if not judged:
        return "not judged (%s)" % why
    return "met" if met else "NOT met"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pelko")
    ap.add_argument("--members", type=int, default=400)
    ap.add_argument("--member-kib", type=int, default=512)
    ap.add_argument("--large-mib", type=int, default=256)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    pelko = os.path.abspath(args.pelko)
    if not os.access(pelko, os.X_OK):
        sys.exit("no pelko binary at %s" % pelko)
    sevenzip = shutil.which("7zz")

    online = os.sysconf("SC_NPROCESSORS_ONLN")
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else online
    # pelko counts the online processors that it may run on.
    threads = min(usable, MAX_THREADS)
    print("online processors: %d (%d usable by this run); threads of a default run: %d "
          "(PELKO_THREADS unset, at most %d); one thread: PELKO_THREADS=1"
          % (online, usable, threads, MAX_THREADS))
    cores_note = "%d usable processors, goal for %d or more" % (usable, GOAL_TEST_CORES)

    work = tempfile.mkdtemp(prefix="pelko-parallel-bench-")
    try:
        archive = os.path.join(work, "members.zip")
        make_members_archive(archive, args.members, args.member_kib << 10)
        print("archive: %d deflated members of %d KiB (half text, half binary), %.1f MiB; "
              "median of %d runs\n" % (args.members, args.member_kib,
                                       os.path.getsize(archive) / 2**20, args.rounds))

        # -t: default, one thread and 7zz t in turns.
        test = [pelko, "-tq", archive]
        fns = [lambda: timed(test, DEFAULT_ENV), lambda: timed(test, ONE_THREAD_ENV)]
        if sevenzip:
            fns.append(lambda: timed([sevenzip, "t", archive], BASE_ENV))
        times = alternate(args.rounds, *fns)
        cpu = alternate.cpu
        td, t1 = times[0], times[1]
        judged = usable >= GOAL_TEST_CORES
        pair("-tq %d members:" % args.members, "default", td, "one thread", t1, GOAL_TEST_ONE,
             verdict(td / t1 <= GOAL_TEST_ONE, judged, cores_note))
        print("%-*s processor time: default %.3f s, one thread %.3f s" % (LABEL, "", cpu[0], cpu[1]))
        if sevenzip:
            ts = times[2]
            pair("-tq against 7zz t:", "default", td, "7zz t", ts, GOAL_TEST_7ZZ,
                 verdict(td / ts <= GOAL_TEST_7ZZ, judged, cores_note))
            print("%-*s one thread / 7zz t: %.2f" % (LABEL, "", t1 / ts))
        else:
            print("%-*s 7zz not installed: no ratio" % (LABEL, "-tq against 7zz t:"))

        # Extraction, each run into a fresh directory.
        counter = [0]

        def extracting(env):
            def run():
                counter[0] += 1
                d = os.path.join(work, "x%d" % counter[0])
                os.mkdir(d)
                # The previous run's files reach the disk now, not during this one.
                os.sync()
                t = timed([pelko, "-qq", "-o", archive, "-d", d], env)
                shutil.rmtree(d)
                return t
            return run

        xd, x1 = alternate(args.rounds, extracting(DEFAULT_ENV), extracting(ONE_THREAD_ENV))
        pair("extract -qq -o -d DIR:", "default", xd, "one thread", x1, GOAL_EXTRACT_ONE,
             verdict(xd / x1 <= GOAL_EXTRACT_ONE, threads > 1, "one processor"))

        # Memory of -t on the members archive.
        floor = rss_floor()
        md = max(peak_rss(test, DEFAULT_ENV) for _ in range(3))
        m1 = max(peak_rss(test, ONE_THREAD_ENV) for _ in range(3))
        print("%-*s default    %5.1f MiB (goal <= %d MiB)  %s" % (
            LABEL, "peak RSS -tq:", md / 1024, GOAL_RSS_DEFAULT_KIB >> 10,
            verdict(md <= GOAL_RSS_DEFAULT_KIB)))
        print("%-*s one thread %5.1f MiB (goal about 3 MiB, judged as <= %d MiB)  %s" % (
            LABEL, "", m1 / 1024, GOAL_RSS_ONE_KIB >> 10, verdict(m1 <= GOAL_RSS_ONE_KIB)))
        print("%-*s /bin/true  %5.1f MiB (measured the same way)" % (LABEL, "", floor / 1024))
        os.unlink(archive)

        # One large member: the threads must cost it nothing.
        large = os.path.join(work, "large.zip")
        make_large_archive(large, args.large_mib)
        test = [pelko, "-tq", large]
        ld, l1 = alternate(args.rounds, lambda: timed(test, DEFAULT_ENV),
                           lambda: timed(test, ONE_THREAD_ENV))
        pair("-tq one %d MiB member:" % args.large_mib, "default", ld, "one thread", l1,
             GOAL_LARGE_ONE, verdict(ld / l1 <= GOAL_LARGE_ONE))
        os.unlink(large)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
