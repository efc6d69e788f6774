"""Descriptor 1 of msvcrt.dll, the C runtime the DLL writes through, for the message's
redirect. Python's own C runtime (the Universal CRT) and its stdout are not touched.

msvcrt's _dup2 onto descriptor 1 closes the handle that descriptor held: at first the
process's standard output handle, which Python's runtime and the console go on using. So
that handle is protected from the close while the pipe stands in, and afterwards goes back
into descriptor 1 itself, not a copy of it. (Under a debugger, Windows may report the
refused close as a first-chance exception; continuing is safe.)
"""

import ctypes
from ctypes import wintypes
from typing import Optional, Tuple

_STANDARD_OUTPUT = 1
_TEXT = 0x4000  # _O_TEXT
_BINARY = 0x8000  # _O_BINARY: the message's bytes as written
# _O_NOINHERIT: no child process gets these two descriptors' handles; the copy of the write
# end that _dup2 puts into descriptor 1 is inheritable all the same.
_NO_INHERIT = 0x0080
_PIPE_BYTES = 65536
_PROTECT_FROM_CLOSE = 0x2  # HANDLE_FLAG_PROTECT_FROM_CLOSE
_FILE_TYPE_UNKNOWN = 0
_NOT_OPEN = 9  # EBADF
_GENERIC_WRITE = 0x40000000
_FILE_SHARE_READ_WRITE = 0x3
_OPEN_EXISTING = 3
_INVALID_HANDLE_VALUE = ctypes.c_void_p(-1).value


class _MsvcrtFile(ctypes.Structure):
    """msvcrt.dll's FILE, a layout that DLL has kept since its first version: stdout is the
    second entry of msvcrt's table of streams."""
    _fields_ = [("ptr", ctypes.c_void_p), ("count", ctypes.c_int), ("base", ctypes.c_void_p),
                ("flags", ctypes.c_int), ("fd", ctypes.c_int), ("charbuf", ctypes.c_int),
                ("buffer_size", ctypes.c_int), ("temporary_name", ctypes.c_void_p)]


def decode(text: bytes) -> str:
    """The library gives paths in the ANSI code page ("mbcs" is Python's name for it)."""
    return text.decode("mbcs", "surrogateescape")


class _Saved:
    """Descriptor 1 as it was: its handle, text or binary mode and the handle's flags;
    open is False where descriptor 1 was closed."""

    def __init__(self, open_: bool, handle: int = -1, mode: int = _TEXT, flags: int = 0):
        self.open = open_
        self.handle = handle
        self.mode = mode
        self.flags = flags


def _prototype(function, argtypes, restype):
    function.argtypes = argtypes
    function.restype = restype
    return function


