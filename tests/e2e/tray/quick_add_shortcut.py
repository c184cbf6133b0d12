"""The quick-add shortcut on X11: Ctrl+Alt+N pressed through XTEST, with no window of
the shell's focused, shows the hidden window and the page gets exactly one quick-create
event (a task), as from the tray's "New task"; with CapsLock, NumLock or both on it
still works (lock keys are modifiers to X)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from corvella_e2e import check, log  # noqa: E402
from tray_env import TrayShell  # noqa: E402


def run(h):
    t = TrayShell(h)
    try:
        t.alt_f4()
        t.wait_hidden("Alt+F4")
        t.stays_hidden(1, "Alt+F4")

        log("Ctrl+Alt+N through XTEST")
        h.x.tool("xdotool", "key", "ctrl+alt+n")
        t.wait_shown("the quick-add shortcut")
        ev = t.quick_creates(1, "the shortcut")[0]
        log(f"page saw {ev}")
        check(ev["kind"] == "task" and ev["keys"] == ["kind"] and ev["custom"], f"detail of the event: {ev}")

        # A lock key is a modifier to X: the chord must not die while one is on.
        for n, locks in enumerate((["Caps_Lock"], ["Num_Lock"], ["Caps_Lock", "Num_Lock"]), start=2):
            what = f"the shortcut with {' and '.join(locks)} on"
            t.alt_f4()
            t.wait_hidden(f"Alt+F4 before {what}")
            for lock in locks:
                h.x.tool("xdotool", "key", lock)
            try:
                h.x.tool("xdotool", "key", "ctrl+alt+n")
                t.wait_shown(what)
                t.quick_creates(n, what)
            finally:
                for lock in locks:
                    h.x.tool("xdotool", "key", lock)
        t.same_page("after the shortcut")
        t.tray_alive()
        lines = [l for l in t.shell.stderr_text(tail=100000).splitlines() if "quick-add" in l]
        check(not lines, f"the shortcut was reported as not bound: {lines}")
    finally:
        t.close()
