"""The package's Windows half, run here against a stand-in of msvcrt.dll and kernel32 that
records each call: the calls, in order and with their arguments, must be those that
windows_calls.txt lists, the table that windows_steps.c meets under Wine too."""

import codecs
import importlib.util
import os
import pathlib
import sys
import types

import pytest

from korvix_images_checker import _capture, _library, _stdout_windows
from windows_stand_in import PROTECT_FROM_CLOSE, Windows

TABLE = pathlib.Path(__file__).with_name("windows_calls.txt")
MESSAGE = b"File not found:device\\system.img \xe4"  # "ä" in the ANSI code page 1252

# Windows' "mbcs", the ANSI code page, here as code page 1252.
codecs.register(lambda name: codecs.lookup("cp1252") if name == "mbcs" else None)


def on_windows(module):
    """A copy of the package's `module` as Windows' Python imports it."""
    platform, sys.platform = sys.platform, "win32"
    try:
        found = importlib.util.spec_from_file_location(f"{module.__name__}_on_windows",
                                                       module.__file__)
        copy = importlib.util.module_from_spec(found)
        copy.__package__ = module.__package__
        found.loader.exec_module(copy)
    finally:
        sys.platform = platform
    return copy


capture_on_windows = on_windows(_capture)


def read_table():
    """{section: (lines, what stands after its name)}: a line `[name] note` opens a section,
    `#` a comment; the .NET binding's own lines are left out."""
    sections = {}
    lines = None
    for line in TABLE.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("["):
            name, _, note = line[1:].partition("]")
            lines = []
            sections[name] = (lines, note.strip())
        elif not line.startswith(".NET only: "):
            lines.append(line.rstrip().replace("Python only: ", "", 1))
    return sections


SECTIONS = read_table()


def capture(windows: Windows, message: bytes):
    """One call through the redirect, the library's writing stood in for by `message` onto
    descriptor 1; returns the message taken."""
    runtime = _stdout_windows._Runtime(windows)
    windows.trace.main.clear()

    def operation():
        windows.trace.add("call")
        windows.write(1, message)
        return -1 if message else 0

    redirect = capture_on_windows._Redirect(runtime)
    try:
        redirect.set_up()
        result = operation()
    finally:
        redirect.tear_down()
    assert result == (-1 if message else 0)
    return redirect.message()


def console():
    return Windows("console")


def closed():
    return Windows("descriptor 1 closed")


def closed_underneath():
    windows = Windows("console")
    windows.close_underneath(windows.standard_output)
    return windows


def unprotectable():
    windows = Windows("console")
    windows.refuse_protection = True
    return windows


TAKEN = "File not found:device\\system.img \u00e4"

# Each section of the table that a call makes: the process it starts from, the message, the
# message taken, and descriptor 1's handle afterwards ("standard output": the process's
# own again; "NUL": the NUL device, for good; None: closed).
CALLS = {
    "descriptor 1 open, no message": (console, b"", "", "standard output"),
    "descriptor 1 open, a message": (console, MESSAGE, TAKEN, "standard output"),
    "descriptor 1 closed, a message": (closed, MESSAGE, TAKEN, None),
    "descriptor 1's handle closed underneath, a message": (closed_underneath, MESSAGE, TAKEN, None),
    "no console, a message": (lambda: Windows("no console"), MESSAGE, TAKEN, "NUL"),
    "descriptor 1's handle cannot be protected, a message":
        (unprotectable, MESSAGE, "", "standard output"),
}


@pytest.mark.parametrize("section", CALLS)
def test_a_call_makes_the_calls_of_the_table(section):
    start, written, taken, afterwards = CALLS[section]
    windows = start()
    before = windows.open_handles()
    assert capture(windows, written) == taken
    assert windows.trace.lines() == SECTIONS[section][0]

    after = windows.open_handles()
    if afterwards == "standard output":
        assert windows.handle_of(1) == windows.standard_output
    elif afterwards == "NUL":
        assert windows.handle_of(1) not in (None, -2)
        assert windows.handles[windows.handle_of(1)].target.kind == "NUL"
        assert windows.streams[1].fd == 1
        del after[windows.handle_of(1)]
    else:
        assert windows.handle_of(1) is None
    assert after == before, "every handle the call opened is closed, none left protected"
    assert all(not flags & PROTECT_FROM_CLOSE for flags in after.values())


