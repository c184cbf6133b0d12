""""Quit" in the tray menu while the window is hidden ends the process with 0 and
takes the tray icon off the bus."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from corvella_e2e import check, wait_for  # noqa: E402
from tray_env import TrayShell  # noqa: E402


def run(h):
    t = TrayShell(h)
    try:
        t.alt_f4()
        t.wait_hidden("Alt+F4")
        t.host.menu_click(t.item_name, "Quit")
        rc = t.shell.wait_exit(20, "after Quit in the tray menu")
        check(rc == 0, f"the shell exited with {rc}")
        wait_for(lambda: not t.host.has_owner(t.item_name), 10, "the tray item to leave the bus")
        check(t.reports("quick-create") == [], "Quit sent a page event")
    finally:
        t.close()
