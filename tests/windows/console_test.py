#!/usr/bin/env python3
"""brindlecove.exe at a console, under wine: wine turns a pseudo-terminal into the program's
console and shows what the program writes there through the terminal's UTF-8. Text reaches
the screen whole only when it goes out as Unicode (bytes written to a console are read in its
code page, and the em dash of the help turns into three other characters); `login -` reads the
token with the console's echo off; and a Ctrl-C, which wine delivers to the program as the
console event that the key sends on Windows, ends a call as it does on Linux.

    console_test.py --wine WINE --exe PATH --sandbox DIR --golden DIR
"""
import argparse
import fcntl
import os
import re
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from terminal import Sandbox, final_screen, read_available, require_sandbox_packages  # noqa: E402

ARGS = None
DEMO_TOKEN = "bc_sandbox_demo"
# Generous: wine starts slowly on a busy machine.
PATIENCE = 120
# Variables that would steer a run elsewhere; Windows matches their names in any case.
STEERING = re.compile(r"^(https?_proxy|all_proxy|no_proxy|ssl_cert_file|ssl_cert_dir|"
                      r"brindlecove_url|brindlecove_token)$", re.IGNORECASE)
# Wide enough that wine's console wraps none of the help's lines.
COLUMNS = 200


def wine_screen(data):
    """final_screen of what wine sent the terminal, less the cursor hiding and showing it
    wraps around every write."""
    return final_screen(data.replace(b"\x1b[?25l", b"").replace(b"\x1b[?25h", b""))


class Console:
    """The exe with its standard output and error on a pseudo-terminal."""

    def __init__(self, args, with_input=False, **env):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, COLUMNS, 0, 0))
        inherited = {name: value for name, value in os.environ.items()
                     if not STEERING.match(name)}
        environment = {**inherited, "LANG": "C.UTF-8", "TERM": "xterm", **env}
        self.process = subprocess.Popen([ARGS.wine, ARGS.exe, *args], env=environment,
                                        stdin=slave if with_input else subprocess.DEVNULL,
                                        stdout=slave, stderr=slave,
                                        start_new_session=True)
        os.close(slave)
        self.screen = b""

    def read_until(self, text):
        self.screen += read_available(self.master, lambda d: text in self.screen + d,
                                      time.monotonic() + PATIENCE)
        return text in self.screen

    def wait_for_wine_to_take_the_terminal(self):
        """Wine's console turns the terminal's own echo off when it takes over; a line typed
        before that is echoed by the terminal and never reaches the program."""
        deadline = time.monotonic() + PATIENCE
        while termios.tcgetattr(self.master)[3] & termios.ECHO:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("wine did not take the terminal")
            time.sleep(0.05)

    def finish(self):
        self.process.wait(timeout=PATIENCE)
        self.screen += read_available(self.master, lambda d: False, time.monotonic() + 5)
        os.close(self.master)
        return self.process.returncode


def read_golden(name):
    with open(os.path.join(ARGS.golden, name), encoding="utf-8") as f:
        return "\n".join(line.rstrip() for line in f.read().splitlines()).rstrip()


class UnicodeAtTheConsole(unittest.TestCase):
    def test_help_shows_as_on_linux(self):
        console = Console(["help"])
        self.assertEqual(console.finish(), 0)
        self.assertIn("\u2014".encode(), console.screen)
        self.assertEqual(wine_screen(console.screen), read_golden("help.txt"))

    def test_an_error_echoes_a_non_ascii_argument_whole(self):
        console = Console(["--caf\u00e9-\u6f22"])
        self.assertEqual(console.finish(), 2)
        first_line = wine_screen(console.screen).splitlines()[0]
        self.assertEqual(first_line, "flag provided but not defined: -caf\u00e9-\u6f22")


class LoginAtTheConsole(unittest.TestCase):
    def test_reads_the_token_without_showing_it(self):
        sandbox = Sandbox(ARGS.sandbox)
        try:
            console = Console(["login", "-"], with_input=True, BRINDLECOVE_URL=sandbox.url)
            self.assertTrue(console.read_until(b"Paste your token:"), console.screen)
            console.wait_for_wine_to_take_the_terminal()
            os.write(console.master, DEMO_TOKEN.encode() + b"\r")
            self.assertEqual(console.finish(), 0, console.screen)
            # The saved login lives in wine's profile, which the other tests share.
            self.assertEqual(Console(["logout"]).finish(), 0)
        finally:
            sandbox.stop()
        self.assertNotIn(DEMO_TOKEN.encode(), console.screen)
        prompt, saved = wine_screen(console.screen).splitlines()
        self.assertEqual(prompt, "Paste your token:")
        self.assertRegex(saved, r"^token validated and saved to .*\\\.config\\brindlecove\\config\.json$")


class CtrlC(unittest.TestCase):
    def test_ends_a_call_as_on_linux(self):
        sandbox = Sandbox(ARGS.sandbox, "--delay-ms", "60000")
        try:
            console = Console(["about"], BRINDLECOVE_URL=sandbox.url)
            # The spinner shows once the call is under way.
            self.assertTrue(console.read_until(b" about"), console.screen)
            console.process.send_signal(signal.SIGINT)
            self.assertEqual(console.finish(), 130, console.screen)
        finally:
            sandbox.stop()
        self.assertEqual(wine_screen(console.screen),
                         "about: call about: interrupted\nThe service may have run the tool: "
                         "check the result before running the command again.")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--wine", "--exe", "--sandbox", "--golden"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    require_sandbox_packages(ARGS.sandbox, "console_test")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
