"""The tray's quick-create entries: "New task" while hidden and "New event" while
minimised bring the window forward and the page gets exactly one event each;
"Open Corvella" on a shown window sends no page event."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from corvella_e2e import check, log, wait_for  # noqa: E402
from tray_env import TrayShell  # noqa: E402


def run(h):
    t = TrayShell(h)
    try:
        t.alt_f4()
        t.wait_hidden("Alt+F4")

        t.host.menu_click(t.item_name, "New task")
        t.wait_shown("New task")
        ev = t.quick_creates(1, "New task")[0]
        log(f"page saw {ev}")
        check(ev["kind"] == "task" and ev["keys"] == ["kind"], f"detail of the event: {ev}")
        check(ev["custom"] and not ev["bubbles"] and not ev["cancelable"],
              f"expected a CustomEvent with default options: {ev}")
        # NOTE: the show request goes first, but mapping the window is asynchronous on
        # X11, so the page may still read "hidden" when the event arrives; it is shown
        # right after either way.
        wait_for(lambda: t.reports("visibility")[-1]["state"] == "visible", 10, "the page to be visible")

        h.x.tool("xdotool", "windowminimize", "--sync", t.wid)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in t.net_state(), 10, "the window to be minimised")
        t.host.menu_click(t.item_name, "New event")
        t.wait_shown("New event")
        ev = t.quick_creates(2, "New event")[1]
        check(ev["kind"] == "event" and ev["keys"] == ["kind"], f"detail of the event: {ev}")

        # Already shown and focused: "Open Corvella" changes nothing and tells the page nothing.
        t.host.menu_click(t.item_name, "Open Corvella")
        time.sleep(1.5)
        check(len(t.reports("quick-create")) == 2, "Open Corvella sent a page event")
        check(t.active() and t.visible_windows() == [t.wid], "the window changed on Open Corvella")
        t.same_page("after the quick-create entries")
        t.tray_alive()
    finally:
        t.close()
