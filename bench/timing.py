"""Timing of whole commands for the benchmarks under bench/."""

import os
import subprocess
import sys
import time


def run_timed(argv, cwd=None, env=None, stdout=subprocess.DEVNULL):
    """Runs argv to its end: (wall seconds, processor seconds, peak resident
    KiB). A command that fails ends the benchmark with its message."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read()
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("%s failed with %d: %s" % (" ".join(argv), code, err[-500:]))
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss
