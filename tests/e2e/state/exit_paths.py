"""SIGTERM (a desktop session ending) is a clean exit that saves the state; a window
hidden in the tray at quit is saved as not visible and still opens on screen."""

import os
import signal
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tray"))

from _state_env import log, move, quit_from_tray, read_state, settle_geometry, state_file  # noqa: E402
from corvella_e2e import check, wait_for  # noqa: E402
from tray_env import TrayShell  # noqa: E402


def run(h):
    home = h.new_home()
    t = TrayShell(h, home=home)
    x, y, w, hgt = h.x.geometry(t.wid)
    move(h, t.wid, 64, 40)
    settle_geometry(h, t.wid, (64, 40, w, hgt), "moved")
    log(f"SIGTERM to {t.shell.pid}")
    t.shell.unwatch()
    os.kill(t.shell.pid, signal.SIGTERM)
    rc = t.shell.wait_exit(20, "after SIGTERM")
    t.close()
    check(rc == 0, f"SIGTERM ended the shell with {rc}")
    main = read_state(home)["main"]
    check((main["x"], main["y"], main["width"], main["height"]) == (64, 40, w, hgt), f"saved after SIGTERM: {main}")

    for sig in (signal.SIGHUP,):
        t = TrayShell(h, home=home)
        settle_geometry(h, t.wid, (64, 40, w, hgt), "relaunched after SIGTERM")
        move(h, t.wid, 96, 72)
        settle_geometry(h, t.wid, (96, 72, w, hgt), "moved again")
        t.shell.unwatch()
        os.kill(t.shell.pid, sig)
        rc = t.shell.wait_exit(20, f"after {sig.name}")
        check(rc == 0, f"{sig.name} ended the shell with {rc}")
        t.close()
        check(read_state(home)["main"]["x"] == 96, f"not saved after {sig.name}: {read_state(home)}")

    # Hidden in the tray at quit.
    t = TrayShell(h, home=home)
    t.alt_f4()
    t.wait_hidden("Alt+F4")
    rc = quit_from_tray(t)
    check(rc == 0, f"Quit ended the shell with {rc}")
    t.close()
    main = read_state(home)["main"]
    check(main["visible"] is False, f"a hidden window saved as {main}")
    check((main["x"], main["y"]) == (96, 72), f"the hidden window's place was lost: {main}")
    # Next start: created visible, so it is on screen even though the restore does not show it.
    t = TrayShell(h, home=home)
    wait_for(lambda: t.wid in t.visible_windows(), 15, "the window on screen after a quit while hidden")
    settle_geometry(h, t.wid, (96, 72, w, hgt), "relaunched after a quit while hidden")
    rc = quit_from_tray(t)
    check(rc == 0, f"Quit ended the shell with {rc}")
    t.close()
    check(state_file(home).exists(), "the state file is gone")
