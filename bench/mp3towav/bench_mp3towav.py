#!/usr/bin/env python3
"""Benchmark of mp3towav against madplay (no dither, WAV output) on five
minutes of 192 kbit/s stereo MP3, measured side by side with hyperfine.

Prints the time ratio mp3towav / madplay (goal: at most 0.9) and the peak
memory of mp3towav beyond the size of its input (goal: at most 2 MiB), and
checks that both decoders produced the same samples.

usage: bench_mp3towav.py [path/to/mp3towav]   (default: build/mp3towav/mp3towav)
"""

import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

TIME_GOAL = 0.9
MEMORY_GOAL = 2 * 1024 * 1024
SECONDS = 300
RATE = 44100


def make_pcm(path):
    """Five minutes of stereo: a 20-second passage of changing chords and
    noise, repeated with a different gain each time."""
    segment = bytearray()
    state = 12345
    w = 2 * math.pi / RATE
    for i in range(RATE * 20):
        f = (220, 247, 262, 294, 330, 349, 392, 440)[(i // RATE) % 8]
        s = 6000 * math.sin(w * f * i) + 4000 * math.sin(w * f * 1.5 * i)
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        n = ((state >> 16) & 0xFFF) - 2048
        left = int(s + n)
        right = int(0.7 * s + 3000 * math.sin(w * f * 2.01 * i) - n)
        segment += struct.pack("<hh", left, right)
    samples = struct.unpack("<%dh" % (len(segment) // 2), segment)
    with open(path, "wb") as f:
        for k in range(SECONDS // 20):
            gain = 0.6 + 0.05 * k
            f.write(struct.pack("<%dh" % len(samples),
                                *(int(v * gain) for v in samples)))


def peak_rss(argv):
    """Peak resident memory of one run, in bytes, as GNU time reports it (a
    child forked from this large Python process would carry over its peak);
    None without /usr/bin/time."""
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1]) * 1024


def wav_samples(path):
    with open(path, "rb") as f:
        raw = f.read()
    pos = 12
    while pos + 8 <= len(raw):
        cid, size = struct.unpack("<4sI", raw[pos:pos + 8])
        if cid == b"data":
            return raw[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    sys.exit("%s: no data chunk" % path)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                             os.path.join(root, "build", "mp3towav", "mp3towav"))
    for tool in ("lame", "madplay", "hyperfine"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed" % tool)
    if not os.access(binary, os.X_OK):
        sys.exit("%s: not found; build first" % binary)

    work = tempfile.mkdtemp(prefix="mp3towav-bench-")
    try:
        raw = os.path.join(work, "in.raw")
        src = os.path.join(work, "in.mp3")
        ours = os.path.join(work, "ours.wav")
        theirs = os.path.join(work, "madplay.wav")
        print("generating %d s of stereo PCM and encoding at 192 kbit/s ..." % SECONDS)
        make_pcm(raw)
        subprocess.run(["lame", "--silent", "-r", "-s", "44.1", "--bitwidth", "16",
                        "--signed", "--little-endian", "-m", "j", "-b", "192", raw, src],
                       check=True)
        os.unlink(raw)

        report = os.path.join(work, "hyperfine.json")
        subprocess.run(["hyperfine", "-N", "--style", "basic", "-w", "2", "-r", "15",
                        "--prepare", "rm -f %s %s" % (ours, theirs),
                        "--export-json", report,
                        "-n", "mp3towav", "%s %s %s" % (binary, src, ours),
                        "-n", "madplay", "madplay -Q -d -o wav:%s %s" % (theirs, src)],
                       check=True)
        with open(report) as f:
            results = {r["command"]: r for r in json.load(f)["results"]}

        # The same samples, apart from lame's Info frame, which madplay drops
        # and libmad decodes as one frame of silence.
        subprocess.run([binary, src, ours], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["madplay", "-Q", "-d", "-o", "wav:" + theirs, src], check=True)
        a, b = wav_samples(ours), wav_samples(theirs)
        same = a[len(a) - len(b):] == b and len(a) - len(b) == 1152 * 4

        rss = peak_rss([binary, src, ours])
        extra = rss - os.path.getsize(src) if rss is not None else None

        mean = results["mp3towav"]["mean"] / results["madplay"]["mean"]
        median = results["mp3towav"]["median"] / results["madplay"]["median"]
        print()
        print("mp3towav  mean %.3f s  median %.3f s" %
              (results["mp3towav"]["mean"], results["mp3towav"]["median"]))
        print("madplay   mean %.3f s  median %.3f s" %
              (results["madplay"]["mean"], results["madplay"]["median"]))
        print("time ratio mp3towav/madplay: %.3f (median %.3f), goal <= %.2f: %s" %
              (mean, median, TIME_GOAL, "ok" if mean <= TIME_GOAL else "MISSED"))
        if rss is None:
            print("peak memory: not measured (needs GNU time in /usr/bin/time)")
        else:
            print("peak memory: %.2f MiB = input %.2f MiB + %.2f MiB, goal <= +2 MiB: %s" %
                  (rss / 1048576, os.path.getsize(src) / 1048576, extra / 1048576,
                   "ok" if extra <= MEMORY_GOAL else "MISSED"))
        print("samples identical to madplay's: %s" % ("yes" if same else "NO"))
        memory_ok = extra is None or extra <= MEMORY_GOAL
        return 0 if mean <= TIME_GOAL and memory_ok and same else 1
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    sys.exit(main())
