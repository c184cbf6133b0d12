"""Alt+F4 hides the window (process and tray stay); a right or middle click on the
tray icon shows no window; a left click brings back the same page in the same state."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from corvella_e2e import check, log, wait_for  # noqa: E402
from tray_env import TrayShell  # noqa: E402


def run(h):
    t = TrayShell(h)
    try:
        geometry = h.x.geometry(t.wid)
        t.alt_f4()
        t.wait_hidden("Alt+F4")
        t.stays_hidden(1.0, "Alt+F4")
        t.tray_alive()
        wait_for(lambda: any(r["state"] == "hidden" for r in t.reports("visibility")), 10,
                 "the page to see itself hidden")

        t.host.right_click(t.item_name)
        t.stays_hidden(2.0, "a right click on the tray icon")
        t.host.middle_click(t.item_name)
        t.stays_hidden(1.5, "a middle click on the tray icon")
        check(t.reports("quick-create") == [], "a page event reached the page")

        t.host.left_click(t.item_name)
        t.wait_shown("a left click on the tray icon")
        wait_for(lambda: t.reports("visibility")[-1]["state"] == "visible", 10,
                 "the page to see itself visible again")
        t.same_page("after hiding and showing")
        check(h.x.geometry(t.wid)[2:] == geometry[2:],
              f"window size changed from {geometry[2:]} to {h.x.geometry(t.wid)[2:]}")
        # The same page paints again: the fixture page is white.
        wait_for(lambda: h.x.screenshot().count((255, 255, 255), h.x.geometry(t.wid)) > 0.8 * geometry[2] * geometry[3],
                 10, "the hosted page to paint the window again")
        h.screenshot("shown-again")

        # A second round: closing stays a hide every time.
        t.alt_f4()
        t.wait_hidden("the second Alt+F4")
        t.host.left_click(t.item_name)
        t.wait_shown("the second left click")
        t.same_page("after the second round")
        t.tray_alive()
        log(f"visibility reports: {[r['state'] for r in t.reports('visibility')]}")
    finally:
        t.close()
