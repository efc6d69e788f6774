"""Signals during a call: a handler's exception stops the call and is raised after it, with
descriptor 1, every descriptor, thread and signal handler of the process as before; a
handler that does not raise runs in time and leaves the call alone; a call on another
thread is not touched. Each case runs in a Python of its own, which reports on stderr."""

import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

import pytest

import korvix_images_checker as kic
from conftest import append_to, manifest_of

# What a host process looks like from inside: compared before and after.
STATE = """
import os, signal, threading, time

def process_state():
    stdout = os.fstat(1)
    return {"descriptor 1": [stdout.st_dev, stdout.st_ino],
            "descriptors": sorted(os.listdir("/proc/self/fd")),
            "threads": [threading.active_count(), len(os.listdir("/proc/self/task"))],
            "handlers": [repr(signal.getsignal(s)) for s in (signal.SIGINT, signal.SIGTERM)]}

def changes_since(before):
    \"\"\"What differs from before. A thread that join() has seen end may still be leaving
    the kernel's list of the process's threads for a moment: looked at again, for 10 s at
    most, while only that differs.\"\"\"
    for _ in range(100):
        after = process_state()
        changed = {k: [before[k], after[k]] for k in before if before[k] != after[k]}
        if list(changed) != ["threads"] or after["threads"][0] != before["threads"][0]:
            return changed
        time.sleep(0.1)
    return changed
"""

GIB = 1 << 30

# A label of a build with a 40 GiB sparse image (640 chunks, many seconds of reading),
# and a signal sent once descriptor 1 is the package's pipe, i.e. while the library runs.
LONG_CALL_HOST = STATE + """
import json, sys
import korvix_images_checker as kic

class HostInterrupt(Exception):
    pass

def raising(exception):
    def handler(signum, frame):
        raise exception
    return handler

handlers = {"Python's own": (signal.SIGINT, signal.default_int_handler),
            "a host's that raises": (signal.SIGINT, raising(HostInterrupt())),
            "a host's that exits": (signal.SIGTERM, raising(SystemExit(3)))}
signum, handler = handlers[sys.argv[2]]
signal.signal(signum, handler)
before = process_state()

def signal_once_redirected():
    while os.fstat(1).st_ino == before["descriptor 1"][1]:
        pass
    os.kill(os.getpid(), signum)

sender = threading.Thread(target=signal_once_redirected)
sender.start()
try:
    outcome = repr(kic.label(sys.argv[1]))
except BaseException as exception:
    outcome = type(exception).__name__
sender.join()
sys.stderr.write(json.dumps({"outcome": outcome, "changed": changes_since(before)}))
"""


@pytest.fixture
def long_build(fresh_build):
    scatter = fresh_build()
    os.truncate(scatter.parent / "system.img", 40 * GIB)
    return scatter


@pytest.mark.parametrize("handler, raised", [
    ("Python's own", "KeyboardInterrupt"),
    ("a host's that raises", "HostInterrupt"),
    ("a host's that exits", "SystemExit"),
])
def test_a_signal_during_a_long_call_stops_it_and_its_exception_is_raised(
        long_build, handler, raised):
    host = subprocess.run([sys.executable, "-c", LONG_CALL_HOST, str(long_build), handler],
                          capture_output=True, text=True, timeout=240)
    report = json.loads(host.stderr)
    assert report == {"outcome": raised, "changed": {}}
    manifest = manifest_of(long_build)
    assert not manifest.exists() or "</scatter>" not in manifest.read_text()


# A loop of failing verify calls; the parent sends signals at random moments. The handler
# raises only where the main thread is in the package's code (the loop's own lines are
# left alone), so that the exception comes at every point of a call in turn.
STRESS_HOST = STATE + """
import json, sys
import korvix_images_checker as kic

PACKAGE = os.path.dirname(kic.__file__)
signum = getattr(signal, sys.argv[2])
expected = (kic.Result.FAILED, sys.argv[3])

def in_package(frame):
    while frame is not None:
        if frame.f_code.co_filename.startswith(PACKAGE):
            return True
        frame = frame.f_back
    return False

def handler(number, frame):
    if in_package(frame):
        if number == signal.SIGINT:
            signal.default_int_handler(number, frame)
        raise SystemExit(3)

signal.signal(signum, handler)
before = process_state()
sys.stderr.write("ready\\n")
sys.stderr.flush()
wrong, stopped = [], 0
for _ in range(int(sys.argv[4])):
    try:
        outcome = kic.verify(sys.argv[1])
        if outcome != expected:
            wrong.append(repr(outcome))
    except (KeyboardInterrupt, SystemExit):
        stopped += 1
sys.stderr.write("done\\n")
sys.stderr.flush()
sys.stdin.read()  # the parent stops sending, then closes it
last = kic.verify(sys.argv[1])
changed = changes_since(before)
sys.stderr.write(json.dumps({"wrong": wrong, "stopped": stopped, "changed": changed,
                             "last call": last == expected}) + "\\n")
"""


