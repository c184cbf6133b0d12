"""The quick-add shortcut on Wayland, through a stand-in desktop portal on the run's
private bus (_portal.py). The shell opens a GlobalShortcuts session and binds
"quick-add" with the trigger from its settings (the default Ctrl+Alt+N, or the user's
chord), each request where the portal documentation says; the portal's Activated
brings the hidden window back and the page gets exactly one quick-create event (a
Deactivated, or another shortcut's Activated, none); the session is closed at exit.
A portal that answers BindShortcuts with 2 or CreateSession with 1 (cancelled), no
portal, and a portal without the interface each give one line while the shell goes on; with the shortcut turned off
nothing is asked of the portal."""

import json
import time
from pathlib import Path

from _portal import PATH, Portal, sender_part
from _wayland import IDENTIFIER, PAGE, check, end_session, focused_pid, log, reports, wait_for
from sni_host import SniHost

NO_PORTAL = "quick-add shortcut Ctrl+Alt+N is not bound: this display (Wayland) gives applications no global shortcuts"
# A portal's refusals: its answers, the one line, what it was asked and whether the
# session it opened was closed.
REFUSALS = [
    ("BindShortcuts answered 2", {"BindShortcuts": 2},
     "quick-add shortcut Ctrl+Alt+N is not bound: the desktop portal did not bind it (ended by the portal)",
     ["CreateSession", "BindShortcuts", "Session.Close"]),
    ("CreateSession answered 1", {"CreateSession": 1},
     "quick-add shortcut Ctrl+Alt+N is not bound: the desktop portal opened no session (cancelled by the user)",
     ["CreateSession"]),
]


class Launch:
    """One shell with its own home (and settings), on the page that reports its events."""

    def __init__(self, h, settings: dict | None = None):
        self.h = h
        home = h.new_home()
        if settings is not None:
            path = Path(home["XDG_CONFIG_HOME"]) / IDENTIFIER / "settings.json"
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(json.dumps(settings))
        before = len(reports(h, "loaded"))
        self.shell = h.start_shell(home=home)
        self.token = wait_for(lambda: (lambda r: r[before]["token"] if len(r) > before else None)(
            reports(h, "loaded")), 60, "the hosted page to load")
        self.shell.wayland_window()

    def lines(self) -> list[str]:
        return [l for l in self.shell.stderr_text(tail=100000).splitlines() if "quick-add" in l]

    def quick_creates(self) -> list[dict]:
        return [r for r in reports(self.h, "quick-create") if r["token"] == self.token]

    def wait_quick_creates(self, n: int, what: str) -> list[dict]:
        wait_for(lambda: len(self.quick_creates()) >= n, 20, f"quick-create event #{n} ({what})")
        time.sleep(1.5)  # a duplicate would arrive within this
        events = self.quick_creates()
        check(len(events) == n, f"expected {n} quick-create events in all after {what}, got {events}")
        return events

    def one_line(self, line: str, what: str) -> None:
        wait_for(lambda: line in self.lines(), 30, f"the shell to log {line!r} ({what})")
        time.sleep(1.5)
        check(self.shell.alive(), f"the shell exited ({what})")
        check(self.lines() == [line], f"expected the one line {line!r} ({what}), the shell logged {self.lines()}")
        check(self.h.x.windows(pid=self.shell.pid), f"the window is gone ({what})")

    def hide(self) -> None:
        check(self.h.x.close_window(self.shell.pid), "the compositor found no window to close")
        wait_for(lambda: not self.h.x.windows(pid=self.shell.pid), 15, "the window to be hidden after the close")


def bound_session(portal: Portal, trigger: str) -> str:
    """The shell's one session and its one shortcut, asked for where the docs say."""
    create = portal.wait_call("CreateSession")[0]
    bind = portal.wait_call("BindShortcuts")[0]
    time.sleep(0.5)
    # (A refused binding is followed by the session's Close.)
    asked = [c["method"] for c in portal.calls_now() if c["method"] != "Session.Close"]
    check(asked == ["Get org.freedesktop.portal.GlobalShortcuts.version", "CreateSession", "BindShortcuts"],
          f"the portal was asked {portal.calls_now()}")
    options = create["options"]
    check(set(options) == {"handle_token", "session_handle_token"} and options["handle_token"] !=
          options["session_handle_token"], f"CreateSession options: {options}")
    session = f"{PATH}/session/{sender_part(create['sender'])}/{options['session_handle_token']}"
    check(bind["session"] == session, f"BindShortcuts on {bind['session']}, the session is {session}")
    check("handle_token" in bind["options"] and bind["options"]["handle_token"] != options["handle_token"],
          f"BindShortcuts options: {bind['options']}")
    check(bind["shortcuts"] == [("quick-add", {"description": "New task", "preferred_trigger": trigger})],
          f"BindShortcuts shortcuts: {bind['shortcuts']}")
    return session


