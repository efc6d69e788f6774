"""The library's message: what one call writes to standard output, taken from a pipe.

For the call, descriptor 1 of the C runtime that the library writes through (msvcrt.dll's
on Windows, the process's elsewhere) points at a pipe, which a thread drains meanwhile so
that no message length can block the library's write. The platform's descriptor
functions come from _stdout_windows or _stdout_posix. When the redirect cannot be set up,
the call runs without it and its message goes where it always goes.
"""

import _thread
import sys
from typing import Any, Callable, List, Optional, Tuple

if sys.platform == "win32":
    from . import _stdout_windows as _platform
else:
    from . import _stdout_posix as _platform

_STANDARD_OUTPUT = 1


def decode_native(text: bytes) -> str:
    """The library's narrow text (UTF-8 on Linux, the ANSI code page on Windows); bytes
    that do not decode are kept as surrogates (os.fsencode gives them back on POSIX)."""
    return _platform.decode(text)


def call_capturing_stdout(operation: Callable[[], int],
                          note_redirect: Callable[[Any], None]) -> Tuple[int, str]:
    """Runs operation and returns its result with what it wrote to descriptor 1.
    note_redirect is told the redirect while it stands, and None after.

    Once descriptor 1 has been moved, every way out puts it back, closes the pipe and
    joins the drain; an exception of one of those steps is raised after all of them ran."""
    runtime = _platform.runtime()
    if runtime is None:
        return operation(), ""
    redirect = _Redirect(runtime)
    try:
        note_redirect(redirect)
        redirect.set_up()
        result = operation()
    finally:
        try:
            redirect.tear_down()
        finally:
            note_redirect(None)
    return result, redirect.message()


def _flush_python_stdout() -> None:
    """What Python itself has buffered for standard output goes out before the redirect."""
    stream = sys.stdout
    if stream is not None:
        try:
            stream.flush()
        except (OSError, ValueError, AttributeError):
            pass


class _Drain:
    """A thread that reads the pipe to its end. A thread of the _thread module, like the
    call's worker: neither is one of threading's, so neither ever shows among a host's
    threads (threading.enumerate)."""

    def __init__(self, runtime, read_end: int):
        self.runtime = runtime
        self.read_end = read_end
        self.chunks: List[bytes] = []
        self.started = False
        self._ended = _thread.allocate_lock()
        self._ended.acquire()

    def start(self) -> None:
        """RuntimeError when no thread is to be had."""
        _thread.start_new_thread(self._run, ())
        self.started = True

    def join(self) -> None:
        if self.started:
            self._ended.acquire()
            self._ended.release()

    def _run(self) -> None:
        try:
            while True:
                chunk = self.runtime.read(self.read_end, 65536)
                if not chunk:
                    return
                self.chunks.append(chunk)
        finally:
            self._ended.release()


class _Redirect:
    """Descriptor 1 on a pipe with a thread draining it, and each step of that undone in
    tear_down(): what set_up() gets is noted as it gets it. When a step fails, the call
    runs without the redirect and its message goes where it always goes."""

    def __init__(self, runtime):
        self.runtime = runtime
        self.saved = None  # descriptor 1 as it was
        self.read_end: Optional[int] = None
        self.write_end: Optional[int] = None
        self.pipe_end_on_1 = False  # a pipe end took descriptor 1, which was free
        self.drain: Optional[_Drain] = None
        self.moved = False  # descriptor 1 is the pipe's writing end
        self.chunks: List[bytes] = []  # the message, once the drain has ended

    def set_up(self) -> None:
        _flush_python_stdout()
        self.runtime.flush()
        self.saved = self.runtime.save_stdout()
        if self.saved is None:
            return
        ends = self.runtime.make_pipe()
        if ends is None:
            return
        self.read_end, self.write_end = ends
        if not self._move_off_standard_output():
            return
        self.drain = _Drain(self.runtime, self.read_end)
        try:
            self.drain.start()
        except RuntimeError:  # no thread to be had
            return
        if self.runtime.dup2(self.write_end, _STANDARD_OUTPUT) < 0:
            return
        self.moved = True
        self.pipe_end_on_1 = False
        # Only descriptor 1 holds the writing end now: putting it back ends the drain.
        self._close("write_end")

    def _move_off_standard_output(self) -> bool:
        """Where descriptor 1 was free, the pipe may have taken it: that end gets another
        descriptor, and descriptor 1 keeps a copy until the redirect replaces it."""
        for end in ("read_end", "write_end"):
            if getattr(self, end) == _STANDARD_OUTPUT:
                copy = self.runtime.dup(_STANDARD_OUTPUT)
                if copy < 0:
                    return False
                self.pipe_end_on_1 = True
                setattr(self, end, copy)
        return True

    def tear_down(self) -> None:
        _each([self._flush_into_pipe, self._put_back, lambda: self._close("write_end"),
               self._join_drain, lambda: self._close("read_end")])

    def message(self) -> str:
        return _platform.decode(b"".join(self.chunks))

    def _flush_into_pipe(self) -> None:
        if self.moved:
            self.runtime.flush()

    def _put_back(self) -> None:
        saved, self.saved = self.saved, None
        if saved is None:
            return
        if self.moved:
            self.runtime.restore_stdout(saved)
            return
        if self.pipe_end_on_1:
            self.pipe_end_on_1 = False
            self.runtime.close(_STANDARD_OUTPUT)
        self.runtime.forget_stdout(saved)

    def _join_drain(self) -> None:
        drain, self.drain = self.drain, None
        if drain is None:
            return
        drain.join()
        if self.moved:
            self.chunks = drain.chunks

    def give_back_in_child(self) -> None:
        """In a child that fork() made while descriptor 1 is the pipe: descriptor 1 as the
        call found it, so that the child's output goes there and the parent's drain does
        not wait for the child. The child's copies of the pipe's reading end and of the
        saved descriptor are closed; the child's C stdout buffer is left as it is."""
        saved = self.saved
        if not self.moved or saved is None:
            return
        self.moved = False
        self.saved = None
        self.runtime.restore_stdout(saved)
        self._close("read_end")

    def _close(self, end: str) -> None:
        descriptor = getattr(self, end)
        setattr(self, end, None)
        if descriptor is not None:
            self.runtime.close(descriptor)


def _each(steps: List[Callable[[], None]]) -> None:
    """Runs every step; then raises the first exception one of them raised."""
    error: Optional[BaseException] = None
    for step in steps:
        try:
            step()
        except BaseException as exception:
            if error is None:
                error = exception
    if error is not None:
        try:
            raise error
        finally:
            del error
