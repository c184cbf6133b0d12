"""Zoom as a desktop app has it, on the real shell: Ctrl+= twice zooms the page to 125%
(the page sees its CSS viewport shrink by that factor), the level is kept in the user's
settings file (not in the window-state file), and after a restart the page still
reports the zoomed scale; Ctrl+wheel steps too, and Ctrl+0 goes back to 100%."""

import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402

IDENTIFIER = "com.tarnwick.corvella"

PAGE = e2e.page("""
function scale() {
  return {innerWidth: window.innerWidth, dpr: window.devicePixelRatio,
          token: window.__token || (window.__token = Math.random().toString(36).slice(2))};
}
report('scale', scale());
window.addEventListener('resize', function () { report('scale', scale()); });
""", title="Sign in", body="<h1 style='font:24px sans-serif'>Zoom fixture</h1>")


def scales(h):
    return [r.body["data"] for r in h.fixture.reports_where(
        lambda r: isinstance(r.body, dict) and r.body.get("kind") == "scale")]


def zoom_seen(h, wid, report) -> float:
    """The page's zoom as it sees it: the view's width in pixels over its CSS width."""
    return h.x.geometry(wid)[2] / report["innerWidth"]


def wait_zoom(h, wid, want: float, what: str) -> dict:
    def seen():
        got = scales(h)
        return got[-1] if got and abs(zoom_seen(h, wid, got[-1]) - want) < 0.02 else None
    found = wait_for(seen, 20, f"{what}: the page to report a zoom of {want} (reports: {scales(h)[-3:]}, "
                               f"window {h.x.geometry(wid)})")
    log(f"{what}: innerWidth {found['innerWidth']}, devicePixelRatio {found['dpr']}, "
        f"zoom {zoom_seen(h, wid, found):.3f}")
    return found


def press(h, wid, *keys):
    h.x.tool("xdotool", "windowactivate", "--sync", wid, check_rc=False)
    for k in keys:
        h.x.key(None, k)
        time.sleep(0.4)


def run(h):
    home = h.new_home()
    settings = Path(home["XDG_CONFIG_HOME"]) / IDENTIFIER / "settings.json"
    state = Path(home["XDG_CONFIG_HOME"]) / IDENTIFIER / ".window-state.json"
    h.fixture.route("/login", PAGE)

    shell = h.start_shell(home=home)
    wid = shell.window()
    first = wait_zoom(h, wid, 1.0, "first launch")
    check(not settings.exists(), "a settings file was written before any zoom")

    press(h, wid, "ctrl+equal", "ctrl+equal")
    zoomed = wait_zoom(h, wid, 1.25, "after Ctrl+= twice")
    check(zoomed["token"] == first["token"], "zooming reloaded the page")
    h.screenshot("zoomed")
    wait_for(lambda: settings.exists() and json.loads(settings.read_text()).get("zoom") == 1.25, 10,
             f"the settings file to hold zoom 1.25 ({settings.read_text() if settings.exists() else 'none'})")

    shell.stop()  # SIGTERM: the session's end, a clean exit
    check("zoom" not in (state.read_text() if state.exists() else ""), "the window-state file holds the zoom")

    h.fixture.clear()
    h.fixture.route("/login", PAGE)
    shell = h.start_shell(home=home)
    wid = shell.window()
    again = wait_zoom(h, wid, 1.25, "after a restart")
    h.screenshot("restarted")
    log(f"devicePixelRatio before {first['dpr']}, after the restart {again['dpr']}")

    # Ctrl+wheel away from the user: one level more; Ctrl+0: back to 100%.
    h.x.tool("xdotool", "windowactivate", "--sync", wid, check_rc=False)
    x, y, w, hh = h.x.geometry(wid)
    h.x.tool("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + hh // 2), "keydown", "ctrl", "click", "4",
             "keyup", "ctrl")
    wait_zoom(h, wid, 1.5, "after Ctrl+wheel up")
    press(h, wid, "ctrl+minus")
    wait_zoom(h, wid, 1.25, "after Ctrl+-")
    press(h, wid, "ctrl+0")
    wait_zoom(h, wid, 1.0, "after Ctrl+0")
    wait_for(lambda: json.loads(settings.read_text()).get("zoom") == 1.0, 10, "the settings file to hold zoom 1.0")
