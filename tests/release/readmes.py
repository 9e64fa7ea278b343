#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds each download, as contents.py unpacked it into WORK/ARCHIVE/, to what its README
says, and its text files to what its user's system reads:

    readmes.py DIST WORK [KIND...]

KIND (deb, tar.gz, windows, web) keeps to the downloads of those kinds; without one, all.
For each download:
- no text file (one without a NUL byte; a .gz one unpacked first) holds an @NAME@ that a
  configure step left; every text file ends its lines in CR LF in the Windows zip, LF
  elsewhere;
- every file its README names is in it (a name after > is one the reader makes);
- each command (a line of the README indented by six spaces) starts a program the download
  holds (by its path; a .deb's on PATH; a zip's in its folder), or one of this system whose
  Debian package the README names (or a package of the program's own name), unless Debian
  installs that package by default (priority standard or above); a path to a .deb names a
  download made here; every other package it installs is one this Debian release has (for a
  download of this release); man without -l reads a page the .deb holds;
- the commands run as written where they can here: the tarball's for this Debian release, in
  an empty folder, in order (its tar command, the program by its path on an Xvfb of its own
  and under xvfb-run, each until its window maps, then closed as a window manager closes it,
  status 0; man -l on its manual page), not those through sudo; the web zip's server command
  in its folder, each local address the README gives answering with the page, and each page
  file it names served as it is (in a network namespace of its own, where the port is free);
- the tarball's apt line (for this release) brings every package the .deb of its release
  depends on;
- the web README names every file of the page, the ones it fetches;
- each claim of CLAIMS is in its README, word for word, and the test that proves it exists.
Waits have a deadline, not a time."""
import ctypes
import functools
import gzip
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEADLINE = 60
# Claims that only a test can make true: the README's words, and the test that proves them.
CLAIMS = [
    ("windows",
     "Without OpenGL the window opens and stays black, and the program runs until it is "
     "closed, saying nothing.",
     "tests/wine_test.cpp", "TEST(Wine, WithoutOpenGLShowsABlackWindowAndRunsUntilClosed)"),
]
PLACEHOLDER = re.compile(rb"@[A-Z_][A-Z0-9_]*@")
FILE_NAME = re.compile(r"\w[\w.+-]*\.(txt|exe|html|js|css|png|cpp|wasm|gz|deb|zip|1)|LICENSE|"
                       r"[\w.+-]*/[\w./+-]*")
# Debian installs these priorities on every system.
DEFAULT_PRIORITIES = ("required", "important", "standard")
failures = []


def fail(name, message):
    failures.append(f"readmes: {name}: {message}")
    print(failures[-1])


def kind(name):
    if name.endswith(".zip"):
        return "windows" if "-windows-" in name else "web"
    return "deb" if name.endswith(".deb") else "tar.gz"


def top_folder(name):
    return name[: -len(".tar.gz")] if name.endswith(".tar.gz") else name[: -len(".zip")]


def held(root):
    files = set()
    for top, dirs, names in os.walk(root):
        for entry in names + dirs:
            files.add(os.path.relpath(os.path.join(top, entry), root))
    return files


def check_text(name, root, files, crlf):
    for path in sorted(files):
        full = os.path.join(root, path)
        if not os.path.isfile(full) or os.path.islink(full):
            continue
        data = open(full, "rb").read()
        if path.endswith(".gz"):
            data = gzip.decompress(data)
        if b"\0" in data:
            continue
        for placeholder in sorted(set(PLACEHOLDER.findall(data))):
            fail(name, f"{path} holds {placeholder.decode()}, which configuring left unreplaced")
        if crlf:
            lone = data.replace(b"\r\n", b"").count(b"\n") + data.replace(b"\r\n", b"").count(b"\r")
            if lone or not data.endswith(b"\r\n"):
                fail(name, f"{path} has {lone} line ends that are not CR LF (Notepad shows them "
                     "as one line)" if lone else f"{path} does not end with CR LF")
        elif b"\r" in data:
            fail(name, f"{path} has CR line ends, where its system's are LF")


def named_files(text):
    """The files a README names, each once: (name, made by the reader, where a command
    writes it)."""
    found, made = [], set()
    for line in text.splitlines():
        words = line.split()
        for i, word in enumerate(words):
            word = word.strip("()\",;:'").rstrip(".")
            if "://" in word or "@" in word or not FILE_NAME.fullmatch(word):
                continue
            if i > 0 and words[i - 1].endswith(">"):
                made.add(word)
            if word not in found:
                found.append(word)
    return [(word, word in made) for word in found]


def resolve(path, name, files):
    """Whether a path a README names is in the download (or is the download)."""
    if path.startswith("./"):
        path = path[2:]
    if path == name:
        return True
    if name.endswith(".tar.gz") and path.startswith(top_folder(name) + "/"):
        return path[len(top_folder(name)) + 1:].rstrip("/") in files
    if path.startswith("/"):
        return path.lstrip("/").rstrip("/") in files
    path = path.rstrip("/")
    return any(f == path or f.endswith("/" + path) for f in files)


def commands(text):
    return [line[6:] for line in text.splitlines() if re.match(r"^ {6}\S", line)]


# Each package's answer, once asked: apt-cache reads every package list at each call (a second
# where apt keeps no cache file), however many packages it is asked about.
known = {}


def look_up(packages):
    """Asks apt here about every package not yet asked about, in one call."""
    # Only what may be a package's name: apt-cache takes a path for a .deb to read.
    asked = sorted(p for p in set(packages) - set(known) if re.fullmatch(r"[a-z0-9][a-z0-9+.-]+", p))
    for package in set(packages) - set(known) - set(asked):
        known[package] = False
    if not asked:
        return
    shown = subprocess.run(["apt-cache", "show", "--no-all-versions"] + asked,
                           capture_output=True, text=True).stdout
    for package in asked:
        known[package] = f"Package: {package}\n" in shown


def available(package):
    """Whether apt here knows a package of that name."""
    look_up([package])
    return known[package]


def host_release(name):
    """Whether a download is for the Debian release this runs on (or is for any system)."""
    if kind(name) in ("windows", "web"):
        return True
    fields = {}
    if os.path.exists("/etc/os-release"):
        fields = dict(line.strip().split("=", 1) for line in open("/etc/os-release") if "=" in line)
    release = fields.get("VERSION_ID", "").strip('"')
    return f"-debian{release}-" in name or f"+deb{release}_" in name


@functools.cache
def package_of(program):
    """The Debian package of a program on this system's PATH, and its priority."""
    if not shutil.which(program):
        return None, None
    owners = subprocess.run(["dpkg-query", "-S", f"*/bin/{program}"], capture_output=True,
                            text=True).stdout
    # Merged /usr: dpkg knows the program by the path its package gives, /bin or /usr/bin.
    paths = {f"/bin/{program}", f"/usr/bin/{program}", shutil.which(program)}
    packages = {line.split(":")[0] for line in owners.splitlines()
                if line.split(": ", 1)[-1] in paths}
    if not packages:
        return None, None
    package = sorted(packages)[0]
    priority = subprocess.run(["dpkg-query", "-W", "-f", "${Priority}", package],
                              capture_output=True, text=True).stdout.strip()
    return package, priority


def check_readme(name, root, files, dist):
    readmes = [f for f in files if os.path.basename(f) == "README.txt"]
    if len(readmes) != 1:
        fail(name, f"holds {len(readmes)} README.txt, not one")
        return None
    text = open(os.path.join(root, readmes[0]), encoding="utf-8").read().replace("\r\n", "\n")
    for path, made in named_files(text):
        if not made and not resolve(path, name, files):
            fail(name, f"its README names {path}, which it does not hold")
    words = set(re.findall(r"(?<![\w.-])[\w.+-]*\w(?![\w-])", text))
    # Whatever below may ask apt about: what it installs, and the programs it runs.
    asked = []
    for command in commands(text):
        argv = shlex.split(command)
        argv = argv[1:] if argv[:1] == ["sudo"] else argv
        asked += [item for item in argv[2:] if argv[:2] == ["apt", "install"] and "/" not in item]
        asked += argv[:1]
    look_up(asked)
    for command in commands(text):
        argv = shlex.split(command)
        if argv and argv[0] == "sudo":
            argv = argv[1:]
        if not argv:
            continue
        program = argv[0]
        if program == "man" and "-l" not in argv:
            pages = [f for f in files if "/man/man" in f]
            for page in argv[1:]:
                if name.endswith(".tar.gz"):
                    fail(name, f"its README reads the manual page {page} by name, which man "
                         "finds only where it is installed: give man -l its path")
                elif not any(os.path.basename(f).split(".")[0] == page for f in pages):
                    fail(name, f"its README reads the manual page {page}, which it does not hold")
        if argv[:2] == ["apt", "install"]:
            for item in argv[2:]:
                if "/" in item and os.path.basename(item) not in os.listdir(dist):
                    fail(name, f"its README installs {item}, which is not a download made here")
                elif "/" not in item and host_release(name) and not available(item):
                    fail(name, f"its README installs {item}, which this Debian release lacks")
        if "/" in program:
            if not resolve(program, name, files):
                fail(name, f"its README runs {program}, which it does not hold")
        elif name.endswith(".tar.gz") and f"bin/{program}" in files:
            fail(name, f"its README runs {program} by name, which nothing puts on PATH: "
                 "give its path")
        elif name.endswith(".zip") and program in files:
            pass
        elif name.endswith(".deb") and f"usr/bin/{program}" in files:
            pass
        else:
            package, priority = package_of(program)
            if not package:
                fail(name, f"its README runs {program}, which neither it nor this system has")
            elif priority not in DEFAULT_PRIORITIES and package not in words and not (
                    program in words and available(program)):
                fail(name, f"its README runs {program} without naming its package, {package}, "
                     f"which Debian does not install by default (priority {priority})")
    for claim_kind, claim, evidence, proof in CLAIMS:
        if claim_kind != kind(name):
            continue
        if claim not in " ".join(text.split()):
            fail(name, f"its README does not say what {evidence} proves: {claim!r}")
        if proof not in open(os.path.join(TOP, evidence), encoding="utf-8").read():
            fail(name, f"{evidence} has no {proof}, which proves its README's {claim!r}")
    return text


def depends(deb):
    """The .deb's dependencies, each a set of alternatives."""
    field = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True,
                           check=True).stdout
    return [{alt.split()[0] for alt in group.split("|")}
            for group in field.split(",") if group.strip()]