def run(h):
    check(h.wayland, "this scenario needs the Wayland session (--display wayland)")
    h.fixture.route("/login", PAGE)
    host = SniHost(h.x.bus_address)
    host.start_watcher()
    portal = None
    try:
        log("-- no portal on the bus")
        t = Launch(h)
        t.one_line(NO_PORTAL, "no portal")
        end_session(t.shell)

        log("-- a portal without GlobalShortcuts")
        portal = Portal(h.x.bus_address, shortcuts=False)
        t = Launch(h)
        t.one_line(NO_PORTAL, "no GlobalShortcuts interface")
        check(not portal.calls_now("CreateSession"), f"a session was asked for: {portal.calls_now()}")
        end_session(t.shell)
        portal.close()

        log("-- the default chord bound; Activated brings the hidden window back")
        portal = Portal(h.x.bus_address)
        t = Launch(h)
        session = bound_session(portal, "CTRL+ALT+n")
        check(not t.lines(), f"the shortcut was reported as not bound: {t.lines()}")
        t.hide()
        time.sleep(1.0)
        check(not h.x.windows(pid=t.shell.pid) and t.shell.alive(), "the window came back or the shell ended")
        portal.emit("Activated", session, "quick-add")
        wait_for(lambda: h.x.windows(pid=t.shell.pid), 15, "the window to be shown on Activated")
        wait_for(lambda: focused_pid(h) == t.shell.pid, 15, f"the focus on the shell (weston has {h.x.focus()})")
        events = t.wait_quick_creates(1, "Activated")
        check([e["kind"] for e in events] == ["task"], f"quick-create events: {events}")
        # The release of the keys, and a shortcut that is not ours, do nothing.
        portal.emit("Deactivated", session, "quick-add")
        portal.emit("Activated", session, "another-shortcut")
        t.wait_quick_creates(1, "Deactivated and another shortcut's Activated")
        # Pressed again while the window is hidden: the same again.
        t.hide()
        portal.emit("Activated", session, "quick-add")
        wait_for(lambda: h.x.windows(pid=t.shell.pid), 15, "the window to be shown on the second Activated")
        t.wait_quick_creates(2, "the second Activated")
        check(not portal.calls_now("Session.Close"), "the session was closed while the shell ran")
        end_session(t.shell)
        closed = portal.wait_call("Session.Close", timeout=10)
        check([c["session"] for c in closed] == [session], f"closed at exit: {closed}")
        check(not t.lines(), f"lines about the shortcut: {t.lines()}")
        portal.close()

        log("-- the user's chord from settings.json")
        portal = Portal(h.x.bus_address)
        t = Launch(h, {"quickAddShortcut": "Shift+Ctrl+F5"})
        bound_session(portal, "CTRL+SHIFT+F5")
        end_session(t.shell)
        portal.close()

        for what, responses, line, asked in REFUSALS:
            log(f"-- {what}")
            portal = Portal(h.x.bus_address, responses=responses)
            t = Launch(h)
            t.one_line(line, what)
            if "Session.Close" in asked:
                portal.wait_call("Session.Close", timeout=10)
            methods = [c["method"] for c in portal.calls_now()]
            check(methods == ["Get org.freedesktop.portal.GlobalShortcuts.version", *asked],
                  f"the portal was asked {portal.calls_now()} ({what})")
            if "Session.Close" in asked:
                session = portal.calls_now("BindShortcuts")[0]["session"]
                check(portal.calls_now("Session.Close")[0]["session"] == session, f"another session closed ({what})")
            check(not t.quick_creates(), f"a quick-create event without a press ({what})")
            end_session(t.shell)
            check([c["method"] for c in portal.calls_now()] == methods,
                  f"asked again at exit: {portal.calls_now()} ({what})")
            portal.close()

        log("-- quickAddShortcut null: nothing is asked of the portal")
        portal = Portal(h.x.bus_address)
        t = Launch(h, {"quickAddShortcut": None})
        time.sleep(3.0)
        check(not portal.calls_now(), f"the portal was asked {portal.calls_now()}")
        check(not t.lines(), f"lines about the shortcut: {t.lines()}")
        end_session(t.shell)
        check(not portal.calls_now(), f"the portal was asked at exit: {portal.calls_now()}")
    finally:
        if portal is not None:
            portal.close()
        host.close()
