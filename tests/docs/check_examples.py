"""Every code block of the documentation pages right after a line `<!-- file: PATH -->` must
be the file PATH (relative to the repository root) as it is, so that what a reader copies is
what the tests build and run; a block in a language that compiles or runs (C, C++, C#, CMake,
Python) must have such a line. Pages: README.md, ARCHITECTURE.md and docs/*.md.

Usage: check_examples.py ROOT [PATH...]   (each PATH: a file that some page must show)
Prints one line per fault, PAGE:LINE: what is wrong, and exits 1 on any fault."""
import pathlib
import re
import sys

from doc_pages import fenced_blocks, pages, read_lines

MARKER = re.compile(r"^ *<!-- file: (\S+) -->\s*$")
# Fence languages of compiled or run code, with the aliases GitHub knows for them.
CODE_LANGUAGES = {"c", "h", "cpp", "c++", "cxx", "hpp", "csharp", "cs", "c#", "cmake",
                  "python", "py", "python3"}


def block_text(lines, start, end, indent):
    """The block's content as a file holds it: every line with its line end, less the
    fence's indentation."""
    content = []
    for line in lines[start + 1:end]:
        strip = len(line) - len(line.lstrip(" "))
        content.append(line[min(strip, indent):] + "\n")
    return "".join(content)


def shows(block, content):
    """Whether the block shows the file's content as it is. A block cannot show that a file
    lacks the line end of its last line: such a file is shown with one."""
    return block == content or (not content.endswith("\n") and block == content + "\n")


def check_page(root, page, order, faults, shown):
    """Adds ((0, order, line), fault) for each fault of the page, and the files it shows."""
    def fault(index, text):
        faults.append(((0, order, index), f"{name}:{index + 1}: {text}"))

    name = page.relative_to(root).as_posix()
    lines = read_lines(page)
    blocks = {start: (end, indent, language) for start, end, indent, language in fenced_blocks(lines)}
    for index, line in enumerate(lines):
        marker = MARKER.match(line)
        if not marker:
            continue
        path = marker.group(1)
        if index + 1 not in blocks:
            fault(index, f"the marker of {path} is not followed by a code block")
            continue
        end, indent, _ = blocks[index + 1]
        if end is None:
            fault(index + 1, f"the block of {path} has no closing fence")
            continue
        shown.add(path)
        file = root / path
        if not file.is_file():
            fault(index + 1, f"{path} does not exist")
        elif not shows(block_text(lines, index + 1, end, indent),
                       file.read_bytes().decode("utf-8")):
            fault(index + 1, f"the block differs from {path}")
    for start, (_, _, language) in blocks.items():
        marked = start > 0 and MARKER.match(lines[start - 1])
        if language in CODE_LANGUAGES and not marked:
            fault(start, f"a {language} block without a "
                  "`<!-- file: PATH -->` line before it")


def main(arguments):
    root = pathlib.Path(arguments[0]).resolve()
    faults, shown = [], set()
    for order, page in enumerate(pages(root)):
        check_page(root, page, order, faults, shown)
    for path in arguments[1:]:
        if path not in shown:
            faults.append(((1,), f"no page shows {path}"))
    for _, fault in sorted(faults):
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print("the pages show " + ", ".join(sorted(shown)) + " as they are")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
