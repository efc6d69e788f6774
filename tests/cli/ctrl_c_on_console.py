#!/usr/bin/env python3
"""Ctrl-C typed on the Windows tool's console while it reads a large sparse image: the tool
ends the label as cancelled by Ctrl-C with exit code 130. Wine makes the pseudo-terminal that
the tool starts on its console and turns the key into a console control event, so the tool's
own handler takes it, as on Windows.

Usage: ctrl_c_on_console.py EMULATOR TOOL WORK (WORK is made afresh)
"""

import os
import pty
import re
import select
import shutil
import signal
import sys
import time

SPARSE_IMAGE_BYTES = 64 << 30  # reading it takes many seconds; a hole costs no disk
START_LIMIT_S = 60
STOP_LIMIT_S = 60
# The bar of huge.img with some bytes done: the tool is in the middle of the image.
BAR_WITH_BYTES = re.compile(r"huge\.img +\[[#-]+\] +[0-9]+% +[1-9]")


def readable_text(raw):
    """The console's output as text: Wine redraws the screen with escape sequences (a cursor
    move right of N columns where the text has N spaces)."""
    text = raw.decode("utf-8", "replace")
    text = re.sub(r"\x1b\[(\d+)C", lambda m: " " * int(m.group(1)), text)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)


def read_until(fd, seen, done, limit_s):
    deadline = time.monotonic() + limit_s
    while not done(readable_text(seen)):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return seen, False
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the terminal closed: the child has ended
            return seen, done(readable_text(seen))
        if not chunk:
            return seen, done(readable_text(seen))
        seen += chunk
    return seen, True


def main():
    emulator, tool, work = (os.path.abspath(argument) for argument in sys.argv[1:4])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "scatter.xml"), "w", encoding="ascii") as scatter:
        scatter.write('<root><storage_type name="UFS"><partition_index>'
                      "<file_name>huge.img</file_name></partition_index></storage_type></root>")
    with open(os.path.join(work, "huge.img"), "wb") as image:
        image.truncate(SPARSE_IMAGE_BYTES)

    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(work)
            os.execv(emulator, [emulator, tool, "label", "scatter.xml"])
        finally:
            os._exit(127)
    seen, started = read_until(fd, b"", lambda t: BAR_WITH_BYTES.search(t), START_LIMIT_S)
    if started:
        os.write(fd, b"\x03")
    seen, _ = read_until(fd, seen, lambda t: False, STOP_LIMIT_S)
    ended, status = os.waitpid(pid, os.WNOHANG)
    if not ended:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    os.close(fd)
    shutil.rmtree(work, ignore_errors=True)
    text = readable_text(seen)
    code = os.WEXITSTATUS(status) if ended and os.WIFEXITED(status) else None
    checks = [
        (started, "the bar shows bytes read before Ctrl-C"),
        (code == 130, f"exit code 130, got {code}"),
        ("images-checker: label cancelled by Ctrl-C" in text, "the cancellation's line"),
        ("label cancelled: 0 images" in text, "the summary of a cancelled label"),
    ]
    for passed, what in checks:
        print(f"{'[ok]    ' if passed else '[FAILED]'} {what}")
    if not all(passed for passed, _ in checks):
        print("the console showed:\n" + text[-2000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
