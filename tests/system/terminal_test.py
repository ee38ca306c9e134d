#!/usr/bin/env python3
"""The program at a terminal, against the sandbox service: `login -` with a pipe and at a
pseudo-terminal (a prompt on standard error, echo off, nothing of the token on the screen,
the terminal's mode restored, also after Ctrl-C and while stopped by Ctrl-Z), and the
progress spinner of a slow call (shown on a terminal, gone from what the terminal shows
afterwards; never on a pipe or a dumb terminal).

    terminal_test.py --binary PATH --sandbox DIR
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from terminal import Sandbox, final_screen, read_available, require_sandbox_packages  # noqa: E402

ARGS = None
DEMO_TOKEN = "bc_sandbox_demo"
# Generous: the machine running the tests may be busy.
PATIENCE = 60


def environment(home, url, **extra):
    env = {"PATH": os.environ["PATH"], "HOME": home, "BRINDLECOVE_URL": url, "TERM": "xterm"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra)
    return env


class Terminal:
    """A pseudo-terminal on the program's standard error (and, if asked, standard input);
    standard output stays a pipe, so that the screen shows only what went to stderr."""

    def __init__(self, args, env, with_input, stoppable=False, ignored=()):
        """stoppable: in a process group of its own inside the test's session, as a shell
        with job control starts a job, so that a stop signal stops it; the group of a new
        session has no parent outside it, and the system discards stop signals there.
        ignored: signals the program starts with ignored, as nohup starts it."""
        self.master, self.slave = os.openpty()
        group = {"process_group": 0} if stoppable else {"start_new_session": True}

        def ignore_signals():
            for number in ignored:
                signal.signal(number, signal.SIG_IGN)

        self.process = subprocess.Popen(
            [ARGS.binary, *args], env=env,
            stdin=self.slave if with_input else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=self.slave, preexec_fn=ignore_signals, **group)
        self.screen = b""

    def echo_on(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def wait_for_echo_off(self):
        """Until the program has turned echo off, or PATIENCE has passed."""
        deadline = time.monotonic() + PATIENCE
        while self.echo_on() and time.monotonic() < deadline:
            time.sleep(0.05)

    def read_until(self, text):
        self.screen += read_available(self.master, lambda d: text in self.screen + d,
                                      time.monotonic() + PATIENCE)
        return text in self.screen

    def finish(self):
        out, _ = self.process.communicate(timeout=PATIENCE)
        os.close(self.slave)
        self.screen += read_available(self.master, lambda d: False, time.monotonic() + 5)
        os.close(self.master)
        return out.decode(), self.process.returncode


class LoginFromInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sandbox = Sandbox(ARGS.sandbox)

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()

    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.config = os.path.join(self.home.name, ".config", "brindlecove", "config.json")

    def tearDown(self):
        self.home.cleanup()

    def saved(self):
        with open(self.config) as f:
            return f.read()

    def test_reads_the_first_line_of_a_pipe_trimmed(self):
        run = subprocess.run([ARGS.binary, "login", "-"],
                             input=f"  {DEMO_TOKEN} \t\nsecond line\n", capture_output=True,
                             text=True, env=environment(self.home.name, self.sandbox.url),
                             timeout=PATIENCE)
        self.assertEqual((run.returncode, run.stdout, run.stderr),
                         (0, f"token validated and saved to {self.config}\n", ""))
        self.assertEqual(self.saved(), '{"token":"%s"}\n' % DEMO_TOKEN)

    def test_an_empty_pipe_is_a_usage_error(self):
        run = subprocess.run([ARGS.binary, "login", "-"], input=" \n", capture_output=True,
                             text=True, env=environment(self.home.name, self.sandbox.url),
                             timeout=PATIENCE)
        self.assertEqual((run.returncode, run.stdout, run.stderr),
                         (2, "", "usage: brindlecove login <token>\n"))
        self.assertFalse(os.path.exists(self.config))

    def prompted_login(self, stoppable=False, ignored=()):
        """`login -` at a terminal, once it has asked for the token and turned echo off."""
        term = Terminal(["login", "-"], environment(self.home.name, self.sandbox.url),
                        with_input=True, stoppable=stoppable, ignored=ignored)
        # A child left stopped by a failed assertion must not outlive the test.
        self.addCleanup(term.process.kill)
        self.assertTrue(term.read_until(b"Paste your token: "), term.screen)
        term.wait_for_echo_off()
        return term

    def type_token_and_finish(self, term, screen):
        """Types the token at the prompt; the login succeeds and the terminal showed
        exactly `screen`."""
        self.assertFalse(term.echo_on(), "echo on at the prompt")
        os.write(term.master, f"{DEMO_TOKEN}\n".encode())
        out, code = term.finish()
        self.assertEqual((code, out), (0, f"token validated and saved to {self.config}\n"))
        self.assertEqual(term.screen, screen)
        self.assertNotIn(DEMO_TOKEN.encode(), term.screen)
        self.assertEqual(self.saved(), '{"token":"%s"}\n' % DEMO_TOKEN)

    def test_prompts_at_a_terminal_without_echo(self):
        term = self.prompted_login()
        self.type_token_and_finish(term, b"Paste your token: \r\n")

    def test_ctrl_c_at_the_prompt_restores_echo(self):
        term = self.prompted_login()
        term.process.send_signal(signal.SIGINT)
        term.process.wait(timeout=PATIENCE)
        self.assertEqual(term.process.returncode, -signal.SIGINT)
        self.assertTrue(term.echo_on(), "echo left off after Ctrl-C")
        term.finish()
        self.assertFalse(os.path.exists(self.config))

    def test_ctrl_z_at_the_prompt_restores_echo_until_fg(self):
        term = self.prompted_login(stoppable=True)
        term.process.send_signal(signal.SIGTSTP)
        _, status = os.waitpid(term.process.pid, os.WUNTRACED)
        self.assertTrue(os.WIFSTOPPED(status), f"not stopped: status {status:#x}")
        self.assertTrue(term.echo_on(), "echo left off while stopped")
        # fg: the question comes back, hidden again.
        term.process.send_signal(signal.SIGCONT)
        self.assertTrue(term.read_until(b"Paste your token: Paste your token: "), term.screen)
        term.wait_for_echo_off()
        self.type_token_and_finish(term, b"Paste your token: Paste your token: \r\n")

    def test_a_hang_up_ignored_at_start_stays_ignored_at_the_prompt(self):
        if runs_emulated(ARGS.binary):
            # qemu-user catches the signal itself even when the program ignores it, and the
            # program's read of the terminal ends with EINTR, which a real kernel never
            # gives for an ignored signal: this would test the emulator.
            self.skipTest("the program runs under an emulator (qemu-user)")
        term = self.prompted_login(ignored=(signal.SIGHUP,))
        # Pending before the token is typed, so a program that let it through would die
        # before it could read the line.
        term.process.send_signal(signal.SIGHUP)
        self.type_token_and_finish(term, b"Paste your token: \r\n")


class Spinner(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Long enough after the spinner's one-second delay for frames to be drawn.
        cls.sandbox = Sandbox(ARGS.sandbox, "--delay-ms", "4000")
        cls.home = tempfile.TemporaryDirectory()
        cls.quiet = subprocess.run([ARGS.binary, "about"], capture_output=True,
                                   env=environment(cls.home.name, cls.sandbox.url),
                                   timeout=PATIENCE)

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()
        cls.home.cleanup()

    def test_absent_when_stderr_is_a_pipe(self):
        self.assertEqual((self.quiet.returncode, self.quiet.stderr), (0, b""))
        self.assertTrue(self.quiet.stdout.startswith(b"Brindle Cove"), self.quiet.stdout[:80])

    def test_shown_at_a_terminal_and_gone_afterwards(self):
        term = Terminal(["about"], environment(self.home.name, self.sandbox.url),
                        with_input=False)
        out, code = term.finish()
        self.assertEqual((code, out.encode()), (0, self.quiet.stdout))
        self.assertIn(b" about", term.screen)
        self.assertEqual(final_screen(term.screen), "", term.screen)

    def test_gone_before_an_error_message(self):
        env = environment(self.home.name, self.sandbox.url, BRINDLECOVE_TOKEN="ap_unknown")
        piped = subprocess.run([ARGS.binary, "status"], capture_output=True, env=env,
                               timeout=PATIENCE)
        self.assertEqual(piped.returncode, 1)
        term = Terminal(["status"], env, with_input=False)
        _, code = term.finish()
        self.assertEqual(code, 1)
        self.assertIn(b" status", term.screen)
        self.assertEqual(final_screen(term.screen), piped.stderr.decode().rstrip())

    def test_absent_at_a_dumb_terminal(self):
        term = Terminal(["about"], environment(self.home.name, self.sandbox.url, TERM="dumb"),
                        with_input=False)
        out, code = term.finish()
        self.assertEqual((code, term.screen), (0, b""))


def runs_emulated(binary):
    """Whether `binary` is built for another processor than this machine's, so that an
    emulator runs it (the arm64 build's tests under qemu)."""
    machines = {b"\x3e\x00": "x86_64", b"\xb7\x00": "aarch64"}
    with open(binary, "rb") as elf:
        header = elf.read(20)
    return machines.get(header[18:20]) != os.uname().machine


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--sandbox", required=True)
    ARGS, rest = parser.parse_known_args()
    require_sandbox_packages(ARGS.sandbox, "terminal_test")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
