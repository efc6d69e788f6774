"""The library's message as the package takes it from descriptor 1: one per call, whole,
and nothing else of what went to standard output before."""

import errno
import fcntl
import os
import subprocess
import sys
import threading

import pytest

import korvix_images_checker as kic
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
