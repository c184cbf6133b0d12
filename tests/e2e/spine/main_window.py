"""The main window: titled "Corvella", focused, frameless, 1360 x 900 and centred at
first, resizable but never below 940 x 640, painted #0d1220 by the loader page."""

import corvella_e2e as e2e
from corvella_e2e import SCREEN_H, SCREEN_W, check, log, wait_for


def run(h):
    h.fixture.set_mode("down")  # keep the loader page on screen
    shell = h.start_shell()
    wid = shell.window()

    check(h.x.window_name(wid) == "Corvella", f"window title is {h.x.window_name(wid)!r}")
    wait_for(lambda: h.x.active_window() == wid, 10, "the new window to have the focus")
    check(not h.x.wm_state(wid) & {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_FULLSCREEN",
                                   "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE"},
          f"the window opens with states {h.x.wm_state(wid)}")
    seen = {}

    def size_is(want):
        def probe():
            g = seen["g"] = h.x.geometry(wid)
            return g if all(v is None or v == got for v, got in zip(want, g[2:])) else None
        return probe

    def centred():
        g = size_is((1360, 900))()
        if g and abs(g[0] - (SCREEN_W - 1360) // 2) <= 2 and abs(g[1] - (SCREEN_H - 900) // 2) <= 2:
            return g
        return None

    # The window manager may show the window for a moment before it places it.
    try:
        x, y, _, _ = wait_for(centred, 30, "a 1360 x 900 window centred on the screen")
    except e2e.Failure as e:
        g = seen.get("g") or (0, 0, 0, 0)
        raise e2e.Failure(f"{e}; it is {g[2]} x {g[3]} at {g[0]},{g[1]} on a {SCREEN_W} x {SCREEN_H} screen") from None
    log(f"window at {x},{y}")

    # Frameless: openbox adds no frame, so the frame extents are all zero.
    extents = h.x.frame_extents(wid)
    check("= 0, 0, 0, 0" in extents, f"the window has a native frame: {extents.strip()}")

    hints = h.x.prop(wid, "WM_NORMAL_HINTS")
    check("minimum size: 940 by 640" in hints, f"minimum size hint missing: {hints.strip()}")

    # The loader page (and the webview behind it) paint the whole client area dark.
    shot = wait_for(lambda: (lambda s: s if s.count(e2e.PAGE_BG, (x, y, 1360, 900)) > 0.9 * 1360 * 900 else None)(
        h.x.screenshot()), 20, "the loader page to paint the window #0d1220", interval=0.3)
    h.screenshot("loader")
    for px, py in ((x + 2, y + 40), (x + 1357, y + 897), (x + 2, y + 897)):
        check(shot.pixel(px, py) == e2e.PAGE_BG, f"pixel {px},{py} is {shot.pixel(px, py)}, not #0d1220")

    # Resizable, but the window manager holds it at the minimum size.
    for (rw, rh), want in [((1000, 700), (1000, 700)), ((600, 400), (940, 640)), ((2000, 300), (None, 640)),
                           ((1360, 900), (1360, 900))]:
        h.x.resize(wid, rw, rh)
        try:
            g = wait_for(size_is(want), 10, f"the window to become {want} after asking for {rw} x {rh}")
        except e2e.Failure as e:
            raise e2e.Failure(f"{e}; it is {seen['g'][2]} x {seen['g'][3]}") from None
        log(f"asked {rw} x {rh}, got {g[2]} x {g[3]}")
        check(g[2] >= 940 and g[3] >= 640, f"window shrank to {g[2]} x {g[3]}")
    check(shell.alive(), "the shell exited")
