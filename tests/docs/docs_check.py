#!/usr/bin/env python3
"""The documents name only what exists.

  docs_check.py safety SOURCE BUILD   every test docs/safety.md cites is a case ctest registers
  docs_check.py map SOURCE            docs/map.md names every source file of updater/ and tools/

Each prints one line per name it cannot find and exits 1 when there is one, else prints
"ok: ..." and exits 0.

Citations in docs/safety.md are the backticked words of a table's "test" column:
  - a dotted name, "module.Suite.Case" or "Suite.Case" (the module left out), parameterised
    ones as ctest lists them ("module.Prefix/Suite.Case/Param"); "*" stands for any text and
    "..." for any text too; it must match a whole registered name;
  - a word without a dot names a suite, a case or a parameter, as in "`KillPoints` rows
    `StageCRename2`": it must be a whole part (between dots and slashes) of a registered name,
    or several parts in a row; "*" and "..." stand for any text within it.
Backticked text with a blank, quote, parenthesis or "=" in it is code, not a citation.
"""
import os
import re
import subprocess
import sys

MAP_FOLDERS = ("updater", "tools")
MAP_SUFFIXES = (".cpp", ".h", ".c")


def registered(build):
    out = subprocess.run(["ctest", "--test-dir", build, "-N"], check=True, capture_output=True, text=True).stdout
    names = re.findall(r"^\s*Test\s+#\d+: (\S+)\s*$", out, re.M)
    if not names:
        sys.exit(f"docs_check: ctest registers no case in {build}")
    return names


def glob_regex(text, within_part):
    any_text = r"[^./]*" if within_part else r".*"
    pieces = re.split(r"(\*|\.\.\.)", text)
    return "".join(any_text if p in ("*", "...") else re.escape(p) for p in pieces)


def cited(safety):
    """(line number, citation) for every backticked name of a "test" column."""
    column = None
    for number, line in enumerate(open(safety, encoding="utf-8"), 1):
        if not line.startswith("|"):
            column = None
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if column is None:
            column = cells.index("test") if "test" in cells else -1
            continue
        if column < 0 or set(line.strip()) <= set("|-: ") or column >= len(cells):
            continue
        for text in re.findall(r"`([^`]+)`", cells[column]):
            if re.search(r"[\s\"'()=]", text) or "/" in text and text.endswith((".cpp", ".sh", ".h")):
                continue
            yield number, text


def matches(citation, names, short_names):
    if "." in citation.replace("...", ""):
        # A parameterised case cited without its parameter names all of its rows.
        pattern = re.compile(glob_regex(citation, False) + r"(?:/[^/]+)?\Z")
        return any(pattern.match(n) for n in names) or any(pattern.match(n) for n in short_names)
    part = re.compile(r"(?:^|[./])" + glob_regex(citation, True) + r"(?:$|[./])")
    return any(part.search(n) for n in names)


def check_safety(source, build):
    names = registered(build)
    short_names = [n.split(".", 1)[1] for n in names if "." in n]
    safety = os.path.join(source, "docs", "safety.md")
    missing = [(n, c) for n, c in cited(safety) if not matches(c, names, short_names)]
    for number, citation in missing:
        print(f"docs/safety.md:{number}: `{citation}` is no case ctest registers")
    if missing:
        print(f"{len(missing)} cited test names are not registered (ctest --test-dir {build} -N lists those that are)")
        return 1
    print("ok: every test docs/safety.md cites is registered")
    return 0


def names_file(word, path, name):
    """A word names a file by its name ("updater_road.cpp"), or by its path from the checkout
    ("tools/sandbox/sandbox_setup.cpp"); "*" in it stands for any text within one name."""
    if "/" in word:
        return re.fullmatch(glob_regex(word, True).replace("[^./]*", "[^/]*"), path) is not None
    return re.fullmatch(glob_regex(word, True), name) is not None


def check_map(source):
    text = open(os.path.join(source, "docs", "map.md"), encoding="utf-8").read()
    words = re.findall(r"`([^`\s]+)`", text)
    missing = []
    for folder in MAP_FOLDERS:
        for top, _, files in os.walk(os.path.join(source, folder)):
            for name in sorted(files):
                if not name.endswith(MAP_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(top, name), source)
                if not any(names_file(w, path, name) for w in words):
                    missing.append(path)
    for path in missing:
        print(f"docs/map.md does not name {path}")
    if missing:
        return 1
    print("ok: docs/map.md names every source file of " + " and ".join(f + "/" for f in MAP_FOLDERS))
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "safety":
        return check_safety(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "map":
        return check_map(argv[2])
    print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
