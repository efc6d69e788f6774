"""Signal handlers while a call runs in the main thread.

Python runs a signal's handler in the main thread, at whatever instruction that thread is
at: during a call, in one of the callbacks, possibly before its first line. An exception
raised there would unwind through the library's frames, or be dropped by ctypes. So for
the call every signal with a Python handler gets a wrapper that runs that handler at
once and keeps what it raises: the cancel query then asks the library to stop, and the
exception is raised once the library has returned and descriptor 1 is back.

The handlers that the host set are put back afterwards. Should that still be cut short (a
handler already put back raising at the instruction where another is being put back), a
wrapper left in place puts its own handler back at its next signal and runs it unchanged,
and the next call in the main thread puts it back too. Calls on other threads need none of this:
no handler runs on them. SIG_DFL, SIG_IGN and handlers not set from Python stay as they are.
"""

import ctypes
import signal
import threading
from typing import Any, Callable, List, Optional, Tuple


def _pending_handlers_runner() -> Callable[[], Any]:
    """PyErr_CheckSignals: runs the handlers of signals that have arrived, now. The
    interpreter itself runs them only at points of its own choosing, which some versions
    never reach in a cancel query."""
    try:
        check = ctypes.pythonapi.PyErr_CheckSignals
    except (AttributeError, OSError):
        return lambda: None
    check.argtypes = []
    check.restype = ctypes.c_int
    return check


run_pending_handlers = _pending_handlers_runner()


class _Wrapper:
    """Stands in for `handler` during one call: keeps its exception for the call."""

    def __init__(self, guard: "Guard", signum: int, handler: Callable[..., Any]):
        self.guard = guard
        self.signum = signum
        self.handler = handler

    def __call__(self, signum: int, frame: Any) -> Any:
        if self.guard.armed:
            try:
                self.handler(signum, frame)
            except BaseException as exception:
                self.guard.keep(exception)
            return None
        # Left in place after its call: the host's handler goes back, and runs.
        if signal.getsignal(self.signum) is self:
            signal.signal(self.signum, self.handler)
        return self.handler(signum, frame)


class Guard:
    """arm() wraps the handlers for a call in the main thread (elsewhere it does nothing);
    disarm() puts them back. keep is told each exception a handler raises meanwhile."""

    def __init__(self, keep: Callable[[BaseException], None]):
        self.keep = keep
        self.armed = False
        self._replaced: List[Tuple[int, Any, _Wrapper]] = []

    def arm(self) -> None:
        if threading.current_thread() is not threading.main_thread():
            return
        self.armed = True
        for signum in signal.valid_signals():
            try:
                handler = signal.getsignal(signum)
            except (OSError, ValueError):
                continue
            if isinstance(handler, _Wrapper):  # one left in place by an earlier call
                handler = handler.handler
            if not callable(handler):  # SIG_DFL, SIG_IGN, or set outside Python (None)
                continue
            wrapper = _Wrapper(self, signum, handler)
            # Noted first: an exception that comes before signal() returns still has
            # disarm() put the host's handler back.
            self._replaced.append((signum, handler, wrapper))
            try:
                signal.signal(signum, wrapper)
            except (OSError, ValueError):  # not the main interpreter, or not settable
                self._replaced.pop()

    def disarm(self) -> None:
        """A handler put back may raise at once (its signal came meanwhile): the others are
        put back all the same, and its exception raised after."""
        self.armed = False
        error: Optional[BaseException] = None
        while self._replaced:
            try:
                while self._replaced:
                    signum, handler, wrapper = self._replaced[-1]
                    # A handler that the call's callables set meanwhile stays.
                    if signal.getsignal(signum) is wrapper:
                        signal.signal(signum, handler)
                    self._replaced.pop()
            except BaseException as exception:
                if error is None:
                    error = exception
        if error is not None:
            try:
                raise error
            finally:
                del error
