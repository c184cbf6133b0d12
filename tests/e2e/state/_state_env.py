"""What the single-instance and window-state scenarios share: the state file of a
home, the tray items on the bus, launches that are expected to end, and EWMH state
requests sent the way a panel or a window menu sends them."""

from __future__ import annotations

import ctypes
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tray"))

from corvella_e2e import Failure, check, log, wait_for  # noqa: E402,F401

IDENTIFIER = "com.tarnwick.corvella"


def state_file(home: dict) -> Path:
    return Path(home["XDG_CONFIG_HOME"]) / IDENTIFIER / ".window-state.json"


def read_state(home: dict) -> dict:
    path = state_file(home)
    check(path.exists(), f"no state file at {path}")
    text = path.read_text()
    check(not text.endswith("\n"), "the state file ends with a newline")
    return json.loads(text)


def socket_path(home: dict) -> Path:
    return Path(home["XDG_RUNTIME_DIR"]) / f"{IDENTIFIER}-siw.sock"


def sni_items(host) -> list[str]:
    """Every StatusNotifierItem name on the session bus."""
    names = host._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                       None, "(as)")[0]
    return sorted(n for n in names if n.startswith("org.kde.StatusNotifierItem-"))


def launch(h, home: dict, args=(), name: str | None = None):
    """A launch that may end by itself (a hand-over): not watched."""
    sh = h.start_shell(home=home, args=list(args), name=name)
    sh.unwatch()
    return sh


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def net_wm_state(h, wid: str, add: bool, *states: str) -> None:
    """_NET_WM_STATE add/remove to the root window, as EWMH pagers and panels do."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(h.x.display.encode())
    if not dpy:
        raise Failure(f"cannot open display {h.x.display}")
    try:
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.send_event = 1
        ev.xclient.window = int(wid)
        ev.xclient.message_type = x11.XInternAtom(dpy, b"_NET_WM_STATE", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = 1 if add else 0
        for i, s in enumerate(states[:2]):
            ev.xclient.data[1 + i] = x11.XInternAtom(dpy, f"_NET_WM_STATE_{s}".encode(), 0)
        ev.xclient.data[3] = 2  # source: a pager
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        x11.XSendEvent(dpy, x11.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(ev))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)
    log(f"_NET_WM_STATE {'add' if add else 'remove'} {states} on {wid}")


def maximized(h, wid: str) -> bool:
    return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= h.x.wm_state(wid)


def move(h, wid: str, x: int, y: int) -> None:
    h.x.tool("xdotool", "windowmove", "--sync", wid, str(x), str(y), check_rc=False)


def settle_geometry(h, wid: str, want: tuple[int, int, int, int], what: str) -> None:
    wait_for(lambda: h.x.geometry(wid) == want, 15, f"the window at {want} ({what}); it is at {h.x.geometry(wid)}")


def quit_from_tray(t) -> int:
    t.host.menu_click(t.item_name, "Quit")
    return t.shell.wait_exit(20, "after Quit in the tray menu")


