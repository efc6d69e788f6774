"""One call of the library: made on a thread of the package while the calling thread waits.

Python runs signal handlers in the main thread only, at points of the interpreter's own
choosing: on a thread inside the library, in one of its callbacks, such a handler's
exception would unwind through the library's frames or be dropped by ctypes. So the
calling thread never enters the library. It waits for the package's thread (the worker),
which holds the process's call lock, redirects descriptor 1 and makes the call, and runs
the host's progress and cancel callables whenever the worker asks for them. A signal
handler runs at that wait, as anywhere else in Python; whatever it raises there, or a
callable raises, is kept: the worker answers its next cancel query with a stop, and the
first exception is raised once the worker has given back descriptor 1 and the lock. No
signal setting of the process is looked at or changed.

The hand-off is state on the call object plus queues that only wake the other side: each
side looks at that state before it waits, so an exception that arrives between two steps
of the calling thread (one of the interpreter's points) loses no request and no answer.
"""

import _thread
import os
import queue
import threading
from typing import Any, Callable, List, Optional, Tuple

from . import _capture, _library

# The redirect of descriptor 1 is process-wide: one call at a time, whichever thread.
_lock = threading.Lock()
# The redirect that stands (set by the worker that holds _lock), and each thread's call:
# what a child that fork() makes meanwhile must undo.
_redirect: Optional[Any] = None
_calling = threading.local()

_CANCEL = "cancel"
_PROGRESS = "progress"
# How often each side looks at the call's state while it waits for a wake-up that an
# exception may have cut short (or, on Windows, that Ctrl-C does not interrupt).
_POLL_SECONDS = 0.05


class ForkedCallError(RuntimeError):
    """Raised in a child process that fork() made during a call: the call cannot go on
    there, as the package's thread that makes it exists in the parent only."""


