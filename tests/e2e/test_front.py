"""The front end: usage, help and version screens, options from the
environment and the command line, the choice of mode, argument errors, the
pager and the copy of errors to a terminal while testing."""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import time
import unittest
import zlib

from extract_support import encrypted_compressed, tree
from pelkotest import (PELKO, Member, TempDirTest, build_zip, pelko, pelko_at_replace_prompt, run,
                       velumin)

USAGE_START = "Pelko 2.40 of "
CONFLICT = "error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n"


class Screens(unittest.TestCase):
    def test_no_arguments_show_the_usage_on_stdout(self):
        r = pelko()
        self.assertEqual(r.status, 0)
        self.assertTrue(r.stdout.startswith(USAGE_START), r)
        self.assertIn("Usage: pelko [-Z] [-opts[modifiers]] file[.zip] [list] [-x xlist] [-d exdir]\n",
                      r.stdout)
        self.assertIn("  pelko -fo foo ReadMe => quietly replace existing ReadMe if archive file newer\n",
                      r.stdout)
        self.assertEqual(r.stderr, "")

    def test_options_without_an_archive_are_an_error(self):
        for options in (["-x"], ["-l"], ["-q", "-o"], ["-y"], ["-h-"]):
            with self.subTest(options=options):
                r = pelko(*options)
                if options == ["-h-"]:
                    self.assertEqual(r.status, 0)  # a help request wins
                    continue
                self.assertEqual(r.status, 10, r)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith(USAGE_START), r)

    def test_help(self):
        r = pelko("-h")
        self.assertEqual((r.status, r.stderr), (0, ""))
        self.assertTrue(r.stdout.startswith(USAGE_START))
        r = pelko("-hh")
        self.assertEqual((r.status, r.stderr), (0, ""))
        lines = r.stdout.split("\n")
        self.assertEqual(lines[0], "")
        self.assertEqual(lines[1], "Extended Help for Pelko")
        self.assertEqual(len(lines), 1 + 253 + 1)  # blank line, table, final newline
        self.assertTrue(all(len(line) <= 79 for line in lines))
        # Help ends the run before any archive is touched.
        r = pelko("-h", "no-such-archive")
        self.assertEqual(r.status, 0)
        self.assertNotIn("cannot find", r.stderr)

    def test_bad_letter_shows_the_usage_on_stderr(self):
        r = pelko("-y", "archive.zip")
        self.assertEqual(r.status, 10)
        self.assertEqual(r.stdout, "")
        self.assertTrue(r.stderr.startswith(USAGE_START))

    def test_late_dash_z_is_an_error(self):
        r = pelko("-q", "-Z", "archive.zip")
        self.assertEqual(r.status, 10)
        self.assertTrue(r.stderr.startswith(
            "error:  -Z must be first option for Velumin mode (check PELKO variable?)\n" + USAGE_START))

    def test_version_screen(self):
        r = pelko("-v", env={"PELKOOPT": "", "VELUMIN": "-h"})
        self.assertEqual((r.status, r.stderr), (0, ""), r)
        out = r.stdout
        self.assertTrue(out.startswith(USAGE_START))
        self.assertRegex(out, r"\nCompiled with \S+ .+ for .+ on \w{3} [ \d]\d \d{4}\.\n\n")
        self.assertIn("Pelko special compilation options:\n", out)
        self.assertIn("        USE_DEFLATE64 (PKZIP 4.x Deflate64(tm) supported)\n", out)
        self.assertIn("        ZIP64_SUPPORT (PKZIP 4.5 zip64: archives and members of 4 GiB and more)\n",
                      out)
        self.assertRegex(out, r"        \[decryption, version \d+\.\d+ of .+\]\n")
        self.assertTrue(out.endswith("\nPelko and Velumin environment options:\n"
                                     "           PELKO:  [none]\n"
                                     "        PELKOOPT:  [none]\n"
                                     "         VELUMIN:  -h\n"
                                     "      VELUMINOPT:  [none]\n"), out)
        # The order of the lines: the compiler line comes after the banner.
        self.assertLess(out.index("Latest"), out.index("Compiled with"))
        self.assertLess(out.index("Compiled with"), out.index("Pelko special"))

    def test_quiet_version_is_the_number(self):
        r = pelko("-v", "-qqqq")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, "240\n", ""))
        r = pelko("-vqqq")
        self.assertIn("Compiled with", r.stdout)

    def test_version_screen_never_shows_a_password(self):
        r = pelko("-v", env={"PELKO": "-P topsecret -q", "PELKOOPT": "-qPhunter2"})
        self.assertEqual(r.status, 0, r)
        self.assertNotIn("topsecret", r.stdout)
        self.assertNotIn("hunter2", r.stdout)
        self.assertIn("           PELKO:  -P ******** -q\n", r.stdout)
        self.assertIn("        PELKOOPT:  -qP********\n", r.stdout)

    def test_long_environment_values_are_cut(self):
        r = pelko("-v", env={"VELUMINOPT": "x" * 3000})
        self.assertIn("      VELUMINOPT:  " + "x" * 1024 + "\n", r.stdout)

    def test_version_cookie_is_in_the_program(self):
        with open(PELKO, "rb") as f:
            image = f.read()
        self.assertRegex(image, rb"\0\$VER: Pelko 2\.4 \(\w{3} [ \d]\d \d{4}\)\r\n")
        # The signatures are completed at run time only.
        self.assertNotIn(b"PK\x05\x06", image)
        self.assertNotIn(b"PK\x01\x02", image)