# Under qemu-user (a cross build's tests), a signal every few milliseconds at a process
# that the emulator runs loses the host's "done" line now and then in a parallel run: the
# host waits at its end, its pipe to the parent empty, while the parent still waits for
# the line. The cases of single signals above run there; this storm only natively.
@pytest.mark.skipif(os.environ.get("KIC_UNDER_EMULATOR", "").upper() in ("TRUE", "ON", "1"),
                    reason="under qemu-user a signal storm now and then loses the host's last line to its parent")
@pytest.mark.parametrize("signal_name", ["SIGINT", "SIGTERM"])
def test_signals_at_random_moments_of_calls_leave_the_process_as_it_was(
        fresh_build, signal_name):
    scatter = fresh_build(labelled=True)
    append_to(scatter.parent / "boot.img")
    message = f'Image checksum mismatch: "{scatter.parent}/boot.img"'
    host = subprocess.Popen(
        [sys.executable, "-c", STRESS_HOST, str(scatter), signal_name, message, "400"],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        assert host.stderr.readline() == "ready\n"
        done = threading.Event()
        generator = random.Random(signal_name)  # the same moments each run

        def send():
            while not done.is_set():
                host.send_signal(getattr(signal, signal_name))
                time.sleep(generator.uniform(0, 0.002))

        sender = threading.Thread(target=send)
        sender.start()
        try:
            # Other lines may come first: Python's reports of a handler's exception where
            # nothing can raise it (in a weakref callback, say), which is the host's matter.
            finished = host.stderr.readline()
            while finished not in ("done\n", ""):
                finished = host.stderr.readline()
        finally:
            done.set()
            sender.join()
        assert finished == "done\n"
        _, rest = host.communicate("", timeout=120)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
    report = json.loads(rest.splitlines()[-1])
    assert report["stopped"] > 0
    assert report == {"wrong": [], "stopped": report["stopped"], "changed": {},
                      "last call": True}


def test_a_handler_that_does_not_raise_runs_during_the_call_which_goes_on(fresh_build):
    scatter = fresh_build()
    received = []
    seen_in_progress = []

    def progress(name, percent, done):
        if name == "boot.img" and percent == 0:
            os.kill(os.getpid(), signal.SIGINT)
        seen_in_progress.append(len(received))

    def host_handler(signum, frame):
        received.append(signum)

    previous = signal.signal(signal.SIGINT, host_handler)
    try:
        outcome = kic.label(scatter, progress=progress)
        handler_after = signal.getsignal(signal.SIGINT)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert outcome == (kic.Result.OK, "")
    assert received == [signal.SIGINT] and seen_in_progress[-1] == 1
    assert handler_after is host_handler
    assert "</scatter>" in manifest_of(scatter).read_text()


def test_a_call_on_another_thread_goes_on_while_the_main_thread_is_interrupted(fresh_build):
    scatter = fresh_build()
    waiting = threading.Event()
    interrupted = threading.Event()
    finished = threading.Event()
    outcome = []

    def progress(name, percent, done):
        if name == "boot.img" and percent == 0:
            waiting.wait(60)
            os.kill(os.getpid(), signal.SIGINT)
            interrupted.wait(60)

    def work():
        outcome.append(kic.label(scatter, progress))
        finished.set()

    # Waited for through an event: after an interrupted join(), join() and is_alive() of
    # some versions report a thread that still runs as ended.
    worker = threading.Thread(target=work)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        worker.start()
        with pytest.raises(KeyboardInterrupt):
            waiting.set()
            finished.wait(60)
        still_running = outcome == []
    finally:
        interrupted.set()
        signal.signal(signal.SIGINT, previous)
    finished.wait(60)
    worker.join()
    assert still_running
    assert outcome == [(kic.Result.OK, "")]
    assert "</scatter>" in manifest_of(scatter).read_text()


def test_an_interrupt_while_waiting_for_another_threads_call_is_raised_at_once(fresh_build):
    scatter = fresh_build()
    worker_in_call = threading.Event()
    release_worker = threading.Event()
    outcome = []

    def progress(name, percent, done):
        worker_in_call.set()
        release_worker.wait(60)

    def main_thread_waits_for_the_lock():
        frame = sys._current_frames().get(threading.main_thread().ident)
        while frame is not None:
            if frame.f_code.co_name == "_serve_until_finished":
                return True
            frame = frame.f_back
        return False

    def interrupt_once_waiting():
        while not main_thread_waits_for_the_lock():
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    worker = threading.Thread(target=lambda: outcome.append(kic.label(scatter, progress)))
    sender = threading.Thread(target=interrupt_once_waiting)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        worker.start()
        assert worker_in_call.wait(60)
        sender.start()
        with pytest.raises(KeyboardInterrupt):
            kic.verify(scatter)
        worker_still_in_call = outcome == []
    finally:
        release_worker.set()
        signal.signal(signal.SIGINT, previous)
    sender.join()
    worker.join()
    assert worker_still_in_call
    assert outcome == [(kic.Result.OK, "")]


def interrupt_once_redirected(signum=signal.SIGINT):
    """A thread that sends signum to this process once descriptor 1 is the package's pipe,
    i.e. while the library runs."""
    before = os.fstat(1).st_ino

    def send():
        while os.fstat(1).st_ino == before:
            time.sleep(0.001)
        os.kill(os.getpid(), signum)

    return threading.Thread(target=send)


class HostInterrupt(Exception):
    pass


def incomplete(scatter):
    manifest = manifest_of(scatter)
    return not manifest.exists() or "</scatter>" not in manifest.read_text()


# "Press Ctrl-C again to abort": the first SIGINT only warns and sets Python's own handler,
# the second raises from it. The second handler is set during the call, from a handler.
def test_a_handler_set_by_a_handler_during_the_call_stops_it(long_build, capfd):
    warned = []

    def warn_then_abort(signum, frame):
        warned.append(signum)
        signal.signal(signal.SIGINT, signal.default_int_handler)

    def send_twice():
        while os.fstat(1).st_ino == stdout_before:
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)
        while signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    stdout_before = os.fstat(1).st_ino
    sender = threading.Thread(target=send_twice)
    previous = signal.signal(signal.SIGINT, warn_then_abort)
    try:
        sender.start()
        with pytest.raises(KeyboardInterrupt):
            kic.label(long_build)
    finally:
        sender.join()
        signal.signal(signal.SIGINT, previous)
    assert warned == [signal.SIGINT]
    assert incomplete(long_build)
    assert "Exception ignored" not in capfd.readouterr().err