class _Runtime:
    def __init__(self, native=ctypes) -> None:
        """native gives CDLL, WinDLL and ctypes' copy of the last error: ctypes itself, or in
        the tests a stand-in that records the calls."""
        # Loaded already: the library imports it.
        msvcrt = native.CDLL("msvcrt.dll")
        kernel32 = native.WinDLL("kernel32.dll", use_last_error=True)
        self._set_last_error = native.set_last_error
        self._get_last_error = native.get_last_error
        c_int, c_uint, c_void_p, c_ssize_t = (ctypes.c_int, ctypes.c_uint, ctypes.c_void_p,
                                              ctypes.c_ssize_t)
        self._fflush = _prototype(msvcrt.fflush, [c_void_p], c_int)
        self._pipe = _prototype(msvcrt._pipe, [ctypes.POINTER(c_int), c_uint, c_int], c_int)
        self._dup = _prototype(msvcrt._dup, [c_int], c_int)
        self._dup2 = _prototype(msvcrt._dup2, [c_int, c_int], c_int)
        self._close = _prototype(msvcrt._close, [c_int], c_int)
        self._read = _prototype(msvcrt._read, [c_int, c_void_p, c_uint], c_int)
        self._get_osfhandle = _prototype(msvcrt._get_osfhandle, [c_int], c_ssize_t)
        self._open_osfhandle = _prototype(msvcrt._open_osfhandle, [c_ssize_t, c_int], c_int)
        self._setmode = _prototype(msvcrt._setmode, [c_int, c_int], c_int)
        # By getattr: written as an attribute here, Python would mangle the name into
        # _Runtime__iob_func, which msvcrt.dll does not have.
        self._iob = _prototype(getattr(msvcrt, "__iob_func"), [], c_void_p)
        self._errno = _prototype(msvcrt._errno, [], ctypes.POINTER(c_int))
        self._fileno = _prototype(msvcrt._fileno, [c_void_p], c_int)
        self._create_file = _prototype(
            kernel32.CreateFileW, [wintypes.LPCWSTR, wintypes.DWORD, wintypes.DWORD, c_void_p,
                                   wintypes.DWORD, wintypes.DWORD, wintypes.HANDLE],
            wintypes.HANDLE)
        self._close_handle = _prototype(kernel32.CloseHandle, [wintypes.HANDLE], wintypes.BOOL)
        self._get_file_type = _prototype(kernel32.GetFileType, [wintypes.HANDLE],
                                         wintypes.DWORD)
        self._get_handle_information = _prototype(
            kernel32.GetHandleInformation, [wintypes.HANDLE, ctypes.POINTER(wintypes.DWORD)],
            wintypes.BOOL)
        self._set_handle_information = _prototype(
            kernel32.SetHandleInformation, [wintypes.HANDLE, wintypes.DWORD, wintypes.DWORD],
            wintypes.BOOL)

    def flush(self) -> None:
        """msvcrt's stdout is a FILE of msvcrt's own layout; flushing every msvcrt stream
        flushes it without naming it."""
        self._fflush(None)

    def _open_without_handle(self) -> bool:
        """In a process without a console (pythonw.exe) msvcrt's descriptor 1 is open without
        a handle: the handle -2 (older runtimes: -1 on a descriptor that is open)."""
        self._errno()[0] = 0
        handle = self._get_osfhandle(_STANDARD_OUTPUT)
        return handle == -2 or (handle == -1 and self._errno()[0] != _NOT_OPEN)

    def _adopt_null_device(self) -> bool:
        """There msvcrt's stdout is not even tied to descriptor 1 (its descriptor is -2), so
        nothing the DLL writes could be caught. Descriptor 1 gets the NUL device instead, for
        good, and stdout that descriptor: descriptor 1 stays taken after the call, so that
        the process's next open file does not get it, and the redirect works as for any
        other descriptor 1."""
        msvcrt_stdout = self._iob() + ctypes.sizeof(_MsvcrtFile)
        null_device = self._create_file("NUL", _GENERIC_WRITE, _FILE_SHARE_READ_WRITE, None,
                                        _OPEN_EXISTING, 0, None)
        if null_device is None or null_device == _INVALID_HANDLE_VALUE:
            return False
        descriptor = self._open_osfhandle(null_device, _TEXT)
        if descriptor < 0:
            self._close_handle(null_device)
            return False
        moved = True
        if descriptor != _STANDARD_OUTPUT:
            moved = self._dup2(descriptor, _STANDARD_OUTPUT) == 0
            self._close(descriptor)
        if moved and self._fileno(msvcrt_stdout) < 0:
            _MsvcrtFile.from_address(msvcrt_stdout).fd = _STANDARD_OUTPUT
        return moved

    def save_stdout(self) -> Optional[_Saved]:
        """Descriptor 1 open without a handle first gets the NUL device (above). A descriptor
        1 whose handle names nothing (closed underneath by another runtime that held the same
        handle) counts as not open: it is closed at once, since the pipe's handles made next
        may get that handle's value, which the _dup2 onto descriptor 1 would then close; the
        pipe stands in all the same, and descriptor 1 is closed afterwards. A handle that
        cannot be protected is not risked: None, and the call runs without the redirect."""
        if self._open_without_handle() and not self._adopt_null_device():
            return None
        handle = self._get_osfhandle(_STANDARD_OUTPUT)
        if handle in (-1, -2, 0):
            return _Saved(False)
        self._set_last_error(0)
        if (self._get_file_type(handle) == _FILE_TYPE_UNKNOWN
                and self._get_last_error() != 0):
            self._close(_STANDARD_OUTPUT)
            return _Saved(False)
        flags = wintypes.DWORD()
        if (not self._get_handle_information(handle, ctypes.byref(flags))
                or not self._set_handle_information(handle, _PROTECT_FROM_CLOSE,
                                                    _PROTECT_FROM_CLOSE)):
            return None
        mode = self._setmode(_STANDARD_OUTPUT, _TEXT)
        return _Saved(True, handle, _TEXT if mode == -1 else mode, flags.value)

    def restore_stdout(self, saved: _Saved) -> None:
        """Closing the pipe's end in descriptor 1 frees the descriptor, which the saved
        handle then takes again: _open_osfhandle gives the lowest free descriptor, which is
        1. Only where msvcrt's descriptor 0 is closed, or another thread opened a file in
        between, does descriptor 1 get a copy of the handle instead."""
        self._close(_STANDARD_OUTPUT)
        if not saved.open:
            return
        descriptor = self._open_osfhandle(saved.handle, saved.mode)
        if descriptor >= 0 and descriptor != _STANDARD_OUTPUT:
            self._dup2(descriptor, _STANDARD_OUTPUT)
            self._close(descriptor)  # refused for the handle itself, which stays protected here
        self._release_handle(saved)

    def forget_stdout(self, saved: _Saved) -> None:
        if saved.open:
            self._setmode(_STANDARD_OUTPUT, saved.mode)
            self._release_handle(saved)

    def _release_handle(self, saved: _Saved) -> None:
        self._set_handle_information(saved.handle, _PROTECT_FROM_CLOSE,
                                     saved.flags & _PROTECT_FROM_CLOSE)

    def make_pipe(self) -> Optional[Tuple[int, int]]:
        ends = (ctypes.c_int * 2)()
        if self._pipe(ends, _PIPE_BYTES, _BINARY | _NO_INHERIT) != 0:
            return None
        return ends[0], ends[1]

    def dup(self, descriptor: int) -> int:
        return self._dup(descriptor)

    def dup2(self, descriptor: int, target: int) -> int:
        return self._dup2(descriptor, target)

    def close(self, descriptor: int) -> None:
        self._close(descriptor)

    def read(self, descriptor: int, size: int) -> bytes:
        """b"" at the end of the pipe, or when it cannot be read."""
        buffer = ctypes.create_string_buffer(size)
        count = self._read(descriptor, buffer, size)
        return buffer.raw[:count] if count > 0 else b""


_runtime: Optional[_Runtime] = None


def runtime() -> Optional[_Runtime]:
    """None where msvcrt.dll or one of its functions cannot be had: no redirect then."""
    global _runtime
    if _runtime is None:
        try:
            _runtime = _Runtime()
        except (OSError, AttributeError):
            return None
    return _runtime
