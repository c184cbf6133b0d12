"""What the Wayland scenarios share: a hosted page that reports what it sees and acts
on keys, the shell started with a test tray watcher, and the compositor's checks."""

from __future__ import annotations

import json
import os
import signal
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tray"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "state"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "notification"))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402

# evdev key codes
KEY_D, KEY_M, KEY_U = 32, 50, 22

# Keys: d downloads a file, m maximises and u un-maximises through the bridge. Every
# press reports where it landed (page coordinates) and whether the drag-region script took it.
PAGE = e2e.page("""
var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
report('loaded', {token: token});
document.addEventListener('visibilitychange', function () {
  report('visibility', {token: token, state: document.visibilityState});
});
window.addEventListener('tarnwick:quick-create', function (e) {
  report('quick-create', {token: token, kind: e.detail && e.detail.kind});
});
window.addEventListener('mousedown', function (e) {
  var t = e.target;
  setTimeout(function () {
    report('press', {token: token, target: t.id, x: e.clientX, y: e.clientY, prevented: e.defaultPrevented});
  }, 0);
}, true);
window.addEventListener('keydown', function (e) {
  var w = window.__CORVELLA__.window.getCurrentWindow();
  var done = function (what) { return function (v) { report(what, {token: token, ok: true}); }; };
  var failed = function (what) { return function (err) { report(what, {token: token, ok: false, error: String(err)}); }; };
  if (e.key === 'm') w.maximize().then(done('maximize'), failed('maximize'));
  if (e.key === 'u') w.unmaximize().then(done('unmaximize'), failed('unmaximize'));
  if (e.key === 'd') {
    var a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['task,due\\nwrite report,friday\\n'], {type: 'text/csv'}));
    a.download = 'tasks.csv';
    document.body.appendChild(a);
    a.click();
    a.remove();
    report('download', {token: token});
  }
});
""", title="Sign in", body="""
<div id='drag' data-corvella-drag-region style='height:120px;background:#3676df'></div>
<div id='plain' style='height:300px;background:#ddd'></div>
""")

IDENTIFIER = "com.tarnwick.corvella"


def reports(h, kind: str) -> list[dict]:
    return [r.body["data"] for r in h.fixture.reports_where(
        lambda r: isinstance(r.body, dict) and r.body.get("kind") == kind)]


def wait_reports(h, kind: str, n: int, what: str) -> list[dict]:
    return wait_for(lambda: (lambda r: r if len(r) >= n else None)(reports(h, kind)), 20,
                    f"{n} page report(s) of kind {kind!r} ({what})")


def state_file(home: dict) -> Path:
    return Path(home["XDG_CONFIG_HOME"]) / IDENTIFIER / ".window-state.json"


def write_state(home: dict, record: dict) -> None:
    path = state_file(home)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"main": record}, indent=2))


def read_state(home: dict) -> dict:
    path = state_file(home)
    check(path.exists(), f"no state file at {path}")
    return json.loads(path.read_text())["main"]


def end_session(shell) -> None:
    """The desktop session ends (SIGTERM): a clean exit that saves the window state."""
    shell.popen.send_signal(signal.SIGTERM)
    rc = shell.wait_exit(30, "after SIGTERM")
    check(rc == 0, f"{shell.name} exited with {rc} at the end of the session")


def focused_pid(h) -> int | None:
    f = h.x.focus()
    return f["pid"] if f else None


def focus_logged(h, pid: int, since: int) -> bool:
    """weston's log says the keyboard focus went to the shell's window after `since` chars."""
    return f"keyboard focus on 'Corvella' (pid {pid})" in h.x.log_text()[since:]


def log_window(h, shell, what: str) -> dict:
    w = shell.wayland_window()
    log(f"{what}: compositor has {w}")
    return w


__all__ = ["e2e", "check", "log", "wait_for", "os"]
