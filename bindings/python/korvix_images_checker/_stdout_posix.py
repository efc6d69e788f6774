"""Descriptor 1 of the process and the C library's stdout, for the message's redirect."""

import ctypes
import errno
import fcntl
import os
from typing import Optional, Tuple

_STANDARD_OUTPUT = 1


def decode(text: bytes) -> str:
    return text.decode("utf-8", "surrogateescape")


class _Saved:
    """Descriptor 1 as it was: a copy above 2, closed on exec, or None where it was not open."""

    def __init__(self, copy: Optional[int]):
        self.copy = copy


class _Runtime:
    def __init__(self) -> None:
        libc = ctypes.CDLL(None)
        self._fflush = libc.fflush
        self._fflush.argtypes = [ctypes.c_void_p]
        self._fflush.restype = ctypes.c_int
        try:
            self._stdout: Optional[ctypes.c_void_p] = ctypes.c_void_p.in_dll(libc, "stdout")
        except ValueError:
            self._stdout = None  # then every output stream is flushed
        self._line_buffered_on_a_terminal = _buffering_settler(libc, self._stdout)

    def flush(self) -> None:
        """The C library's stdout buffer, where the library's stream writes, goes out."""
        self._fflush(self._stdout.value if self._stdout is not None else None)

    def save_stdout(self) -> Optional[_Saved]:
        """None when descriptor 1 is open but cannot be copied: no redirect then. A
        descriptor 1 that is not open gets the pipe all the same, and is closed after."""
        self._line_buffered_on_a_terminal()
        try:
            return _Saved(fcntl.fcntl(_STANDARD_OUTPUT, fcntl.F_DUPFD_CLOEXEC, 3))
        except OSError as error:
            return _Saved(None) if error.errno == errno.EBADF else None

    def restore_stdout(self, saved: _Saved) -> None:
        if saved.copy is None:
            self.close(_STANDARD_OUTPUT)
            return
        try:
            os.dup2(saved.copy, _STANDARD_OUTPUT)
        finally:
            os.close(saved.copy)

    def forget_stdout(self, saved: _Saved) -> None:
        if saved.copy is not None:
            os.close(saved.copy)

    def make_pipe(self) -> Optional[Tuple[int, int]]:
        """Both ends close on exec (Python's default): a child started meanwhile holds
        neither, or the drain would wait for it."""
        try:
            return os.pipe()
        except OSError:
            return None

    def dup(self, descriptor: int) -> int:
        try:
            return fcntl.fcntl(descriptor, fcntl.F_DUPFD_CLOEXEC, 3)
        except OSError:
            return -1

    def dup2(self, descriptor: int, target: int) -> int:
        try:
            return os.dup2(descriptor, target)
        except OSError:
            return -1

    def close(self, descriptor: int) -> None:
        try:
            os.close(descriptor)
        except OSError:
            pass

    def read(self, descriptor: int, size: int) -> bytes:
        """b"" at the end of the pipe, or when it cannot be read."""
        try:
            return os.read(descriptor, size)
        except OSError:
            return b""


def _buffering_settler(libc: ctypes.CDLL, stdout: Optional[ctypes.c_void_p]):
    """C stdout picks its buffering at its first write: line-buffered where descriptor 1
    is a terminal then. Should that first write be the library's, descriptor 1 is the
    pipe, and stdout would stay fully buffered on the terminal ever after. So while
    descriptor 1 is still the terminal, a stdout without a buffer yet, and without the
    host's choice of line buffering, is made line-buffered: what its first write would
    have given it. (setvbuf without a buffer only sets that mode, so another thread's
    write meanwhile changes nothing.) Where __fbufsize does not tell a stream without a
    buffer (glibc's does), nothing is done."""
    try:
        buffer_size, line_buffered, setvbuf = libc.__fbufsize, libc.__flbf, libc.setvbuf
    except AttributeError:
        return lambda: None
    if stdout is None:
        return lambda: None
    buffer_size.argtypes = line_buffered.argtypes = [ctypes.c_void_p]
    buffer_size.restype = ctypes.c_size_t
    line_buffered.restype = ctypes.c_int
    setvbuf.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_size_t]
    setvbuf.restype = ctypes.c_int
    line_buffering = 1  # _IOLBF

    def settle() -> None:
        stream = stdout.value
        if (stream and buffer_size(stream) == 0 and not line_buffered(stream)
                and os.isatty(_STANDARD_OUTPUT)):
            setvbuf(stream, None, line_buffering, 0)

    return settle


_runtime: Optional[_Runtime] = None


def runtime() -> _Runtime:
    global _runtime
    if _runtime is None:
        _runtime = _Runtime()
    return _runtime