# The progress callable sets a handler of its own, whose exception comes at a later chunk.
def test_a_handler_set_by_a_callable_during_the_call_stops_it(long_build, capfd):
    def host_handler(signum, frame):
        raise HostInterrupt()

    set_by_progress = threading.Event()

    def progress(name, percent, done):
        if not set_by_progress.is_set():
            signal.signal(signal.SIGINT, host_handler)
            set_by_progress.set()

    def send_once_set():
        set_by_progress.wait(60)
        os.kill(os.getpid(), signal.SIGINT)

    sender = threading.Thread(target=send_once_set)
    previous = signal.getsignal(signal.SIGINT)
    try:
        sender.start()
        with pytest.raises(HostInterrupt):
            kic.label(long_build, progress=progress)
    finally:
        sender.join()
        signal.signal(signal.SIGINT, previous)
    assert incomplete(long_build)
    assert "Exception ignored" not in capfd.readouterr().err


# A second signal while the call stops after the first: the call still waits for the
# library, raises the first exception, and keeps the second at the end of its context.
# The call cannot end meanwhile: a child that the progress callable starts holds the
# package's pipe as its standard output until the test lets it go.
def test_a_second_exception_while_the_call_stops_is_kept_with_the_first(fresh_build):
    scatter = fresh_build()
    raised = []
    children = []

    def handler(signum, frame):
        raised.append(HostInterrupt(len(raised) + 1))
        raise raised[-1]

    def progress(name, percent, done):
        if not children:
            children.append(subprocess.Popen(
                [sys.executable, "-c", "import sys; sys.stdin.read()"], stdin=subprocess.PIPE))

    def send_twice_then_let_the_child_go():
        for count in (1, 2):
            while len(raised) < count - 1 or not children:
                time.sleep(0.001)
            os.kill(os.getpid(), signal.SIGINT)
            while len(raised) < count:
                time.sleep(0.001)
        children[0].stdin.close()

    sender = threading.Thread(target=send_twice_then_let_the_child_go)
    previous = signal.signal(signal.SIGINT, handler)
    try:
        sender.start()
        with pytest.raises(HostInterrupt) as caught:
            kic.label(scatter, progress=progress)
    finally:
        sender.join()
        signal.signal(signal.SIGINT, previous)
        for child in children:
            child.wait(60)
    assert len(raised) == 2
    assert caught.value is raised[0] and caught.value.__context__ is raised[1]


