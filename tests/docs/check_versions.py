"""The project's version means one thing in every place that carries it.

CMakeLists.txt holds it: project(korvix_images_checker VERSION X.Y.Z) and the development
marker set(KIC_VERSION_MARKER "devN"), empty in a release. Each other place carries the
form of its format (cmake/version.cmake): the Python package's __version__ X.Y.Z.devN
(PEP 440; pyproject.toml takes it, or names the same static version), the top entry of the
Debian changelog X.Y.Z~devN (its upstream part; UNRELEASED while it has the marker), the
tool's expected --version "images-checker X.Y.Z-devN"; without a marker all are X.Y.Z.

CHANGELOG.md has an [Unreleased] section above its releases, each "## [X.Y.Z] - date".
A release (no marker) is the newest dated section and has an empty [Unreleased]; a version
with the marker is newer than every dated one.

Usage: check_versions.py ROOT
Prints each place's version, one line per fault, and exits 1 on any fault."""
import pathlib
import re
import sys

CMAKELISTS = "CMakeLists.txt"
PYTHON_PACKAGE = "bindings/python/korvix_images_checker/__init__.py"
PYPROJECT = "bindings/python/pyproject.toml"
DEBIAN_CHANGELOG = "cmake/debian/changelog"
TOOL_VERSION = "tests/cli/expected/Version.stdout"
CHANGELOG = "CHANGELOG.md"
HOW = "docs/releasing.md#versions says how to cut a release and open the next version"


def first_match(root, path, pattern, faults, what):
    """The groups of the first line of root/path that matches pattern, or None."""
    file = root / path
    if not file.is_file():
        faults.append(f"{path}: missing")
        return None
    for line in file.read_text(encoding="utf-8").split("\n"):
        match = re.match(pattern, line)
        if match:
            return match.groups()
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


def numbers(version):
    return tuple(int(part) for part in version.split("."))


def changelog_sections(root, faults):
    """(lines of the [Unreleased] section's body, [(version, date)] of the releases), or
    None when CHANGELOG.md is missing."""
    file = root / CHANGELOG
    if not file.is_file():
        faults.append(f"{CHANGELOG}: missing")
        return None
    unreleased, releases, current = None, [], None
    for line in file.read_text(encoding="utf-8").split("\n"):
        if line.startswith("## "):
            release = re.match(r"^## \[([0-9]+\.[0-9]+\.[0-9]+)\] - ([0-9]{4}-[0-9]{2}-[0-9]{2})\s*$", line)
            if re.match(r"^## \[Unreleased\]\s*$", line) and unreleased is None and not releases:
                unreleased = current = []
            elif release:
                releases.append(release.groups())
                current = None
            else:
                faults.append(f"{CHANGELOG}: the heading \"{line}\" is neither ## [Unreleased] at"
                              " the top nor a release ## [X.Y.Z] - YYYY-MM-DD")
                current = None
        elif current is not None and line.strip():
            current.append(line)
    if unreleased is None:
        faults.append(f"{CHANGELOG}: no ## [Unreleased] section above the newest release")
    return unreleased or [], releases


def main(arguments):
    root = pathlib.Path(arguments[0]).resolve()
    faults = []
    project = first_match(root, CMAKELISTS, r"^project\(korvix_images_checker VERSION ([0-9]+\.[0-9]+\.[0-9]+)\b",
                          faults, "project(korvix_images_checker VERSION X.Y.Z ...)")
    marker = first_match(root, CMAKELISTS, r'^set\(KIC_VERSION_MARKER "([^"]*)"\)$',
                         faults, 'set(KIC_VERSION_MARKER "devN") (empty in a release)')
    if not project or marker is None:
        for fault in faults:
            print(fault, file=sys.stderr)
        return 1
    version, marker = project[0], marker[0]
    if marker and not re.fullmatch(r"dev[0-9]+", marker):
        faults.append(f'{CMAKELISTS}: the marker "{marker}" is not devN')
    expected = {
        PYTHON_PACKAGE: f"{version}.{marker}" if marker else version,
        PYPROJECT: f"{version}.{marker}" if marker else version,
        DEBIAN_CHANGELOG: f"{version}~{marker}" if marker else version,
        TOOL_VERSION: f"{version}-{marker}" if marker else version,
    }
    print(f"{CMAKELISTS}: {version}, marker \"{marker}\"")

    found = {}
    python = first_match(root, PYTHON_PACKAGE, r'^__version__ = "([^"]+)"$', faults, "__version__")
    found[PYTHON_PACKAGE] = python[0] if python else None
    found[PYPROJECT] = pyproject_version(root, faults)
    # name ([epoch:]upstream[-revision]) distribution; urgency
    debian = first_match(root, DEBIAN_CHANGELOG,
                         r"^\S+ \((?:[0-9]+:)?([^()\s]+?)(?:-[^-()\s]+)?\) (\S+);", faults, "entry")
    found[DEBIAN_CHANGELOG] = debian[0] if debian else None
    tool = first_match(root, TOOL_VERSION, r"^images-checker (\S+)$", faults, "images-checker VERSION line")
    found[TOOL_VERSION] = tool[0] if tool else None
    for place, given in found.items():
        if given is None:
            continue
        print(f"{place}: {given}")
        if given != expected[place]:
            faults.append(f"{place}: {given}, but CMakeLists.txt's {version} with the marker"
                          f" \"{marker}\" is {expected[place]} there ({HOW})")
    if debian and marker and debian[1] != "UNRELEASED":
        faults.append(f"{DEBIAN_CHANGELOG}: the development version's entry is for {debian[1]},"
                      " not UNRELEASED")
    if debian and not marker and debian[1] == "UNRELEASED":
        faults.append(f"{DEBIAN_CHANGELOG}: the release's entry is still UNRELEASED")

    sections = changelog_sections(root, faults)
    if sections is not None:
        unreleased, releases = sections
        dated = [release for release, _ in releases]
        if marker:
            older = [release for release in dated if numbers(release) >= numbers(version)]
            if older:
                faults.append(f"{CHANGELOG}: the development version {version}-{marker} is not"
                              f" newer than the release {older[0]} ({HOW})")
        else:
            if not dated or dated[0] != version:
                faults.append(f"{CHANGELOG}: the release {version} has no dated section"
                              f" ## [{version}] - YYYY-MM-DD at the top ({HOW})")
            if unreleased:
                faults.append(f"{CHANGELOG}: [Unreleased] has entries, but {version} has no"
                              f" development marker ({HOW})")
        for newer, older in zip(dated, dated[1:]):
            if numbers(newer) <= numbers(older):
                faults.append(f"{CHANGELOG}: {newer} stands above {older}: newest first")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
