"""Finding and loading the native library, and its two functions' prototypes.

The package's own folder comes first (a wheel or ZIP may bundle the library there), then
the system's loader by name. The library is loaded at the first call, so that a host may
make it findable after importing the package (os.add_dll_directory on Windows).
"""

import _ctypes
import ctypes
import os
import struct
import sys
import threading
from typing import List, Optional

LABEL = "korvix_images_checker_label"
VERIFY = "korvix_images_checker_verify"

# images_checker_cancel_fn, images_checker_progress_fn: the C calling convention, which
# is also the library's on 32-bit Windows.
CANCEL_FN = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p)
PROGRESS_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_uint64,
                               ctypes.c_char_p)


class Callbacks(ctypes.Structure):
    """images_checker_callbacks: three pointer-sized fields in this order."""

    _fields_ = [("user_data", ctypes.c_void_p), ("is_cancelled", CANCEL_FN),
                ("on_progress", PROGRESS_FN)]


def pointer_to(callbacks: Callbacks):
    return ctypes.byref(callbacks)


ON_WINDOWS = sys.platform == "win32"
LIBRARY_NAME = "korvix_images_checker.dll" if ON_WINDOWS else "libkorvix_images_checker.so.1"
PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

_loaded: Optional[ctypes.CDLL] = None
_load_lock = threading.Lock()


def function(name: str):
    """The library's function `name`, with its prototype; OSError when no library loads."""
    with _load_lock:
        global _loaded
        if _loaded is None:
            _loaded = _with_prototypes(_load(_candidates()))
        return getattr(_loaded, name)


def _with_prototypes(library: ctypes.CDLL) -> ctypes.CDLL:
    for name in (LABEL, VERIFY):
        operation = getattr(library, name)
        operation.argtypes = [ctypes.c_char_p, ctypes.POINTER(Callbacks)]
        operation.restype = ctypes.c_int
    return library


def _candidates() -> List[str]:
    return [os.path.join(PACKAGE_DIR, LIBRARY_NAME), LIBRARY_NAME]


def _load(candidates: List[str]) -> ctypes.CDLL:
    tried = []
    for candidate in candidates:
        bundled = os.path.dirname(candidate) != ""
        where = candidate if bundled else f"{candidate} through the system's loader"
        if bundled:
            if not os.path.exists(candidate):
                tried.append(f"{candidate}: no such file")
                continue
            mismatch = bitness_mismatch(candidate)
            if mismatch:
                tried.append(f"{candidate}: {mismatch}")
                continue
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            # dlerror's text starts with the file's name already.
            why = str(error)
            if why.startswith(f"{candidate}: "):
                why = why[len(candidate) + 2:]
            tried.append(f"{where}: {why}{_loader_hint(error)}")
            continue
        missing = [name for name in (LABEL, VERIFY) if not hasattr(library, name)]
        if not missing:
            return library
        tried.append(f"{where}: loads, but has no {' and no '.join(missing)} "
                     "(another library under that name)")
        # Unloaded again, so that the loader's search by the same name does not find it
        # (a library of the same soname stays the answer to that name while it is loaded).
        _unload(library)
    raise OSError("cannot load the korvix_images_checker library; tried:\n  "
                  + "\n  ".join(tried))


def _unload(library: ctypes.CDLL) -> None:
    try:
        if ON_WINDOWS:
            _ctypes.FreeLibrary(library._handle)
        else:
            _ctypes.dlclose(library._handle)
    except (AttributeError, OSError):
        pass


def _loader_hint(error: OSError) -> str:
    if not ON_WINDOWS:
        return ""
    if getattr(error, "winerror", None) == 193:  # ERROR_BAD_EXE_FORMAT
        return f" (a DLL of another architecture: this Python is {_interpreter_bits()}-bit)"
    return (" (Python looks for a DLL by name in the folder of python.exe, the system folders"
            " and the folders given to os.add_dll_directory(), not on PATH)")


def _interpreter_bits() -> int:
    return struct.calcsize("P") * 8


# IMAGE_FILE_MACHINE_* of a PE file's COFF header, and the pointer size each stands for.
_PE_MACHINE_BITS = {0x014C: 32, 0x01C4: 32, 0x8664: 64, 0xAA64: 64}


def pe_bits(path: str) -> Optional[int]:
    """32 or 64 for a PE file of a known machine, None for anything else."""
    try:
        with open(path, "rb") as file:
            dos_header = file.read(64)
            if len(dos_header) < 64 or dos_header[:2] != b"MZ":
                return None
            (pe_offset,) = struct.unpack_from("<I", dos_header, 0x3C)
            file.seek(pe_offset)
            signature_and_machine = file.read(6)
    except OSError:
        return None
    if len(signature_and_machine) < 6 or signature_and_machine[:4] != b"PE\0\0":
        return None
    (machine,) = struct.unpack_from("<H", signature_and_machine, 4)
    return _PE_MACHINE_BITS.get(machine)


def bitness_mismatch(path: str) -> str:
    """Why the DLL at path cannot load into this interpreter ("" where it may)."""
    if not ON_WINDOWS:
        return ""
    bits = pe_bits(path)
    if bits is None or bits == _interpreter_bits():
        return ""
    return f"a {bits}-bit DLL, and this Python is {_interpreter_bits()}-bit"