class LongWords(TempDirTest):
    """--help and --version, taken whole wherever they stand among the options."""

    def test_help_word_is_the_usage_screen(self):
        for args in (["--help"], ["-l", "--help"], ["--help", "archive.zip"], ["--version", "--help"]):
            with self.subTest(args=args):
                r = pelko(*args)
                self.assertEqual((r.status, r.stderr), (0, ""), r)
                self.assertTrue(r.stdout.startswith(USAGE_START), r)
                self.assertIn("Usage: pelko [-Z]", r.stdout)
                self.assertNotIn("caution", r.stdout)

    def test_version_word_is_the_version_screen(self):
        for args in (["--version"], ["-q", "--version"], ["--version", "archive.zip"]):
            with self.subTest(args=args):
                r = pelko(*args)
                self.assertEqual((r.status, r.stderr), (0, ""), r)
                self.assertTrue(r.stdout.startswith(USAGE_START), r)
                self.assertIn("\nPelko special compilation options:\n", r.stdout)
                self.assertNotIn("both -n and -o", r.stdout)
        r = pelko("-qqqq", "--version")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, "240\n", ""))

    def test_velumin_mode_has_its_own_screens(self):
        for run_it in (lambda *a: velumin(*a), lambda *a: pelko("-Z", *a)):
            r = run_it("--help")
            self.assertEqual((r.status, r.stderr), (0, ""), r)
            self.assertTrue(r.stdout.startswith("Velumin 3.00 of "), r)
            self.assertIn("   usage:  velumin [-12smlvChMtTz]", r.stdout)
            r = run_it("-h", "--version", "archive.zip")
            self.assertEqual((r.status, r.stderr), (0, ""), r)
            self.assertRegex(r.stdout, r"\AVelumin 3\.00 of .+\.\n\Z")

    def test_other_words_keep_their_meaning(self):
        # Only the two exact words: anything longer or shorter is option letters.
        # --versions has the unknown letters r, s and i; --hel and ---help ask
        # for help with their h.
        for args, status, said in ((["--versions"], 10, "stderr"), (["--hel"], 0, "stdout"),
                                   (["---help", "a.zip"], 0, "stdout")):
            with self.subTest(args=args):
                r = pelko(*args)
                self.assertEqual(r.status, status, r)
                self.assertIn("Usage: pelko [-Z]", getattr(r, said))
        r = pelko("--version", "-y")
        self.assertEqual(r.status, 0, r)  # the version screen, not the error of a bad letter
        self.assertNotIn("Usage", r.stdout + r.stderr)
        # After the archive name the word is a member name.
        arc = self.write("a.zip", build_zip([Member("--help", b"x")]))
        r = pelko("-l", arc, "--help")
        self.assertEqual(r.status, 0, r)
        self.assertIn("   --help\n", r.stdout)


def encrypted_member(name, data, password):
    crc = zlib.crc32(data) & 0xFFFFFFFF
    enc = encrypted_compressed(password, data, crc >> 24)
    return Member(name, data, compressed=enc, flags=1, crc=crc, csize=len(enc),
                  usize=len(data))


