"""Embedded frames load inside the page: an iframe of an outside host or of an apex
marketing path is not handed to the user's programs, while a top-level navigation of the
page's own script to the same kind of address still is."""

import time

import corvella_e2e as e2e
from _opener import Recorder
from corvella_e2e import check, wait_for

APEX = e2e.HOSTS["apex"]

BODY = f"""
<iframe id="outside" src="https://example.org/embed"></iframe>
<iframe id="marketing" src="https://{APEX}/pricing"></iframe>
<div id="host"></div>
"""

SCRIPT = r"""
// A frame inside an open shadow root counts as well.
var root = document.getElementById('host').attachShadow({mode: 'open'});
var inner = document.createElement('iframe');
inner.src = 'https://example.org/shadow-embed';
root.appendChild(inner);
setTimeout(function () { report('ready', {}); }, 1500);
// Once the test says so, the page's own script leaves for an outside address.
(function poll() {
  fetch('/go', {cache: 'no-store'}).then(function (r) {
    if (r.ok) location.href = 'https://example.org/elsewhere'; else setTimeout(poll, 300);
  }, function () { setTimeout(poll, 300); });
})();
"""


def run(h):
    fx = h.fixture
    fx.route("/login", e2e.page(SCRIPT, title="Frames", body=BODY))
    fx.route("/pricing", e2e.page("", title="Pricing"), host=APEX)
    rec = Recorder(h)
    shell = h.start_shell(home=rec.home)
    fx.wait_report("ready", 60, "the page with frames to load")
    # The apex frame was loaded by the frame itself, from the fixture server.
    fx.wait_request(lambda r: r.path == "/pricing" and r.host == APEX, 15, "the apex frame to load")
    time.sleep(1.0)
    check(rec.opened() == [], f"frames were handed out: {rec.opened()}")

    # The page's own script now leaves for an outside address: that is handed out, and
    # the page stays.
    fx.route("/go", e2e.page("", title="Go"))
    wait_for(lambda: "https://example.org/elsewhere" in rec.opened(), 15,
             f"the top-level navigation to be handed out (opened: {rec.opened()})")
    check(rec.opened() == ["https://example.org/elsewhere"], f"opened: {rec.opened()}")
    check(shell.alive(), "the shell exited")
