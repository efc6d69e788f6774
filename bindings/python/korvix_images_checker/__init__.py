"""Label and verify the images of a device build through the korvix_images_checker library.

label(path) checksums every image of the scatter description's first storage-type section
and writes scatter_checksum.xml beside it; verify(path) checksums every image that
manifest lists and reports the first one that is missing or changed. Both run on the
calling thread and return an Outcome: the Result and the library's message of that call.
"""

import enum
import os
import threading
from typing import Any, Callable, NamedTuple, Optional, Union

from . import _capture, _library, _signals

__version__ = "1.2.0.dev0"
__all__ = ["Outcome", "Result", "label", "verify"]


class Result(enum.IntEnum):
    """The result codes of both operations."""

    OK = 0  # every image was labelled, or matched its checksum
    FAILED = -1  # an image is missing, changed or unreadable, or another error
    NOT_FOUND = -2  # the scatter description, or for verify the manifest, does not exist
    CANCELLED = -3  # the cancel query asked to stop


class Outcome(NamedTuple):
    """What one call returned, and the message the library wrote during it ("" if none)."""

    result: Result
    message: str


PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Progress = Callable[[str, int, int], Any]
Cancel = Union[Callable[[], Any], threading.Event]

# The redirect of standard output is process-wide: one call at a time.
_lock = threading.Lock()
_in_call = threading.local()


def label(path: PathArgument, progress: Optional[Progress] = None,
          cancel: Optional[Cancel] = None) -> Outcome:
    """Checksums the images of the scatter description at path into scatter_checksum.xml.

    progress(name, percent, bytes) is called on the calling thread: with 0 % before an
    image's first chunk and after every chunk of 64 MiB. cancel is a callable or a
    threading.Event, asked before every chunk; true or set gives Result.CANCELLED. An
    exception raised by either stops the operation and is raised again from here.
    """
    return _run(_library.LABEL, path, progress, cancel)


def verify(path: PathArgument, progress: Optional[Progress] = None,
           cancel: Optional[Cancel] = None) -> Outcome:
    """Checksums every image that scatter_checksum.xml beside path lists; the first one
    missing or changed gives Result.FAILED and its message. Arguments as for label."""
    return _run(_library.VERIFY, path, progress, cancel)


def _run(operation: str, path: PathArgument, progress: Optional[Progress],
         cancel: Optional[Cancel]) -> Outcome:
    encoded = _encode_path(path)
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be a callable, not {type(progress).__name__}")
    call = _Call(progress, _cancel_query(cancel))
    if getattr(_in_call, "active", False):
        raise RuntimeError("label and verify cannot be called from their own progress or cancel")
    # From arm() to disarm() no signal handler's exception is raised here: each is kept and
    # raised below, once the library has returned and descriptor 1, the lock and the
    # handlers are back. The lock is taken and given back in that span too: a `with` gives
    # a lock back after a point where such an exception can come (up to Python 3.9).
    guard = _signals.Guard(call.keep)
    try:
        guard.arm()
        if _take_lock_unless_stopped(call):
            try:
                _in_call.active = True
                function = _library.function(operation)
                code, message = _capture.call_capturing_stdout(
                    lambda: function(encoded, call.callbacks_pointer()))
            finally:
                _in_call.active = False
                _lock.release()
    finally:
        guard.disarm()
    call.raise_kept_exception()
    return Outcome(Result(code), message)


def _take_lock_unless_stopped(call: "_Call") -> bool:
    """Waits for another thread's call to end; False as soon as a signal's exception, which
    a wait could only keep, stops this call before its start."""
    while not _lock.acquire(timeout=0.05):
        if call.exception is not None:
            return False
    return True


def _encode_path(path: PathArgument) -> bytes:
    """The path as the library takes it: UTF-8 bytes without NUL. Bytes pass unchanged."""
    path = os.fspath(path)
    if isinstance(path, str):
        try:
            encoded = path.encode("utf-8")
        except UnicodeEncodeError as error:
            raise ValueError(
                f"the path {path!r} holds a lone surrogate at index {error.start}, which no "
                "UTF-8 path can spell; on POSIX pass its bytes instead (os.fsencode)") from None
    else:
        encoded = bytes(path)
    if b"\0" in encoded:
        raise ValueError(f"the path {path!r} holds a NUL character, which ends a path "
                         "before its end")
    return encoded


def _cancel_query(cancel: Optional[Cancel]) -> Optional[Callable[[], Any]]:
    if cancel is None:
        return None
    is_set = getattr(cancel, "is_set", None)  # threading.Event, multiprocessing's Event
    if callable(is_set):
        return is_set
    if callable(cancel):
        return cancel
    raise TypeError(f"cancel must be a callable or a threading.Event, not {type(cancel).__name__}")


class _Call:
    """The callbacks of one call. No exception may unwind through the library's frames:
    one raised by the caller's progress or cancel is kept, answered with a stop request
    at the next cancel query, and raised again once the library has returned."""

    def __init__(self, progress: Optional[Progress], cancelled: Optional[Callable[[], Any]]):
        self._progress = progress
        self._cancelled = cancelled
        self.exception: Optional[BaseException] = None
        # The cancel query is always given, so that a signal's exception stops the operation.
        self._callbacks = _library.Callbacks(
            is_cancelled=_library.CANCEL_FN(self._is_cancelled),
            on_progress=(_library.PROGRESS_FN(self._on_progress) if progress is not None
                         else _library.PROGRESS_FN()))

    def callbacks_pointer(self):
        return _library.pointer_to(self._callbacks)

    def keep(self, exception: BaseException) -> None:
        if self.exception is None:
            self.exception = exception

    def raise_kept_exception(self) -> None:
        exception, self.exception = self.exception, None
        if exception is not None:
            try:
                raise exception  # its traceback still starts where it was raised
            finally:
                del exception

    def _is_cancelled(self, user_data: Optional[int]) -> bool:
        try:
            _signals.run_pending_handlers()  # a signal's exception, kept, stops the call
            return self.exception is not None or (self._cancelled is not None
                                                  and bool(self._cancelled()))
        except BaseException as exception:
            self.keep(exception)
            return True

    def _on_progress(self, user_data: Optional[int], percent: int, done: int,
                     name: bytes) -> None:
        if self.exception is not None:
            return
        try:
            self._progress(_capture.decode_native(name), percent, done)
        except BaseException as exception:
            self.keep(exception)
