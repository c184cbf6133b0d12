"""The application menu as the user meets it: the menu bar reads File, Edit, View,
Help with the exact entries; Ctrl+R reloads the hosted page; the edit entries act on
the focused page; "Toggle Fullscreen" switches full screen and back; "Corvella Help"
opens the apex host's /docs outside and leaves the window alone; "Quit Corvella"
ends with 0.

The menu is read and driven through the accessibility bus (AT-SPI), as a screen
reader would."""

import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import SCREEN_H, SCREEN_W, check, log, wait_for  # noqa: E402
from tray_env import TrayShell  # noqa: E402

PAGE = e2e.page("""
var token = Math.random().toString(36).slice(2);
report('loaded', {token: token});
var field = document.getElementById('field');
field.addEventListener('select', function () {
  report('select', {token: token, start: field.selectionStart, end: field.selectionEnd});
});
window.addEventListener('tarnwick:quick-create', function () { report('quick-create', {}); });
""", title="Sign in", body="<input id='field' value='draft text' style='font:20px sans-serif;width:300px'>")

MENU = [
    ("File", ["Quit Corvella"]),
    ("Edit", ["Undo", "Redo", "", "Cut", "Copy", "Paste", "Select All"]),
    ("View", ["Reload", "Toggle Fullscreen"]),
    ("Help", ["Corvella Help"]),
]