class PasswordInTheEnvironment(TempDirTest):
    """A -P password from PELKO or PELKOOPT is overwritten in the process's
    environment block as well, while the run goes on with it."""

    def run_waiting(self, env):
        return pelko_at_replace_prompt(["e.zip"], self.tmp, env, "environ")

    def test_password_is_overwritten_in_the_environment(self):
        data = b"secret data\n" * 100
        self.write("e.zip", build_zip([encrypted_member("f", data, b"sesame")]))
        cases = [
            ({"PELKO": "-Psesame"}, b"PELKO=-Pxxxxxx\0"),
            ({"PELKO": " -q -P sesame -D"}, b"PELKO= -q -P xxxxxx -D\0"),
            ({"PELKO": "  ", "PELKOOPT": "-DPsesame"}, b"PELKOOPT=-DPxxxxxx\0"),
            ({"PELKOOPT": '"-Psesame"'}, b'PELKOOPT="-Pxxxxxx"\0'),
            ({"PELKO": '-P "ses\\ame"'}, b'PELKO=-P "xxxxxxx"\0'),
        ]
        for env, shown in cases:
            with self.subTest(env=env):
                self.write("f", b"old")
                environ, said, status = self.run_waiting(env)
                self.assertIn(b"replace f?", said)
                self.assertNotIn(b"sesame", environ)
                self.assertIn(shown, environ)
                self.assertEqual(status, 0)
                self.assertEqual(tree(self.tmp)["f"], data)


class ModeChoice(TempDirTest):
    def velumin_usage_shown(self, r):
        return "usage:  velumin [-12smlvChMtTz]" in r.stdout + r.stderr

    def test_program_names_that_choose_velumin_mode(self):
        os.symlink(PELKO, self.path("link"))
        for name in ("velumin", "VELUMIN", "veluminfoo", "ii", "iiX", "Velumin.exe",
                     "/some/dir/velumin"):
            with self.subTest(name=name):
                r = run(PELKO, [], argv0=name)
                self.assertTrue(self.velumin_usage_shown(r), r)
                self.assertNotIn("Usage: pelko", r.stdout + r.stderr)
        for name in ("pelko", "velumi", "i", "xii", "velumin/pelko", "/ii/pelko"):
            with self.subTest(name=name):
                r = run(PELKO, [], argv0=name)
                self.assertFalse(self.velumin_usage_shown(r), r)
                self.assertEqual(r.status, 0)

    def test_dash_z_first_chooses_velumin_mode(self):
        r = pelko("-Z")
        self.assertTrue(self.velumin_usage_shown(r), r)
        r = pelko("-Zh")
        self.assertTrue(self.velumin_usage_shown(r), r)


class EnvironmentOptions(TempDirTest):
    def setUp(self):
        super().setUp()
        self.write("a.zip", build_zip([Member("a.txt", b"x")]))

    def list(self, *options, env=None):
        return pelko(*options, "-l", "a.zip", env=env, cwd=self.tmp)

    CAUTION = "caution:  both -n and -o specified; ignoring -o\n"

    def test_environment_options_come_first(self):
        r = self.list("-n", env={"PELKO": "-o"})
        self.assertEqual(r.stderr, self.CAUTION)
        r = self.list("-n", "--o", env={"PELKO": "-o"})
        self.assertEqual(r.stderr, "")

    def test_second_variable_when_the_first_is_blank(self):
        r = self.list(env={"PELKO": "   ", "PELKOOPT": "-no"})
        self.assertEqual(r.stderr, self.CAUTION)
        r = self.list(env={"PELKO": "-q", "PELKOOPT": "-no"})
        self.assertEqual(r.stderr, "")

    def test_velumin_variables_are_not_read_in_extraction_mode(self):
        r = self.list(env={"VELUMIN": "-no", "VELUMINOPT": "-no"})
        self.assertEqual((r.status, r.stderr), (0, ""))

    def test_bad_environment_option_is_a_command_line_error(self):
        r = self.list(env={"PELKO": "-y"})
        self.assertEqual(r.status, 10)
        r = self.list(env={"PELKO": "-Z"})
        self.assertEqual(r.status, 10)
        self.assertIn("(check PELKO variable?)", r.stderr)

    def test_quoted_directory_from_the_environment(self):
        r = pelko("-l", "a.zip", env={"PELKOOPT": '-d "my \\"dir\\""'}, cwd=self.tmp)
        self.assertEqual(r.stderr, "caution:  not extracting; -d ignored\n")
        self.assertEqual(r.status, 0)

    def test_environment_words_count_in_the_argument_limit(self):
        r = pelko("-l", "a.zip", env={"PELKO": "-q " + "y" * 16225}, cwd=self.tmp)
        self.assertEqual(r.status, 10)
        self.assertEqual(r.stderr, "error:  command line parameter #2 exceeds internal size limit\n")


