#!/usr/bin/env python3
"""Side-by-side speed and memory of `pelko -t` on the library methods and
WinZip AES, against bsdtar and 7-Zip, measured in one run.

  run_methods_bench.py PELKO_BINARY [--mib N] [--rounds N]

One member of N MiB of text (30 by default) in each of LZMA, xz, Zstandard
and bzip2 (7zz writes LZMA and bzip2; the xz and zstd tools write the data
of the other two into an archive of the test-side writer), and AES-256 over
Deflate (7zz). Prints the best time of each program, the ratio of pelko to
the faster peer (goals: at most 1.1 for LZMA, xz and Zstandard against the
faster of `bsdtar -xOf` and `7zz t -mmt=1`; 1.1 against bsdtar for bzip2;
1.0 against `7zz t -mmt=1` for AES), and pelko's peak resident memory
(goals: 10 MiB for bzip2 and AES; the member's dictionary or window plus
4 MiB for the others). All data are made under $TMPDIR and removed after."""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from pelkotest import Member, build_zip  # noqa: E402

PASSWORD = "bench password"


def timed(argv, tolerated=""):
    """Seconds of one run. A failure ends the benchmark, unless its message
    holds the tolerated text (a peer's known complaint after whole output)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, _ = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read()
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0 and not (tolerated and tolerated.encode() in err):
        sys.exit("%s failed with %d: %s" % (" ".join(argv), code, err[-500:]))
    return elapsed


def peak_rss(argv):
    """Peak resident memory of one run in KiB, measured by GNU time so that
    the pages of the forking benchmark process do not count."""
    gnu_time = shutil.which("time") or "/usr/bin/time"
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run([gnu_time, "-f", "%M", "-o", out.name] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(out.read().split()[-1])


def text(mib):
    rng = random.Random(30)
    words = [w.encode() for w in (
        "the archive member window stream method library decoder block match "
        "literal length distance table header central local extra field name "
        "size offset version password encryption data text line file").split()]
    out = bytearray()
    while len(out) < mib << 20:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(3, 14)))
        out += line + b"\n"
    return bytes(out[:mib << 20])


def sevenzip_archive(work, data, options, name):
    src = os.path.join(work, "src")
    os.makedirs(src, exist_ok=True)
    with open(os.path.join(src, "text.txt"), "wb") as f:
        f.write(data)
    path = os.path.join(work, name)
    subprocess.run(["7zz", "a", "-tzip", "-mmt=1"] + options + [path, "text.txt"], cwd=src,
                   check=True, stdout=subprocess.DEVNULL)
    return path


def tool_archive(work, data, method, tool, name):
    compressed = subprocess.run(tool, input=data, capture_output=True, check=True).stdout
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(build_zip([Member("text.txt", data, method=method, compressed=compressed,
                                  version_needed=63, zip64=False)]))
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pelko")
    ap.add_argument("--mib", type=int, default=30)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    for tool in ("7zz", "bsdtar", "xz", "zstd"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    work = tempfile.mkdtemp(prefix="pelko-methods-bench-")
    try:
        data = text(args.mib)
        # (label, archive, peers, goal ratio, memory goal in MiB, None: the
        # member's dictionary or window plus 4)
        cases = [
            ("LZMA", sevenzip_archive(work, data, ["-mm=LZMA"], "lzma.zip"), ("bsdtar", "7zz"),
             1.1, None),
            ("xz", tool_archive(work, data, 95, ["xz", "-6", "-c"], "xz.zip"), ("bsdtar", "7zz"),
             1.1, None),
            ("Zstandard", tool_archive(work, data, 93, ["zstd", "-q", "-c", "-19"], "zstd.zip"),
             ("bsdtar", "7zz"), 1.1, None),
            ("bzip2", sevenzip_archive(work, data, ["-mm=BZip2"], "bzip2.zip"),
             ("bsdtar",), 1.1, 10),
            ("AES-256 Deflate", sevenzip_archive(work, data, ["-mm=Deflate", "-mem=AES256",
                                                              "-p" + PASSWORD], "aes.zip"),
             ("7zz",), 1.0, 10),
        ]
        print("%-16s %9s %9s %9s %7s %6s %10s" % ("member (%d MiB)" % args.mib, "pelko s",
                                                 "bsdtar s", "7zz s", "ratio", "goal",
                                                 "pelko RSS"))
        for label, path, peers, goal, memory_goal in cases:
            aes = label.startswith("AES")
            commands = {
                "pelko": [args.pelko, "-tqq"] + (["-P", PASSWORD] if aes else []) + [path],
                "bsdtar": ["bsdtar", "-xOf", path],
                "7zz": ["7zz", "t", "-mmt=1"] + (["-p" + PASSWORD] if aes else []) + [path],
            }
            best = {}
            # bsdtar gives all of a Zstandard member's data, then reports
            # the stream truncated (libarchive's zip reader, this version).
            tolerated = {"bsdtar": "Truncated zstd file body"} if label == "Zstandard" else {}
            for _ in range(args.rounds):
                for name in ("pelko",) + peers:
                    elapsed = timed(commands[name], tolerated.get(name, ""))
                    best[name] = min(best.get(name, elapsed), elapsed)
            rss = peak_rss(commands["pelko"])
            faster = min(best[p] for p in peers)
            ratio = best["pelko"] / faster
            memory = "%.1f MiB" % (rss / 1024)
            if memory_goal is not None:
                memory += " (goal %d)" % memory_goal
            print("%-16s %9.3f %9s %9s %7.2f %6.1f %10s" % (
                label, best["pelko"],
                "%.3f" % best["bsdtar"] if "bsdtar" in best else "-",
                "%.3f" % best["7zz"] if "7zz" in best else "-",
                ratio, goal, memory))
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