# Every signal's disposition as the C library holds it: handler, mask and flags, read
# with sigaction(2), before a call, from its progress callable, and after it, in a host
# that set SIG_IGN for SIGINT from C after start-up (Python still shows its own handler),
# SA_RESTART on SIGTERM through siginterrupt and faulthandler's chained dump on SIGUSR1.
SIGACTION_HOST = """
import ctypes, faulthandler, json, os, signal, sys
import korvix_images_checker as kic

class Sigaction(ctypes.Structure):  # glibc's struct sigaction on Linux
    _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ulong * (1024 // 64)),
                ("flags", ctypes.c_int), ("restorer", ctypes.c_void_p)]

libc = ctypes.CDLL(None, use_errno=True)
libc.sigaction.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(Sigaction)]
libc.signal.argtypes = [ctypes.c_int, ctypes.c_void_p]
libc.signal.restype = ctypes.c_void_p

def dispositions():  # the kernel's part of each: handler, mask of signals 1 to 64, flags
    table = {}
    for signum in range(1, signal.NSIG):
        entry = Sigaction()
        if libc.sigaction(signum, None, ctypes.byref(entry)) == 0:
            table[signum] = [entry.handler, entry.mask[0], entry.flags]
    return table

libc.signal(signal.SIGINT, 1)  # SIG_IGN
signal.signal(signal.SIGTERM, lambda signum, frame: None)
signal.siginterrupt(signal.SIGTERM, False)
signal.signal(signal.SIGUSR1, lambda signum, frame: None)
faulthandler.register(signal.SIGUSR1, chain=True)
before = dispositions()
during = []
outcome = kic.label(sys.argv[1], progress=lambda *report: during.append(dispositions()))
after = dispositions()
os.kill(os.getpid(), signal.SIGINT)  # ignored, as the host set it
changed = {when: sorted(s for s in before if table.get(s) != before[s])
           for when, table in [("during", during[0]), ("after", after)]}
sys.stderr.write(json.dumps({"outcome": repr(outcome), "changed": changed}))
"""


def test_no_signal_disposition_changes_before_during_or_after_a_call(fresh_build):
    scatter = fresh_build()
    host = subprocess.run([sys.executable, "-c", SIGACTION_HOST, str(scatter)],
                          capture_output=True, text=True, timeout=120)
    assert json.loads(host.stderr) == {"outcome": repr(kic.Outcome(kic.Result.OK, "")),
                                       "changed": {"during": [], "after": []}}


# fork() in a progress callable: the parent's call goes on and returns without waiting
# for the child; the child writes to the standard output the call found, gets
# ForkedCallError from the call, and may make calls of its own.
FORK_HOST = """
import json, os, select, sys
import korvix_images_checker as kic

go_on, let_go = os.pipe()
reports, report = os.pipe()
child = []

def progress(name, percent, done):
    if child:
        return
    pid = os.fork()
    child.append(pid)
    if pid == 0:
        os.write(1, b"the child's line\\n")
        select.select([go_on], [], [], 10)  # until the parent's call has returned

try:
    outcome = repr(kic.label(sys.argv[1], progress=progress))
except BaseException as exception:
    outcome = type(exception).__name__
if child[0] == 0:
    own_call = repr(kic.label(sys.argv[2]))
    os.write(report, json.dumps({"outcome": outcome, "own call": own_call}).encode())
    os._exit(0)
child_waits = os.waitpid(child[0], os.WNOHANG) == (0, 0)
os.write(let_go, b"x")
os.close(report)
_, status = os.waitpid(child[0], 0)
with os.fdopen(reports) as from_child:
    child_report = json.loads(from_child.read())
sys.stderr.write(json.dumps({"outcome": outcome, "child still waiting": child_waits,
                             "child": child_report, "child status": status}))
"""


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork() here")
def test_fork_in_a_callable_leaves_the_call_to_the_parent(fresh_build):
    scatter, other = fresh_build(), fresh_build()
    host = subprocess.run(
        [sys.executable, "-W", "ignore::DeprecationWarning", "-c", FORK_HOST, str(scatter),
         str(other)], capture_output=True, text=True, timeout=120)
    ok = repr(kic.Outcome(kic.Result.OK, ""))
    assert json.loads(host.stderr) == {
        "outcome": ok, "child still waiting": True,
        "child": {"outcome": "ForkedCallError", "own call": ok}, "child status": 0}
    assert host.stdout == "the child's line\n"
    assert "</scatter>" in manifest_of(scatter).read_text()
