"""A member takes its name only once its data is complete: a write error,
damaged data or an interrupt never leaves a partial file under a member's
name and never costs the file that was there before."""

import calendar
import os
import pwd
import resource
import select
import shutil
import signal
import stat
import subprocess
import time
import unittest
import zlib

import pelkotest
from pelkotest import Member, TempDirTest, build_zip, dos_datetime, pelko
from extract_support import file_size_limit, tree

OLD = b"the file that was there before\n"
LIMIT = 65536
LARGE = bytes(range(256)) * 800  # 204800 bytes: beyond the file-size limit


def brief(contents):
    """{name: (size, CRC-32)}: short enough to show when a comparison fails."""
    return {k: (len(v), zlib.crc32(v)) for k, v in contents.items()}


def files(directory):
    return brief(tree(directory))


def no_core_file():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def partial_files(directory):
    return [n for n in os.listdir(directory) if n.startswith(".pelko\x01")]


def broken_deflate(data):
    """A deflate stream that decodes data, then meets a block of the
    reserved type 3: the decoder fails after most of the output is written."""
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush(zlib.Z_FULL_FLUSH) + b"\x07"


class WriteErrors(TempDirTest):
    def setUp(self):
        super().setUp()
        self.out = self.path("o")
        os.mkdir(self.out)
        self.write("o/large", OLD)
        self.zip = self.write("f.zip", build_zip([
            Member("small", b"s" * 100), Member("large", LARGE), Member("after", b"a")]))

    def test_the_existing_file_survives_a_write_error(self):
        # answer, status, whether the members after the failed one are extracted
        cases = [(b"n\n", 50, False), (b"y\n", 50, True), (b"", 50, False)]
        for answer, status, goes_on in cases:
            with self.subTest(answer=answer):
                for name in os.listdir(self.out):
                    if name != "large":
                        os.unlink(os.path.join(self.out, name))
                r = pelko("-o", self.zip, "-d", self.out, stdin=answer,
                          preexec_fn=file_size_limit(LIMIT))
                self.assertEqual(r.status, status, r)
                self.assertIn("warning:  %s/large not extracted (write error), partial file "
                              "removed\n" % self.out, r.stderr)
                expected = {"small": b"s" * 100, "large": OLD}
                if goes_on:
                    expected["after"] = b"a"
                self.assertEqual(files(self.out), brief(expected))

    def test_a_file_size_limit_with_its_signal_is_a_write_error(self):
        # SIGXFSZ would end the run at once and leave the partial file.
        r = pelko("-o", self.zip, "-d", self.out, stdin=b"n\n",
                  preexec_fn=file_size_limit(LIMIT, ignore_signal=False))
        self.assertEqual(r.status, 50, r)
        self.assertIn("%s/large:  write error (disk full?).  Continue? (y/n/^C) " % self.out,
                      r.stderr)
        self.assertEqual(files(self.out), brief({"small": b"s" * 100, "large": OLD}))
        self.assertEqual(partial_files(self.out), [])

    def test_update_after_a_failed_run_extracts_the_member(self):
        os.unlink(os.path.join(self.out, "large"))
        r = pelko(self.zip, "-d", self.out, stdin=b"n\n", preexec_fn=file_size_limit(LIMIT))
        self.assertEqual(r.status, 50, r)
        self.assertNotIn("large", files(self.out))
        for option in ("-u", "-f"):
            with self.subTest(option=option):
                r = pelko(option, self.zip, "-d", self.out)
                self.assertEqual(r.status, 0, r)
        self.assertEqual(files(self.out)["large"], brief({"l": LARGE})["l"])


class DamagedData(TempDirTest):
    def test_damaged_data_leaves_the_old_file(self):
        out = self.path("o")
        os.mkdir(out)
        cases = [
            ("deflate", Member("m", LARGE, method=8, compressed=broken_deflate(LARGE)), 2,
             "  error:  invalid compressed data to inflate\n"),
            ("local method", Member("m", b"abc", local={"method": 3}), 1,
             "m:  unknown compression method\n"),
        ]
        for label, member, status, said in cases:
            with self.subTest(label):
                self.write("o/m", OLD)
                zip_ = self.write("d.zip", build_zip([member, Member("ok", b"y")]))
                r = pelko("-o", zip_, "-d", out)
                self.assertEqual(r.status, status, r)
                self.assertIn(said, r.stdout + r.stderr)
                self.assertEqual(files(out), brief({"m": OLD, "ok": b"y"}))

    def test_a_bad_crc_still_replaces_the_file(self):
        out = self.path("o")
        self.write("o/bad", OLD)
        zip_ = self.write("c.zip", build_zip([Member("bad", b"payload", crc=0x12345678)]))
        r = pelko("-o", zip_, "-d", out)
        self.assertEqual(r.status, 2, r)
        self.assertEqual(files(out), brief({"bad": b"payload"}))


