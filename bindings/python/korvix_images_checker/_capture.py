"""The library's message: what one call writes to standard output, taken from a pipe.

For the call, descriptor 1 of the C runtime that the library writes through (msvcrt.dll's
on Windows, the process's elsewhere) points at a pipe, which a thread drains meanwhile so
that no message length can block the library's write. The platform's descriptor
functions come from _stdout_windows or _stdout_posix. When the redirect cannot be set up,
the call runs without it and its message goes where it always goes.
"""

import sys
import threading
from typing import Callable, List, Optional, Tuple

if sys.platform == "win32":
    from . import _stdout_windows as _platform
else:
    from . import _stdout_posix as _platform

_STANDARD_OUTPUT = 1


def decode_native(text: bytes) -> str:
    """The library's narrow text (UTF-8 on Linux, the ANSI code page on Windows); bytes
    that do not decode are kept as surrogates (os.fsencode gives them back on POSIX)."""
    return _platform.decode(text)


def call_capturing_stdout(operation: Callable[[], int]) -> Tuple[int, str]:
    """Runs operation and returns its result with what it wrote to descriptor 1."""
    runtime = _platform.runtime()
    if runtime is None:
        return operation(), ""
    _flush_python_stdout()
    runtime.flush()
    saved = runtime.save_stdout()
    if saved is None:
        return operation(), ""
    drain = _redirect(runtime)
    if drain is None:
        runtime.forget_stdout(saved)
        return operation(), ""
    try:
        result = operation()
    finally:
        runtime.flush()
        # Putting descriptor 1 back closes the pipe's last writing end, so the drain ends.
        runtime.restore_stdout(saved)
        drain.join()
        runtime.close(drain.read_end)
    return result, _platform.decode(b"".join(drain.chunks))


def _flush_python_stdout() -> None:
    """What Python itself has buffered for standard output goes out before the redirect."""
    stream = sys.stdout
    if stream is not None:
        try:
            stream.flush()
        except (OSError, ValueError, AttributeError):
            pass


class _Drain(threading.Thread):
    def __init__(self, runtime, read_end: int):
        super().__init__(name="korvix_images_checker message", daemon=True)
        self.runtime = runtime
        self.read_end = read_end
        self.chunks: List[bytes] = []

    def run(self) -> None:
        while True:
            chunk = self.runtime.read(self.read_end, 65536)
            if not chunk:
                return
            self.chunks.append(chunk)


def _redirect(runtime):
    """Points descriptor 1 at a new pipe with a thread draining it; None, with nothing
    changed, when a step fails."""
    ends = runtime.make_pipe()
    if ends is None:
        return None
    moved = _moved_off_standard_output(runtime, ends)
    if moved is None:
        return None
    read_end, write_end = moved
    drain = _Drain(runtime, read_end)
    try:
        drain.start()
    except RuntimeError:  # no thread to be had
        runtime.close(read_end)
        runtime.close(write_end)
        return None
    if runtime.dup2(write_end, _STANDARD_OUTPUT) < 0:
        runtime.close(write_end)  # the drain sees the end
        drain.join()
        runtime.close(read_end)
        return None
    runtime.close(write_end)
    return drain


def _moved_off_standard_output(runtime, ends: Tuple[int, int]) -> Optional[Tuple[int, int]]:
    """Where descriptor 1 was free, the pipe may have taken it: that end gets another
    descriptor, and descriptor 1 keeps a copy until the redirect replaces it. Closes both
    ends and gives None when no other descriptor can be had."""
    moved = list(ends)
    for index, end in enumerate(ends):
        if end == _STANDARD_OUTPUT:
            moved[index] = runtime.dup(end)
            if moved[index] < 0:
                runtime.close(ends[0])
                runtime.close(ends[1])
                return None
    return moved[0], moved[1]
