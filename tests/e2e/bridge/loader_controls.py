"""The loader page's title strip works through the bridge: with the app host down
the loader page stays on screen; dragging its strip moves the window, a double
press on the strip maximises and a second one restores, its minimise button
minimises and its close button closes the window (minimised, as no tray host runs
here; the shell keeps running).

openbox on Xvfb does the window manager's part (move loop, maximise, iconify);
the pointer is driven with xdotool."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402

import _bridge  # noqa: E402

BUTTON_W = 46          # each strip button
STRIP_H = 32
GLYPH_MIN = 60         # a strip glyph pixel is at least this much brighter than the page (per channel sum)


def bright(px) -> bool:
    return sum(px) - sum(e2e.PAGE_BG) >= GLYPH_MIN


def strip_y(h, wid) -> tuple[int, int, int, int, int]:
    """(x, y, w, h, strip centre y): the strip is found by its close glyph at the
    window's top right, wherever the page starts below any menu bar."""
    def find():
        x, y, w, hh = h.x.geometry(wid)
        shot = h.x.screenshot()
        rows = [yy for yy in range(max(y, 0), min(y + 120, shot.height))
                if any(bright(shot.pixel(xx, yy)) for xx in range(x + w - BUTTON_W + 10, x + w - 10))]
        if not rows:
            return None
        # the glyph of the lowest bright band in the top-right corner is the close button's
        bands, start = [], rows[0]
        for a, b in zip(rows, rows[1:] + [None]):
            if b != a + 1:
                bands.append((start, a))
                start = b
        top, bottom = bands[-1]
        return x, y, w, hh, (top + bottom) // 2
    return wait_for(find, 20, "the loader page's title strip on screen", interval=0.3)


def net_state(h, wid) -> str:
    return _bridge.wm_state(h, wid)


def wm_state(h, wid) -> str:
    return h.x.prop(wid, "WM_STATE")


def run(h):
    fx = h.fixture
    fx.set_mode("down")  # the app host refuses connections: the loader page stays
    shell = h.start_shell()
    wid = shell.window()
    geom = h.x.geometry(wid)
    wait_for(lambda: e2e.retry_button(h.x.screenshot(), geom), 30, "the offline panel", interval=0.3)
    x, y, w, hh, sy = strip_y(h, wid)
    log(f"window {w} x {hh} at {x},{y}; strip centre at y={sy} ({sy - y} below the top)")
    h.screenshot("loader")

    # Drag: press on the strip, hold, move in steps, release.
    dx, dy = 180, 110
    sx = x + 300
    h.x.tool("xdotool", "mousemove", "--sync", str(sx), str(sy))
    h.x.tool("xdotool", "mousedown", "1")
    time.sleep(0.4)  # the start_dragging call crosses to the shell while the button is down
    for i in range(1, 11):
        h.x.tool("xdotool", "mousemove", "--sync", str(sx + dx * i // 10), str(sy + dy * i // 10))
        time.sleep(0.03)
    h.x.tool("xdotool", "mouseup", "1")
    moved = wait_for(lambda: (lambda g: g if abs(g[0] - (x + dx)) <= 12 and abs(g[1] - (y + dy)) <= 12 else None)(
        h.x.geometry(wid)), 10, f"the window to follow the drag to about {x + dx},{y + dy} "
                               f"(it is at {h.x.geometry(wid)[:2]})")
    log(f"dragged to {moved[:2]}")
    check(moved[2:] == (w, hh), f"the drag resized the window to {moved[2:]}")

    x, y, w, hh, sy = strip_y(h, wid)

    # Double press on the strip: maximise, and again: back. (Not where the drag left
    # the pointer: `mousemove --sync` to the pointer's own position waits for a move.)
    h.x.tool("xdotool", "mousemove", "--sync", str(x + 400), str(sy), "click", "--repeat", "2", "--delay", "80", "1")
    wait_for(lambda: "MAXIMIZED_VERT" in net_state(h, wid) and "MAXIMIZED_HORZ" in net_state(h, wid), 10,
             f"a double press on the strip to maximise the window (state: {net_state(h, wid).strip()})")
    full = wait_for(lambda: (lambda g: g if g[2] >= e2e.SCREEN_W - 2 else None)(h.x.geometry(wid)), 10,
                    "the maximised window to fill the screen")
    log(f"maximised: {full}")
    h.screenshot("maximised")
    x, y, w, hh, sy = strip_y(h, wid)
    time.sleep(0.5)  # let the page settle at its new size before pressing again
    h.x.tool("xdotool", "mousemove", "--sync", str(x + 300), str(sy), "click", "--repeat", "2", "--delay", "80", "1")
    wait_for(lambda: "MAXIMIZED" not in net_state(h, wid), 10,
             f"a second double press to restore the window (state: {net_state(h, wid).strip()})")
    restored = wait_for(lambda: (lambda g: g if g[2:] == moved[2:] else None)(h.x.geometry(wid)), 10,
                        f"the size from before maximising, {moved[2:]}")
    log(f"restored: {restored}")

    # Minimise button: the window is iconified, not hidden, and the shell runs on.
    x, y, w, hh, sy = strip_y(h, wid)
    h.x.click(x + w - BUTTON_W - BUTTON_W // 2, sy)
    wait_for(lambda: "Iconic" in wm_state(h, wid), 10,
             f"the minimise button to iconify the window (WM_STATE: {wm_state(h, wid).strip()})")
    check(not _bridge.mapped(h, shell), "a minimised window is still on screen")
    h.x.tool("xdotool", "windowactivate", wid)
    wait_for(lambda: _bridge.mapped(h, shell) and "Normal" in wm_state(h, wid), 10, "the window to come back")

    # Close button: this session has no tray host, so the window is minimised rather
    # than hidden (the tray scenarios close with a host present); the shell keeps running.
    x, y, w, hh, sy = strip_y(h, wid)
    h.x.click(x + w - BUTTON_W // 2, sy)
    wait_for(lambda: not _bridge.mapped(h, shell) and "Iconic" in wm_state(h, wid), 10,
             f"the close button to minimise the window (WM_STATE: {wm_state(h, wid).strip()})")
    time.sleep(1)
    check(shell.alive(), "closing the window ended the shell")
