"""The hand-over socket against a hostile or clumsy local process, and the folders it may
live in. One table of faults: idle connections filling every slot never keep a real
launch from handing over, an idle connection is closed after a short while, large
payloads are all answered while the window stays the same page; without
$XDG_RUNTIME_DIR (a predictable temp folder taken by another user) and with a runtime
folder too deep for a socket's name, the copies still meet in a private folder."""

import os
import socket
import struct
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tray"))

from _state_env import launch, log, quit_from_tray  # noqa: E402
from corvella_e2e import check, wait_for  # noqa: E402
from tray_env import TrayShell  # noqa: E402

IDENTIFIER = "com.tarnwick.corvella"
MARKER = 1542


def find_socket(home: dict) -> Path:
    """The hand-over socket wherever the running copy put it."""
    places = [Path(home.get("XDG_RUNTIME_DIR", "/nonexistent")), Path(home["HOME"]) / ".cache" / f"{IDENTIFIER}-sim-run"]
    for p in places:
        s = p / f"{IDENTIFIER}-siw.sock"
        if s.is_socket():
            return s
    return Path("/nonexistent")


def hand_over_from(h, t, home, what):
    second = launch(h, home)
    rc = second.wait_exit(60, f"the second launch ({what})")
    log(f"second launch ({what}) exited with {rc} after {time.monotonic() - second.t_exec:.2f}s")
    check(rc == 0, f"{what}: the second launch exited with {rc}")
    check(not h.x.windows(pid=second.pid), f"{what}: the second launch left a window")
    t.wait_shown(f"a second launch ({what})")


def idle_connections(h, t, home):
    sock = find_socket(home)
    idle = []
    for _ in range(80):  # more than the copy keeps
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(str(sock))
        idle.append(s)
    try:
        t.alt_f4()
        t.wait_hidden("Alt+F4")
        hand_over_from(h, t, home, "80 idle connections open")
        # Each idle connection is closed by the copy soon after.
        last = idle[-1]
        last.settimeout(30)
        try:
            got = last.recv(1)
        except OSError as e:
            got = str(e).encode()
        check(got == b"" or b"reset" in got, f"an idle connection was not closed: {got!r}")
    finally:
        for s in idle:
            s.close()


def large_payloads(h, t, home):
    sock = find_socket(home)
    payload = b"/tmp|" + b"a" * (4 * 1024 * 1024 - 6) + b"\0"
    clients = []
    for _ in range(3):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(str(sock))
        s.settimeout(60)
        clients.append(s)
    answers = [b""] * len(clients)

    def deliver(i, s):
        # Each launch writes its payload at once, as a real one does.
        try:
            s.sendall(struct.pack("=II", MARKER, len(payload)) + payload)
            answers[i] = s.recv(1)
        except OSError as e:
            answers[i] = str(e).encode()
        s.close()
    threads = [threading.Thread(target=deliver, args=(i, s)) for i, s in enumerate(clients)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(120)
    check(answers == [b"\x01"] * 3, f"three 4 MiB hand-overs were not all answered: {answers}")
    t.same_page("after three 4 MiB hand-overs")
    check(t.shell.alive(), "the copy exited")


def without_runtime_dir(h):
    home = h.new_home()
    del home["XDG_RUNTIME_DIR"]
    # Another user took the predictable folder under the temp folder first.
    taken = h.workdir / "tmp" / f"{IDENTIFIER}-sim-{os.getuid()}"
    taken.mkdir(parents=True, exist_ok=True)
    if os.geteuid() == 0:
        os.chown(taken, 65534, 65534)
    os.chmod(taken, 0o777)
    t = TrayShell(h, home=home)
    try:
        check(find_socket(home).is_socket(), "no hand-over socket in the user's own folder")
        t.alt_f4()
        t.wait_hidden("Alt+F4")
        hand_over_from(h, t, home, "no XDG_RUNTIME_DIR, the temp folder taken")
        check(quit_from_tray(t) == 0, "no XDG_RUNTIME_DIR: Quit did not exit with 0")
    finally:
        t.close()


def runtime_dir_too_deep(h):
    home = h.new_home()
    deep = Path(home["XDG_RUNTIME_DIR"]) / ("d" * 60) / ("e" * 60)
    deep.mkdir(parents=True)
    os.chmod(deep, 0o700)
    home["XDG_RUNTIME_DIR"] = str(deep)
    t = TrayShell(h, home=home)
    try:
        check(len(str(deep / f"{IDENTIFIER}-siw.sock")) > 107, "the runtime folder is not too deep for the test")
        check(find_socket(home).is_socket(), "no hand-over socket in the fallback folder")
        t.alt_f4()
        t.wait_hidden("Alt+F4")
        hand_over_from(h, t, home, "a runtime folder too deep for a socket")
        check(quit_from_tray(t) == 0, "a runtime folder too deep: Quit did not exit with 0")
    finally:
        t.close()


def run(h):
    home = h.new_home()
    t = TrayShell(h, home=home)
    try:
        idle_connections(h, t, home)
        large_payloads(h, t, home)
        # Each copy ends before the next starts, or its tray item would still be on the bus.
        check(quit_from_tray(t) == 0, "Quit did not exit with 0")
    finally:
        t.close()
    without_runtime_dir(h)
    runtime_dir_too_deep(h)
