"""What the tests that put the program at a pseudo-terminal share: the sandbox service as a
child process, reading what the terminal received, and what the screen shows afterwards."""
import os
import re
import select
import subprocess
import time


CURSOR_FORWARD = re.compile(r"\x1b\[(\d*)C")


class Sandbox:
    """The sandbox service on a free port of 127.0.0.1, for as long as the object lives."""

    def __init__(self, sandbox_dir, *options):
        self.process = subprocess.Popen(
            ["node", os.path.join(sandbox_dir, "server.mjs"), "--port", "0", *options],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            raise RuntimeError(f"sandbox did not start: {line!r}")
        self.url = line.split()[-1]

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


def require_sandbox_packages(sandbox_dir, program):
    if not os.path.exists(os.path.join(sandbox_dir, "node_modules", "@modelcontextprotocol")):
        raise SystemExit(
            f"{program}: the sandbox's packages are missing: run (cd {sandbox_dir} && npm ci)")


def read_available(fd, until, deadline):
    """Reads from fd until until(data) holds, the other side closes, or the deadline passes."""
    data = b""
    while time.monotonic() < deadline and not until(data):
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: every slave descriptor is closed
            break
        if not chunk:
            break
        data += chunk
    return data


def final_screen(data):
    """What a terminal shows after the bytes: carriage return, line feed, backspace,
    erase-to-end-of-line and cursor-forward understood; any other escape sequence fails the
    test."""
    lines, row, col = [[]], 0, 0
    text = data.decode()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\r":
            col = 0
        elif c == "\n":
            row += 1
            col = 0
            if row == len(lines):
                lines.append([])
        elif c == "\b":
            col = max(0, col - 1)
        elif text.startswith("\x1b[K", i):
            del lines[row][col:]
            i += 3
            continue
        elif forward := CURSOR_FORWARD.match(text, i):
            col += int(forward.group(1) or 1)
            i = forward.end()
            continue
        elif c == "\x1b":
            raise AssertionError(f"unexpected escape sequence {text[i:i + 8]!r}")
        else:
            line = lines[row]
            line.extend(" " * (col - len(line) + 1))
            line[col] = c
            col += 1
        i += 1
    return "\n".join("".join(line).rstrip() for line in lines).rstrip()
