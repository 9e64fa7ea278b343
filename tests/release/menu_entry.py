#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Starts an installed menu entry the way a desktop starts it, on an Xvfb of its own:

    menu_entry.py /usr/share/applications/NAME.desktop

As a desktop's launcher does (freedesktop.org's rules for .desktop files): the entry must be an application that
is shown; TryExec, when there, must find a program on PATH (else the menu hides the entry);
Exec is split into arguments with its field codes removed and its program found on PATH; the
Icon name must be found through the icon theme lookup (pyxdg's, by freedesktop.org's icon
theme rules) on this system. Then the command starts, and one window must come up, mapped
and drawn in more than one colour, while the program runs. Waits have a deadline, not a time."""
import os
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import time

from xdg.DesktopEntry import DesktopEntry
from xdg.IconTheme import getIconPath

DEADLINE = 60
# A desktop session's PATH on Debian.
PATH = "/usr/local/bin:/usr/bin:/bin:/usr/games"


def fail(message):
    print(f"menu entry: {message}", file=sys.stderr)
    sys.exit(1)


def command(entry, path):
    """Exec's arguments with the field codes removed (%f %u and the like expand to no argument
    when nothing is opened; %i, %c and %k to the icon, the name and the file)."""
    try:
        words = shlex.split(entry.getExec())
    except ValueError as error:
        fail(f"Exec={entry.getExec()!r} does not split into arguments: {error}")
    argv = []
    for word in words:
        if word in ("%f", "%F", "%u", "%U", "%d", "%D", "%n", "%N", "%v", "%m"):
            continue
        if word == "%i":
            argv += ["--icon", entry.getIcon()] if entry.getIcon() else []
            continue
        word = word.replace("%c", entry.getName()).replace("%k", path)
        if "%" in word.replace("%%", ""):
            fail(f"Exec={entry.getExec()!r} has a field code a .desktop file may not use")
        argv.append(word.replace("%%", "%"))
    if not argv:
        fail("Exec is empty")
    return argv


def windows(display):
    """The top-level windows of the display: (id, name, width, height, viewable)."""
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                          capture_output=True, text=True, check=True).stdout
    found = []
    for line in tree.splitlines():
        line = line.strip()
        if not line.startswith("0x") or '"' not in line:
            continue
        wid = line.split()[0]
        info = subprocess.run(["xwininfo", "-display", display, "-id", wid],
                              capture_output=True, text=True).stdout
        fields = dict(item.strip().split(":", 1) for item in info.splitlines() if ":" in item)
        found.append((wid, line.split('"')[1], int(fields.get("Width", 0)),
                      int(fields.get("Height", 0)), "IsViewable" in fields.get("Map State", "")))
    return found


def colours(display, wid):
    """How many distinct pixel values the window shows (xwd's dump, ZPixmap, 32 bits a pixel)."""
    dump = subprocess.run(["xwd", "-display", display, "-id", wid, "-silent"],
                          capture_output=True, check=True).stdout
    header = struct.unpack(">25I", dump[:100])
    header_size, ncolors, bytes_per_line, height = header[0], header[19], header[12], header[5]
    pixels = dump[header_size + ncolors * 12:][: bytes_per_line * height]
    return len({pixels[i:i + 4] for i in range(0, len(pixels), 4)})


def main(path):
    entry = DesktopEntry(path)
    if entry.getType() != "Application":
        fail(f"Type={entry.getType()!r}, not Application")
    if entry.getHidden() or entry.getNoDisplay():
        fail("the entry is hidden from the menu (Hidden or NoDisplay)")
    if entry.getTerminal():
        fail("Terminal=true: a desktop would start it in a terminal")
    if entry.getTryExec() and not shutil.which(entry.getTryExec(), path=PATH):
        fail(f"TryExec={entry.getTryExec()} is not on PATH: the menu hides the entry")
    argv = command(entry, path)
    program = shutil.which(argv[0], path=PATH)
    if not program:
        fail(f"Exec's program {argv[0]!r} is not on PATH ({PATH})")
    icon = entry.getIcon()
    found = icon if os.path.isabs(icon) and os.path.isfile(icon) else getIconPath(icon, 48)
    if not icon or not found:
        fail(f"Icon={icon!r} is not found through the icon theme")
    print(f"menu entry: {entry.getName()!r} runs {[program] + argv[1:]}, its icon {found}")

    # -noreset: a server resets when its last client leaves, and refuses a client that connects
    # meanwhile. The program still starting while a look at the windows comes and goes is such
    # a client ("failed to open display"), as was seen on a busy machine.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp", "-noreset"], stdout=subprocess.PIPE)
    display = ":" + xvfb.stdout.readline().decode().strip()
    env = dict(os.environ, DISPLAY=display, PATH=PATH)
    started = subprocess.Popen([program] + argv[1:], env=env, cwd=entry.getPath() or "/")
    try:
        deadline = time.monotonic() + DEADLINE
        while True:
            if started.poll() is not None:
                fail(f"the program ended with status {started.returncode} before its window")
            shown = [w for w in windows(display) if w[4]]
            if shown:
                wid, name, width, height, _ = shown[0]
                # A frame drawn: the floor, the boards and the ball in their own colours.
                if colours(display, wid) > 2:
                    break
            if time.monotonic() > deadline:
                fail(f"no window drawn within {DEADLINE} s: {windows(display)}")
            time.sleep(0.1)
        if len(shown) != 1 or (width, height) != (400, 400):
            fail(f"expected one 400 x 400 window, found {shown}")
        print(f"menu entry: one window {name!r}, {width} x {height}, drawn")
    finally:
        started.send_signal(signal.SIGTERM)
        started.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
