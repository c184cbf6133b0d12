"""What a page can push at the desktop's notification server is bounded, on the real
binary: a megabyte of title and body arrives cut to what a notification shows (on a
character boundary), and a flood past the burst is refused to the page with a clear
message while the server sees no more than the burst and the steady rate allow."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tray"))
sys.path.insert(0, os.path.join(HERE, "..", "bridge"))

from corvella_e2e import check, log, wait_for  # noqa: E402

import _bridge  # noqa: E402
from _notify_server import NotifyServer  # noqa: E402
from tray_env import TrayShell  # noqa: E402

BURST = 300  # what the shell lets through at once
FLOOD = 450
TOO_MANY = "Too many notifications: this one was dropped; the page may show four a second"

PAGE = _bridge.page(r"""
var big = new Array(512 * 1024 + 1).join('\u00e9');  // 1 MiB of two-byte characters
var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
report('loaded', {token: token}).then(function () {
  return bridgeCall('plugin:notification|notify', {options: {title: 'T' + big, body: 'B' + big}}, 30000);
}).then(function (huge) {
  var calls = [];
  for (var i = 0; i < FLOOD; i++)
    calls.push(bridgeCall('plugin:notification|notify', {options: {title: 'Flood ' + i}}, 60000));
  return Promise.all(calls).then(function (results) {
    var states = {};
    var messages = {};
    results.forEach(function (r) {
      states[r.state] = (states[r.state] || 0) + 1;
      if (r.message) messages[r.message] = (messages[r.message] || 0) + 1;
    });
    return report('limits', {huge: huge, states: states, messages: messages});
  });
});
""".replace("FLOOD", str(FLOOD)), title="Corvella")


def run(h):
    server = NotifyServer(h.x.bus_address)
    t = TrayShell(h, watcher=False, page=PAGE)
    try:
        got = h.fixture.wait_report("limits", 120, "the page's flood to settle").body["data"]
        log(f"page: huge={got['huge']} states={got['states']} messages={got['messages']}")
        check(got["huge"].get("state") == "resolved", f"the megabyte notification was refused: {got['huge']}")
        huge = wait_for(lambda: [c for c in server.notifications() if c["summary"].startswith("T")], 30,
                        "the megabyte notification at the server")[0]
        title, body = huge["summary"], huge["body"]
        log(f"server: title {len(title.encode())} bytes, body {len(body.encode())} bytes")
        check(len(title.encode()) <= 1024 and title.endswith("\u2026"), f"the title was not capped: {len(title.encode())}")
        # The body may be escaped for markup by the shell; é needs no escape.
        check(len(body.encode()) <= 4096 and body.endswith("\u2026"), f"the body was not capped: {len(body.encode())}")
        check(set(title[1:-1]) == {"\u00e9"} and set(body[1:-1]) == {"\u00e9"}, "a character was cut in half")

        states = got["states"]
        refused = got["messages"].get(TOO_MANY, 0)
        check(states.get("resolved", 0) <= BURST and refused >= FLOOD - BURST - 20,
              f"the flood was not bounded: {states}, {got['messages']}")
        check(states.get("resolved", 0) + refused == FLOOD, f"a call did not settle clearly: {states}")
        # The page is answered when a notification is queued; the server gets it when the
        # queue is drained, which on a loaded machine takes a while.
        def flood_seen():
            return [c for c in server.notifications() if c["summary"].startswith("Flood ")]
        wait_for(lambda: len(flood_seen()) >= states.get("resolved", 0), 120, "the queued floods at the server")
        time.sleep(1.0)  # room for any surplus to show up (none may)
        flood = flood_seen()
        check(len(flood) == states.get("resolved", 0),
              f"the server saw {len(flood)} flood notifications, the page was told {states.get('resolved', 0)}")
        t.same_page("after the flood")
    finally:
        t.close()
        server.close()