class CommandLineErrors(TempDirTest):
    def test_argument_size_limit(self):
        r = pelko("-l", "x" * 16225)
        self.assertEqual((r.status, r.stdout), (10, ""))
        self.assertEqual(r.stderr, "error:  command line parameter #2 exceeds internal size limit\n")
        r = pelko("-l", "x" * 16224)
        self.assertEqual(r.status, 9)  # accepted; no such archive

    def test_directory_option_errors(self):
        missing = "error:  must specify directory to which to extract with -d option\n"
        cases = [
            (["-d"], missing),
            (["-d", "-x", "a.zip"], missing),
            (["-d", "a", "-d", "b", "a.zip"],
             "error:  -d option used more than once (only one exdir allowed)\n"),
            (["a.zip", "member", "-d"], missing),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = pelko(*args, cwd=self.tmp)
                self.assertEqual((r.status, r.stderr, r.stdout), (10, text, ""), r)

    def test_password_option_errors(self):
        for args in (["-P"], ["-P", "-q", "a.zip"], ["--P", "pw", "a.zip"]):
            with self.subTest(args=args):
                r = pelko(*args, cwd=self.tmp)
                self.assertEqual((r.status, r.stderr),
                                 (10, "error:  must give decryption password with -P option\n"))

    def test_conflicting_options(self):
        for opts in ("-cu", "-tu", "-pt", "-fn", "-tf"):
            with self.subTest(opts=opts):
                r = pelko(opts, "a.zip", cwd=self.tmp)
                self.assertEqual(r.status, 10)
                # While testing, error messages go to standard output.
                shown = r.stdout if "t" in opts else r.stderr
                self.assertTrue(shown.startswith(CONFLICT + USAGE_START), r)

    def test_directory_ignored_when_not_extracting(self):
        self.write("a.zip", build_zip([Member("a.txt", b"x")]))
        for args in (["-l", "a.zip", "-d", "out"], ["-l", "-dout", "a.zip"], ["-t", "a.zip", "-dout"]):
            with self.subTest(args=args):
                r = pelko(*args, cwd=self.tmp)
                self.assertIn("caution:  not extracting; -d ignored\n", r.stderr + r.stdout)
                self.assertIn("Archive:  a.zip", r.stdout)
                self.assertFalse(os.path.exists(self.path("out")))


def open_pty(rows=25, columns=80):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    return master, slave


def read_until(fd, text, timeout=10.0):
    """Read from the terminal until text has appeared; returns all read."""
    got = b""
    deadline = time.time() + timeout
    while text.encode() not in got:
        left = deadline - time.time()
        if left <= 0:
            raise AssertionError("no %r in %r" % (text, got))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
    return got.decode("latin-1")


def drain(fd):
    got = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 2.0)
        if not ready:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got.decode("latin-1")