class Interrupts(TempDirTest):
    """pelko stopped by a signal while it waits at a prompt."""

    def start(self, args, limit=None):
        proc = subprocess.Popen(
            [pelkotest.PELKO] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=dict(os.environ, TZ="UTC0"),
            preexec_fn=(lambda: (os.setsid(), no_core_file(), limit and file_size_limit(limit)())))
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        return proc

    def wait_for(self, proc, text):
        said = b""
        deadline = time.monotonic() + 30
        while text not in said:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "no prompt: %r" % said)
            ready, _, _ = select.select([proc.stderr], [], [], left)
            if ready:
                chunk = os.read(proc.stderr.fileno(), 4096)
                self.assertTrue(chunk, "pelko ended before the prompt: %r" % said)
                said += chunk
        return said

    def test_a_signal_at_a_prompt_removes_the_partial_file(self):
        out = self.path("o")
        os.mkdir(out)
        zip_ = self.write("i.zip", build_zip([Member("large", LARGE), Member("after", b"a")]))
        # prompt text, pelko's options, whether a partial file is open at the
        # prompt (one without a name, even while it is to replace a file)
        prompts = [(b"Continue? (y/n/^C) ", ["-o"], True),
                   (b"[r]ename: ", [], False)]
        for sig in (signal.SIGINT, signal.SIGTERM):
            for prompt, options, partial in prompts:
                with self.subTest(signal=sig.name, prompt=prompt):
                    self.write("o/large", OLD)
                    proc = self.start(options + [zip_, "-d", out],
                                      limit=LIMIT if partial else None)
                    self.wait_for(proc, prompt)
                    self.assertEqual(sorted(os.listdir(out)), ["large"])
                    os.kill(proc.pid, sig)
                    proc.communicate(timeout=30)
                    self.assertEqual(proc.returncode, 80)
                    self.assertEqual(files(out), brief({"large": OLD}))


    def test_every_signal_that_ends_the_run_leaves_no_partial_file(self):
        # At the write-error prompt of a member that is to replace a file,
        # and of the first member of a run. SIGINT and SIGTERM end the run
        # with status 80; the others end it as their default action does.
        out = self.path("o")
        os.mkdir(out)
        zip_ = self.write("e.zip", build_zip([Member("large", LARGE)]))
        ending = [signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE, signal.SIGALRM,
                  signal.SIGXCPU, signal.SIGUSR1, signal.SIGUSR2, signal.SIGVTALRM]
        for sig in ending + [signal.SIGINT, signal.SIGTERM]:
            for old in (OLD, None):
                with self.subTest(signal=sig.name, replacing=old is not None):
                    for name in os.listdir(out):
                        os.unlink(os.path.join(out, name))
                    if old:
                        self.write("o/large", old)
                    proc = self.start(["-o", zip_, "-d", out], limit=LIMIT)
                    self.wait_for(proc, b"Continue? (y/n/^C) ")
                    os.kill(proc.pid, sig)
                    proc.communicate(timeout=30)
                    self.assertEqual(proc.returncode, -sig if sig in ending else 80)
                    self.assertEqual(files(out), brief({"large": old} if old else {}))

    def test_a_signal_leaves_nothing_where_no_file_stood(self):
        # With the name free the partial file has no name of its own (after
        # the first member, which shows that such a file can be linked).
        out = self.path("o")
        os.mkdir(out)
        zip_ = self.write("f.zip", build_zip([Member("first", b"f"), Member("large", LARGE)]))
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                for name in os.listdir(out):
                    os.unlink(os.path.join(out, name))
                proc = self.start([zip_, "-d", out], limit=LIMIT)
                self.wait_for(proc, b"Continue? (y/n/^C) ")
                self.assertEqual(sorted(os.listdir(out)), ["first"])
                os.kill(proc.pid, sig)
                proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 80)
                self.assertEqual(files(out), brief({"first": b"f"}))


class FreeNames(TempDirTest):
    def test_a_tree_as_root_and_as_an_ordinary_user(self):
        # Every member lands whole with its time and mode, and nothing else
        # is left beside it, whichever way the file got its name.
        dates = {}
        members = [Member("top", b"t" * 3000, external_attr=0o100640 << 16, method=8,
                          datetime=dos_datetime(2001, 2, 3, 4, 5, 6))]
        dates["top"] = calendar.timegm((2001, 2, 3, 4, 5, 6))
        for i in range(6):
            members.append(Member("d%d/sub/f%d" % (i % 2, i), bytes([65 + i]) * (100 * i + 1),
                                  external_attr=0o100755 << 16 if i % 3 == 0 else 0o100444 << 16,
                                  datetime=dos_datetime(2010, 1, 1 + i, 12, 0, 0)))
            dates["d%d/sub/f%d" % (i % 2, i)] = calendar.timegm((2010, 1, 1 + i, 12, 0, 0))
        path = self.write("t.zip", build_zip(members))
        os.chmod(self.tmp, 0o777)
        os.chmod(path, 0o644)
        runs = [("root", [])]
        if os.geteuid() == 0:
            try:
                user = pwd.getpwnam("nobody")
            except KeyError:
                user = None
            if user and shutil.which("setpriv"):
                runs.append(("nobody", ["setpriv", "--reuid=%d" % user.pw_uid,
                                        "--regid=%d" % user.pw_gid, "--clear-groups"]))
        env = {k: v for k, v in os.environ.items() if k not in ("PELKO", "PELKOOPT")}
        env.update(TZ="UTC0", LANG="C")
        for who, prefix in runs:
            with self.subTest(who=who):
                out = os.path.join(self.tmp, "o-" + who)
                r = subprocess.run(prefix + [pelkotest.PELKO, "-q", path, "-d", out], env=env,
                                   capture_output=True, preexec_fn=lambda: os.umask(0o022))
                self.assertEqual(r.returncode, 0, r)
                found = {}
                for top, _, names in os.walk(out):
                    for name in names:
                        full = os.path.join(top, name)
                        st = os.lstat(full)
                        found[os.path.relpath(full, out)] = (
                            stat.S_IMODE(st.st_mode), st.st_mtime, open(full, "rb").read())
                expected = {m.name.decode(): ((m.external_attr >> 16) & 0o755,
                                              dates[m.name.decode()], m.data) for m in members}
                self.assertEqual(found, expected)


if __name__ == "__main__":
    unittest.main()
