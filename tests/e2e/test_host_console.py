"""The console services behind the pager, run on a pseudo terminal that is
the program's controlling terminal: keys are read raw from that terminal
(even when standard input is redirected), and the terminal's modes come
back on every way out of a pause."""

import os
import pty
import select
import signal
import struct
import termios
import fcntl
import time
import unittest

from pelkotest import PELKO, PROGRAM_VARIABLES


class Session:
    """pelko on a 10-row pseudo terminal."""

    def __init__(self, args, stdin_devnull=False):
        env = {k: v for k, v in os.environ.items() if k not in PROGRAM_VARIABLES}
        env["TZ"] = "UTC0"
        self.pid, self.master = pty.fork()
        if self.pid == 0:  # the child: the terminal is its controlling terminal
            try:
                fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", 10, 80, 0, 0))
                if stdin_devnull:
                    fd = os.open(os.devnull, os.O_RDONLY)
                    os.dup2(fd, 0)
                os.execve(PELKO, [PELKO] + list(args), env)
            finally:
                os._exit(127)
        self.output = b""
        self.status = None

    def read_until(self, text, timeout=10):
        deadline = time.time() + timeout
        while text not in self.output and time.time() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                self.output += chunk
        return text in self.output

    def local_flags(self):
        return termios.tcgetattr(self.master)[3]

    def wait(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            # Keep draining so that the child never blocks on a full terminal.
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    self.output += os.read(self.master, 4096)
                except OSError:
                    pass
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
                return status
        os.kill(self.pid, signal.SIGKILL)
        _, self.status = os.waitpid(self.pid, 0)
        raise AssertionError("pelko did not end")

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.master)


def pseudo_terminals_available():
    try:
        master, slave = os.openpty()
    except OSError:
        return False
    os.close(master)
    os.close(slave)
    return True


@unittest.skipUnless(pseudo_terminals_available(), "no pseudo terminals here")
class PagerConsoleTest(unittest.TestCase):
    def start(self, **kw):
        session = Session(["-M", "-hh"], **kw)
        self.addCleanup(session.close)
        self.assertTrue(session.read_until(b"--More--"), session.output)
        self.waitRaw(session)
        return session

    def waitRaw(self, session):
        # The prompt is out just before the terminal is switched.
        deadline = time.time() + 10
        while session.local_flags() & termios.ICANON and time.time() < deadline:
            time.sleep(0.01)
        flags = session.local_flags()
        self.assertFalse(flags & termios.ICANON, "raw while waiting for the key")
        self.assertFalse(flags & termios.ECHO)
        self.assertFalse(flags & termios.ISIG)

    def assertRestored(self, session):
        flags = session.local_flags()
        self.assertTrue(flags & termios.ICANON, "line editing back")
        self.assertTrue(flags & termios.ECHO, "echo back")
        self.assertTrue(flags & termios.ISIG, "signal keys back")

    def test_ctrl_c_at_a_pause_ends_with_status_80(self):
        session = self.start()
        os.write(session.master, b"\x03")
        status = session.wait()
        self.assertEqual(os.waitstatus_to_exitcode(status), 80)
        self.assertRestored(session)

    def test_q_ends_with_status_0(self):
        session = self.start()
        os.write(session.master, b"q")
        status = session.wait()
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        self.assertRestored(session)

    def test_interrupt_from_outside_while_raw(self):
        session = self.start()
        os.kill(session.pid, signal.SIGINT)
        status = session.wait()
        self.assertEqual(os.waitstatus_to_exitcode(status), 80)
        self.assertRestored(session)

    def test_termination_while_raw_restores_the_terminal(self):
        session = self.start()
        os.kill(session.pid, signal.SIGTERM)
        status = session.wait()
        self.assertNotEqual(os.waitstatus_to_exitcode(status), 0)
        self.assertRestored(session)

    def test_hangup_while_raw_keeps_its_default_action(self):
        session = self.start()
        os.kill(session.pid, signal.SIGHUP)
        status = session.wait()
        self.assertTrue(os.WIFSIGNALED(status), status)
        self.assertEqual(os.WTERMSIG(status), signal.SIGHUP)
        self.assertRestored(session)

    def test_keys_come_from_the_terminal_not_redirected_input(self):
        session = self.start(stdin_devnull=True)
        # Standard input is at its end, yet the pause waits for a key.
        time.sleep(0.3)
        self.assertEqual(os.waitpid(session.pid, os.WNOHANG)[0], 0)
        self.assertFalse(session.local_flags() & termios.ICANON)
        session.output = b""
        os.write(session.master, b" ")
        # Space gives a whole new page, then the next pause.
        self.assertTrue(session.read_until(b"--More--"), session.output)
        self.waitRaw(session)
        os.write(session.master, b"q")
        self.assertEqual(os.waitstatus_to_exitcode(session.wait()), 0)
        self.assertRestored(session)


if __name__ == "__main__":
    unittest.main()
