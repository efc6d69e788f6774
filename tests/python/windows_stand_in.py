"""A stand-in for what _stdout_windows takes from ctypes on Windows (msvcrt.dll, kernel32 and
ctypes' copy of the last error), which behaves as Windows' msvcrt.dll does for the calls
the package makes and writes down each call as windows_calls.txt spells it.

msvcrt's descriptors are a table of handles: the lowest free descriptor is given out,
_dup and _dup2 give the target a handle of its own (a duplicate), and closing a descriptor
closes its handle unless that handle is protected from closing. A new handle gets the
lowest free value, a closed one's too. A pipe reads until every handle of its write end is
closed.
"""

import ctypes
import threading
from typing import Dict, List, Optional

from korvix_images_checker import _stdout_windows

BAD_DESCRIPTOR = 9  # EBADF
INVALID_HANDLE = 6  # ERROR_INVALID_HANDLE
PROTECT_FROM_CLOSE = 0x2
TEXT = 0x4000
NO_HANDLE = -2  # a descriptor open without a handle (a process without a console)
FILE_TYPE_CHAR, FILE_TYPE_PIPE = 2, 3

# Each ctypes type as windows_calls.txt spells it: its C type here, on 64-bit Linux, where
# c_ssize_t and wintypes.BOOL are both c_long, wintypes.DWORD is c_ulong and wintypes.HANDLE
# is c_void_p.
_C_TYPES = [(ctypes.c_int, "int"), (ctypes.c_uint, "unsigned int"), (ctypes.c_long, "long"),
            (ctypes.c_ulong, "unsigned long"), (ctypes.c_void_p, "void*"),
            (ctypes.c_wchar_p, "const wchar_t*"), (None, "void")]


def c_spelling(ctype) -> str:
    for known, spelling in _C_TYPES:
        if ctype is known:
            return spelling
    pointee = getattr(ctype, "_type_", None)
    if pointee is not None and issubclass(ctype, ctypes._Pointer):
        return c_spelling(pointee) + "*"
    raise AssertionError(f"no C spelling for {ctype!r}")


class _Pipe:
    def __init__(self) -> None:
        self.data = bytearray()
        self.writers = 0
        self.changed = threading.Condition()


class _Object:
    """What a handle names: a pipe's end, the NUL device or another file."""

    def __init__(self, kind: str, pipe: Optional[_Pipe] = None, end: str = "") -> None:
        self.kind = kind
        self.pipe = pipe
        self.end = end


class _Handle:
    def __init__(self, target: _Object, flags: int = 0) -> None:
        self.target = target
        self.flags = flags


class Trace:
    """The calls as lines, those of the drain thread apart; handle values become H1, H2, ...
    in the order they first appear, as windows_steps.c names them."""

    def __init__(self) -> None:
        self.main: List[str] = []
        self.drain: List[str] = []
        self.names: Dict[int, str] = {}
        self.main_thread = threading.get_ident()

    def handle(self, value: Optional[int]) -> str:
        if value is None or value == 0:
            return "NULL"
        if value < 0:
            return str(value)
        if value not in self.names:
            self.names[value] = f"H{len(self.names) + 1}"
        return self.names[value]

    def add(self, line: str) -> None:
        if threading.get_ident() == self.main_thread:
            self.main.append(line)
        elif not self.drain or self.drain[-1] != line:  # the drain's reads of data, as one
            self.drain.append(line)

    def lines(self) -> List[str]:
        return self.main + [f"drain: {line}" for line in self.drain]


class _Function:
    """A ctypes function object: argtypes and restype as the package sets them."""

    def __init__(self, name: str, body) -> None:
        self.__name__ = name
        self.body = body
        self.argtypes = None
        self.restype = ctypes.c_int

    def __call__(self, *arguments):
        return self.body(*arguments)


class _Library:
    def __init__(self, name: str, functions) -> None:
        self.name = name
        self.looked_up: List[_Function] = []
        self._functions = functions

    def __getattr__(self, name: str) -> _Function:
        try:
            function = _Function(name, self._functions[name])
        except KeyError:
            raise AttributeError(f"function '{name}' not found") from None
        self.looked_up.append(function)
        return function


