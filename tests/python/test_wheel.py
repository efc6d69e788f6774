"""The wheels as scripts/release builds them: offline with Debian's build tools, the same
bytes from every build of the same sources; the pure wheel the package's files and nothing
else, the Linux platform wheel those and the library, which needs nothing but the C
library and is tagged with the oldest manylinux level its symbol versions allow."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

from build_wheels import build_platform_wheel

SOURCE = pathlib.Path(os.environ["KIC_SOURCE_DIR"]) / "bindings" / "python"
VERSION = os.environ["KIC_VERSION"]
WHEEL = f"korvix_images_checker-{VERSION}-py3-none-any.whl"


def build_wheel(folder: pathlib.Path, file_time: int) -> pathlib.Path:
    """Builds the wheel from a copy of the sources in `folder`, as from a fresh export,
    whose files all have the time `file_time`."""
    shutil.copytree(SOURCE, folder / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    for path in (folder / "python").rglob("*"):
        os.utime(path, (file_time, file_time))
    environment = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel",
                    "--outdir", str(folder / "dist"), str(folder / "python")],
                   env=environment, check=True, capture_output=True)
    return folder / "dist" / WHEEL


@pytest.fixture(scope="module")
def wheels(tmp_path_factory):
    """Two builds, in folders of different names, of files with different times."""
    return [build_wheel(tmp_path_factory.mktemp(name), file_time)
            for name, file_time in (("first", 1600000000), ("second-build", 1650000000))]


def test_rebuilds_give_the_same_bytes(wheels):
    assert wheels[0].read_bytes() == wheels[1].read_bytes()


def test_the_wheel_holds_the_package_and_its_metadata(wheels):
    package = sorted(f"korvix_images_checker/{path.name}"
                     for path in (SOURCE / "korvix_images_checker").iterdir()
                     if path.is_file() and path.suffix in (".py", ".typed"))
    metadata = sorted(f"korvix_images_checker-{VERSION}.dist-info/{name}"
                      for name in ("LICENSE", "METADATA", "RECORD", "WHEEL", "top_level.txt"))
    with zipfile.ZipFile(wheels[0]) as wheel:
        assert sorted(wheel.namelist()) == sorted(package + metadata)
        fields = wheel.read(f"korvix_images_checker-{VERSION}.dist-info/METADATA").decode()
        license_file = wheel.read(f"korvix_images_checker-{VERSION}.dist-info/LICENSE")
    assert f"\nVersion: {VERSION}\n" in fields and "\nRequires-Python: >=3.8\n" in fields
    # The licence is the repository's LICENSE, in the file and in the License field.
    license_text = (SOURCE.parent.parent / "LICENSE").read_bytes()
    assert license_file == license_text
    first_line = license_text.decode().split("\n", 1)[0]
    assert f"\nLicense: {first_line}\n" in fields


def test_the_package_runs_from_the_wheel(wheels, fresh_build):
    scatter = fresh_build()
    environment = dict(os.environ, PYTHONPATH=str(wheels[0]))
    host = subprocess.run(
        [sys.executable, "-c", "import sys, korvix_images_checker as kic; "
         "print(kic.__file__); print(kic.label(sys.argv[1]))", str(scatter)],
        env=environment, capture_output=True, text=True, check=True)
    assert host.stdout.splitlines() == [
        str(wheels[0] / "korvix_images_checker" / "__init__.py"),
        "Outcome(result=<Result.OK: 0>, message='')"]


# The libraries a manylinux wheel's own library may need: the C library's (auditwheel's
# policy for every manylinux level).
ALLOWED_NEEDED = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
                  "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}
SO_NAME = "libkorvix_images_checker.so.1"


@pytest.fixture(scope="module")
def platform_wheels(wheels, tmp_path_factory):
    """The Linux platform wheel of each of the two pure wheels, with the library of preset
    wheel-linux (KIC_WHEEL_LIBRARY)."""
    library = pathlib.Path(os.environ["KIC_WHEEL_LIBRARY"])
    return [build_platform_wheel(SOURCE.parent.parent, pure, library,
                                 tmp_path_factory.mktemp("platform"))
            for pure in wheels]


def test_platform_rebuilds_give_the_same_bytes(platform_wheels):
    assert platform_wheels[0].name == platform_wheels[1].name
    assert platform_wheels[0].read_bytes() == platform_wheels[1].read_bytes()


def test_the_platform_wheel_holds_the_pure_wheel_and_the_library(wheels, platform_wheels):
    with zipfile.ZipFile(wheels[0]) as pure, zipfile.ZipFile(platform_wheels[0]) as platform:
        assert sorted(platform.namelist()) == sorted(
            pure.namelist() + [f"korvix_images_checker/{SO_NAME}"])
        assert (platform.read(f"korvix_images_checker/{SO_NAME}")
                == pathlib.Path(os.environ["KIC_WHEEL_LIBRARY"]).read_bytes())
        wheel_file = platform.read(f"korvix_images_checker-{VERSION}.dist-info/WHEEL").decode()
        record = platform.read(f"korvix_images_checker-{VERSION}.dist-info/RECORD").decode()
    tags = re.findall(r"^Tag: (.*)$", wheel_file, re.M)
    assert "\nRoot-Is-Purelib: false\n" in wheel_file
    platforms = sorted(tag[len("py3-none-"):] for tag in tags if tag.startswith("py3-none-"))
    assert len(platforms) == len(tags) and platform_wheels[0].name == (
        f"korvix_images_checker-{VERSION}-py3-none-{'.'.join(platforms)}.whl")
    assert f"korvix_images_checker/{SO_NAME},sha256=" in record
    assert "korvix_images_checker/__init__.py,sha256=" in record


def elf_listing(tool, *arguments):
    library = os.environ["KIC_WHEEL_LIBRARY"]
    return subprocess.run([tool, *arguments, library], check=True, capture_output=True,
                          text=True).stdout


def test_the_wheels_library_needs_only_the_c_library():
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", elf_listing("readelf", "-d"))
    assert needed and set(needed) <= ALLOWED_NEEDED, needed
    # Nothing of Boost or the C++ runtime reached for outside the library (weak references,
    # which libstdc++ keeps for optional features, resolve to null where nothing has them).
    undefined = [line.split()[-1] for line in elf_listing("nm", "-D", "--undefined-only")
                 .splitlines() if line.split()[0] == "U"]
    assert undefined and all(name.split("@")[-1].startswith("GLIBC_") for name in undefined), [
        name for name in undefined if not name.split("@")[-1].startswith("GLIBC_")]


def test_a_library_needing_more_than_the_manylinux_policy_allows_gets_no_wheel(
        wheels, tmp_path):
    # The build's own library, which needs Boost's shared library (and libstdc++, which
    # the policy allows).
    library = os.environ["KIC_LIBRARY"]
    script = SOURCE.parent.parent / "scripts" / "platform-wheel"
    made = subprocess.run([sys.executable, str(script), str(wheels[0]), library, str(tmp_path)],
                          capture_output=True, text=True)
    assert made.returncode != 0 and not list(tmp_path.iterdir())
    assert re.search(r"needs libboost_filesystem\.so\.[0-9.]+, outside the manylinux policy",
                     made.stderr), made.stderr


def test_the_wheels_library_exports_the_two_functions_only():
    defined = elf_listing("nm", "-D", "--defined-only").split()
    assert sorted(defined[2::3]) == ["korvix_images_checker_label",
                                     "korvix_images_checker_verify"]


def test_the_platform_tag_is_the_oldest_glibc_level_the_library_allows(platform_wheels):
    versions = {tuple(int(part) for part in match)
                for match in re.findall(r"\(GLIBC_(\d+)\.(\d+)\)", elf_listing("objdump", "-T"))}
    level = max(versions | {(2, 17)})
    machine = "x86_64" if "x86-64" in elf_listing("objdump", "-f") else "aarch64"
    tags = [f"manylinux_{level[0]}_{level[1]}_{machine}"]
    if level == (2, 17):
        tags.append(f"manylinux2014_{machine}")
    assert platform_wheels[0].name == (
        f"korvix_images_checker-{VERSION}-py3-none-{'.'.join(sorted(tags))}.whl")
