"""Shared by the generators of the text engine's Unicode tables (scripts/gen_*.py)."""
import os
import re


def data_version(path):
    """The data file's name with its version, as its first lines give it."""
    with open(path, encoding="utf-8") as f:
        head = [f.readline() for _ in range(12)]
    for line in head:
        m = re.match(r"#\s*(\S+-\d[\d.]*\.txt)", line)
        if m:
            return m.group(1)
        m = re.search(r"Emoji Version (\d[\d.]*)", line)
        if m:
            return f"{os.path.basename(path)} (Emoji {m.group(1)})"
    return os.path.basename(path)


def write_generated(out, lines):
    """Writes the table whole or not at all: an interrupted run leaves no half file that
    the build would take as up to date."""
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, out)
