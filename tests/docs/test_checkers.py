"""The documentation checks on small folders whose faults are known: each check must find
exactly those, and pass the pages that are right."""
import pathlib
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"


def run(check, root, *arguments):
    result = subprocess.run([sys.executable, str(HERE / check), str(FIXTURES / root), *arguments],
                            capture_output=True, text=True, check=False)
    return result.returncode, result.stderr.splitlines(), result.stdout


class ChecksOnFixtures(unittest.TestCase):
    def test_examples(self):
        status, faults, _ = run("check_examples.py", "examples", "shown.cmake", "never-shown.c")
        self.assertEqual(status, 1)
        # README.md's blocks equal their files (one without a line end at its end), and its
        # text and shell blocks need none: no fault names it.
        self.assertEqual(faults, [
            "docs/page.md:4: the block differs from differs.py",
            "docs/page.md:8: a cpp block without a `<!-- file: PATH -->` line before it",
            "docs/page.md:13: missing.cmake does not exist",
            "docs/page.md:19: a c block without a `<!-- file: PATH -->` line before it",
            "docs/page.md:23: the marker of shown.cmake is not followed by a code block",
            "no page shows never-shown.c",
        ])

    def test_links(self):
        status, faults, _ = run("check_links.py", "links")
        self.assertEqual(status, 1)
        # README.md and docs/guide.md link only to what exists: no fault names them.
        self.assertEqual(faults, [
            "docs/broken.md:3: missing.md: no file docs/missing.md",
            "docs/broken.md:3: guide.md#options: no heading or anchor #options in docs/guide.md",
            "docs/broken.md:3: guide.md#not-a-heading: no heading or anchor #not-a-heading"
            " in docs/guide.md",
            "docs/broken.md:4: ../file.txt#top: an anchor into a file that is not a page",
            "docs/broken.md:5: ../../outside.md: outside the repository",
            "docs/broken.md:5: guide.md#options-and-flags-2: no heading or anchor"
            " #options-and-flags-2 in docs/guide.md",
        ])

    def test_reference(self):
        status, faults, _ = run("check_reference.py", "reference",
                                str(FIXTURES / "reference" / "api"))
        self.assertEqual(status, 1)
        # The helper's function counts once though declared twice, its internal function
        # and namespace detail not at all; the other names have their entries.
        self.assertEqual(faults, [
            "include/korvix_images_checker.h: KORVIX_IMAGES_CHECKER_OK is declared 1 time(s),"
            " the reference has 0 entries for it",
            "include/korvix_images_checker.hpp: no page in the reference",
            "include/korvix_images_checker.hpp: korvix::images_checker::result::failed is"
            " declared 1 time(s), the reference has 0 entries for it",
            "include/korvix_images_checker.hpp: korvix::images_checker::label is declared"
            " 2 time(s), the reference has 1 entry for it",
        ])

    def test_lists(self):
        # The label dotnet comes from the build's own list; a commented-out option, a plain
        # variable and get_test_property's LABELS are no names; a colon that opens no list
        # is not counted.
        status, faults, _ = run("check_lists.py", "lists", "dotnet", "unit")
        self.assertEqual(status, 1)
        self.assertEqual(faults, [
            'docs/contributing.md: wheel-linux (a configure preset) is missing from the table headed "preset" (line 3): add a row | `wheel-linux` | ... |',
            'docs/contributing.md: scripts/build-debian11-root (a script) is missing from the table headed "script" (line 7): add a row | `scripts/build-debian11-root` | ... |',
            'docs/contributing.md:10: scripts/try-example is listed as a script, but the tree has none of that name',
            'docs/contributing.md:20: a row names one CMake option, in a code span, in its first cell: `KIC_PACKAGE_MAINTAINER`, `KIC_BUILD_TESTS`',
            'docs/contributing.md: KIC_PACKAGE_MAINTAINER (a CMake option) is missing from the table headed "option" (line 17): add a row | `KIC_PACKAGE_MAINTAINER` | ... |',
            'docs/contributing.md: dotnet (a test label) is missing from the table headed "label" (line 22): add a row | `dotnet` | ... |',
            'ARCHITECTURE.md: examples/first_host.c (an entry of examples/) is missing from the table headed "example" (line 3): add a row | `examples/first_host.c` | ... |',
            'docs/cli.md: --quiet (an option of the tool) is missing from the table headed "option" (line 3): add a row | `--quiet` | ... |',
            'ARCHITECTURE.md:13: "two wheels", but the list beside it has 3',
            'ARCHITECTURE.md:15: "three files", but the list beside it has 2',
            'ARCHITECTURE.md:26: "three files above", but the table has 2 rows above it',
        ])

    def test_versions(self):
        how = " (docs/releasing.md#versions says how to cut a release and open the next version)"
        # A development version: the Debian revision (-1) is not part of the project's
        # version, and the tool's --version has the marker as it should.
        status, faults, output = run("check_versions.py", "versions")
        self.assertEqual(status, 1)
        self.assertIn("cmake/debian/changelog: 1.2.0~dev0\n", output)
        self.assertEqual(faults, [
            "bindings/python/korvix_images_checker/__init__.py: 1.2.0, but CMakeLists.txt's"
            " 1.2.0 with the marker \"dev0\" is 1.2.0.dev0 there" + how,
            "cmake/debian/changelog: the development version's entry is for unstable,"
            " not UNRELEASED",
            "CHANGELOG.md: the development version 1.2.0-dev0 is not newer than the release"
            " 1.2.0" + how,
        ])
        # A release: its places without the marker, its dated section, nothing unreleased.
        status, faults, _ = run("check_versions.py", "versions-release")
        self.assertEqual(status, 1)
        self.assertEqual(faults, [
            "tests/cli/expected/Version.stdout: 1.1.0-dev0, but CMakeLists.txt's 1.1.0 with"
            " the marker \"\" is 1.1.0 there" + how,
            "cmake/debian/changelog: the release's entry is still UNRELEASED",
            "CHANGELOG.md: the release 1.1.0 has no dated section ## [1.1.0] - YYYY-MM-DD at"
            " the top" + how,
            "CHANGELOG.md: [Unreleased] has entries, but 1.1.0 has no development marker" + how,
        ])

if __name__ == "__main__":
    unittest.main()
