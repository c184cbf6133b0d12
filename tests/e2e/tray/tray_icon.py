"""The tray icon on the session bus: it registers with the watcher that comes up
after it and again with every new one, and shows the icon, tooltip and menu."""

import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from corvella_e2e import check, log  # noqa: E402
from tray_env import TrayShell  # noqa: E402

REPO = Path(__file__).resolve().parents[3]


def expected_argb() -> bytes:
    """The 32x32 icon as SNI wants it: ARGB32, network byte order, rows top to bottom."""
    rgba = subprocess.run(["convert", str(REPO / "icons" / "32x32.png"), "-depth", "8", "rgba:-"],
                          capture_output=True, check=True).stdout
    check(len(rgba) == 32 * 32 * 4, f"icons/32x32.png decoded to {len(rgba)} bytes")
    return b"".join(bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2])) for i in range(0, len(rgba), 4))


def run(h):
    t = TrayShell(h, watcher=False)
    try:
        # No panel yet: the item is on the bus under its conventional name and waits.
        check(t.host.has_owner(t.item_name), f"{t.item_name} is not on the bus")
        time.sleep(1.0)
        check(t.host.registrations_now() == [], "registered with a watcher that does not exist")

        # A panel comes up: the item registers by its bus name.
        t.host.start_watcher()
        service, sender = t.host.wait_registrations(1)[0]
        check(service == t.item_name, f"registered as {service!r}")
        check(sender == t.host.owner(t.item_name), f"registration came from {sender}, not the item's connection")

        props = t.host.properties(t.item_name)
        log("item properties: " + ", ".join(f"{k}={v!r}" for k, v in props.items() if "Pixmap" not in k))
        check(props["Id"] == "main-tray", f"Id is {props['Id']!r}")
        check(props["Status"] == "Active", f"Status is {props['Status']!r}")
        check(props["ItemIsMenu"] is False, "ItemIsMenu must be false: a left click activates, it opens no menu")
        check(props["ToolTip"][2] == "Corvella", f"tooltip title is {props['ToolTip'][2]!r}")
        check(props["Title"] == "Corvella", f"Title is {props['Title']!r}")
        check(props["IconName"] == "", "the icon is the pixmap, not a themed name")
        pixmaps = props["IconPixmap"]
        check(len(pixmaps) == 1 and pixmaps[0][:2] == (32, 32),
              f"IconPixmap sizes: {[p[:2] for p in pixmaps]}")
        check(bytes(pixmaps[0][2]) == expected_argb(), "IconPixmap is not the default window icon in ARGB32")

        layout = t.host.menu_layout(t.item_name)
        entries = layout["children"]
        got = [(e["props"].get("type", "standard"), e["props"].get("label")) for e in entries]
        log(f"tray menu: {got}")
        check(got == [("standard", "Open Corvella"), ("standard", "New task"), ("standard", "New event"),
                      ("separator", None), ("standard", "Quit")], f"tray menu is {got}")
        for e in entries:
            check(e["props"].get("enabled", True) is True, f"entry {e['props']} is disabled")
            check(e["props"].get("visible", True) is True, f"entry {e['props']} is hidden")
            for absent in ("toggle-type", "toggle-state", "icon-name", "icon-data", "shortcut"):
                check(absent not in e["props"], f"entry {e['props'].get('label')} has {absent}")
            check(e["children"] == [], "the tray menu is flat")

        # The panel restarts: the item registers with the new watcher too.
        t.host.stop_watcher()
        time.sleep(0.5)
        t.host.start_watcher()
        again = t.host.wait_registrations(2)[1]
        check(again[0] == t.item_name, f"registered again as {again[0]!r}")
        time.sleep(1.0)
        check(len(t.host.registrations_now()) == 2,
              f"expected one registration per watcher, got {t.host.registrations_now()}")
        check(t.shell.alive(), "the shell exited")
    finally:
        t.close()
