"""Every close of the main window hides it: the loader page's close button and the
hosted app's own close() alike. The process and the tray icon stay, and the tray
brings the window back."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402
from tray_env import TrayShell  # noqa: E402

CLOSE_HOVER = (0xDC, 0x26, 0x26)   # the loader's close button under the pointer

CLOSING_PAGE = e2e.page("""
var token = Math.random().toString(36).slice(2);
report('loaded', {token: token});
document.addEventListener('visibilitychange', function () {
  report('visibility', {token: token, state: document.visibilityState});
});
window.addEventListener('keydown', function (e) {
  if (e.key !== 'k') return;
  window.__CORVELLA__.window.getCurrentWindow().close().then(
    function () { report('close', {token: token, ok: true}); },
    function (err) { report('close', {token: token, ok: false, error: String(err)}); });
});
""", title="Sign in")


def find_close_button(h, wid):
    """The loader's close button sits at the top right of the page, below the menu bar:
    hover down that column until it lights up red."""
    x, y, w, _ = h.x.geometry(wid)
    bx = x + w - 23
    for dy in range(6, 90, 4):
        h.x.tool("xdotool", "mousemove", "--sync", str(bx), str(y + dy))
        time.sleep(0.15)
        if h.x.screenshot().pixel(bx + 12, y + dy) == CLOSE_HOVER:
            return bx, y + dy
    h.screenshot("no-close-button")
    raise e2e.Failure("could not find the loader page's close button")


def run(h):
    # The loader page: the app host answers with a certificate nobody trusts, so every
    # check fails (and shows up as a connection) and the page stays on its offline panel.
    h.fixture.set_mode("untrusted")
    t = TrayShell(h, serve_login=False)
    try:
        wait_for(lambda: e2e.retry_button(h.x.screenshot(), h.x.geometry(t.wid)), 30, "the offline panel")

        # Ctrl+R on the loader page starts a fresh check at once. Pressed just after a
        # timed retry, so the next timed one is ~5 s away.
        h.x.tool("xdotool", "windowactivate", "--sync", t.wid)
        seen = len(h.fixture.attempts())
        wait_for(lambda: len(h.fixture.attempts()) > seen, 15, "a timed retry of the loader page")
        pressed = time.monotonic()
        h.x.key(None, "ctrl+r")
        fresh = wait_for(lambda: h.fixture.attempts(since=pressed), 10, "a check after Ctrl+R")[0]
        check(fresh - pressed < 2.5, f"the loader's check came {fresh - pressed:.1f}s after Ctrl+R: "
                                     "that is its timer, not a reload")
        wait_for(lambda: e2e.retry_button(h.x.screenshot(), h.x.geometry(t.wid)), 15,
                 "the offline panel after the reload")
        bx, by = find_close_button(h, t.wid)
        log(f"loader close button at {bx},{by}")
        h.x.click(bx, by)
        t.wait_hidden("the loader's close button")
        t.stays_hidden(1.5, "the loader's close button")
        t.tray_alive()
        t.host.left_click(t.item_name)
        t.wait_shown("a left click after the loader's close")
        wait_for(lambda: e2e.retry_button(h.x.screenshot(), h.x.geometry(t.wid)), 15,
                 "the loader page, still on its offline panel")

        # The hosted app's own close control goes through the page bridge.
        h.fixture.route("/login", CLOSING_PAGE)
        h.fixture.set_mode("up")
        loaded = h.fixture.wait_report("loaded", 30, "the hosted page after the loader's retry")
        time.sleep(0.5)
        h.x.tool("xdotool", "windowactivate", "--sync", t.wid)
        h.x.key(None, "k")
        closed = h.fixture.wait_report("close", 15, "the page's close() to settle")
        check(closed.body["data"]["ok"], f"close() failed: {closed.body['data']}")
        t.wait_hidden("the hosted app's close()")
        t.stays_hidden(1.5, "the hosted app's close()")
        t.tray_alive()
        t.host.left_click(t.item_name)
        t.wait_shown("a left click after the hosted app's close")
        wait_for(lambda: any(r.body["data"].get("state") == "visible" for r in h.fixture.reports_where(
            lambda r: isinstance(r.body, dict) and r.body.get("kind") == "visibility")), 10,
            "the hosted page to be visible again")
        tokens = {r.body["data"]["token"] for r in h.fixture.reports_where(lambda r: isinstance(r.body, dict))}
        check(tokens == {loaded.body["data"]["token"]}, f"the hosted page was reloaded: {tokens}")
    finally:
        t.close()
