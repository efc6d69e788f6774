"""The wheel as scripts/release builds it: offline with Debian's build tools, the package's
files and nothing else, the same bytes from every build of the same sources."""

import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

import pytest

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
