"""Move, resize and quit, then relaunch: the window opens with the same inner size at
the same outer position. Maximised at quit: it opens maximised, and un-maximising
puts it back where it was before. A damaged record (a size past what X11 takes, the
title above the screen, the place before maximising off every monitor) opens inside the
work area."""

import json

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tray"))

from _state_env import (log, maximized, move, net_wm_state, quit_from_tray, read_state,  # noqa: E402
                        settle_geometry, state_file)
from corvella_e2e import SCREEN_H, SCREEN_W, check, wait_for  # noqa: E402
from tray_env import TrayShell  # noqa: E402

PLACE = (212, 148, 1004, 702)


def run(h):
    home = h.new_home()
    # First start: no file; the window opens at its built-in size, centred.
    t = TrayShell(h, home=home)
    check(not state_file(home).exists(), "a state file exists before the first exit")
    first = h.x.geometry(t.wid)
    log(f"first start at {first}")
    move(h, t.wid, PLACE[0], PLACE[1])
    h.x.resize(t.wid, PLACE[2], PLACE[3])
    settle_geometry(h, t.wid, PLACE, "moved and resized")
    check(quit_from_tray(t) == 0, "Quit did not exit with 0")
    t.close()
    saved = read_state(home)
    log(f"saved: {saved}")
    check(list(saved) == ["main"], f"labels in the file: {list(saved)}")
    main = saved["main"]
    check((main["x"], main["y"], main["width"], main["height"]) == PLACE, f"saved geometry {main}")
    check(main["maximized"] is False and main["visible"] is True and main["decorated"] is False
          and main["fullscreen"] is False, f"saved flags {main}")

    # Relaunch: the same place and size.
    t = TrayShell(h, home=home)
    settle_geometry(h, t.wid, PLACE, "relaunched")
    wait_for(t.active, 15, "the restored window to have the focus")
    h.screenshot("restored")

    # Maximised at quit.
    net_wm_state(h, t.wid, True, "MAXIMIZED_VERT", "MAXIMIZED_HORZ")
    wait_for(lambda: maximized(h, t.wid), 15, "the window to be maximised")
    check(quit_from_tray(t) == 0, "Quit did not exit with 0")
    t.close()
    main = read_state(home)["main"]
    log(f"saved while maximised: {main}")
    check(main["maximized"] is True, f"saved {main}")
    check((main["prev_x"], main["prev_y"], main["width"], main["height"]) == PLACE,
          f"the place before maximising is not kept: {main}")

    t = TrayShell(h, home=home)
    wait_for(lambda: maximized(h, t.wid), 15, f"the relaunched window to be maximised: {h.x.wm_state(t.wid)}")
    h.screenshot("restored-maximised")
    net_wm_state(h, t.wid, False, "MAXIMIZED_VERT", "MAXIMIZED_HORZ")
    wait_for(lambda: not maximized(h, t.wid), 15, "the window to be un-maximised")
    settle_geometry(h, t.wid, PLACE, "un-maximised after the relaunch")
    check(quit_from_tray(t) == 0, "Quit did not exit with 0")
    t.close()

    # Damaged records: each opens inside the screen's work area (openbox has no panels, so
    # the whole screen), never larger than it.
    damaged = [
        ("40,000 px with the title above the screen", {"width": 40000, "height": 40000, "x": 100, "y": -500,
                                                       "prev_x": 0, "prev_y": 0, "maximized": False}),
        ("only a corner on the screen", {"width": 1004, "height": 702, "x": -1000, "y": -700,
                                         "prev_x": 0, "prev_y": 0, "maximized": False}),
    ]
    for what, fields in damaged:
        record = dict(fields, visible=True, decorated=False, fullscreen=False)
        state_file(home).write_text(json.dumps({"main": record}))
        t = TrayShell(h, home=home)

        def inside():
            x, y, w, hh = h.x.geometry(t.wid)
            return x >= 0 and y >= 0 and x + w <= SCREEN_W and y + hh <= SCREEN_H and w >= 940 and hh >= 640
        wait_for(inside, 15, f"{what}: the window inside the work area; it is at {h.x.geometry(t.wid)}")
        log(f"{what}: opened at {h.x.geometry(t.wid)}")
        check(quit_from_tray(t) == 0, "Quit did not exit with 0")
        t.close()
