"""A page whose script never returns is ended and the app comes back by itself, though its
web process is running and its engine threads still answer: only its main thread is stuck.
So is one stuck in a loop that keeps posting bridge calls: calls from a page are no sign
that it still answers."""

import time

import corvella_e2e as e2e
from corvella_e2e import check, log, wait_for

from _page_commands import COMMANDS, start_on_app

# The app: a fresh token per page, then commands from the test.
APP = e2e.page(r"""
var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
report('app', {token: token});
var commands = {
  spin: function () { for (;;) {} },
  calls: function () {
    for (;;) {
      var next = Date.now() + 20;
      while (Date.now() < next) {}
      window.__CORVELLA__.core.invoke('plugin:window|is_maximized', {label: 'main'});
    }
  }
};
""" + COMMANDS, title="App")


def run(h):
    shell, queued, reports = start_on_app(h, APP)

    def apps():
        return reports("app")

    def web_processes() -> list[int]:
        # /proc/<pid>/comm keeps 15 characters: "WebKitWebProces".
        return [pid for pid, name in shell.tree_memory()["names"].items() if name == "WebKitWebProces"]

    wait_for(lambda: apps(), 30, "the app")
    for name in ("spin", "calls"):
        seen = len(apps())
        stuck = wait_for(web_processes, 30, "a web process")
        queued.append(name)
        wait_for(lambda: not queued, 30, f"the page to take {name}")
        start = time.monotonic()
        wait_for(lambda: len(apps()) > seen, 90, f"the app to come back from {name}")
        log(f"the app is back {time.monotonic() - start:.1f} s after {name}")
        gone = [pid for pid in stuck if pid in web_processes()]
        check(not gone, f"the web processes {gone} stuck in {name} were left behind")
    check(shell.alive(), "the shell exited")
