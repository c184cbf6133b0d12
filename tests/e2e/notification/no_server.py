"""With no notification server on the session bus, a notification is dropped
quietly: the page's call resolves with null at once, the window and the page
carry on, and the shell writes nothing about it. A server that appears later
gets the next notification; as this one reads bodies as plain text and has no
actions, the body goes out unescaped and without a default action."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "bridge"))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402

import _bridge  # noqa: E402
from _notify_server import NotifyServer  # noqa: E402

PAGE = _bridge.page(r"""
new Notification('Nobody listens', {body: 'page interface'});
var t0 = performance.now();
bridgeCall('plugin:notification|notify', {options: {title: 'Nobody listens either', body: 'bridge', sound: 'Default'}})
  .then(function (r) {
    return report('dropped', {call: r, ms: performance.now() - t0, permission: Notification.permission});
  }).then(function () {
    // Wait for the test to start a server, then send one more.
    (function poll() {
      fetch('/server-up', {cache: 'no-store'}).then(function (res) { return res.text(); }).then(function (t) {
        if (t !== 'yes') { setTimeout(poll, 200); return; }
        new Notification('Somebody listens', {body: '<i>now</i> & then'});
        report('sent-again', null);
      });
    })();
  });
""", title="Corvella")


def run(h):
    fx = h.fixture
    server_up = {"v": False}
    fx.route("/login", PAGE)
    fx.route("/server-up", lambda req: e2e.Response(200, "yes" if server_up["v"] else "no", "text/plain"))
    shell = h.start_shell()
    wid = shell.window()
    dropped = fx.wait_report("dropped", 60, "the page's notify calls").body["data"]
    log(f"page: {dropped}")
    check(dropped["call"]["state"] == "resolved" and dropped["call"]["value"] is None,
          f"notify without a server: {dropped['call']}")
    check(dropped["permission"] == "denied", f"permission: {dropped['permission']!r}")
    time.sleep(3)  # time for the dropped notifications to have been tried
    check(shell.alive(), "the shell exited")
    check(_bridge.mapped(h, shell) and h.x.window_name(wid) == "Corvella", "the window changed")
    err = shell.stderr_text(400)
    for mark in ("libnotify", "Notifications", "notify"):
        check(mark not in err, f"the shell wrote about the missing server ({mark!r}):\n{err}")
    logins = fx.requests_where(lambda r: r.path == "/login" and r.kind == "navigation")
    check(len(logins) == 1, f"the page was loaded {len(logins)} times")

    server = NotifyServer(h.x.bus_address, caps=["body"])
    try:
        server_up["v"] = True
        fx.wait_report("sent-again", 30, "the page to send again")
        got = server.wait_count(1, 30, "the notification sent once a server is there")
        time.sleep(1)
        got = server.notifications()
        check([c["summary"] for c in got] == ["Somebody listens"],
              f"the server got {[c['summary'] for c in got]}: dropped notifications must not come back")
        check(got[0]["body"] == "<i>now</i> & then" and got[0]["app_name"] == "Corvella", f"the notification: {got[0]}")
        check(got[0]["actions"] == [], f"a server without actions was sent some: {got[0]['actions']}")
    finally:
        server.close()
