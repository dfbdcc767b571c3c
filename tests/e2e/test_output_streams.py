"""Standard output into files and pipes: the text goes out in blocks, but in
the same order with standard error and the prompts as line by line, and a
listing or test report that cannot be written ends the run with a write
error."""

import os
import signal
import subprocess
import time
import unittest

import pelkotest
from pelkotest import Member, TempDirTest, build_zip

WRITE_ERROR = "error:  write error on standard output\n        %s\n"


def run_into(args, stdout, argv0=None):
    """pelko with standard output on the given descriptor or file object and
    SIGPIPE ignored, so that a closed pipe fails the write instead of ending
    the process; standard error captured."""
    def ignore_sigpipe():
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    proc = subprocess.run([argv0 or pelkotest.PELKO] + args, executable=pelkotest.PELKO,
                          stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                          env=dict(os.environ, TZ="UTC0"), preexec_fn=ignore_sigpipe,
                          timeout=60)
    return proc.returncode, proc.stderr.decode("latin-1")


def velumin_name():
    return os.path.join(os.path.dirname(pelkotest.PELKO), "velumin")


class UnwritableOutput(TempDirTest):
    def setUp(self):
        super().setUp()
        # Enough members that the output fills several blocks.
        self.zip = self.write("a.zip", build_zip(
            [Member("member%05d" % i, b"x" * (i % 50)) for i in range(3000)],
            comment=b"an archive comment\n"))

    def cases(self):
        # label, arguments, program name
        return [("-l", ["-l", self.zip], None), ("-v", ["-v", self.zip], None),
                ("-t", ["-t", self.zip], None), ("-z", ["-z", self.zip], None),
                ("velumin", [self.zip], velumin_name()),
                ("velumin -v", ["-v", self.zip], velumin_name())]

    @unittest.skipUnless(os.path.exists("/dev/full"), "/dev/full not available")
    def test_a_full_device(self):
        for label, args, argv0 in self.cases():
            with self.subTest(label):
                with open("/dev/full", "wb") as full:
                    status, err = run_into(args, full, argv0)
                self.assertEqual(status, 50, err)
                self.assertEqual(err, WRITE_ERROR % "No space left on device")

    def test_a_closed_pipe(self):
        for label, args, argv0 in self.cases():
            with self.subTest(label):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    status, err = run_into(args, write_end, argv0)
                finally:
                    os.close(write_end)
                self.assertEqual(status, 50, err)
                self.assertEqual(err, WRITE_ERROR % "Broken pipe")

    def test_a_writable_file_is_no_error(self):
        with open(self.path("listing"), "wb") as out:
            status, err = run_into(["-l", self.zip], out)
        self.assertEqual((status, err), (0, ""))
        with open(self.path("listing"), "rb") as f:
            self.assertTrue(f.read().endswith(b" 3000 files\n"))


def run_closed(args, argv0=None, answer=b""):
    """pelko started with standard output closed, as after >&-, with answer
    on standard input; standard error captured."""
    proc = subprocess.run([argv0 or pelkotest.PELKO] + args, executable=pelkotest.PELKO,
                          input=answer, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          env=dict(os.environ, TZ="UTC0", LANG="C"),
                          preexec_fn=lambda: os.close(1), timeout=60)
    return proc.returncode, proc.stderr.decode("latin-1")


