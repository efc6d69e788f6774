"""The Linux platform wheel installed with pip into a fresh virtual environment, offline,
and used there: label, verify, a changed image found, with the library from the wheel and
nothing of the build's or the system's on the paths. The interpreter is the one running
this, or, with KIC_WHEEL_RUN set (cmake/build-root/run), the Debian 11 root's own Python
with its own venv and pip, inside the root: the system the wheel's tag promises most."""

import os
import pathlib
import subprocess
import sys

import pytest

RUN = [os.environ["KIC_WHEEL_RUN"]] if os.environ.get("KIC_WHEEL_RUN") else []
PYTHON = "/usr/bin/python3" if RUN else sys.executable

HOST = """
import os, sys
import korvix_images_checker as kic
scatter = sys.argv[1]
print(kic.label(scatter))
print(kic.verify(scatter))
with open(sys.argv[2], "ab") as image:
    image.write(b"x")
print(kic.verify(scatter).result.name)
with open("/proc/self/maps") as maps:
    print(sorted({line.split()[-1] for line in maps if "libkorvix_images_checker" in line}))
print(kic.__file__)
print(os.confstr("CS_GNU_LIBC_VERSION"), sys.version_info[:2])
"""


def run(*command, **options):
    return subprocess.run([*RUN, *command], check=True, capture_output=True, text=True,
                          **options)


@pytest.fixture(scope="module")
def environment(tmp_path_factory):
    """A virtual environment with the wheel installed, and the environment to run it in:
    no LD_LIBRARY_PATH (the build's library folder), PYTHONPATH or PYTHONHOME of the tests."""
    (wheel,) = (pathlib.Path(os.environ["KIC_WHEELS"]) / "platform").glob("*-manylinux*.whl")
    folder = tmp_path_factory.mktemp("venv") / "venv"
    variables = {name: value for name, value in os.environ.items()
                 if name not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONPATH", "PYTHONHOME",
                                 "KIC_LIBRARY")}
    variables["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    run(PYTHON, "-m", "venv", str(folder), env=variables)
    python = folder / "bin" / "python"
    run(str(python), "-m", "pip", "install", "--no-index", "--no-cache-dir", str(wheel),
        env=variables)
    return python, variables


def test_the_installed_wheel_labels_and_verifies_with_its_own_library(environment,
                                                                      fresh_build):
    python, variables = environment
    scatter = fresh_build()
    host = run(str(python), "-c", HOST, str(scatter), str(scatter.parent / "boot.img"),
               env=variables, cwd=str(scatter.parent))
    site_package = run(
        str(python), "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])",
        env=variables).stdout.strip()
    package = pathlib.Path(os.path.realpath(site_package)) / "korvix_images_checker"
    lines = host.stdout.splitlines()
    assert lines[:-1] == [
        "Outcome(result=<Result.OK: 0>, message='')",
        "Outcome(result=<Result.OK: 0>, message='')",
        "FAILED",
        str([str(package / "libkorvix_images_checker.so.1")]),
        str(package / "__init__.py"),
    ]
    if RUN:
        assert lines[-1] == "glibc 2.31 (3, 9)", "not Debian 11's C library and Python"