class Call:
    """One call of label or verify: the worker's request, the calling thread's answer."""

    def __init__(self, operation: str, path: bytes, progress: Optional[Callable[..., Any]],
                 cancelled: Optional[Callable[[], Any]], cancel_event: Optional[threading.Event]):
        self.operation = operation
        self.path = path
        self.progress = progress
        self.cancelled = cancelled
        self.cancel_event = cancel_event  # a threading.Event, asked on the worker itself
        # What the calling thread caught (from a callable, or a signal's handler at its
        # wait) and the worker's own failures: the first one stops the call.
        self.exceptions: List[BaseException] = []
        self.request: Optional[Tuple[int, str, tuple]] = None
        self.requests = 0
        self.answered = 0  # the number of the request last answered
        self.answer: Any = None
        self.wake_caller: "queue.SimpleQueue[None]" = queue.SimpleQueue()
        self.wake_worker: "queue.SimpleQueue[None]" = queue.SimpleQueue()
        # The worker is started from inside serve(), where every exception is kept; one
        # that came just after a start has it started again, and only the first worker
        # to claim the call makes it.
        self._claim = _thread.allocate_lock()
        self.claimed = False
        self.starts = 0
        self.serving = False  # the calling thread's callables may be called from here on
        self.finished = False
        self.outcome: Tuple[int, str] = (0, "")

    # The worker's side.

    def work(self) -> None:
        if not self._claim.acquire(False):
            return
        self.claimed = True
        try:
            function = _library.function(self.operation)
            callbacks = _library.Callbacks(
                is_cancelled=_library.CANCEL_FN(self._is_cancelled),
                on_progress=(_library.PROGRESS_FN(self._on_progress)
                             if self.progress is not None else _library.PROGRESS_FN()))
            if self._take_lock():
                try:
                    self.outcome = _capture.call_capturing_stdout(
                        lambda: function(self.path, _library.pointer_to(callbacks)),
                        self._note_redirect)
                finally:
                    _lock.release()
        except BaseException as exception:  # loading the library, a step of the redirect
            self.exceptions.append(exception)
        finally:
            self.finished = True
            self.wake_caller.put(None)

    def _take_lock(self) -> bool:
        """Waits for another call to end; False once this call was stopped, before its
        start or meanwhile."""
        while not self.exceptions:
            if _lock.acquire(timeout=_POLL_SECONDS):
                return True
        return False

    def _note_redirect(self, redirect: Any) -> None:
        global _redirect
        _redirect = redirect

    def _ask(self, kind: str, arguments: tuple) -> Any:
        self.requests += 1
        number = self.requests
        self.request = (number, kind, arguments)
        self.wake_caller.put(None)
        while self.answered != number:
            try:
                self.wake_worker.get(timeout=_POLL_SECONDS)
            except queue.Empty:
                pass
        return self.answer

    def _is_cancelled(self, user_data: Optional[int]) -> bool:
        try:
            if self.exceptions:
                return True
            if self.cancel_event is not None:
                return self.cancel_event.is_set()
            if self.cancelled is None:
                return False
            return bool(self._ask(_CANCEL, ()))
        except BaseException as exception:
            self.exceptions.append(exception)
            return True

    def _on_progress(self, user_data: Optional[int], percent: int, done: int,
                     name: bytes) -> None:
        try:
            if not self.exceptions:
                self._ask(_PROGRESS, (_capture.decode_native(name), percent, done))
        except BaseException as exception:
            self.exceptions.append(exception)

    # The calling thread's side.

    def serve(self) -> None:
        """Runs the callables that the worker asks for until it has finished. An exception
        that comes meanwhile, while keeping the one before it too, is kept in turn: each
        level of this nesting catches what arrives during the level below's keeping."""
        while not self.finished:
            try:
                while not self.finished:
                    try:
                        while not self.finished:
                            try:
                                self._serve_until_finished()
                            except BaseException as exception:
                                self.exceptions.append(exception)
                    except BaseException as exception:
                        self.exceptions.append(exception)
            except BaseException as exception:
                self.exceptions.append(exception)

    def _serve_until_finished(self) -> None:
        self.serving = True
        if not self.claimed:
            self._start_worker()
        while not self.finished:
            request = self.request
            if request is None or request[0] == self.answered:
                try:
                    self.wake_caller.get(timeout=_POLL_SECONDS)
                except queue.Empty:
                    pass
                continue
            number, kind, arguments = request
            answer = self._answer(kind, arguments)
            self.answer = answer
            self.answered = number
            self.wake_worker.put(None)

    def _start_worker(self) -> None:
        self.starts += 1
        try:
            _thread.start_new_thread(self.work, ())
        except RuntimeError:  # no thread to be had: the call ends unless one was started
            if self.starts == 1:
                self.finished = True
            raise

    def _answer(self, kind: str, arguments: tuple) -> Any:
        """Once an exception is kept, no callable is called again: the call stops."""
        if self.exceptions:
            return True if kind == _CANCEL else None
        try:
            if kind == _CANCEL:
                return bool(self.cancelled())
            self.progress(*arguments)
            return None
        except BaseException as exception:
            self.exceptions.append(exception)
            return True

    def raise_kept_exception(self) -> None:
        """The first exception, with any later ones at the end of its __context__ chain."""
        if not self.exceptions:
            return
        first = self.exceptions[0]
        for later in self.exceptions[1:]:
            _chain(first, later)
        self.exceptions = []
        try:
            raise first  # its traceback still starts where it was raised
        finally:
            del first


def _chain(first: BaseException, later: BaseException) -> None:
    last = first
    seen = {id(first)}
    while last.__context__ is not None:
        last = last.__context__
        if id(last) in seen or last is later:
            return
        seen.add(id(last))
    if later is not first:
        last.__context__ = later


def run(call: Call) -> Tuple[int, str]:
    """Makes the call on a thread of the package and serves it; raises what was kept.
    RuntimeError for a call from inside a callable of this thread's call."""
    current = getattr(_calling, "call", None)
    if current is not None and current.serving and not current.finished:
        raise RuntimeError("label and verify cannot be called from their own progress or cancel")
    _calling.call = call
    call.serve()
    _calling.call = None  # finished: harmless where an exception comes first
    call.raise_kept_exception()
    return call.outcome


def _in_child_after_fork() -> None:
    """A child that fork() made during a call (from a callable, or on another thread) has no
    worker: it gets the descriptor 1 that the call found, so that neither its output nor
    its life is the parent's call's concern, and a call lock of its own, so that it may call
    label and verify itself. A call that was serving on the forking thread ends in the
    child with ForkedCallError."""
    global _lock, _redirect
    _lock = threading.Lock()
    redirect, _redirect = _redirect, None
    if redirect is not None:
        redirect.give_back_in_child()
    call = getattr(_calling, "call", None)
    if call is not None and not call.finished:
        call.exceptions.insert(0, ForkedCallError(
            "label and verify cannot go on in a child process that fork() made during the "
            "call: the call goes on in the parent only"))
        call.finished = True


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_in_child_after_fork)
