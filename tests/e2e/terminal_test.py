"""End to end, in a real terminal (a pseudo-terminal): the clear is the terminal's
erase sequence, every prompt waits for its line, a run finishes, and the end of
input at the terminal does not end the program; the interrupt key does."""

import os
import pty
import select
import signal
import tempfile
import time

import e2e_support as e2e

ERASE = b"\x1b[H\x1b[2J\x1b[3J"
QUESTION = b"Are the current working parameters good (y/n) .. [ n ]? "
SMALL = b">r1\nCATGAAAAAATTCC\n"


class Terminal:
    """The program as the foreground process of its own pseudo-terminal."""

    def __init__(self, binary):
        self.pid, self.master = pty.fork()
        if self.pid == 0:  # the child: stdin, stdout and stderr are the terminal
            try:
                os.chdir(tempfile.gettempdir())
                command = e2e.RUNNER + [binary]
                os.execvp(command[0], command)
            finally:
                os._exit(127)
        self.output = b""
        self.status = None

    def read(self, seconds):
        """Collects output for up to `seconds`, returning early only at the end."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                return
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # the terminal closed with the program
                return
            if not chunk:
                return
            self.output += chunk

    def wait_for(self, marker, occurrences=1, timeout=e2e.WAIT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while self.output.count(marker) < occurrences:
            left = deadline - time.monotonic()
            if left <= 0 or not self.alive():
                raise AssertionError("no %r (x%d) on the terminal:\n%s"
                                     % (marker, occurrences, e2e.show(self.output)))
            self.read(min(left, 0.2))

    def quiet_for(self, seconds):
        """True when nothing more is written for `seconds`."""
        before = len(self.output)
        self.read(seconds)
        return len(self.output) == before

    def type(self, text):
        os.write(self.master, text)

    def alive(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
        return self.status is None

    def wait_end(self, timeout=e2e.WAIT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while self.alive():
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end")
            self.read(0.1)
        return self.status

    def close(self):
        if self.alive():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.master)


class InATerminal(e2e.TestCase):

    def test_clear_prompts_run_and_interrupt(self):
        self.folder.write("kelbrant.fa", SMALL)
        terminal = Terminal(self.folder.binary)
        self.addCleanup(terminal.close)

        # The screen starts with the erase sequence and waits at its question.
        terminal.wait_for(QUESTION)
        self.assertTrue(terminal.output.startswith(ERASE + b"---------------------------\r\n"),
                        e2e.show(terminal.output[:200]))
        self.assertIn(b"Enzyme( 1 )= NlaIII - 5' CATG\\ 3' with cut offset position  4 \r\n",
                      terminal.output)
        self.assertTrue(terminal.quiet_for(0.5), "the question did not wait")
        self.assertTrue(terminal.alive())

        # Ctrl-D at a terminal is not the end: the entry reads again.
        terminal.type(b"\x04")
        self.assertTrue(terminal.quiet_for(0.5))
        self.assertTrue(terminal.alive(), "Ctrl-D ended the program")

        # y and Enter confirm; the confirmation waits for its own Enter.
        terminal.type(b"y\r")
        terminal.wait_for(e2e.CONFIRMED)
        self.assertTrue(terminal.quiet_for(0.5), "the confirmation did not wait")
        self.assertNotIn(b"Finished!", terminal.output)

        terminal.type(b"\r")
        terminal.wait_for(b"Finished!\r\nPress enter to continue. ")
        self.assertIn(ERASE + b"File: kelbrant.fa will be used as input.\r\n"
                      b"File: kelbrant-digested.csv will be used as output.\r\n"
                      b"Processing record No. 1  >r1...\r\n"
                      b"Comparing: 14 \r\nFinished!\r\n", terminal.output)
        self.assertTrue(terminal.quiet_for(0.5), "the finish prompt did not wait")
        self.assertEqual(self.folder.read("kelbrant-digested.csv"),
                         e2e.expected_report(SMALL))

        # Enter brings the cleared screen back; the interrupt key ends the program.
        terminal.type(b"\r")
        terminal.wait_for(QUESTION, 2)
        self.assertEqual(terminal.output.count(ERASE), 3)  # screen, run, screen
        terminal.type(b"\x03")
        status = terminal.wait_end()
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT,
                        "status %r" % status)


if __name__ == "__main__":
    e2e.main()
