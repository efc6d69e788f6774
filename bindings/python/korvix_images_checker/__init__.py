"""Label and verify the images of a device build through the korvix_images_checker library.

label(path) checksums every image of the scatter description's first storage-type section
and writes scatter_checksum.xml beside it; verify(path) checksums every image that
manifest lists and reports the first one that is missing or changed. Both return an
Outcome: the Result and the library's message of that call. The library's call is made on
a thread of the package while the calling thread waits, runs the progress and cancel
callables, and receives signals: no signal handler or disposition is changed.
"""

import enum
import os
import threading
from typing import Any, Callable, NamedTuple, Optional, Union

from . import _call
from ._call import ForkedCallError

__version__ = "1.2.0.dev0"
__all__ = ["ForkedCallError", "Outcome", "Result", "label", "verify"]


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

def label(path: PathArgument, progress: Optional[Progress] = None,
          cancel: Optional[Cancel] = None) -> Outcome:
    """Checksums the images of the scatter description at path into scatter_checksum.xml.

    progress(name, percent, bytes) is called on the calling thread: with 0 % before an
    image's first chunk and after every chunk of 64 MiB. cancel is a callable or a
    threading.Event, asked before every chunk; true or set gives Result.CANCELLED. An
    exception raised by either, or by a signal handler during the call, stops the
    operation before its next chunk and is raised from here once the library has returned.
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
    event = cancel if isinstance(cancel, threading.Event) else None
    call = _call.Call(operation, encoded, progress, _cancel_query(cancel) if event is None
                      else None, event)
    code, message = _call.run(call)
    return Outcome(Result(code), message)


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
