"""What the tray and lifecycle scenarios share: a hosted login page that reports
what it sees, the window checks, and a shell started with a test watcher."""

from __future__ import annotations

import time

import corvella_e2e as e2e
from corvella_e2e import check, log, wait_for
from sni_host import SniHost

# The hosted page: a token made at load marks this document, so a report carrying
# the same token after the window comes back proves the page was never reloaded.
LOGIN_PAGE = e2e.page("""
var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
report('loaded', {token: token});
document.addEventListener('visibilitychange', function () {
  report('visibility', {token: token, state: document.visibilityState});
});
window.addEventListener('tarnwick:quick-create', function (e) {
  var d = e.detail;
  report('quick-create', {token: token, kind: d && d.kind, keys: d ? Object.keys(d) : null,
                          custom: e instanceof CustomEvent, bubbles: e.bubbles, cancelable: e.cancelable,
                          visible: document.visibilityState});
});
""", title="Sign in", body="<h1 style='font:24px sans-serif'>Corvella fixture</h1><input id='field' value='draft'>")


class TrayShell:
    """A running shell on the hosted login page, its X window and the test tray host."""

    def __init__(self, h, watcher: bool = True, serve_login: bool = True, env: dict | None = None,
                 home: dict | None = None, page: str = LOGIN_PAGE):
        self.h = h
        if serve_login:
            h.fixture.route("/login", page)
        self.host = SniHost(h.x.bus_address)
        if watcher:
            self.host.start_watcher()
        self.shell = h.start_shell(env=env, home=home)
        self.wid = self.shell.window()
        self.item_name = f"org.kde.StatusNotifierItem-{self.shell.pid}-1"
        self.token = None
        if serve_login:
            loaded = h.fixture.wait_report("loaded", 60, "the hosted login page to load")
            self.token = loaded.body["data"]["token"]
        if watcher:
            got = self.host.item()
            check(got == self.item_name, f"the item registered as {got!r}, expected {self.item_name!r}")

    # -- window state

    def visible_windows(self) -> list[str]:
        return self.h.x.windows(pid=self.shell.pid)

    def net_state(self) -> str:
        return self.h.x.prop(self.wid, "_NET_WM_STATE")

    def active(self) -> bool:
        return self.h.x.tool("xdotool", "getactivewindow", check_rc=False).strip() == self.wid

    def wait_hidden(self, what: str) -> None:
        wait_for(lambda: not self.visible_windows(), 15, f"the window to disappear ({what})")

    def wait_shown(self, what: str) -> None:
        """Visible, not minimised, and the active window: shown, restored and focused."""
        wait_for(lambda: self.wid in self.visible_windows(), 15, f"the window to be visible again ({what})")
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in self.net_state(), 15,
                 f"the window to be restored ({what}): {self.net_state().strip()}")
        wait_for(self.active, 15, f"the window to have the focus ({what})")
        check(self.visible_windows() == [self.wid],
              f"expected the one main window, the shell shows {self.visible_windows()}")

    def stays_hidden(self, seconds: float, what: str) -> None:
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            check(not self.visible_windows(), f"a window appeared after {what}")
            check(self.shell.alive(), f"the shell exited after {what}")
            time.sleep(0.1)

    def alt_f4(self) -> None:
        """The system's close: openbox's Alt+F4 sends WM_DELETE_WINDOW to the active window."""
        self.h.x.tool("xdotool", "windowactivate", "--sync", self.wid)
        wait_for(self.active, 10, "the window to be active before Alt+F4")
        log("Alt+F4")
        self.h.x.key(None, "alt+F4")
        # NOTE: on a loaded machine the window manager now and then loses a synthetic
        # key press that arrives right after activation; the close itself is what is
        # under test, so a lost key is sent once more.
        deadline = time.monotonic() + 3
        while self.visible_windows() and time.monotonic() < deadline:
            time.sleep(0.1)
        if self.visible_windows():
            log("Alt+F4 again: the first key press did not reach the window manager")
            self.h.x.tool("xdotool", "windowactivate", "--sync", self.wid)
            self.h.x.key(None, "alt+F4")

    def tray_alive(self) -> None:
        check(self.shell.alive(), "the shell exited")
        check(self.host.has_owner(self.item_name), f"the tray item {self.item_name} left the bus")
        props = self.host.properties(self.item_name)
        check(props["Id"] == "main-tray", f"tray item Id is {props['Id']!r}")

    # -- page reports

    def reports(self, kind: str) -> list[dict]:
        return [r.body["data"] for r in self.h.fixture.reports_where(
            lambda r: isinstance(r.body, dict) and r.body.get("kind") == kind)]

    def quick_creates(self, n: int, what: str) -> list[dict]:
        """The page's quick-create events once the n-th has come, checked to be exactly n."""
        wait_for(lambda: len(self.reports("quick-create")) >= n, 20, f"quick-create event #{n} ({what})")
        time.sleep(1.5)  # a duplicate would arrive within this
        events = self.reports("quick-create")
        check(len(events) == n, f"expected {n} quick-create events in all after {what}, got {events}")
        return events

    def login_navigations(self) -> int:
        return len(self.h.fixture.requests_where(
            lambda r: r.host == e2e.APP_HOST and r.path == "/login" and r.kind == "navigation"))

    def same_page(self, what: str) -> None:
        """The page that is shown is the one first loaded: no reload, same document."""
        check(self.login_navigations() == 1, f"the hosted page was loaded again ({what}): "
                                             f"{self.login_navigations()} navigations to /login")
        tokens = {r["token"] for k in ("loaded", "visibility", "quick-create") for r in self.reports(k)}
        check(tokens == {self.token}, f"reports came from another document ({what}): {tokens}")

    def close(self) -> None:
        self.host.close()