def test_every_call_section_of_the_table_is_made():
    made_elsewhere = {"the prototypes", "the DLL's names"}
    assert set(SECTIONS) - made_elsewhere == set(CALLS)


def test_the_functions_are_those_of_the_table_with_their_prototypes():
    windows = Windows()
    _stdout_windows._Runtime(windows)
    runtime_name = SECTIONS["the DLL's names"][0][-1]
    assert windows.loaded == [f"CDLL({runtime_name})", "WinDLL(kernel32.dll, use_last_error)"]
    assert windows.prototypes() == SECTIONS["the prototypes"][0]


def test_a_second_call_without_a_console_finds_the_null_device_in_place():
    windows = Windows("no console")
    capture(windows, MESSAGE)
    assert capture(windows, MESSAGE) == TAKEN
    assert "CreateFileW" not in " ".join(windows.trace.main)


# --- _library.py on Windows: the DLL's names, in the order they are tried ---

def windows_library(package_dir, loads):
    """A copy of _library as Windows' Python imports it, its folder `package_dir`, and
    ctypes.CDLL answering with loads(path) (a library, or an OSError to raise)."""
    module = on_windows(_library)
    module.PACKAGE_DIR = str(package_dir)
    tried = []

    def cdll(path):
        tried.append(path.replace(str(package_dir) + os.sep, "PACKAGE\\"))
        answer = loads(path)
        if isinstance(answer, OSError):
            raise answer
        return answer

    module.ctypes = types.SimpleNamespace(CDLL=cdll)
    module._ctypes = types.SimpleNamespace(FreeLibrary=lambda handle: tried.append("FreeLibrary"))
    return module, tried


def not_found(path):
    error = OSError(f"Could not find module '{path}'")
    error.winerror = 126
    return error


class _Dll:
    _handle = 1
    korvix_images_checker_label = korvix_images_checker_verify = None


def pe_file(path, machine):
    header = bytearray(64)
    header[:2] = b"MZ"
    header[0x3C:0x40] = (64).to_bytes(4, "little")
    path.write_bytes(bytes(header) + b"PE\0\0" + machine.to_bytes(2, "little"))


def test_the_dll_is_tried_in_the_package_folder_then_by_name(tmp_path):
    names = [line for line in SECTIONS["the DLL's names"][0] if line != "msvcrt.dll"]
    pe_file(tmp_path / "korvix_images_checker.dll", 0x8664 if sys.maxsize > 2**32 else 0x14C)
    module, tried = windows_library(tmp_path, lambda path: _Dll())
    assert module._load(module._candidates()) is not None and tried == names[:1]

    module, tried = windows_library(tmp_path, lambda path: (
        types.SimpleNamespace(_handle=2) if os.sep in path else _Dll()))
    module._load(module._candidates())
    assert tried == [names[0], "FreeLibrary", names[1]], "a stray DLL is unloaded again"

    (tmp_path / "korvix_images_checker.dll").unlink()
    module, tried = windows_library(tmp_path, not_found)
    with pytest.raises(OSError, match="not on PATH"):
        module._load(module._candidates())
    assert tried == names[1:]


def test_a_bundled_dll_of_the_other_bitness_is_passed_over(tmp_path):
    pe_file(tmp_path / "korvix_images_checker.dll", 0x14C if sys.maxsize > 2**32 else 0x8664)
    module, tried = windows_library(tmp_path, not_found)
    with pytest.raises(OSError, match="-bit DLL, and this Python is"):
        module._load(module._candidates())
    assert tried == ["korvix_images_checker.dll"]