def check_apt_line(name, text, dist):
    deb = [f for f in os.listdir(dist) if f.endswith(".deb")
           and f"+deb{name.split('-debian')[1].split('-')[0]}_" in f]
    lines = [shlex.split(c) for c in commands(text) if c.startswith("sudo apt install lib")]
    if not deb or len(lines) != 1:
        fail(name, f"expected one apt line of libraries in its README and the .deb of its "
             f"release beside it, found {len(lines)} and {deb}")
        return
    wanted = lines[0][3:]
    closure = subprocess.run(["apt-cache", "depends", "--recurse", "--no-recommends",
                              "--no-suggests", "--no-conflicts", "--no-breaks", "--no-replaces",
                              "--no-enhances"] + wanted, capture_output=True, text=True)
    if closure.returncode != 0:
        fail(name, f"its README's apt line names packages this release lacks: {closure.stderr}")
        return
    brought = {line for line in closure.stdout.splitlines() if not line.startswith(" ")}
    for group in depends(os.path.join(dist, deb[0])):
        if not group & brought:
            fail(name, f"its README's apt line ({' '.join(wanted)}) does not bring "
                 f"{' | '.join(sorted(group))}, which {deb[0]} depends on")


# The X client calls, through libX11 itself: what a window manager sends for its close button.
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def close_window(display, wid, env):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    saved = os.environ.get("XAUTHORITY")
    if env.get("XAUTHORITY"):
        os.environ["XAUTHORITY"] = env["XAUTHORITY"]
    try:
        dpy = x11.XOpenDisplay(display.encode())
    finally:
        if saved is None:
            os.environ.pop("XAUTHORITY", None)
        else:
            os.environ["XAUTHORITY"] = saved
    if not dpy:
        raise RuntimeError(f"cannot open {display}")
    event = ClientMessage(type=33, window=wid, format=32,
                          message_type=x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0))
    event.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def mapped_windows(display, env):
    run = lambda *a: subprocess.run(["xwininfo", "-display", display, *a], env=env,
                                    capture_output=True, text=True).stdout
    found = []
    for line in run("-root", "-children").splitlines():
        line = line.strip()
        if line.startswith("0x") and '"' in line and "IsViewable" in run("-id", line.split()[0]):
            found.append(int(line.split()[0], 16))
    return found


