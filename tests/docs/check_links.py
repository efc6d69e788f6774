"""Every relative link of the documentation pages (README.md, ARCHITECTURE.md, docs/*.md)
must name a file or folder of the repository, and its #anchor a heading of that page (or an
<a id> / <a name> in it), as GitHub makes anchors: the heading's text in lower case, its
punctuation other than - and _ removed, each space a -, and a heading that repeats an
earlier one given -1, -2, ... Links in code blocks and code spans are text, not links; links
with a scheme (https:, mailto:, ...) are not fetched.

Usage: check_links.py ROOT
Prints one line per fault, PAGE:LINE: what is wrong, and exits 1 on any fault."""
import pathlib
import re
import sys
import unicodedata
import urllib.parse

from doc_pages import code_line_indexes, pages, read_lines

ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target) and ![alt](target); the text may hold one level of brackets (an image).
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_ATTRIBUTE_LINK = re.compile(r"<[a-zA-Z][^>]*?\s(?:href|src)=[\"']([^\"']*)[\"']")
HTML_ANCHOR = re.compile(r"<[a-zA-Z][^>]*?\s(?:id|name)=[\"']([^\"']+)[\"']")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
SOURCE_LINE_ANCHOR = re.compile(r"^L[0-9]+(-L[0-9]+)?$")


def heading_text(markdown):
    """The text GitHub renders for a heading's markdown: links and images as their text,
    code spans as their content, HTML tags dropped."""
    text = CODE_SPAN.sub(lambda match: match.group(2).strip(), markdown)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return re.sub(r"<[^>]+>", "", text)


def slug(text):
    """GitHub's anchor of a heading with this text."""
    kept = []
    for character in text.strip().lower():
        category = unicodedata.category(character)
        if character in " -_" or category[0] in "LMN" or category == "Pc":
            kept.append("-" if character == " " else character)
    return "".join(kept)


def headings(lines, code_lines):
    """The text of every heading, ATX (# ...) and setext (underlined with = or -)."""
    found = []
    for index, line in enumerate(lines):
        if index in code_lines:
            continue
        atx = ATX_HEADING.match(line)
        if atx:
            found.append(atx.group(2))
            continue
        previous = lines[index - 1] if index > 0 else ""
        if (SETEXT_UNDERLINE.match(line) and index - 1 not in code_lines and previous.strip()
                and not re.match(r"^ {0,3}([#>|*+-]|[0-9]+[.)]|    )", previous)):
            found.append(previous.strip())
    return found


def anchors(page):
    """Every anchor a link may name in the page."""
    lines = read_lines(page)
    code_lines = code_line_indexes(lines)
    found, seen = set(), {}
    for text in headings(lines, code_lines):
        base = slug(heading_text(text))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    for index, line in enumerate(lines):
        if index not in code_lines:
            found.update(HTML_ANCHOR.findall(blank_code_spans(line)))
    return found


def blank_code_spans(text):
    """The text with every code span replaced by spaces, so that offsets stay."""
    return CODE_SPAN.sub(lambda match: " " * len(match.group(0)), text)


def link_targets(lines, code_lines):
    """(line index, target) of every link of the page outside its code; a link's text may
    run over several lines."""
    text = "\n".join("" if index in code_lines else line for index, line in enumerate(lines))
    text = blank_code_spans(text)
    found = [(match.start(), match.group(1)) for match in INLINE_LINK.finditer(text)]
    found += [(match.start(), match.group(1)) for match in HTML_ATTRIBUTE_LINK.finditer(text)]
    found += [(match.start(), match.group(1))
              for match in re.finditer(REFERENCE_DEFINITION.pattern, text, re.MULTILINE)]
    return [(text.count("\n", 0, start), target[1:-1] if target.startswith("<") else target)
            for start, target in sorted(found)]


def check_target(root, page, target, anchor_cache):
    """What is wrong with the target, or None."""
    if SCHEME.match(target) or target.startswith("//"):
        return None
    path_part, _, anchor = target.partition("#")
    path_part = urllib.parse.unquote(path_part)
    anchor = urllib.parse.unquote(anchor)
    if not path_part:
        file = page
    elif path_part.startswith("/"):
        file = root / path_part.lstrip("/")
    else:
        file = page.parent / path_part
    file = pathlib.Path(*file.parts).resolve()
    if root != file and root not in file.parents:
        return f"{target}: outside the repository"
    if not file.exists():
        return f"{target}: no file {file.relative_to(root).as_posix()}"
    if not anchor and "#" not in target:
        return None
    if file.suffix.lower() != ".md":
        if SOURCE_LINE_ANCHOR.match(anchor):
            return None
        return f"{target}: an anchor into a file that is not a page"
    if file not in anchor_cache:
        anchor_cache[file] = anchors(file)
    if anchor not in anchor_cache[file]:
        return f"{target}: no heading or anchor #{anchor} in {file.relative_to(root).as_posix()}"
    return None


def main(arguments):
    root = pathlib.Path(arguments[0]).resolve()
    faults, anchor_cache, count = [], {}, 0
    for page in pages(root):
        name = page.relative_to(root).as_posix()
        lines = read_lines(page)
        for index, target in link_targets(lines, code_line_indexes(lines)):
            count += 1
            fault = check_target(root, page, target, anchor_cache)
            if fault:
                faults.append(f"{name}:{index + 1}: {fault}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print(f"all {count} links of the pages resolve")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
