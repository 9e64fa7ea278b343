#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Unpacks each download in a folder into an empty folder of its own and compares what it holds,
file by file, with the downloads table of docs/downloads.md:

    contents.py TABLE.md DIST WORK [KIND...]

KIND (deb, tar.gz, windows, web) keeps to the downloads of those kinds, in DIST and in the
table; without one, every download is checked. A row of the table is a download when its first cell is a file name in backquotes; every path in
backquotes in its last cell is a file it holds: from / for a .deb, and inside the archive's one
top folder (named as the archive, without its extension) for a .tar.gz or .zip. Fails on a
download without a row, a file missing or one the table does not name."""
import os
import re
import shutil
import subprocess
import sys

ARCHIVES = (".deb", ".tar.gz", ".zip")


def table(markdown):
    rows = {}
    for line in open(markdown, encoding="utf-8"):
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 2 or not line.lstrip().startswith("|"):
            continue
        name = re.fullmatch(r"`([^`]+)`", cells[0])
        if name and name.group(1).endswith(ARCHIVES):
            rows[name.group(1)] = set(re.findall(r"`([^`]+)`", cells[-1]))
    return rows


def unpack(archive, folder):
    if archive.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", archive, folder], check=True)
    elif archive.endswith(".tar.gz"):
        subprocess.run(["tar", "-xzf", archive, "-C", folder], check=True)
    else:
        subprocess.run(["unzip", "-q", archive, "-d", folder], check=True)


def held(folder):
    files = set()
    for top, dirs, names in os.walk(folder):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(top, d))]:
            files.add(os.path.relpath(os.path.join(top, name), folder))
    return files


def kind(name):
    """deb, tar.gz, or the platform a .zip is for: windows or web."""
    if name.endswith(".zip"):
        return "windows" if "-windows-" in name else "web"
    return "deb" if name.endswith(".deb") else "tar.gz"


def main(markdown, dist, work, *kinds):
    rows = table(markdown)
    if not rows:
        print(f"contents: no downloads table in {markdown}")
        return 1
    if kinds:
        rows = {name: files for name, files in rows.items() if kind(name) in kinds}
    failed = False
    made = sorted(name for name in os.listdir(dist)
                  if name.endswith(ARCHIVES) and (not kinds or kind(name) in kinds))
    for name in made:
        if name not in rows:
            print(f"contents: {name} has no row in {markdown}'s table")
            failed = True
            continue
        folder = os.path.join(work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        unpack(os.path.join(dist, name), folder)
        if name.endswith(".deb"):
            files = {"/" + path for path in held(folder)}
        else:
            top = name[: -len(".tar.gz")] if name.endswith(".tar.gz") else name[: -len(".zip")]
            tops = os.listdir(folder)
            if tops != [top]:
                print(f"contents: {name} unpacks into {sorted(tops)}, not one folder {top}/")
                failed = True
                continue
            files = held(os.path.join(folder, top))
        missing, unnamed = rows[name] - files, files - rows[name]
        for path in sorted(missing):
            print(f"contents: {name} lacks {path}, which the table says it holds")
        for path in sorted(unnamed):
            print(f"contents: {name} holds {path}, which the table does not name")
        failed = failed or bool(missing or unnamed)
        if not (missing or unnamed):
            print(f"contents: {name}: the {len(files)} files the table names")
    for name in sorted(set(rows) - set(made)):
        print(f"contents: {name} (in the table) was not made here")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
