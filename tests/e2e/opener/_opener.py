"""Shared parts of the opener scenarios: a private set of URL handlers that records what
the shell hands out, and pointer work on fixture pages.

The handlers are real desktop entries plus a mimeapps.list in the shell's own
XDG_DATA_HOME / XDG_CONFIG_HOME, so GIO's real default-handler lookup and launch run;
every scheme the shell may hand out goes to one recorder script that appends the URL
it was given to a log file.
"""

from __future__ import annotations

import time
from pathlib import Path

import corvella_e2e as e2e
from corvella_e2e import check, log, wait_for

SCHEMES = ("http", "https", "mailto", "tel", "sms")
DESKTOP_ID = "corvella-e2e-recorder.desktop"

# Fixture-page helpers: the pointer calibration, a ping that proves the same document
# is still there, and blocks large enough to click.
PAGE_HELPERS = r"""
var TOKEN = Math.random().toString(36).slice(2);
var pings = 0;
var calibrated = false;
window.addEventListener('mousemove', function (e) {
  if (calibrated) return;
  calibrated = true;
  report('mouse', {x: e.clientX, y: e.clientY});
});
function rects() {
  var out = {};
  document.querySelectorAll('[id]').forEach(function (el) {
    var r = el.getBoundingClientRect();
    out[el.id] = {x: r.left + r.width / 2, y: r.top + r.height / 2};
  });
  return out;
}
// The page can watch its own bridge traffic: which URLs went out as opener calls.
var openerCalls = [];
window.addEventListener('__corvella:ipc', function (e) {
  // Calls made together travel as one message holding an array of them.
  try {
    [].concat(JSON.parse(e.detail)).forEach(function (call) {
      if (call.cmd === 'plugin:opener|open_url') openerCalls.push(call.args.url);
    });
  } catch (_) {}
});
var pingButton = document.getElementById('ping');
if (pingButton) pingButton.addEventListener('click', function () {
  pings += 1;
  report('ping', {token: TOKEN, n: pings, openerCalls: openerCalls});
});
"""

STYLE = ("<style>body{margin:0;font:14px sans-serif} a,button{display:block;box-sizing:border-box;"
         "width:320px;height:34px;margin:6px 20px;padding:8px;background:#eef;border:1px solid #99c;"
         "color:#000} #ping{background:#efe}</style>")


class Recorder:
    """The user's handlers for http, https, mailto, tel and sms: one logging script."""

    def __init__(self, h: e2e.Harness):
        self.home = h.new_home()
        folder = Path(self.home["HOME"]) / "recorder"
        folder.mkdir(parents=True)
        self.log_path = folder / "opened.log"
        self.log_path.write_text("")
        script = folder / "record-url"
        # One line per launch; appends of a short line are atomic.
        script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.log_path}'\n")
        script.chmod(0o755)
        apps = Path(self.home["XDG_DATA_HOME"]) / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / DESKTOP_ID).write_text(
            "[Desktop Entry]\nType=Application\nName=URL recorder\n"
            f"Exec={script} %u\nNoDisplay=true\n"
            "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in SCHEMES) + "\n")
        (Path(self.home["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"x-scheme-handler/{s}={DESKTOP_ID}\n" for s in SCHEMES))

    def opened(self) -> list[str]:
        return [line for line in self.log_path.read_text().splitlines() if line]

    def wait_opened(self, url: str, timeout: float = 15) -> None:
        wait_for(lambda: url in self.opened(), timeout, f"{url} to be handed to the user's handler "
                 f"(opened so far: {self.opened()})")

    def check_once(self, urls) -> None:
        got = self.opened()
        for url in urls:
            check(got.count(url) == 1, f"{url} was opened {got.count(url)} times; opened: {got}")


class Page:
    """A fixture page on screen: element centres in root coordinates."""

    def __init__(self, h: e2e.Harness, shell: e2e.Shell, ready_kind: str, timeout: float = 60):
        self.h, self.shell = h, shell
        self.wid = shell.window()
        log(f"window {self.wid} is up")
        ready = h.fixture.wait_report(ready_kind, timeout, f"the fixture page to report {ready_kind!r}")
        self.href = ready.body["href"]
        log(f"page {self.href} is ready")
        self.rects = ready.body["data"]["rects"]
        x, y, w, hh = h.x.geometry(self.wid)
        self.window_geometry = (x, y, w, hh)
        # Where the page's (0, 0) lies on the screen: the menu bar sits above the view.
        before = len(self._reports("mouse"))
        # Off centre: the pointer starts at the screen's centre, where the window is
        # centred too, and `mousemove --sync` waits for a move that would never come.
        probe = (x + w // 3, y + hh // 3)
        for dx in (0, 1, 2):
            h.x.tool("xdotool", "mousemove", "--sync", str(probe[0] + dx), str(probe[1] + dx))
            time.sleep(0.1)
            got = self._reports("mouse")
            if len(got) > before:
                break
        mouse = wait_for(lambda: self._reports("mouse")[before:] or None, 10, "the page to see the pointer")[0]
        moved = probe[0] + dx, probe[1] + dx
        self.origin = (round(moved[0] - mouse.body["data"]["x"]), round(moved[1] - mouse.body["data"]["y"]))
        log(f"page {self.href}: view origin at {self.origin}")

    def _reports(self, kind):
        return self.h.fixture.reports_where(lambda r: isinstance(r.body, dict) and r.body.get("kind") == kind)

    def point(self, element_id: str) -> tuple[int, int]:
        r = self.rects[element_id]
        return self.origin[0] + round(r["x"]), self.origin[1] + round(r["y"])

    # A person clicks links about once a second at the fastest; the shell bounds what
    # faster, scripted clicking can open (a burst, then one a second).
    HUMAN_CLICK_GAP = 1.0
    _last_click = 0.0

    def click(self, element_id: str, modifier: str | None = None) -> None:
        wait = self._last_click + self.HUMAN_CLICK_GAP - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        self._last_click = time.monotonic()
        x, y = self.point(element_id)
        cmd = ["xdotool", "mousemove", "--sync", str(x), str(y)]
        if modifier:
            cmd += ["keydown", modifier, "click", "1", "keyup", modifier]
        else:
            cmd += ["click", "1"]
        log(f"click {element_id}" + (f" with {modifier}" if modifier else "") + f" at {x},{y}")
        self.h.x.tool(*cmd)

    def check_still_here(self) -> dict:
        """The same document is still shown: a click on its ping button answers with its token.
        Returns what the page reported (its opener calls so far)."""
        before = len(self._reports("ping"))
        self.click("ping")
        ping = wait_for(lambda: self._reports("ping")[before:] or None, 15, "the page to answer the ping")[0]
        check(ping.body["href"] == self.href, f"the page moved to {ping.body['href']} (was {self.href})")
        first = self._reports("ping")[0]
        check(ping.body["data"]["token"] == first.body["data"]["token"],
              "the page answering the ping is not the document that was loaded first")
        return ping.body["data"]

    def check_single_window(self) -> None:
        check(self.shell.alive(), "the shell exited")
        wins = self.h.x.windows(pid=self.shell.pid)
        check(wins == [self.wid], f"the shell shows windows {wins}, expected only {self.wid}")
        geometry = self.h.x.geometry(self.wid)
        check(geometry == self.window_geometry, f"the window moved or resized: {geometry} (was "
              f"{self.window_geometry})")


def no_requests_for(h: e2e.Harness, path: str, host: str | None = None) -> None:
    hits = h.fixture.requests_where(lambda r: r.path == path and (host is None or r.host == host))
    check(not hits, f"the shell loaded {path} itself: " + "; ".join(r.url for r in hits))
