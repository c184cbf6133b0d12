"""With no tray host on the session bus (stock GNOME has none), closing the main window
minimises it, so the task bar brings it back with the same page; once a host appears,
closing hides the window to the tray again, and when the host goes away closing
minimises once more. A window hidden in the tray when the host goes away comes back
minimised, to the task bar."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402
from tray_env import TrayShell  # noqa: E402


def wm_state(h, wid) -> str:
    """ICCCM state: Normal, Iconic, or Withdrawn when the window is hidden."""
    out = h.x.prop(wid, "WM_STATE")
    for state in ("Normal", "Iconic"):
        if f"window state: {state}" in out:
            return state
    return "Withdrawn"


def close_and_expect_minimised(h, t, what):
    t.alt_f4()
    wait_for(lambda: wm_state(h, t.wid) == "Iconic", 15,
             f"the window to be minimised after {what} (WM_STATE {wm_state(h, t.wid)})")
    check("_NET_WM_STATE_HIDDEN" in h.x.wm_state(t.wid), f"not shown as minimised: {h.x.wm_state(t.wid)}")
    check(t.shell.alive(), "the shell exited")
    # What a task bar does on a click: ask the window manager to activate the window.
    log("un-minimise through the window manager, as a task bar click does")
    h.x.tool("xdotool", "windowactivate", t.wid, check_rc=False)
    t.wait_shown(f"un-minimising after {what}")
    t.same_page(f"un-minimising after {what}")


def run(h):
    t = TrayShell(h, watcher=False)
    try:
        close_and_expect_minimised(h, t, "Alt+F4 with no tray host")

        # A tray host appears: the item registers and closing hides to the tray.
        t.host.start_watcher()
        check(t.host.item() == t.item_name, "the item did not register with the new watcher")
        t.alt_f4()
        t.wait_hidden("Alt+F4 with a tray host")
        t.stays_hidden(1.0, "Alt+F4 with a tray host")
        check(wm_state(h, t.wid) == "Withdrawn", f"hidden window is {wm_state(h, t.wid)}, expected withdrawn")
        t.host.left_click(t.item_name)
        t.wait_shown("a tray click")

        # The host goes away while the window is in the tray: it comes back minimised.
        t.alt_f4()
        t.wait_hidden("Alt+F4 with a tray host, again")
        t.host.stop_watcher()
        wait_for(lambda: wm_state(h, t.wid) == "Iconic", 15,
                 f"the hidden window to come back minimised when the host left (WM_STATE {wm_state(h, t.wid)})")
        h.x.tool("xdotool", "windowactivate", t.wid, check_rc=False)
        t.wait_shown("un-minimising after the host left")

        # With the host gone, closing minimises once more.
        close_and_expect_minimised(h, t, "Alt+F4 after the tray host left")
        t.same_page("the whole scenario")
    finally:
        t.close()
