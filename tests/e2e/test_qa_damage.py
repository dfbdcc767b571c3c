"""Damaged archives: cut, overwritten and lying copies of valid ones. Every
command must end in time with a documented status, without a sanitizer
report or a fatal signal, and must write nothing outside its target."""

import io
import os
import random
import shutil
import unittest
import zipfile

from pelkotest import Member, TempDirTest, build_zip, fixture
from qa_support import DOCUMENTED_STATUS, mutate, run_detached, sanitizer_report



def valid_archives():
    rng = random.Random(99)
    out = []
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for i in range(4):
            data = (b"text line %d\r\n" % i) * rng.randint(50, 3000)
            z.writestr("d%d/f%d.txt" % (i % 2, i), data,
                       compress_type=zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)
        z.writestr("dir/", b"")
        z.comment = b"comment"
    out.append(buf.getvalue())
    text = b"".join(rng.choice([b"the ", b"quick ", b"fox\n"]) for _ in range(2000))
    out.append(build_zip([Member("desc", text, method=8, descriptor=True, flags=8),
                          Member("z64", b"y" * 300, zip64=True)], zip64_end=True))
    try:
        from implode_encoder import implode, flags_for
        from shrink_encoder import shrink
        out.append(build_zip([
            Member("imp", text, method=6, compressed=implode(text, True, True),
                   flags=flags_for(True, True)),
            Member("imp2", text[:500], method=6, compressed=implode(text[:500])),
            Member("shr", text, method=1, compressed=shrink(text, clear_every=200))]))
    except ImportError:
        pass
    return out


class DamagedArchives(TempDirTest):
    def run_all(self, data, label):
        # Each damaged archive is a subtest of its own: one that fails does
        # not hide the others, and each starts from an empty folder.
        with self.subTest(label):
            for name in os.listdir(self.tmp):
                target = os.path.join(self.tmp, name)
                if os.path.isdir(target) and not os.path.islink(target):
                    shutil.rmtree(target)
                else:
                    os.remove(target)
            arc = self.path("a.zip")
            with open(arc, "wb") as f:
                f.write(data)
            cwd = self.path("cwd")
            os.mkdir(cwd)
            for args in (["-t", arc], ["-v", arc], ["-p", arc], ["-a", "-o", arc, "-d", "target"],
                         ["-P", "x", "-t", arc]):
                r = run_detached(args, cwd=cwd, timeout=30)
                what = "%s %s" % (label, args[:-1] if args[-1] == arc else args)
                self.assertIn(r.status, DOCUMENTED_STATUS, "%s\n%r" % (what, r))
                self.assertFalse(sanitizer_report(r), "%s\n%r" % (what, r))
                self.assertNotIn("zipfile probably corrupt", r.stdout + r.stderr, what)
                self.assertLessEqual(set(os.listdir(cwd)), {"target"}, what)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["a.zip", "cwd"], what)

    def test_cut_at_many_lengths(self):
        for n, data in enumerate(valid_archives()):
            step = max(1, len(data) // 40)
            for cut in list(range(0, len(data), step)) + [len(data) - k for k in (1, 21, 22, 23)]:
                self.run_all(data[:cut], "archive %d cut at %d" % (n, cut))

    def test_random_damage(self):
        rng = random.Random(2024)
        bases = valid_archives()
        for case in range(60):
            data = mutate(rng, rng.choice(bases))
            if rng.random() < 0.3:
                data = mutate(rng, data)
            self.run_all(data, "mutant %d" % case)

    def test_damaged_fixtures(self):
        for seed in (7, 8):
            rng = random.Random(seed)
            for name in ("SHRUNK.ZIP", "imploding-4Kdict-2trees.zip", "deflate64-data-descriptor.zip"):
                with open(fixture(name), "rb") as f:
                    base = f.read()
                for case in range(8):
                    self.run_all(mutate(rng, base), "%s mutant %d/%d" % (name, seed, case))


if __name__ == "__main__":
    unittest.main()
