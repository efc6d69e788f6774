"""Fixtures of the Python package's tests: copies of the example device build.

CTest sets KIC_EXAMPLE_DEVICE (examples/device), PYTHONPATH (bindings/python) and
LD_LIBRARY_PATH (the build's library folder)."""

import os
import pathlib
import shutil
import threading

import pytest

import korvix_images_checker as kic

# What label and verify report for the example build, in order.
EXAMPLE_EVENTS = [
    ("preloader.bin", 0, 0), ("preloader.bin", 100, 37),
    ("boot.img", 0, 0), ("boot.img", 100, 3018),
    ("boot-verified.img", 0, 0), ("boot-verified.img", 100, 31),
    ("system.img", 0, 0), ("system.img", 100, 8893),
]


@pytest.fixture
def example_dir() -> pathlib.Path:
    return pathlib.Path(os.environ["KIC_EXAMPLE_DEVICE"])


@pytest.fixture
def fresh_build(tmp_path, example_dir):
    """fresh_build(labelled=False, name="build-N") copies the example build into a folder
    of its own and returns its scatter description's path."""
    count = 0

    def make(labelled: bool = False, name: str = "") -> pathlib.Path:
        nonlocal count
        count += 1
        folder = tmp_path / (name or f"build-{count}")
        shutil.copytree(example_dir, folder)
        scatter = folder / "scatter.xml"
        if labelled:
            assert kic.label(scatter) == (kic.Result.OK, "")
        return scatter

    return make


class Recorder:
    """A progress callable that keeps every report with the thread it came on; on_report
    may act on it (cancel, raise)."""

    def __init__(self, on_report=None):
        self.events = []
        self.threads = []
        self.on_report = on_report

    def __call__(self, name, percent, done):
        self.events.append((name, percent, done))
        self.threads.append(threading.get_ident())
        if self.on_report is not None:
            self.on_report(name, percent, done)


def manifest_of(scatter: pathlib.Path) -> pathlib.Path:
    return scatter.parent / "scatter_checksum.xml"


def append_to(path: pathlib.Path) -> None:
    with open(path, "ab") as file:
        file.write(b"x")
