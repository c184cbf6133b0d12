"""A page waiting on its own dialog is not hung: an alert, or the print dialog, that the
user leaves open for longer than a hung page is given stays, with its page; once answered,
the page is watched again, and ended if it then hangs."""

import time

import corvella_e2e as e2e
from corvella_e2e import check, log, wait_for

from _page_commands import COMMANDS, start_on_app

APP = e2e.page(r"""
var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
report('app', {token: token});
var commands = {
  alert: function () { alert('Saved'); report('answered', {token: token}); },
  print: function () { window.print(); report('printed', {token: token}); },
  spin: function () { for (;;) {} }
};
""" + COMMANDS, title="App")

# Past the limit and a quiet spell, with room: a hung page would be ended by then.
LEFT_OPEN = 35


def run(h):
    shell, queued, reports = start_on_app(h, APP)
    wait_for(lambda: reports("app"), 30, "the app")
    # WebKit's alert is in the window; its print dialog is a window of its own, cancelled.
    for command, answer, done in (("alert", "Return", "answered"), ("print", "Escape", "printed")):
        queued.append(command)
        wait_for(lambda: not queued, 30, f"the page to take {command}")
        time.sleep(LEFT_OPEN)
        check(len(reports("app")) == 1, f"the page was ended while its {command} dialog waited {LEFT_OPEN} s")
        h.x.key(None, answer)
        wait_for(lambda: reports(done), 30, f"the page to go on once its {command} dialog is answered")
        check(len(reports("app")) == 1, "the page was loaded again")
    queued.append("spin")
    start = time.monotonic()
    wait_for(lambda: len(reports("app")) > 1, 90, "the app to come back from a hang after the dialog")
    log(f"the app is back {time.monotonic() - start:.1f} s after spin")
    check(shell.alive(), "the shell exited")
