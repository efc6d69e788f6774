"""Builds the pure wheel and the platform wheel of LIBRARY into FOLDER/pure and
FOLDER/platform as scripts/release does: from a copy of bindings/python, offline, with
Debian's build tools and the Python running this.

Usage: python3 build_wheels.py SOURCE_DIR LIBRARY FOLDER"""

import os
import pathlib
import shutil
import subprocess
import sys

ENVIRONMENT = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")


def build_pure_wheel(source: pathlib.Path, folder: pathlib.Path) -> pathlib.Path:
    # copytree copies the LICENSE link's file.
    shutil.copytree(source / "bindings" / "python", folder / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel",
                    "--outdir", str(folder / "pure"), str(folder / "python")],
                   env=ENVIRONMENT, check=True, capture_output=True)
    return next((folder / "pure").glob("*-py3-none-any.whl"))


def build_platform_wheel(source: pathlib.Path, pure: pathlib.Path, library: pathlib.Path,
                         folder: pathlib.Path) -> pathlib.Path:
    made = subprocess.run([sys.executable, str(source / "scripts" / "platform-wheel"),
                           str(pure), str(library), str(folder)],
                          env=ENVIRONMENT, check=True, capture_output=True, text=True)
    return pathlib.Path(made.stdout.strip())


if __name__ == "__main__":
    source, library, folder = (pathlib.Path(argument) for argument in sys.argv[1:4])
    shutil.rmtree(folder, ignore_errors=True)
    pure = build_pure_wheel(source, folder)
    print(build_platform_wheel(source, pure, library, folder / "platform"))
