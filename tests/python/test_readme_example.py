"""The README's Python example (examples/check_build.py, which docs_examples compares with
the README's copy), run as it stands."""

import os
import pathlib
import subprocess
import sys

from conftest import append_to

EXAMPLE = pathlib.Path(os.environ["KIC_SOURCE_DIR"]) / "examples" / "check_build.py"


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