class Terminal(TempDirTest):
    """Runs pelko on a terminal of its own, as a user would."""

    def start(self, args, rows=25):
        master, slave = open_pty(rows)
        env = {k: v for k, v in os.environ.items()
               if k not in ("PELKO", "PELKOOPT", "VELUMIN", "VELUMINOPT")}
        env["TZ"] = "UTC0"

        def child():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        proc = subprocess.Popen([PELKO] + args, stdin=slave, stdout=slave, stderr=slave,
                                cwd=self.tmp, env=env, preexec_fn=child)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, master

    def comment_archive(self, lines):
        comment = b"".join(b"line %d\r\n" % i for i in range(1, lines + 1))
        self.write("c.zip", build_zip([Member("a.txt", b"x")], comment=comment))

    def test_pager_pauses_every_screen(self):
        self.comment_archive(60)
        proc, master = self.start(["-M", "-z", "c.zip"])
        # 25 rows: 23 lines a page. The archive line is the first of them.
        seen = read_until(master, "--More--(23)")
        self.assertIn("line 22\r\n", seen)
        self.assertNotIn("line 23", seen)
        os.write(master, b"x")  # not an answer to this prompt
        os.write(master, b" ")
        seen = read_until(master, "--More--(46)")
        self.assertIn("line 45", seen)
        self.assertNotIn("line 46", seen)
        os.write(master, b"\r")
        seen = read_until(master, "--More--(47)")
        self.assertIn("line 46", seen)
        os.write(master, b"q")
        drain(master)
        self.assertEqual(proc.wait(10), 0)

    def test_pager_runs_to_the_end(self):
        self.comment_archive(30)
        proc, master = self.start(["-M", "-z", "c.zip"])
        read_until(master, "--More--(23)")
        os.write(master, b" ")
        rest = drain(master)
        self.assertIn("line 30", rest)
        self.assertEqual(proc.wait(10), 0)

    def test_interrupt_at_a_pause(self):
        for how in ("key", "signal"):
            with self.subTest(how=how):
                self.comment_archive(60)
                proc, master = self.start(["-M", "-z", "c.zip"])
                read_until(master, "--More--(23)")
                if how == "key":
                    os.write(master, b"\x03")
                else:
                    proc.send_signal(signal.SIGTERM)
                drain(master)
                self.assertEqual(proc.wait(10), 80)

    def test_comment_pause_mark_takes_any_key_while_extracting(self):
        comment = b"first part\x13\r\nsecond part\r\n"
        self.write("p.zip", build_zip([Member("a.txt", b"x")], comment=comment))
        proc, master = self.start(["-o", "p.zip"])
        seen = read_until(master, "Q' to quit, or any other key to continue ---")
        self.assertIn("first part\r\n", seen)
        self.assertNotIn("second part", seen)
        os.write(master, b"x")
        rest = drain(master)
        self.assertIn("second part", rest)
        self.assertEqual(proc.wait(10), 0)
        with open(self.path("a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"x")

    def test_comment_pause_mark_does_not_stop_a_listing(self):
        comment = b"first part\x13\r\nsecond part\r\n"
        self.write("p.zip", build_zip([Member("a.txt", b"x")], comment=comment))
        proc, master = self.start(["-l", "p.zip"])
        rest = drain(master)
        self.assertIn("second part", rest)
        self.assertNotIn("to quit", rest)
        self.assertEqual(proc.wait(10), 0)

    def test_fatal_signals_say_the_archive_is_corrupt(self):
        for sig, name in ((signal.SIGSEGV, "segmentation violation"), (signal.SIGBUS, "bus error"),
                          (signal.SIGILL, "illegal instruction")):
            with self.subTest(name=name):
                self.comment_archive(60)
                proc, master = self.start(["-M", "-z", "c.zip"])
                read_until(master, "--More--(23)")
                proc.send_signal(sig)
                rest = drain(master)
                self.assertEqual(proc.wait(10), 3)
                self.assertIn("error:  zipfile probably corrupt (%s)\r\n" % name, rest)

    def test_pager_is_off_when_output_is_a_file(self):
        self.comment_archive(60)
        r = pelko("-M", "-z", "c.zip", cwd=self.tmp)
        self.assertEqual(r.status, 0)
        self.assertIn("line 60", r.stdout)
        self.assertNotIn("--More--", r.stdout + r.stderr)

    def test_errors_while_testing_reach_the_terminal_too(self):
        self.write("s.zip", build_zip([Member("a.txt", b"x")], prefix=b"S" * 7))
        master, slave = open_pty()
        self.addCleanup(os.close, master)
        proc = subprocess.Popen([PELKO, "-t", "s.zip"], stdout=subprocess.PIPE, stderr=slave,
                                stdin=subprocess.DEVNULL, cwd=self.tmp,
                                env=dict(os.environ, TZ="UTC0"))
        os.close(slave)
        out, _ = proc.communicate(timeout=30)
        text = "warning [s.zip]:  7 extra bytes at beginning or within zipfile\n"
        self.assertIn(text, out.decode("latin-1"))
        self.assertIn(text.replace("\n", "\r\n"), drain(master))


if __name__ == "__main__":
    unittest.main()
