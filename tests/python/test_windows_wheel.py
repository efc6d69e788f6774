"""The Windows platform wheel of this build's DLL (made by windows_steps_setup.cmake as
scripts/release makes it): its tag the DLL's machine, the package's files, the DLL under
the name the package loads, Root-Is-Purelib false. Run by the build machine's Python."""

import os
import pathlib
import struct
import zipfile

VERSION = os.environ["KIC_VERSION"]
TAGS = {0x8664: "win_amd64", 0x014C: "win32"}


def pe_machine(content: bytes) -> int:
    (pe_offset,) = struct.unpack_from("<I", content, 0x3C)
    assert content[:2] == b"MZ" and content[pe_offset:pe_offset + 4] == b"PE\0\0"
    return struct.unpack_from("<H", content, pe_offset + 4)[0]


def test_the_wheel_carries_the_dll_of_its_platform():
    machine = int(os.environ["KIC_PE_MACHINE"], 16)
    folder = pathlib.Path(os.environ["KIC_WINDOWS_WHEELS"])
    (wheel,) = (folder / "platform").glob("*.whl")
    (pure,) = (folder / "pure").glob("*.whl")
    assert wheel.name == f"korvix_images_checker-{VERSION}-py3-none-{TAGS[machine]}.whl"
    with zipfile.ZipFile(wheel) as platform, zipfile.ZipFile(pure) as pure_wheel:
        assert sorted(platform.namelist()) == sorted(
            pure_wheel.namelist() + ["korvix_images_checker/korvix_images_checker.dll"])
        dll = platform.read("korvix_images_checker/korvix_images_checker.dll")
        wheel_file = platform.read(f"korvix_images_checker-{VERSION}.dist-info/WHEEL").decode()
    assert dll == pathlib.Path(os.environ["KIC_DLL"]).read_bytes()
    assert pe_machine(dll) == machine
    assert "\nRoot-Is-Purelib: false\n" in wheel_file
    assert f"\nTag: py3-none-{TAGS[machine]}\n" in wheel_file