class ClosedStandardOutput(TempDirTest):
    """Data, a listing, a test report or a screen meant for a closed standard
    output is a write error; a run that writes nothing there (or only an
    extraction's progress) goes on as usual."""

    def setUp(self):
        super().setUp()
        self.zip = self.write("a.zip", build_zip(
            [Member("first", b"some data\n" * 10), Member("second", b"more")],
            comment=b"an archive comment\n"))

    def test_what_is_written_there_fails(self):
        truncated = "warning:  first is probably truncated\n"
        cases = [
            # label, arguments, program name, what follows the write error
            ("-p", ["-p", self.zip], None, truncated),
            ("-c", ["-c", self.zip], None, truncated),
            ("-l", ["-l", self.zip], None, ""),
            ("-v", ["-v", self.zip], None, ""),
            ("-z", ["-z", self.zip], None, ""),
            ("-t", ["-t", self.zip], None, ""),
            ("velumin", [self.zip], velumin_name(), ""),
            ("velumin -v", ["-v", self.zip], velumin_name(), ""),
            ("usage screen", [], None, ""),
            ("extended help", ["-hh"], None, ""),
            ("version screen", ["-v"], None, ""),
        ]
        for label, args, argv0, after in cases:
            with self.subTest(label):
                status, err = run_closed(args, argv0)
                self.assertEqual(status, 50, err)
                self.assertEqual(err, WRITE_ERROR % "Bad file descriptor" + after)

    def test_nothing_written_there_is_no_error(self):
        for label, args in [("extraction", []), ("quiet extraction", ["-qq"])]:
            with self.subTest(label):
                out = self.path(label)
                status, err = run_closed(args + ["-o", self.zip, "-d", out])
                self.assertEqual((status, err), (0, ""))
                with open(os.path.join(out, "first"), "rb") as f:
                    self.assertEqual(f.read(), b"some data\n" * 10)
        status, err = run_closed(["-tqq", self.zip])
        self.assertEqual((status, err), (0, ""))
        # An empty member gives -p nothing to write.
        empty = self.write("e.zip", build_zip([Member("nothing", b"")]))
        self.assertEqual(run_closed(["-p", empty]), (0, ""))

    def test_prompts_still_read_standard_input(self):
        # The replace prompt goes to standard error and reads its answer.
        out = self.path("o")
        os.mkdir(out)
        self.write("o/first", b"old")
        status, err = run_closed(["-q", self.zip, "-d", out], answer=b"A\n")
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "replace %s/first? [y]es, [n]o, [A]ll, [N]one, [r]ename: " % out)
        with open(os.path.join(out, "first"), "rb") as f:
            self.assertEqual(f.read(), b"some data\n" * 10)


class Interrupted(TempDirTest):
    def test_a_signal_ends_a_listing_that_waits_for_its_reader(self):
        # The reader never reads: pelko waits in a write to the full pipe.
        zip_ = self.write("a.zip", build_zip(
            [Member("member%05d" % i, b"") for i in range(5000)]))
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig.name):
                proc = subprocess.Popen([pelkotest.PELKO, "-l", zip_], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        env=dict(os.environ, TZ="UTC0"))
                self.addCleanup(proc.stdout.close)
                time.sleep(0.3)
                os.kill(proc.pid, sig)
                try:
                    status = proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                    self.fail("pelko did not end")
                self.assertEqual(status, 80)


class OneStream(TempDirTest):
    """Standard output and standard error into one pipe, as 2>&1 | less."""

    def both(self, args, argv0=None, cwd=None):
        proc = subprocess.run([argv0 or pelkotest.PELKO] + args, executable=pelkotest.PELKO,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT,
                              env=dict(os.environ, TZ="UTC0"), cwd=cwd, timeout=60)
        return proc.returncode, proc.stdout.decode("latin-1")

    def test_messages_and_prompts_keep_their_place(self):
        zip_ = self.write("t.zip", build_zip(
            [Member("a", b"alpha"), Member("/abs", b"x"), Member("b", b"beta")]))
        os.mkdir(self.path("o"))
        self.write("o/b", b"old")
        status, text = self.both([zip_, "-d", "o"], cwd=self.tmp)
        self.assertEqual(status, 1, text)
        self.assertEqual(text,
                         "Archive:  %s\n"
                         " extracting: o/a                     \n"
                         "warning:  stripped absolute path spec from /abs\n"
                         " extracting: o/abs                   \n"
                         "replace o/b? [y]es, [n]o, [A]ll, [N]one, [r]ename:  NULL\n"
                         "(EOF or read error, treating as \"[N]one\" ...)\n" % zip_)

    def test_a_caution_follows_the_listing(self):
        zip_ = self.write("t.zip", build_zip([Member("a", b"alpha"), Member("b", b"beta")]))
        status, text = self.both([zip_, "a", "zzz"], argv0=velumin_name())
        self.assertEqual(status, 0, text)
        self.assertEqual(text, "-rw-r--r--  3.0 unx        5 b- stor 20-Jun-15 12:30 a\n"
                               "caution: filename not matched:  zzz\n")


if __name__ == "__main__":
    unittest.main()