class Windows:
    """The process as msvcrt.dll and kernel32 see it; descriptors 0 to 2 as `standard`
    says: "console" (each its own handle), "no console" (open without a handle, stdout's
    FILE not tied to descriptor 1), "descriptor 1 closed"."""

    def __init__(self, standard: str = "console") -> None:
        self.trace = Trace()
        self.handles: Dict[int, _Handle] = {}
        self.descriptors: Dict[int, List[int]] = {}  # descriptor: [handle, mode]
        self.last_error = 0
        self.ctypes_last_error = 0
        self.errno = ctypes.c_int(0)
        self.streams = (_stdout_windows._MsvcrtFile * 3)()
        self.file_type = FILE_TYPE_PIPE
        self.refuse_protection = False
        self.loaded: List[str] = []
        self.libraries: List[_Library] = []
        for descriptor in range(3):
            self.streams[descriptor].fd = descriptor
            if standard == "no console":
                self.descriptors[descriptor] = [NO_HANDLE, TEXT]
                self.streams[descriptor].fd = NO_HANDLE
            elif standard == "console" or descriptor != 1:
                self.descriptors[descriptor] = [self._new_handle(_Object("console")), TEXT]
        self.standard_output = self.descriptors.get(1, [None])[0]

    # --- what the package's ctypes gives: CDLL, WinDLL and the last error ---

    def CDLL(self, name: str) -> _Library:
        assert name == "msvcrt.dll", name
        self.loaded.append(f"CDLL({name})")
        return self._library(name, {
            "fflush": self.fflush, "_pipe": self._pipe, "_dup": self._dup, "_dup2": self._dup2,
            "_close": self._close, "_read": self._read, "_get_osfhandle": self._get_osfhandle,
            "_open_osfhandle": self._open_osfhandle, "_setmode": self._setmode,
            "__iob_func": self.__iob_func, "_errno": self._errno, "_fileno": self._fileno})

    def WinDLL(self, name: str, use_last_error: bool = False) -> _Library:
        assert name == "kernel32.dll", name
        self.loaded.append(f"WinDLL({name}{', use_last_error' if use_last_error else ''})")
        return self._library(name, {
            "CreateFileW": self.CreateFileW, "CloseHandle": self.CloseHandle,
            "GetFileType": self.GetFileType, "GetHandleInformation": self.GetHandleInformation,
            "SetHandleInformation": self.SetHandleInformation})

    def set_last_error(self, value: int) -> int:
        self.trace.add(f"SetLastError({value})")
        previous, self.ctypes_last_error = self.ctypes_last_error, value
        return previous

    def get_last_error(self) -> int:
        self.trace.add(f"GetLastError() = {self.ctypes_last_error}")
        return self.ctypes_last_error

    def _library(self, name: str, functions) -> _Library:
        library = _Library(name, functions)
        self.libraries.append(library)
        return library

    def prototypes(self) -> List[str]:
        return [f"{library.name} {c_spelling(function.restype)} {function.__name__}("
                + ", ".join(c_spelling(t) for t in function.argtypes or []) + ")"
                for library in self.libraries for function in library.looked_up]

    # --- the process's state, for the tests ---

    def write(self, descriptor: int, data: bytes) -> None:
        """What the library writes through msvcrt's descriptor (not a call of the package)."""
        target = self.handles[self.descriptors[descriptor][0]].target
        if target.pipe is not None:
            with target.pipe.changed:
                target.pipe.data += data
                target.pipe.changed.notify_all()

    def handle_of(self, descriptor: int) -> Optional[int]:
        entry = self.descriptors.get(descriptor)
        return None if entry is None else entry[0]

    def open_handles(self) -> Dict[int, int]:
        """Each open handle's flags, by its value."""
        return {value: handle.flags for value, handle in self.handles.items()}

    def close_underneath(self, value: int) -> None:
        """Another C runtime closes the handle that a descriptor also holds."""
        self._close_handle(value)

    def _new_handle(self, target: _Object, flags: int = 0) -> int:
        """The lowest free value, as Windows reuses a closed handle's value."""
        value = 0x40
        while value in self.handles:
            value += 4
        self.handles[value] = _Handle(target, flags)
        if target.end == "write":
            target.pipe.writers += 1
        return value

    def _close_handle(self, value: int) -> bool:
        handle = self.handles.get(value)
        if handle is None or handle.flags & PROTECT_FROM_CLOSE:
            return False
        del self.handles[value]
        if handle.target.end == "write":
            with handle.target.pipe.changed:
                handle.target.pipe.writers -= 1
                handle.target.pipe.changed.notify_all()
        return True

    def _duplicate(self, value: int) -> int:
        return self._new_handle(self.handles[value].target)

    def _lowest_free(self) -> int:
        descriptor = 0
        while descriptor in self.descriptors:
            descriptor += 1
        return descriptor

    def _bad_descriptor(self) -> int:
        self.errno.value = BAD_DESCRIPTOR
        return -1

    # --- msvcrt.dll ---

    def fflush(self, stream) -> int:
        assert stream is None
        self.trace.add("fflush(NULL) = 0")
        return 0

    def _errno(self):
        self.trace.add("_errno() = errno")
        return ctypes.pointer(self.errno)

    def __iob_func(self) -> int:
        self.trace.add("__iob_func() = IOB")
        return ctypes.addressof(self.streams)

    def _fileno(self, stream: int) -> int:
        index = (stream - ctypes.addressof(self.streams)) // ctypes.sizeof(self.streams[0])
        result = self.streams[index].fd
        self.trace.add(f"_fileno(IOB+{index}) = {result}")
        return result

    def _get_osfhandle(self, descriptor: int) -> int:
        entry = self.descriptors.get(descriptor)
        result = self._bad_descriptor() if entry is None else entry[0]
        self.trace.add(f"_get_osfhandle({descriptor}) = {self.trace.handle(result)}")
        return result

    def _open_osfhandle(self, value: int, mode: int) -> int:
        descriptor = self._lowest_free()
        self.descriptors[descriptor] = [value, mode]
        self.trace.add(f"_open_osfhandle({self.trace.handle(value)}, {mode:#x}) = {descriptor}")
        return descriptor

    def _setmode(self, descriptor: int, mode: int) -> int:
        entry = self.descriptors.get(descriptor)
        result = self._bad_descriptor() if entry is None else entry[1]
        if entry is not None:
            entry[1] = mode
        self.trace.add(f"_setmode({descriptor}, {mode:#x}) = {result:#x}")
        return result

    def _pipe(self, ends, size: int, mode: int) -> int:
        pipe = _Pipe()
        for index, end in enumerate(("read", "write")):
            ends[index] = self._lowest_free()
            self.descriptors[ends[index]] = [self._new_handle(_Object("pipe", pipe, end)), mode]
        self.trace.add(f"_pipe(ends, {size}, {mode:#x}) = 0 [{ends[0]}, {ends[1]}]")
        return 0

    def _dup(self, descriptor: int) -> int:
        entry = self.descriptors.get(descriptor)
        if entry is None:
            result = self._bad_descriptor()
        else:
            result = self._lowest_free()
            self.descriptors[result] = [self._duplicate(entry[0]), entry[1]]
        self.trace.add(f"_dup({descriptor}) = {result}")
        return result

    def _dup2(self, descriptor: int, target: int) -> int:
        entry = self.descriptors.get(descriptor)
        if entry is None:
            result = self._bad_descriptor()
        else:
            if target in self.descriptors:
                self._close_handle(self.descriptors.pop(target)[0])  # refused when protected
            self.descriptors[target] = [self._duplicate(entry[0]), entry[1]]
            result = 0
        self.trace.add(f"_dup2({descriptor}, {target}) = {result}")
        return result

    def _close(self, descriptor: int) -> int:
        """The descriptor is freed even where its handle's close fails."""
        entry = self.descriptors.pop(descriptor, None)
        if entry is None or not self._close_handle(entry[0]):
            result = self._bad_descriptor()
        else:
            result = 0
        self.trace.add(f"_close({descriptor}) = {result}")
        return result

    def _read(self, descriptor: int, buffer, size: int) -> int:
        entry = self.descriptors.get(descriptor)
        handle = None if entry is None else self.handles.get(entry[0])
        if handle is None or handle.target.end != "read":
            result = self._bad_descriptor()
        else:
            pipe = handle.target.pipe
            with pipe.changed:
                pipe.changed.wait_for(lambda: pipe.data or pipe.writers == 0)
                result = min(size, len(pipe.data))
                ctypes.memmove(buffer, bytes(pipe.data[:result]), result)
                del pipe.data[:result]
        self.trace.add(f"_read({descriptor}, buffer, {size}) = "
                       + ("n" if result > 0 else str(result)))
        return result

    # --- kernel32 ---

    def CreateFileW(self, name, access, share, security, disposition, flags, template) -> int:
        assert name == "NUL", name
        result = self._new_handle(_Object("NUL"))
        self.trace.add(f'CreateFileW("{name}", {access:#x}, {share}, {self.trace.handle(security)}, '
                       f"{disposition}, {flags}, {self.trace.handle(template)}) = "
                       + self.trace.handle(result))
        return result

    def CloseHandle(self, value: int) -> int:
        result = int(self._close_handle(value))
        self.trace.add(f"CloseHandle({self.trace.handle(value)}) = {result}")
        return result

    def GetFileType(self, value: int) -> int:
        if value in self.handles:
            result, self.ctypes_last_error = self.file_type, 0
        else:
            result, self.ctypes_last_error = 0, INVALID_HANDLE
        self.trace.add(f"GetFileType({self.trace.handle(value)}) = "
                       + ("type" if result else "0"))
        return result

    def GetHandleInformation(self, value: int, flags) -> int:
        handle = self.handles.get(value)
        if handle is not None:
            flags._obj.value = handle.flags
        self.trace.add(f"GetHandleInformation({self.trace.handle(value)}, flags) = "
                       f"{int(handle is not None)}")
        return int(handle is not None)

    def SetHandleInformation(self, value: int, mask: int, flags: int) -> int:
        handle = self.handles.get(value)
        result = handle is not None and not self.refuse_protection
        if result:
            handle.flags = (handle.flags & ~mask) | (flags & mask)
        self.trace.add(f"SetHandleInformation({self.trace.handle(value)}, {mask}, {flags}) = "
                       f"{int(result)}")
        return int(result)
