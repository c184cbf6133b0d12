"""The quick-add shortcut taken: another X client holds Ctrl+Alt+N before the shell
starts. The shell logs that once, keeps running with its window and tray, and the key
stays the other client's."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402
from tray_env import TrayShell  # noqa: E402

LINE = "quick-add shortcut Ctrl+Alt+N is not bound: another program holds this key combination"


def run(h):
    try:
        from Xlib import X, XK, display
    except ImportError as e:
        raise e2e.EnvironmentProblem(f"no python3-xlib ({e}): apt-get install python3-xlib")
    other = display.Display(h.x.display)
    root = other.screen().root
    code = other.keysym_to_keycode(XK.string_to_keysym("n"))
    root.grab_key(code, X.ControlMask | X.Mod1Mask, False, X.GrabModeAsync, X.GrabModeAsync)
    other.sync()
    log("Ctrl+Alt+N grabbed by another client")

    t = TrayShell(h)
    try:
        wait_for(lambda: LINE in t.shell.stderr_text(tail=100000), 30, "the shell to log the taken shortcut")
        h.x.tool("xdotool", "key", "ctrl+alt+n")
        deadline = time.monotonic() + 5
        pressed = False
        while time.monotonic() < deadline and not pressed:
            while other.pending_events():
                pressed |= other.next_event().type == X.KeyPress
            time.sleep(0.1)
        check(pressed, "the other client did not get its key")
        time.sleep(1.5)
        check(t.shell.alive(), "the shell exited")
        lines = [l for l in t.shell.stderr_text(tail=100000).splitlines() if "quick-add" in l]
        check(lines == [LINE], f"expected the one line {LINE!r}, the shell logged {lines}")
        check(not t.reports("quick-create"), "the shell acted on another client's key")
        check(t.visible_windows() == [t.wid], f"the window is not shown as it was: {t.visible_windows()}")
        t.same_page("with the shortcut taken")
        t.tray_alive()
    finally:
        t.close()
        other.close()
