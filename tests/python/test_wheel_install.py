"""The Linux platform wheel installed with pip into a fresh virtual environment of the
interpreter running this, offline, and used there: label, verify, a changed image found,
with the library from the wheel and nothing of the build's or the system's on the paths."""

import os
import pathlib
import subprocess
import sys

import pytest

HOST = """
import sys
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
"""


@pytest.fixture(scope="module")
def environment(tmp_path_factory):
    """A virtual environment with the wheel installed, and the environment to run it in:
    no LD_LIBRARY_PATH (the build's library folder), PYTHONPATH or PYTHONHOME of the tests."""
    (wheel,) = (pathlib.Path(os.environ["KIC_WHEELS"]) / "platform").glob("*-manylinux_*.whl")
    folder = tmp_path_factory.mktemp("venv") / "venv"
    variables = {name: value for name, value in os.environ.items()
                 if name not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONPATH", "PYTHONHOME",
                                 "KIC_LIBRARY")}
    variables["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    subprocess.run([sys.executable, "-m", "venv", str(folder)], env=variables, check=True,
                   capture_output=True)
    python = folder / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--no-cache-dir",
                    str(wheel)], env=variables, check=True, capture_output=True)
    return python, variables


def test_the_installed_wheel_labels_and_verifies_with_its_own_library(environment,
                                                                      fresh_build):
    python, variables = environment
    scatter = fresh_build()
    host = subprocess.run([str(python), "-c", HOST, str(scatter), str(scatter.parent / "boot.img")],
                          env=variables, cwd=str(scatter.parent), capture_output=True,
                          text=True, check=True)
    site_package = subprocess.run(
        [str(python), "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
        env=variables, capture_output=True, text=True, check=True).stdout.strip()
    package = pathlib.Path(os.path.realpath(site_package)) / "korvix_images_checker"
    assert host.stdout.splitlines() == [
        "Outcome(result=<Result.OK: 0>, message='')",
        "Outcome(result=<Result.OK: 0>, message='')",
        "FAILED",
        str([str(package / "libkorvix_images_checker.so.1")]),
        str(package / "__init__.py"),
    ]
