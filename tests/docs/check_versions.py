"""The project's version is one number in every place that carries it: the project() of
CMakeLists.txt, the Python package's __version__ (which its pyproject.toml takes as the
wheel's version, or names the same static version), the top entry of the Debian changelog
(cmake/debian/changelog; its upstream part) and the newest release of CHANGELOG.md, which
also has an Unreleased section above it.

Usage: check_versions.py ROOT
Prints each place's version, one line per fault, and exits 1 on any fault."""
import pathlib
import re
import sys

PYTHON_PACKAGE = "bindings/python/korvix_images_checker/__init__.py"
PYPROJECT = "bindings/python/pyproject.toml"


def first_match(root, path, pattern, faults, what):
    """The first group of the first line of root/path that matches pattern, or None."""
    file = root / path
    if not file.is_file():
        faults.append(f"{path}: missing")
        return None
    for line in file.read_text(encoding="utf-8").split("\n"):
        match = re.match(pattern, line)
        if match:
            return match.group(1)
    faults.append(f"{path}: no {what}")
    return None


def pyproject_version(root, faults):
    """The wheel's version as pyproject.toml gives it: static, or the package's
    __version__ (None then: that one is checked already)."""
    text = (root / PYPROJECT).read_text(encoding="utf-8") if (root / PYPROJECT).is_file() else ""
    static = re.search(r'(?m)^version\s*=\s*"([^"]+)"', text)
    if static:
        return static.group(1)
    if (re.search(r'(?m)^dynamic\s*=\s*\[[^\]]*"version"', text)
            and re.search(r'(?m)^version\s*=\s*\{\s*attr\s*=\s*"korvix_images_checker\.__version__"', text)):
        return None
    faults.append(f"{PYPROJECT}: neither a version nor the package's __version__ as version")
    return None


def main(arguments):
    root = pathlib.Path(arguments[0]).resolve()
    faults = []
    versions = {
        "CMakeLists.txt": first_match(root, "CMakeLists.txt",
                                      r"^project\(korvix_images_checker VERSION ([0-9.]+)\b",
                                      faults, "project(korvix_images_checker VERSION ...)"),
        PYTHON_PACKAGE: first_match(root, PYTHON_PACKAGE, r'^__version__ = "([^"]+)"$',
                                    faults, "__version__"),
        PYPROJECT: pyproject_version(root, faults),
        # [epoch:]upstream[-revision]: the upstream part is the project's version.
        "cmake/debian/changelog": first_match(root, "cmake/debian/changelog",
                                              r"^\S+ \((?:[0-9]+:)?([^()\s]+?)(?:-[^-()\s]+)?\) ",
                                              faults, "entry"),
        "CHANGELOG.md": first_match(root, "CHANGELOG.md",
                                    r"^## \[?([0-9][^\]\s]*)\]?(?: - [0-9]{4}-[0-9]{2}-[0-9]{2})?\s*$",
                                    faults, "release heading (## [X.Y.Z] - YYYY-MM-DD)"),
    }
    changelog = root / "CHANGELOG.md"
    if changelog.is_file():
        text = changelog.read_text(encoding="utf-8")
        unreleased = re.search(r"(?m)^## \[Unreleased\]\s*$", text)
        release = re.search(r"(?m)^## \[?[0-9]", text)
        if not unreleased or (release and release.start() < unreleased.start()):
            faults.append("CHANGELOG.md: no ## [Unreleased] section above the newest release")
    given = {place: version for place, version in versions.items() if version is not None}
    for place, version in given.items():
        print(f"{place}: {version}")
    if len(set(given.values())) > 1:
        faults.append("the versions differ: " + ", ".join(f"{place} {version}"
                                                         for place, version in given.items()))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
