"""The target tree while a member is being written: the member's directory
swapped for a symbolic link, a file made under the member's name, the run
killed outright. pelko is stopped with SIGSTOP while it writes a large
member, the tree is changed, and pelko goes on."""

import os
import signal
import subprocess
import time
import unittest
import zlib

import pelkotest
from pelkotest import Member, TempDirTest, build_zip
from extract_support import tree as full_tree

BIG = 512 << 20  # zeros: deflated to little, written for a good while
PRECIOUS = b"the sentinel's own file\n"
_big = {}


def big_member(name, **kw):
    """A deflated member of BIG zero bytes (the compressed stream is made once)."""
    if not _big:
        c = zlib.compressobj(1, zlib.DEFLATED, -15)
        chunk = bytes(1 << 20)
        parts, crc = [], 0
        for _ in range(BIG >> 20):
            parts.append(c.compress(chunk))
            crc = zlib.crc32(chunk, crc)
        parts.append(c.flush())
        _big.update(compressed=b"".join(parts), crc=crc & 0xFFFFFFFF)
    return Member(name, b"", method=8, compressed=_big["compressed"], crc=_big["crc"],
                  usize=BIG, **kw)


def tree(root):
    """The tree below root with file contents as (size, CRC-32): short enough
    to show when a comparison fails."""
    return {k: (len(v), zlib.crc32(v)) if isinstance(v, bytes) else v
            for k, v in full_tree(root).items()}


def brief(contents):
    return {k: (len(v), zlib.crc32(v)) for k, v in contents.items()}


def no_core():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class WhileWriting(TempDirTest):
    def setUp(self):
        super().setUp()
        self.out = self.path("out")
        os.makedirs(os.path.join(self.out, "d"))
        self.sentinel = self.path("sentinel")
        os.mkdir(self.sentinel)
        self.write("sentinel/big", PRECIOUS)

    def start(self, options, members):
        zip_ = self.write("w.zip", build_zip(members))
        env = {k: v for k, v in os.environ.items() if k not in pelkotest.PROGRAM_VARIABLES}
        env.update(TZ="UTC0", LANG="C")
        proc = subprocess.Popen([pelkotest.PELKO] + options + [zip_, "-d", self.out],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, preexec_fn=no_core)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def stop_while_writing(self, proc, directory):
        """Stops proc while it holds a file open for writing in directory and
        has written some but not all of it; returns the file's link under /proc."""
        deadline = time.monotonic() + 60
        fds = "/proc/%d/fd" % proc.pid
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                self.fail("pelko ended before the member was written: %r" % (proc.communicate(),))
            try:
                names = os.listdir(fds)
            except FileNotFoundError:
                continue
            for fd in names:
                try:
                    link = os.readlink(os.path.join(fds, fd))
                except OSError:
                    continue
                if link.startswith(directory + "/"):
                    os.kill(proc.pid, signal.SIGSTOP)
                    try:
                        with open("/proc/%d/fdinfo/%s" % (proc.pid, fd)) as info:
                            pos = int(info.readline().split()[1])
                    except (OSError, ValueError, IndexError):
                        pos = 0  # closed before the stop: not the member's file
                    if pos >= BIG:
                        os.kill(proc.pid, signal.SIGCONT)
                        self.skipTest("the member was written before pelko could be stopped")
                    if pos > 0:
                        return link
                    # An empty file (pelko trying whether unnamed files can
                    # be linked here) or one just opened: not yet.
                    os.kill(proc.pid, signal.SIGCONT)
        self.fail("pelko was never seen writing")

    def go_on(self, proc):
        os.kill(proc.pid, signal.SIGCONT)
        out, err = proc.communicate(timeout=120)
        return proc.returncode, err.decode("latin-1")

    def test_a_parent_swapped_for_a_link_sends_nothing_outside(self):
        # options, whether out/d/big stands before the run
        for options, existing in (([], False), (["-o"], True)):
            with self.subTest(options=options):
                d = os.path.join(self.out, "d")
                for p in (self.out + "/moved", d):
                    if os.path.islink(p):
                        os.unlink(p)
                    elif os.path.isdir(p):
                        subprocess.run(["rm", "-rf", p], check=True)
                os.mkdir(d)
                if existing:
                    self.write("out/d/big", b"old")
                # After a first member the partial file is one without a name.
                proc = self.start(options, [Member("first", b"f"), big_member("d/big")])
                self.stop_while_writing(proc, d)
                os.rename(d, self.out + "/moved")
                os.symlink(self.sentinel, d)
                status, err = self.go_on(proc)
                self.assertEqual(tree(self.sentinel), brief({"big": PRECIOUS}))
                self.assertGreaterEqual(status, 1, err)
                self.assertIn("error:  %s/d/big not extracted (its directory was replaced "
                              "meanwhile)\n" % self.out, err)
                self.assertEqual(tree(self.out + "/moved"), brief({"big": b"old"} if existing else {}))

    def test_a_file_made_meanwhile_under_a_free_name_is_kept(self):
        # Whatever the options, the name was free when extraction was decided.
        for options in ([], ["-n"], ["-o"]):
            with self.subTest(options=options):
                d = os.path.join(self.out, "d")
                for name in os.listdir(d):
                    os.unlink(os.path.join(d, name))
                # The member after it goes elsewhere: only the large one is
                # ever written in d.
                after = os.path.join(self.out, "after")
                if os.path.exists(after):
                    os.unlink(after)
                proc = self.start(options, [big_member("d/big"), Member("after", b"a")])
                self.stop_while_writing(proc, d)
                self.write("out/d/big", b"made meanwhile")
                status, err = self.go_on(proc)
                self.assertEqual(status, 1, err)
                self.assertIn("warning:  %s/d/big not extracted (a file of that name appeared "
                              "meanwhile)\n" % self.out, err)
                self.assertEqual(tree(d), brief({"big": b"made meanwhile"}))
                self.assertEqual(full_tree(self.out)["after"], b"a")

    def test_the_partial_file_has_no_name_even_when_killed(self):
        # The first member of a run, and one that is to replace a file: no
        # name of the partial file shows while it is written, and SIGKILL
        # leaves nothing behind.
        for options, existing in (([], None), (["-o"], b"old")):
            with self.subTest(options=options):
                d = os.path.join(self.out, "d")
                for name in os.listdir(d):
                    os.unlink(os.path.join(d, name))
                if existing:
                    self.write("out/d/big", existing)
                proc = self.start(options, [big_member("d/big")])
                link = self.stop_while_writing(proc, d)
                self.assertTrue(link.endswith(" (deleted)"), link)
                expected = brief({"big": existing} if existing else {})
                self.assertEqual(tree(d), expected)
                os.kill(proc.pid, signal.SIGKILL)
                proc.communicate(timeout=60)
                self.assertEqual(tree(d), expected)


if __name__ == "__main__":
    unittest.main()
