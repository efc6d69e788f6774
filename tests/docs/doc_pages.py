"""The documentation pages that the checks read, and their fenced code blocks."""
import pathlib
import re

# Any indentation: a fence inside a list item may be indented by more than three spaces.
FENCE = re.compile(r"^( *)(`{3,}|~{3,})\s*([^`\s]*)")


def pages(root):
    """README.md, ARCHITECTURE.md and every docs/*.md under root that exist, in that order."""
    root = pathlib.Path(root)
    found = [root / name for name in ("README.md", "ARCHITECTURE.md")]
    found += sorted((root / "docs").glob("*.md"))
    return [page for page in found if page.is_file()]


def read_lines(page):
    """The page's lines without their line ends (a page is UTF-8)."""
    return page.read_text(encoding="utf-8").split("\n")


def fenced_blocks(lines):
    """Yields (opening line index, closing line index or None, indent, language) of every
    fenced code block; a block runs to the end of the page when it has no closing fence."""
    index = 0
    while index < len(lines):
        opening = FENCE.match(lines[index])
        if not opening:
            index += 1
            continue
        indent, fence, language = opening.group(1), opening.group(2), opening.group(3)
        closing = re.compile(r"^ *" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}\s*$")
        end = index + 1
        while end < len(lines) and not closing.match(lines[end]):
            end += 1
        yield index, (end if end < len(lines) else None), len(indent), language.lower()
        index = end + 1


def code_line_indexes(lines):
    """The indexes of the lines inside fenced blocks, fences included."""
    inside = set()
    for start, end, _, _ in fenced_blocks(lines):
        inside.update(range(start, (end if end is not None else len(lines) - 1) + 1))
    return inside
