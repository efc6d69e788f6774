"""Where the package finds the library: its own folder first, then the system's loader,
and an OSError naming both when neither has it. Each case runs in a Python of its own."""

import os
import pathlib
import shutil
import struct
import subprocess
import sys

import pytest

from korvix_images_checker import _library

PACKAGE = pathlib.Path(_library.PACKAGE_DIR)

# Labels the build given and prints the library files that the process has mapped.
HOST = """
import sys
import korvix_images_checker as kic
outcome = kic.label(sys.argv[1])
assert outcome == (kic.Result.OK, ""), outcome
with open("/proc/self/maps") as maps:
    print(*sorted({line.split()[-1] for line in maps if "libkorvix_images_checker" in line}))
"""


def run_host(site, scatter, library_path: bool):
    environment = dict(os.environ, PYTHONPATH=str(site))
    if not library_path:
        environment.pop("LD_LIBRARY_PATH", None)
    return subprocess.run([sys.executable, "-c", HOST, str(scatter)], env=environment,
                          capture_output=True, text=True)


@pytest.fixture
def site(tmp_path):
    """A copy of the package in a folder of its own, as a wheel or ZIP would install it."""
    shutil.copytree(PACKAGE, tmp_path / "site" / "korvix_images_checker")
    return tmp_path / "site"


@pytest.fixture
def system_has_no_library():
    environment = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    probe = subprocess.run(
        [sys.executable, "-c", f"import ctypes; ctypes.CDLL({_library.LIBRARY_NAME!r})"],
        env=environment, capture_output=True)
    if probe.returncode == 0:
        pytest.skip(f"{_library.LIBRARY_NAME} is installed on this system")


@pytest.mark.parametrize("library_path", [False, True],
                         ids=["alone", "before the loader's search path"])
def test_the_library_in_the_package_folder_comes_first(site, fresh_build, library_path):
    bundled = site / "korvix_images_checker" / _library.LIBRARY_NAME
    shutil.copy(os.environ["KIC_LIBRARY"], bundled)
    host = run_host(site, fresh_build(), library_path)
    assert host.returncode == 0, host.stderr
    assert host.stdout.split() == [str(bundled)]


def test_the_system_loader_when_the_package_folder_has_none(site, fresh_build):
    host = run_host(site, fresh_build(), library_path=True)
    assert host.returncode == 0, host.stderr
    assert os.path.samefile(host.stdout.strip(), os.environ["KIC_LIBRARY"])


def wrong_library() -> bytes:
    """A shared library of the same soname without the two functions."""
    return pathlib.Path(os.environ["KIC_WRONG_LIBRARY"]).read_bytes()


@pytest.mark.parametrize("bundled", [lambda: b"not a library".ljust(64), wrong_library],
                         ids=["a file that does not load", "a library without the functions"])
def test_what_does_not_fit_in_the_package_folder_leaves_it_to_the_loader(
        site, fresh_build, bundled):
    (site / "korvix_images_checker" / _library.LIBRARY_NAME).write_bytes(bundled())
    host = run_host(site, fresh_build(), library_path=True)
    assert host.returncode == 0, host.stderr
    mapped = host.stdout.split()
    assert len(mapped) == 1 and os.path.samefile(mapped[0], os.environ["KIC_LIBRARY"])


WITHOUT_THE_FUNCTIONS = (f"loads, but has no {_library.LABEL} and no {_library.VERIFY} "
                         "(another library under that name)")


@pytest.mark.parametrize("bundled, why", [
    (None, "no such file"),
    (lambda: b"not a library".ljust(64), "invalid ELF header"),
    (wrong_library, WITHOUT_THE_FUNCTIONS),
], ids=["no file", "a file that is no library", "a library without the functions"])
def test_without_a_library_the_error_names_every_place_tried(
        site, fresh_build, system_has_no_library, bundled, why):
    candidate = site / "korvix_images_checker" / _library.LIBRARY_NAME
    if bundled is not None:
        candidate.write_bytes(bundled())
    host = run_host(site, fresh_build(), library_path=False)
    assert host.returncode != 0
    last_line = host.stderr.strip().splitlines()
    assert "OSError: cannot load the korvix_images_checker library; tried:" in host.stderr
    assert f"  {candidate}: {why}" in host.stderr
    assert last_line[-1].startswith(
        f"  {_library.LIBRARY_NAME} through the system's loader: cannot open shared object file")


def pe_file(machine: int, pe_offset: int = 0x80) -> bytes:
    dos_header = b"MZ" + bytes(0x3A) + struct.pack("<I", pe_offset)
    return dos_header.ljust(pe_offset, b"\0") + b"PE\0\0" + struct.pack("<H", machine) + bytes(18)


@pytest.mark.parametrize("content, bits", [
    (pe_file(0x8664), 64), (pe_file(0x014C), 32), (pe_file(0xAA64), 64),
    (pe_file(0x8664, pe_offset=0x118), 64), (pe_file(0x0200), None),
    (b"MZ" + bytes(62), None), (b"\x7fELF" + bytes(60), None), (b"", None),
], ids=["x64", "x86", "arm64", "PE header further on", "unknown machine",
        "no PE header", "ELF", "empty"])
def test_the_bitness_of_a_windows_dll_is_read_from_its_pe_header(tmp_path, content, bits):
    dll = tmp_path / "korvix_images_checker.dll"
    dll.write_bytes(content)
    assert _library.pe_bits(str(dll)) == bits


@pytest.mark.parametrize("dll, bits", [
    ("/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll", 64),
    ("/usr/i686-w64-mingw32/lib/libwinpthread-1.dll", 32),
], ids=["x64", "x86"])
def test_the_bitness_of_a_dll_that_mingw_w64_built(dll, bits):
    if not os.path.exists(dll):
        pytest.skip(f"no {dll} (Debian: mingw-w64's runtime for that architecture)")
    assert _library.pe_bits(dll) == bits
