"""The README's Python example, taken from between its markers and run as it stands."""

import os
import pathlib
import re
import subprocess
import sys

from conftest import append_to

README = pathlib.Path(os.environ["KIC_SOURCE_DIR"]) / "README.md"


def readme_example() -> str:
    found = re.search(r"<!-- python-example -->\n```python\n(.*?)```\n<!-- /python-example -->",
                      README.read_text(), re.DOTALL)
    assert found, "no python-example block in README.md"
    return found.group(1)


def test_the_readme_example_labels_verifies_and_reports_a_change(fresh_build, tmp_path):
    script = tmp_path / "check_build.py"
    script.write_text(readme_example())
    scatter = fresh_build()

    def run(operation):
        return subprocess.run([sys.executable, str(script), operation, str(scatter)],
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
