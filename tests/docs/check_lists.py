"""The lists of the documentation pages agree with the tree. Each kind of thing has one
page with one table that lists it, one name a row (the first cell's code span): every
configure preset of CMakePresets.json, every file of scripts/ and .ci/, every CMake option
of the project (option() and cache variables named KIC_*), every CTest label, every
top-level entry of examples/ and tests/, and every option of the tool. A thing of the tree
missing from its table fails, and so does a row that names nothing of the tree.

A count written in words must agree with the list beside it: "COUNT NOUN ...:" followed by
a list or a table, or by an inline list (items split at commas and "and"), and "the COUNT
NOUN above" in a table's row, counted against the rows above it.

Usage: check_lists.py ROOT [LABEL...]
LABEL: test labels that the build registered (ctest --print-labels), beside those written
as LABELS NAME in the CMake files. Prints one line per fault and exits 1 on any fault."""
import json
import pathlib
import re
import sys

from doc_pages import code_line_indexes, read_lines

NUMBERS = {word: value for value, word in enumerate(
    "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen"
    " fifteen sixteen seventeen eighteen nineteen twenty".split())}
SKIPPED_DIRECTORIES = {".git", "fixtures", "__pycache__"}
CODE_SPAN = re.compile(r"`([^`]+)`")


# The folders that hold the project's CMake files (not the build or release folders that a
# work tree may also hold).
CMAKE_FOLDERS = ("bench", "bindings", "cmake", "docs", "examples", "fuzz", "src", "tests", "tools")


def cmake_files(root):
    yield root / "CMakeLists.txt"
    for path in sorted(path for folder in CMAKE_FOLDERS for path in (root / folder).rglob("*")):
        relative = path.relative_to(root)
        if (path.is_file() and (path.name == "CMakeLists.txt" or path.suffix == ".cmake")
                and not relative.parts[0].startswith("build")
                and not SKIPPED_DIRECTORIES.intersection(relative.parts)):
            yield path


def presets(root):
    data = json.loads((root / "CMakePresets.json").read_text(encoding="utf-8"))
    return [preset["name"] for preset in data.get("configurePresets", [])
            if not preset.get("hidden")]


def folder_entries(folder):
    return sorted(entry.name for entry in folder.iterdir()
                  if entry.name not in SKIPPED_DIRECTORIES)


def cmake_options(root):
    names = set()
    for path in cmake_files(root):
        text = re.sub(r"(?m)#.*$", "", path.read_text(encoding="utf-8"))
        names.update(re.findall(r"\boption\(\s*(KIC_\w+)", text))
        for name, arguments in re.findall(r"\bset\(\s*(KIC_\w+)\b([^()]*(?:\([^()]*\)[^()]*)*)\)", text):
            if re.search(r"\sCACHE\s", arguments + " "):
                names.add(name)
    return sorted(names)


def labels(root, registered):
    names = set(registered)
    for path in cmake_files(root):
        text = path.read_text(encoding="utf-8")
        # LABELS NAME where a test gets its label (not get_test_property(... LABELS VAR)).
        for line in text.split("\n"):
            if "get_test_property" not in line:
                names.update(re.findall(r"\bLABELS\s+([a-z][a-z0-9_]*)\b", line))
    return sorted(names)


def tool_options(root):
    text = (root / "tools" / "command_line.cpp").read_text(encoding="utf-8")
    body = re.search(r"visible_options\(\)\s*\{(.*?)\n\}", text, re.S)
    return sorted("--" + name for name in re.findall(r'\(\s*"([a-z][a-z-]*)(?:,[a-zA-Z])?"', body.group(1)))


# (what, the tree's names, page, the table's first header cell, the folder a name may carry)
def kinds(root, registered):
    return [
        ("a configure preset", presets(root), "docs/contributing.md", "preset", ""),
        ("a script", folder_entries(root / "scripts"), "docs/contributing.md", "script", "scripts/"),
        ("a file of .ci/", folder_entries(root / ".ci"), "docs/contributing.md", "CI step", ".ci/"),
        ("a CMake option", cmake_options(root), "docs/contributing.md", "option", ""),
        ("a test label", labels(root, registered), "docs/contributing.md", "label", ""),
        ("an entry of examples/", folder_entries(root / "examples"), "ARCHITECTURE.md", "example",
         "examples/"),
        ("an entry of tests/", folder_entries(root / "tests"), "ARCHITECTURE.md", "test folder",
         "tests/"),
        ("an option of the tool", tool_options(root), "docs/cli.md", "option", ""),
    ]


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def tables(lines, code_lines):
    """(header line index, header cells, [(line index, cells)]) of every table."""
    found, index = [], 0
    while index < len(lines):
        if (index not in code_lines and lines[index].lstrip().startswith("|")
                and index + 1 < len(lines) and re.match(r"^\s*\|[\s:|-]+\|\s*$", lines[index + 1])):
            header, rows, row = cells(lines[index]), [], index + 2
            while row < len(lines) and lines[row].lstrip().startswith("|"):
                rows.append((row, cells(lines[row])))
                row += 1
            found.append((index, header, rows))
            index = row
        else:
            index += 1
    return found


