"""The documentation's Python examples (examples/check_build.py and
examples/check_builds_in_parallel.py, which docs/python.md shows as they are; docs_examples
compares them), run as they stand."""

import os
import pathlib
import subprocess
import sys

from conftest import append_to

EXAMPLES = pathlib.Path(os.environ["KIC_SOURCE_DIR"]) / "examples"
EXAMPLE = EXAMPLES / "check_build.py"


def test_the_readme_example_labels_verifies_and_reports_a_change(fresh_build):
    scatter = fresh_build()

    def run(operation):
        return subprocess.run([sys.executable, str(EXAMPLE), operation, str(scatter)],
                              capture_output=True, text=True, timeout=60)

    labelled = run("label")
    assert (labelled.returncode, labelled.stdout) == (0, "")
    assert "system.img 100 % (8893 bytes)\n" in labelled.stderr
    verified = run("verify")
    assert (verified.returncode, verified.stdout) == (0, "")
    append_to(scatter.parent / "boot.img")
    changed = run("verify")
    assert (changed.returncode, changed.stdout) == (
        1, f'FAILED: Image checksum mismatch: "{scatter.parent}/boot.img"\n')


def test_the_parallel_example_reports_each_build(fresh_build):
    builds = [fresh_build(labelled=True) for _ in range(3)]
    append_to(builds[1].parent / "boot.img")
    checked = subprocess.run(
        [sys.executable, str(EXAMPLES / "check_builds_in_parallel.py")] + [str(b) for b in builds],
        capture_output=True, text=True, timeout=120)
    assert checked.returncode == 1, checked.stderr
    assert checked.stdout.splitlines() == [
        f"{builds[0]}: OK",
        f'{builds[1]}: FAILED Image checksum mismatch: "{builds[1].parent}/boot.img"',
        f"{builds[2]}: OK",
    ]
