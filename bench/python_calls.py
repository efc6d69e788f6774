"""What the Python package adds to the library's call: per call on a build of one 4 KiB
image, and on one 2 GiB sparse image read in 32 chunks, each against the same call made
with bare ctypes in the same run (rounds interleaved, medians), with and without a
progress callable and with both callables.

    python3 bench/python_calls.py [--rounds N] [--calls N] [--dir DIR]

Runs with the package and library that PYTHONPATH and the loader find (from a build:
LD_LIBRARY_PATH=build/src PYTHONPATH=bindings/python)."""

import argparse
import ctypes
import os
import statistics
import sys
import tempfile
import time

import korvix_images_checker as kic
from korvix_images_checker import _library

SCATTER = """<?xml version="1.0" encoding="UTF-8"?>
<root>
  <general>benchmark build</general>
  <storage_type name="EMMC">
    <partition_index name="SYS0">
      <partition_name>system</partition_name>
      <file_name>system.img</file_name>
    </partition_index>
  </storage_type>
</root>
"""


def make_build(folder: str, size: int, sparse: bool) -> bytes:
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "scatter.xml"), "w") as file:
        file.write(SCATTER)
    with open(os.path.join(folder, "system.img"), "wb") as file:
        if sparse:
            file.truncate(size)
        else:
            file.write(bytes(range(256)) * (size // 256))
    scatter = os.path.join(folder, "scatter.xml")
    assert kic.label(scatter) == (kic.Result.OK, "")
    return os.fsencode(scatter)


# Which callables each comparison passes: the bare call's ctypes callbacks then do the
# same Python work as the package's callables.
CALLABLES = {"without callables": (False, False), "with a progress callable": (True, False),
             "with progress and cancel callables": (True, True)}


def bare_verify(with_progress: bool, with_cancel: bool):
    """korvix_images_checker_verify through ctypes alone: no redirect, no thread."""
    function = _library.function(_library.VERIFY)
    reports = []
    callbacks = _library.Callbacks(
        is_cancelled=(_library.CANCEL_FN(lambda user_data: bool(reports) and False)
                      if with_cancel else _library.CANCEL_FN()),
        on_progress=(_library.PROGRESS_FN(
            lambda user_data, percent, done, name: reports.append(percent))
            if with_progress else _library.PROGRESS_FN()))
    pointer = _library.pointer_to(callbacks)

    def call(path: bytes) -> int:
        return function(path, pointer)
    return call


def package_verify(with_progress: bool, with_cancel: bool):
    reports = []

    def progress(name, percent, done):
        reports.append(percent)

    def cancel():
        return bool(reports) and False

    def call(path: bytes) -> int:
        return kic.verify(path, progress=progress if with_progress else None,
                          cancel=cancel if with_cancel else None).result
    return call


def seconds_per_call(call, path: bytes, calls: int) -> float:
    start = time.perf_counter()
    for _ in range(calls):
        if call(path) != 0:
            raise SystemExit("the benchmark's build did not verify")
    return (time.perf_counter() - start) / calls


def compare(path: bytes, rounds: int, calls: int, callables: str):
    bare, package = bare_verify(*CALLABLES[callables]), package_verify(*CALLABLES[callables])
    seconds_per_call(package, path, 1)  # the library loaded, its files in the page cache
    bare_times, package_times = [], []
    for _ in range(rounds):
        bare_times.append(seconds_per_call(bare, path, calls))
        package_times.append(seconds_per_call(package, path, calls))
    return statistics.median(bare_times), statistics.median(package_times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--calls", type=int, default=200, help="calls per round, 4 KiB build")
    parser.add_argument("--dir", help="where the builds go (default: a temporary folder)")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=arguments.dir) as folder:
        small = make_build(os.path.join(folder, "small"), 4096, sparse=False)
        large = make_build(os.path.join(folder, "large"), 2 << 30, sparse=True)
        print(f"Python {sys.version.split()[0]}, package {os.path.dirname(kic.__file__)}")
        for what in CALLABLES:
            bare, package = compare(small, arguments.rounds, arguments.calls, what)
            print(f"4 KiB build, {what}: bare ctypes {bare * 1e3:.3f} ms, package "
                  f"{package * 1e3:.3f} ms per call: +{(package - bare) * 1e3:.3f} ms")
        for what in CALLABLES:
            bare, package = compare(large, arguments.rounds, 1, what)
            print(f"2 GiB sparse image (32 chunks), {what}: bare ctypes {bare * 1e3:.1f} ms, "
                  f"package {package * 1e3:.1f} ms: {(package / bare - 1) * 100:+.2f} %")

if __name__ == "__main__":
    main()