def check_kinds(root, registered, faults):
    for what, names, page, heading, prefix in kinds(root, registered):
        lines = read_lines(root / page)
        wanted = [table for table in tables(lines, code_line_indexes(lines))
                  if table[1][0].strip("`").lower() == heading.lower()]
        if len(wanted) != 1:
            faults.append(f"{page}: {len(wanted)} tables whose first column is headed"
                          f" \"{heading}\", not one: that table lists every {what.split(' ', 1)[1]}")
            continue
        start, _, rows = wanted[0]
        listed = {}
        for index, row in rows:
            spans = CODE_SPAN.findall(row[0])
            if len(spans) != 1:
                faults.append(f"{page}:{index + 1}: a row names one {what.split(' ', 1)[1]}, in a"
                              f" code span, in its first cell: {row[0]}")
                continue
            name = spans[0]
            if prefix and name.startswith(prefix):
                name = name[len(prefix):]
            listed[name.rstrip("/")] = index
        for name in names:
            if name not in listed:
                faults.append(f"{page}: {prefix}{name} ({what}) is missing from the table"
                              f" headed \"{heading}\" (line {start + 1}): add a row"
                              f" | `{prefix}{name}` | ... |")
        for name, index in listed.items():
            if name not in names:
                faults.append(f"{page}:{index + 1}: {prefix}{name} is listed as {what},"
                              " but the tree has none of that name")


def blank_spans(text):
    """The text with code spans as one word and parenthesised parts removed."""
    text = CODE_SPAN.sub("CODE", text)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    previous = None
    while previous != text:
        previous, text = text, re.sub(r"\([^()]*\)", "", text)
    return text


def inline_items(text):
    """The items of an inline list up to the end of its sentence (split at semicolons when
    it has some, else at commas and "and"), or None when the colon does not open a list
    of names: a list's every item starts with a code span or a capital."""
    sentence = re.split(r"\.(?:\s|$)", text, maxsplit=1)[0].strip()
    separator = r";\s*(?:and\s+)?" if ";" in sentence else r",\s*(?:and\s+|or\s+)?|\s+(?:and|or)\s+"
    items = [item.strip() for item in re.split(separator, sentence) if item.strip()]
    if not items or not all(item.startswith("CODE") or item[0].isupper() for item in items):
        return None
    return items


def block_items(lines, start, code_lines):
    """The items of the list or table that starts at the first non-empty line from start:
    its rows or its top-level list items; None when it is neither."""
    index = start
    while index < len(lines) and not lines[index].strip():
        index += 1
    if index >= len(lines) or index in code_lines:
        return None
    if lines[index].lstrip().startswith("|"):
        count = 0
        index += 2
        while index < len(lines) and lines[index].lstrip().startswith("|"):
            count, index = count + 1, index + 1
        return count
    bullet = re.match(r"^(\s*)([-*+]|[0-9]+[.)])\s", lines[index])
    if not bullet:
        return None
    indent, count = len(bullet.group(1)), 0
    while index < len(lines) and (lines[index].strip() == "" or len(lines[index]) - len(lines[index].lstrip()) >= indent):
        item = re.match(r"^(\s*)([-*+]|[0-9]+[.)])\s", lines[index])
        if item and len(item.group(1)) == indent:
            count += 1
        elif lines[index].strip() == "" and index + 1 < len(lines) and not lines[index + 1].startswith(" " * (indent + 1)) \
                and not re.match(r"^\s*([-*+]|[0-9]+[.)])\s", lines[index + 1]):
            break
        index += 1
    return count


def paragraphs(lines, code_lines):
    """(first line index, last line index, joined text) of every paragraph outside code
    blocks and tables."""
    found, start = [], None
    for index in range(len(lines) + 1):
        plain = (index < len(lines) and index not in code_lines and lines[index].strip()
                 and not lines[index].lstrip().startswith(("|", "#", "<!--")))
        starts_item = plain and re.match(r"^\s*([-*+]|[0-9]+[.)])\s", lines[index])
        if start is not None and (not plain or starts_item):
            found.append((start, index - 1, " ".join(line.strip() for line in lines[start:index])))
            start = None
        if plain and start is None:
            start = index
    return found


# A count and its noun: up to two words, then a plural ("two import libraries").
COUNT = r"\b(" + "|".join(NUMBERS) + r")\s+((?:[a-z0-9'-]+\s+){0,2}[a-z0-9'-]*s)\b"


def check_counts(page, lines, faults):
    code_lines = code_line_indexes(lines)
    name = page.name if page.parent.name != "docs" else f"docs/{page.name}"
    for first, last, text in paragraphs(lines, code_lines):
        plain = blank_spans(text)
        for colon in re.finditer(r":", plain):
            # The last count of the clause that the colon ends, at most ten words before it.
            clause = re.split(r"[,;.]\s", plain[:colon.start()])[-1]
            counts = list(re.finditer(COUNT, clause, re.I))
            if not counts:
                continue
            match = counts[-1]
            word, noun = match.group(1).lower(), match.group(2)
            if NUMBERS[word] < 2 or len(clause[match.end():].split()) > 10:
                continue
            rest = plain[colon.end():]
            if rest.strip():
                items = inline_items(rest)
                if items is None:
                    continue
            else:
                items = block_items(lines, last + 1, code_lines)
                items = None if items is None else [None] * items
            if items is not None and len(items) != NUMBERS[word]:
                faults.append(f"{name}:{first + 1}: \"{word} {noun}\", but the list beside it"
                              f" has {len(items)}")
    for start, _, rows in tables(lines, code_lines):
        for position, (index, row) in enumerate(rows):
            for match in re.finditer(COUNT + r" above\b", blank_spans(" | ".join(row)), re.I):
                if NUMBERS[match.group(1).lower()] != position:
                    faults.append(f"{name}:{index + 1}: \"{match.group(1)} {match.group(2)}"
                                  f" above\", but the table has {position} rows above it")


def main(arguments):
    root = pathlib.Path(arguments[0]).resolve()
    faults = []
    check_kinds(root, arguments[1:], faults)
    from doc_pages import pages
    for page in pages(root):
        check_counts(page, read_lines(page), faults)
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print("every list of the pages agrees with the tree")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