def descendant(pid, exe):
    """A process below pid whose program is exe, or None."""
    children = {}
    for entry in os.listdir("/proc"):
        try:
            stat = open(f"/proc/{entry}/stat").read()
            children.setdefault(int(stat.rsplit(")", 1)[1].split()[1]), []).append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    todo = list(children.get(pid, []))
    while todo:
        child = todo.pop()
        try:
            if os.path.realpath(f"/proc/{child}/exe") == exe:
                return child
        except OSError:
            pass
        todo += children.get(child, [])
    return None


def run_window(name, argv, cwd, program):
    """Runs a command of the README that starts the program, until its window maps; closes it."""
    xvfb = None
    env = dict(os.environ)
    if argv[0] != "xvfb-run":
        # -noreset: a look at the windows while the program connects must not reset the server.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-noreset"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        env["DISPLAY"] = ":" + xvfb.stdout.readline().decode().strip()
    started = subprocess.Popen(argv, cwd=cwd, env=env, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + DEADLINE
        window = None
        while window is None:
            if started.poll() is not None:
                fail(name, f"{shlex.join(argv)} ended with status {started.returncode} before "
                     f"its window: {started.stderr.read().strip()}")
                return
            if time.monotonic() > deadline:
                fail(name, f"{shlex.join(argv)}: no window within {DEADLINE} s")
                return
            if argv[0] == "xvfb-run":
                child = descendant(started.pid, program)
                if child:
                    try:
                        variables = open(f"/proc/{child}/environ", "rb").read().split(b"\0")
                    except OSError:
                        variables = []
                    for variable in variables:
                        key, _, value = variable.decode(errors="replace").partition("=")
                        if key in ("DISPLAY", "XAUTHORITY"):
                            env[key] = value
            if env.get("DISPLAY"):
                shown = mapped_windows(env["DISPLAY"], env)
                window = shown[0] if shown else None
            if window is None:
                time.sleep(0.1)
        close_window(env["DISPLAY"], window, env)
        try:
            status = started.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            fail(name, f"{shlex.join(argv)}: running {DEADLINE} s after its window was closed")
            return
        if status != 0:
            fail(name, f"{shlex.join(argv)} ended with status {status} when its window was closed")
        else:
            print(f"readmes: {name}: {shlex.join(argv)}: a window, closed, status 0")
    finally:
        if started.poll() is None:
            started.kill()
            started.wait()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()


def run_tarball(name, text, dist, work):
    """The tarball README's commands, in order, in an empty folder holding the archive."""
    folder = os.path.join(work, "readme-commands", name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    os.symlink(os.path.join(os.path.abspath(dist), name), os.path.join(folder, name))
    program = os.path.join(folder, top_folder(name), "bin", "bouncing-ball")
    for command in commands(text):
        argv = shlex.split(command)
        if argv[0] == "sudo":
            continue
        if argv[0] == "tar":
            done = subprocess.run(argv, cwd=folder, capture_output=True, text=True)
            if done.returncode != 0:
                fail(name, f"{command}: status {done.returncode}: {done.stderr.strip()}")
                return
        elif argv[0] == "man":
            done = subprocess.run(argv, cwd=folder, capture_output=True, text=True,
                                  env=dict(os.environ, MANWIDTH="80", MANPAGER="cat"))
            if done.returncode != 0 or "bouncing-ball" not in done.stdout:
                fail(name, f"{command}: status {done.returncode}: {done.stderr.strip()}")
            else:
                print(f"readmes: {name}: {command}: the manual page")
        elif argv[0] == "xvfb-run" or os.path.normpath(os.path.join(folder, argv[0])) == program:
            if not os.path.exists(program):
                fail(name, f"{command}: run before the README's tar command unpacked it")
                continue
            run_window(name, argv, folder, os.path.realpath(program))
        else:
            fail(name, f"{command}: a command this test does not know how to run")


def serve(folder, readme):
    """In a network namespace of its own: the README's server command, and a GET of each local
    address it gives and of each page file it names."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    text = open(readme, encoding="utf-8").read().replace("\r\n", "\n")
    servers = [shlex.split(c) for c in commands(text) if "http.server" in c]
    addresses = re.findall(r"http://(?:127\.0\.0\.1|localhost)[:\w./-]*", text)
    if len(servers) != 1 or not addresses:
        print(f"expected one server command and a local address, found {servers} and "
              f"{addresses}", file=sys.stderr)
        return 1
    # Ctrl-C stops it, as at a terminal, even where this runs with SIGINT ignored (a shell's
    # background job), which the server would inherit and then run on past its deadline.
    server = subprocess.Popen(servers[0], cwd=folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True,
                              env=dict(os.environ, PYTHONUNBUFFERED="1"),
                              preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    failed = 0
    try:
        # It says so once it listens.
        line = server.stdout.readline()
        if not line.startswith("Serving HTTP"):
            print(f"{shlex.join(servers[0])} did not start: {line}{server.stdout.read()}",
                  file=sys.stderr)
            return 1
        index = open(os.path.join(folder, "index.html"), "rb").read()
        pages = [(address, index) for address in addresses]
        for path, made in named_files(text):
            if not made and os.path.isfile(os.path.join(folder, path)):
                pages.append((addresses[0].rstrip("/") + "/" + path,
                              open(os.path.join(folder, path), "rb").read()))
        for address, expected in pages:
            try:
                with urllib.request.urlopen(address, timeout=DEADLINE) as response:
                    body = response.read()
            except OSError as error:
                print(f"{address} does not answer ({error}), with {shlex.join(servers[0])} "
                      "running in the folder", file=sys.stderr)
                return 1
            if body != expected:
                print(f"{address} is not the file the README names", file=sys.stderr)
                failed = 1
        if not failed:
            print(f"readmes: {shlex.join(servers[0])} serves {addresses} and the "
                  f"{len(pages) - len(addresses)} page files the README names")
    finally:
        server.send_signal(signal.SIGINT)
        try:
            server.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    return failed


def run_web(name, root, readme):
    here = os.path.abspath(__file__)
    inner = [sys.executable, here, "--serve", root, readme]
    # A namespace of its own, so that another server on the port here cannot stand in for it.
    done = subprocess.run(["unshare", "--user", "--map-root-user", "--net"] + inner,
                          capture_output=True, text=True)
    if done.returncode != 0 and "unshare" in done.stderr:
        print(f"readmes: {name}: no network namespace ({done.stderr.strip()}): on the host's")
        done = subprocess.run(inner, capture_output=True, text=True)
    sys.stdout.write(done.stdout)
    if done.returncode != 0:
        fail(name, f"its README's server command and address: {done.stderr.strip()}")


def main(dist, work, *kinds):
    made = sorted(name for name in os.listdir(dist) if name.endswith((".deb", ".tar.gz", ".zip"))
                  and (not kinds or kind(name) in kinds))
    for name in made:
        root = os.path.join(work, name)
        if not name.endswith(".deb"):
            root = os.path.join(root, top_folder(name))
        if not os.path.isdir(root):
            fail(name, f"not unpacked in {root} (contents.py unpacks it)")
            continue
        files = held(root)
        before = len(failures)
        check_text(name, root, files, crlf=kind(name) == "windows")
        text = check_readme(name, root, files, dist)
        if text is None:
            continue
        # Another release's packages and libraries are not this system's.
        if kind(name) == "tar.gz" and host_release(name):
            check_apt_line(name, text, dist)
            run_tarball(name, text, dist, work)
        if kind(name) == "web":
            page = {f for f in files if os.path.isfile(os.path.join(root, f))} - {
                "README.txt", "LICENSE", "THIRD-PARTY-NOTICES.txt"}
            named = {path for path, _ in named_files(text)}
            for path in sorted(page - named):
                fail(name, f"its README does not name {path}, which the page fetches")
            run_web(name, root, os.path.join(root, "README.txt"))
        if len(failures) == before:
            print(f"readmes: {name}: its README and text files hold")
    if failures:
        print(f"readmes: {len(failures)} failed; the first: {failures[0][len('readmes: '):]}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--serve":
        sys.exit(serve(sys.argv[2], sys.argv[3]))
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