def fake_browser(h) -> tuple[dict, Path]:
    """A profile whose default https handler records the URLs it is given."""
    home = h.new_home()
    record = Path(home["HOME"]) / "opened.txt"
    script = Path(home["HOME"]) / "fake-browser"
    script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> {record}\n")
    script.chmod(0o755)
    apps = Path(home["XDG_DATA_HOME"]) / "applications"
    apps.mkdir(parents=True, exist_ok=True)
    (apps / "fake-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Fake browser\n"
        f"Exec={script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    for folder in (Path(home["XDG_CONFIG_HOME"]), apps):
        (folder / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
            "x-scheme-handler/http=fake-browser.desktop\n")
    return home, record


class Accessible:
    def __init__(self, h, pid: int):
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = h.x.bus_address
        os.environ["DISPLAY"] = h.x.display
        try:
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi
        except (ImportError, ValueError) as e:
            raise e2e.EnvironmentProblem(f"no AT-SPI for Python ({e}): apt-get install gir1.2-atspi-2.0 at-spi2-core")
        self.Atspi = Atspi
        Atspi.init()

        def find():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_process_id() == pid:
                    return self._find_role(app, "menu bar")
            return None
        self.bar = wait_for(find, 30, "the shell's menu bar on the accessibility bus")

    def _find_role(self, node, role: str, depth: int = 0):
        if node.get_role_name() == role:
            return node
        if depth > 6:
            return None
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None and child.get_role_name() != "document web":
                found = self._find_role(child, role, depth + 1)
                if found is not None:
                    return found
        return None

    def children(self, node) -> list:
        return [node.get_child_at_index(i) for i in range(node.get_child_count())]

    def tree(self) -> list:
        return [(sub.get_name(), [e.get_name() for e in self.children(sub)]) for sub in self.children(self.bar)]

    def entry(self, submenu: str, label: str):
        for sub in self.children(self.bar):
            if sub.get_name() == submenu:
                for e in self.children(sub):
                    if e.get_name() == label:
                        return e
        raise e2e.Failure(f"no entry {submenu} > {label}")

    def choose(self, submenu: str, label: str) -> None:
        e = self.entry(submenu, label)
        action = e.get_action_iface()
        names = [action.get_action_name(i) for i in range(action.get_n_actions())]
        log(f"menu: {submenu} > {label} ({names})")
        check(action.do_action(names.index("click")), f"{submenu} > {label} could not be chosen")

    def key_binding(self, submenu: str, label: str) -> str:
        action = self.entry(submenu, label).get_action_iface()
        return action.get_key_binding(0) if action.get_n_actions() else ""


def run(h):
    home, opened = fake_browser(h)
    t = TrayShell(h, env={"NO_AT_BRIDGE": "0", "LSAN_OPTIONS": e2e.lsan_options(full_stacks=True)}, home=home,
                  page=PAGE)
    try:
        a11y = Accessible(h, t.shell.pid)
        tree = a11y.tree()
        log(f"menu bar: {tree}")
        check([name for name, _ in tree] == ["File", "Edit", "View", "Help"], f"the menu bar reads {tree}")
        check(tree == MENU, f"the menu is {tree}")
        reload_keys = a11y.key_binding("View", "Reload")
        log(f"Reload key binding: {reload_keys!r}")
        check("<Control>r" in reload_keys.replace("<Primary>", "<Control>"),
              f"Reload is not bound to Ctrl+R: {reload_keys!r}")

        # Ctrl+R on the hosted page: the server sees the page requested again, same address.
        h.x.tool("xdotool", "windowactivate", "--sync", t.wid)
        wait_for(t.active, 10, "the window to be active")
        h.x.key(None, "ctrl+r")
        wait_for(lambda: t.login_navigations() == 2, 15, "the hosted page to be requested again after Ctrl+R")
        loads = wait_for(lambda: (lambda r: r if len(r) == 2 else None)(t.reports("loaded")), 15,
                         "the reloaded page to report")
        check(loads[0]["token"] != loads[1]["token"], "Ctrl+R did not load a new document")
        check(all(r.body["href"] == e2e.LOGIN_URL for r in h.fixture.reports_where()),
              "the reload changed the page's address")

        # An edit entry acts on the focused page: Select All in the focused field.
        x, y, w, hh = h.x.geometry(t.wid)
        field = wait_for(lambda: (lambda s: s if s.count((255, 255, 255), (x, y, w, hh)) > 0.5 * w * hh else None)(
            h.x.screenshot()), 15, "the reloaded page to paint")
        h.x.click(x + 60, y + 45)  # the field at the page's top left, below the menu bar
        time.sleep(0.3)
        a11y.choose("Edit", "Select All")
        sel = wait_for(lambda: t.reports("select"), 10, "the page to see its field selected")[-1]
        check((sel["start"], sel["end"]) == (0, len("draft text")), f"selection after Select All: {sel}")

        # Toggle Fullscreen switches the window's full screen on and back off.
        before = h.x.geometry(t.wid)
        a11y.choose("View", "Toggle Fullscreen")
        wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in t.net_state(), 10, "full screen")
        wait_for(lambda: h.x.geometry(t.wid)[2:] == (SCREEN_W, SCREEN_H), 10,
                 f"the window to cover the screen (it is {h.x.geometry(t.wid)})")
        h.screenshot("fullscreen")
        check(a11y.bar.get_state_set().contains(a11y.Atspi.StateType.SHOWING),
              "the menu bar is gone in full screen, so the entry cannot switch back")
        a11y.choose("View", "Toggle Fullscreen")
        wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" not in t.net_state(), 10, "full screen to end")
        wait_for(lambda: h.x.geometry(t.wid)[2:] == before[2:], 10,
                 f"the window to return to {before[2:]} (it is {h.x.geometry(t.wid)[2:]})")

        # Help opens the documentation outside and leaves the window as it was.
        navs = t.login_navigations()
        a11y.choose("Help", "Corvella Help")
        wait_for(lambda: opened.exists() and opened.read_text().strip(), 15, "the browser to be asked for the docs")
        check(opened.read_text().split() == [f"https://{e2e.HOSTS['apex']}/docs"],
              f"the browser was given {opened.read_text().split()}")
        time.sleep(0.5)
        check(t.visible_windows() == [t.wid] and "_NET_WM_STATE_HIDDEN" not in t.net_state(),
              "Corvella Help changed the window")
        check(h.x.geometry(t.wid) == before, "Corvella Help moved or resized the window")
        check(t.login_navigations() == navs, "Corvella Help navigated the window")
        check(t.reports("quick-create") == [], "a menu entry sent a quick-create event")

        a11y.choose("File", "Quit Corvella")
        rc = t.shell.wait_exit(20, "after Quit Corvella")
        check(rc == 0, f"the shell exited with {rc}")
    finally:
        t.close()
