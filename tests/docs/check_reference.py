"""Every public name of the three public headers has its entry in the API reference that
Doxygen made from them: the C header's exported functions, result codes, callback types and
record; the message helper's function; the C++ namespace's types, enumerators and functions
(each overload). Doxygen's XML index (api/xml/index.xml) says what the reference holds, and
each header must have its HTML page (api/html). A header that Doxygen read only in part (its
#error branch, say) or not at all fails here.

Usage: check_reference.py ROOT API_DIR
Prints one line per fault, naming the header and the name, and exits 1 on any fault."""
import collections
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree

C_HEADER = "include/korvix_images_checker.h"
MESSAGE_HEADER = "include/korvix_images_checker_message.h"
CPP_HEADER = "include/korvix_images_checker.hpp"
NAMESPACE = "korvix::images_checker"


def c_names(text, helper):
    """(scope, name) of the C names a host uses: the exported or helper functions, the
    result codes, the typedefs and the record (the helper's internals are not for hosts)."""
    names = []
    names += re.findall(r"(?m)^KORVIX_IMAGES_CHECKER_(?:API|MESSAGE_INLINE)\b[^(;]*?\b"
                        r"(korvix_images_checker_\w+)\(", text)
    names += re.findall(r"(?m)^#define (KORVIX_IMAGES_CHECKER_(?:OK|FAILED|NOT_FOUND|CANCELLED))\b", text)
    names += re.findall(r"(?m)^typedef [^;]*?\(\s*KORVIX_IMAGES_CHECKER_CALL\s*\*\s*(\w+)\)", text)
    names += re.findall(r"(?m)^typedef struct (\w+)", text)
    if helper:
        names = [name for name in names if not name.startswith("korvix_images_checker_message_")]
    # A C name has one entry however often it is declared (each platform's branch).
    return [("", name) for name in sorted(set(names))]


def cpp_names(text):
    """(scope, name) of the C++ namespace's types, enumerators and functions, one per
    declaration (the overloads count one by one), up to its namespace detail."""
    start = text.find("namespace korvix::images_checker {")
    end = text.find("namespace detail {", start)
    if start < 0:
        return []
    public = text[start:end if end >= 0 else len(text)]
    names = [(NAMESPACE, name) for name in re.findall(r"(?m)^(?:enum class|struct) (\w+)", public)]
    for enum, body in re.findall(r"(?ms)^enum class (\w+) \{(.*?)^\};", public):
        names += [(f"{NAMESPACE}::{enum}", value) for value in re.findall(r"(?m)^\s+(\w+) =", body)]
    names += [(NAMESPACE, name) for name in
              re.findall(r"(?m)^inline \w+ (\w+)\((?:[^;{]|\{\})*\);", public)]
    return names


def reference_entries(api_dir):
    """Counter of (scope, name) of every entry in the XML index, and the refid of each
    header's file page by file name."""
    root = ElementTree.parse(api_dir / "xml" / "index.xml").getroot()
    entries, files = collections.Counter(), {}
    for compound in root.iter("compound"):
        kind, name = compound.get("kind"), compound.findtext("name")
        if kind == "file":
            files[name] = compound.get("refid")
            scope = ""
        elif kind in ("struct", "class", "union"):
            scope, _, last = name.rpartition("::")
            entries[(scope, last)] += 1
            scope = name
        elif kind == "namespace":
            scope = name
        else:
            continue
        for member in compound.findall("member"):
            member_kind = member.get("kind")
            if kind == "file" and member_kind not in ("function", "define", "typedef", "enum"):
                continue
            entries[(scope, member.findtext("name"))] += 1
    # Enumerators are listed as members of the namespace with kind enumvalue; give them
    # their enum's scope as the header does.
    for compound in root.iter("compound"):
        if compound.get("kind") != "namespace":
            continue
        enum = None
        for member in compound.findall("member"):
            if member.get("kind") == "enum":
                enum = member.findtext("name")
            elif member.get("kind") == "enumvalue" and enum:
                entries[(f"{compound.findtext('name')}::{enum}", member.findtext("name"))] += 1
    return entries, files


def main(arguments):
    root, api_dir = pathlib.Path(arguments[0]), pathlib.Path(arguments[1])
    faults = []
    try:
        entries, files = reference_entries(api_dir)
    except (OSError, ElementTree.ParseError) as error:
        print(f"{api_dir}/xml/index.xml: cannot be read ({error}); build the reference first"
              " (cmake --preset docs && cmake --build --preset docs)", file=sys.stderr)
        return 1
    headers = {C_HEADER: c_names((root / C_HEADER).read_text(encoding="utf-8"), False),
               MESSAGE_HEADER: c_names((root / MESSAGE_HEADER).read_text(encoding="utf-8"), True),
               CPP_HEADER: cpp_names((root / CPP_HEADER).read_text(encoding="utf-8"))}
    checked = 0
    for header, names in headers.items():
        file_name = pathlib.PurePosixPath(header).name
        refid = files.get(file_name)
        if refid is None or not (api_dir / "html" / f"{refid}.html").is_file():
            faults.append(f"{header}: no page in the reference")
        if not names:
            faults.append(f"{header}: no public name found in the header")
        for (scope, name), count in collections.Counter(names).items():
            checked += count
            found = entries[(scope, name)]
            if found < count:
                full = f"{scope}::{name}" if scope else name
                faults.append(f"{header}: {full} is declared {count} time(s), the reference"
                              f" has {found} entr{'y' if found == 1 else 'ies'} for it")
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print(f"all {checked} public declarations of the three headers are in the reference")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
