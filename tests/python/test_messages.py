"""The library's message as the package takes it from descriptor 1: one per call, whole,
and nothing else of what went to standard output before."""

import errno
import fcntl
import os
import pty
import subprocess
import sys
import threading

import pytest

import korvix_images_checker as kic
from korvix_images_checker import _capture, _stdout_posix
from conftest import append_to


@pytest.fixture
def changed_and_missing(fresh_build):
    """Two labelled builds: one with boot.img changed, one without system.img; with the
    message verify gives for each."""
    changed = fresh_build(labelled=True)
    append_to(changed.parent / "boot.img")
    missing = fresh_build(labelled=True)
    (missing.parent / "system.img").unlink()
    return {changed: f'Image checksum mismatch: "{changed.parent}/boot.img"',
            missing: f"File not found:{missing.parent}/system.img"}


def test_failing_calls_in_a_row_get_one_message_each(changed_and_missing, tmp_path):
    for _ in range(2):
        for scatter, message in changed_and_missing.items():
            assert kic.verify(scatter) == (kic.Result.FAILED, message)
        assert kic.verify(tmp_path / "nothing.xml") == (kic.Result.NOT_FOUND, "")


def test_calls_on_several_threads_get_their_own_messages(changed_and_missing):
    scatters = list(changed_and_missing)
    wrong = []

    def run(offset):
        for i in range(25):
            scatter = scatters[(i + offset) % 2]
            message = kic.verify(scatter).message
            if message != changed_and_missing[scatter]:
                wrong.append(message)

    threads = [threading.Thread(target=run, args=(t,)) for t in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []


def test_a_message_longer_than_the_pipe_comes_out_whole():
    path = "a" * 70000  # beyond a pipe's 64 KiB: only a reader during the call takes it
    assert kic.label(path) == (
        kic.Result.FAILED, f'boost::filesystem::status: File name too long: "{path}"')


EARLIER_OUTPUT_HOST = """
import ctypes, sys
import korvix_images_checker as kic
from korvix_images_checker import _capture, _stdout_posix
print("Python's, ", end="")  # both wait in their buffers
ctypes.CDLL(None).printf(b"the C library's")
sys.stderr.write(kic.verify(sys.argv[1]).message)
"""


def test_output_waiting_in_buffers_goes_where_it_was_going(changed_and_missing, tmp_path):
    """A host whose standard output is a file: what Python and the C library hold in their
    buffers goes there, in the order written, before the call; not into the message."""
    scatter, message = next(iter(changed_and_missing.items()))
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    with open(tmp_path / "stdout.txt", "wb") as stdout:
        child = subprocess.run([sys.executable, "-c", EARLIER_OUTPUT_HOST, str(scatter)],
                               stdout=stdout, stderr=subprocess.PIPE, env=environment,
                               check=True)
    assert child.stderr.decode() == message
    assert (tmp_path / "stdout.txt").read_text() == "Python's, the C library's"


UNSYNCED_HOST = """
import ctypes, os, sys
import korvix_images_checker as kic
ctypes.CDLL(os.environ["KIC_UNSYNCED_COUT"]).kic_turn_off_stdio_sync()
for scatter in sys.argv[1:]:
    sys.stderr.write(kic.verify(scatter).message + "\\n")
"""


def test_the_message_is_taken_when_cpp_code_turned_off_stdio_sync(changed_and_missing, tmp_path):
    """C++ code in the process without std::cout's sync with stdio: the library shares that
    std::cout, and each message comes in its call, none on standard output at exit."""
    with open(tmp_path / "stdout.txt", "wb") as stdout:
        child = subprocess.run([sys.executable, "-c", UNSYNCED_HOST, *map(str, changed_and_missing)],
                               stdout=stdout, stderr=subprocess.PIPE, check=True)
    assert child.stderr.decode() == "".join(m + "\n" for m in changed_and_missing.values())
    assert (tmp_path / "stdout.txt").read_text() == ""


def test_with_descriptor_1_closed_the_message_all_the_same(changed_and_missing):
    """A host that closed its standard output (a daemon): the pipe takes descriptor 1 for
    the call, and is gone from it afterwards."""
    saved = os.dup(1)
    os.close(1)
    try:
        outcomes = [kic.verify(scatter) for scatter in changed_and_missing]
        with pytest.raises(OSError) as closed:
            fcntl.fcntl(1, fcntl.F_GETFD)
    finally:
        os.dup2(saved, 1)
        os.close(saved)
    assert outcomes == [(kic.Result.FAILED, message) for message in changed_and_missing.values()]
    assert closed.value.errno == errno.EBADF


def process_state():
    stdout = os.fstat(1)
    return ((stdout.st_dev, stdout.st_ino), sorted(os.listdir("/proc/self/fd")),
            threading.active_count())


class StepFailure(Exception):
    pass


def fail_on_call(count, exception):
    """A stand-in for a step that raises on its `count`th call and works otherwise."""
    calls = []

    def patch(original):
        def step(*arguments):
            calls.append(1)
            if len(calls) == count:
                raise exception
            return original(*arguments)
        return step
    return patch


REDIRECT_FAULTS = [
    # (name, object, its attribute, patch, what the call gives)
    ("no pipe to be had", os, "pipe",
     fail_on_call(1, OSError(errno.EMFILE, "Too many open files")), "the message elsewhere"),
    ("no thread to be had", _capture._Drain, "start",
     fail_on_call(1, RuntimeError("can't start new thread")), "the message elsewhere"),
    ("the drain's start raising", _capture._Drain, "start",
     fail_on_call(1, StepFailure()), StepFailure),
    ("the flush after the call raising", _stdout_posix._Runtime, "flush",
     fail_on_call(2, StepFailure()), StepFailure),
]


@pytest.mark.parametrize("owner, name, patch, gives", [row[1:] for row in REDIRECT_FAULTS],
                         ids=[row[0] for row in REDIRECT_FAULTS])
def test_a_step_of_the_redirect_that_fails_leaves_nothing_behind(
        changed_and_missing, monkeypatch, owner, name, patch, gives):
    scatter, message = next(iter(changed_and_missing.items()))
    kic.verify(scatter)  # the library and the package's runtime are loaded
    before = process_state()
    with monkeypatch.context() as patched:
        patched.setattr(owner, name, patch(getattr(owner, name)))
        if gives == "the message elsewhere":
            assert kic.verify(scatter) == (kic.Result.FAILED, "")
        else:
            with pytest.raises(gives):
                kic.verify(scatter)
    assert process_state() == before
    assert kic.verify(scatter) == (kic.Result.FAILED, message)


# The library's message is the process's first write to C stdout here, so C stdout picks
# its buffering during the call. After it, a line printed through C stdout and then _exit
# (no flush at exit) shows whether that stdout is line-buffered.
BUFFERING_HOST = """
import ctypes, os, sys
import korvix_images_checker as kic
libc = ctypes.CDLL(None)
stdout = ctypes.c_void_p.in_dll(libc, "stdout")
libc.setvbuf.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_size_t]
libc.__flbf.argtypes = [ctypes.c_void_p]
if sys.argv[2] != "none":
    libc.setvbuf(stdout, None, {"full": 0, "line": 1}[sys.argv[2]], 0)
sys.stderr.write(kic.verify(sys.argv[1]).message + "\\n")
sys.stderr.write(f"line-buffered: {libc.__flbf(stdout) != 0}\\n")
sys.stderr.flush()
libc.printf(b"a line after the call\\n")
os._exit(0)
"""


def environment_with_buffering():
    """PYTHONUNBUFFERED would have Python make C stdout unbuffered."""
    return {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}


def run_on_a_terminal(command):
    """command's standard output on a pseudo-terminal: what it wrote there, and its stderr."""
    master, slave = pty.openpty()
    try:
        host = subprocess.Popen(command, stdout=slave, stderr=subprocess.PIPE,
                                env=environment_with_buffering())
    finally:
        os.close(slave)
    output = b""
    try:
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError as error:  # EIO: every writer has gone
                assert error.errno == errno.EIO
                break
            if not chunk:
                break
            output += chunk
    finally:
        os.close(master)
    _, stderr = host.communicate(timeout=60)
    return output.decode(), stderr.decode()


def run_into_a_file(command, path):
    with open(path, "wb") as stdout:
        stderr = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, timeout=60,
                                env=environment_with_buffering(), check=True).stderr
    return path.read_text(), stderr.decode()


@pytest.mark.parametrize("terminal, choice, line_buffered", [
    (True, "none", True),
    (True, "full", False),
    (False, "none", False),
    (False, "line", True),
], ids=["a terminal", "a terminal, the host's full buffering", "a file",
        "a file, the host's line buffering"])
def test_c_stdout_keeps_the_buffering_it_would_have_had_without_the_call(
        changed_and_missing, tmp_path, terminal, choice, line_buffered):
    scatter, message = next(iter(changed_and_missing.items()))
    command = [sys.executable, "-c", BUFFERING_HOST, str(scatter), choice]
    if terminal:
        output, stderr = run_on_a_terminal(command)
    else:
        output, stderr = run_into_a_file(command, tmp_path / "stdout.txt")
    assert stderr == f"{message}\nline-buffered: {line_buffered}\n"
    assert ("a line after the call" in output) == line_buffered
