"""Navigations the page's own script starts for the top document (location.href,
location.assign, a script's click() on a link) towards an address the policy hands out
are decided before any request: the user's browser gets the address, and the fixture
server never sees the shell ask for it (a single-use link stays unspent). A frame that is
sent to such an address keeps loading it, inside the page."""

import time

import corvella_e2e as e2e
from _opener import Recorder
from corvella_e2e import check, log, wait_for

APEX = e2e.HOSTS["apex"]
WWW = e2e.HOSTS["www"]

BODY = f"""<iframe id="frame" src="/blank"></iframe>"""

SCRIPT = r"""
var steps = {
  href: function (url) { location.href = url; },
  assign: function (url) { location.assign(url); },
  click: function (url) {
    var a = document.createElement('a');
    a.href = url;
    document.body.appendChild(a);
    a.click();
    a.remove();
  },
  frame: function (url) { document.getElementById('frame').contentWindow.location.href = url; },
};
var done = {};
(function poll() {
  fetch('/step', {cache: 'no-store'}).then(function (r) { return r.ok ? r.json() : null; }).then(function (step) {
    if (step && !done[step.url]) {
      done[step.url] = true;
      steps[step.how](step.url);
      report('stepped', step);
    }
    setTimeout(poll, 300);
  }, function () { setTimeout(poll, 300); });
})();
report('ready', {});
"""

# (how the script navigates, where to, whether the top document goes there)
CASES = [
    ("href", f"https://{APEX}/pricing?via=href", True),
    ("assign", f"https://{WWW}/?via=assign", True),
    ("click", f"https://{APEX}/terms?via=click", True),
    ("frame", f"https://{APEX}/privacy?via=frame", False),
]


def run(h):
    fx = h.fixture
    fx.route("/login", e2e.page(SCRIPT, title="Script navigation", body=BODY))
    fx.route("/blank", e2e.page("", title="Blank"))
    for host, path in ((APEX, "/pricing"), (WWW, "/"), (APEX, "/terms"), (APEX, "/privacy")):
        fx.route(path, e2e.page("", title="Outside"), host=host)
    rec = Recorder(h)
    shell = h.start_shell(home=rec.home)
    fx.wait_report("ready", 60, "the page to load")
    for how, url, handed in CASES:
        fx.route("/step", e2e.Response(200, f'{{"how": "{how}", "url": "{url}"}}', "application/json"))
        host, path = url.split("/")[2], "/" + url.split("/", 3)[3].split("?")[0]

        def asked():
            return fx.requests_where(lambda r: r.host == host and r.path == path and f"via={how}" in r.query)
        if handed:
            wait_for(lambda: url in rec.opened(), 20, f"{how}: {url} to be handed out (opened: {rec.opened()})")
            time.sleep(1.5)  # a request made anyway would have arrived by now
            check(not asked(), f"{how}: the shell requested the outside address itself: "
                  + "; ".join(r.url for r in asked()))
        else:
            wait_for(asked, 20, f"{how}: the frame to load {url}")
            time.sleep(1.0)
            check(url not in rec.opened(), f"{how}: a frame's load was handed out: {rec.opened()}")
        log(f"{how}: opened {rec.opened()}")
    check(sorted(rec.opened()) == sorted(u for _, u, handed in CASES if handed), f"opened: {rec.opened()}")
    # The page is the one loaded first: no navigation took its place.
    reloads = fx.requests_where(lambda r: r.path == "/login" and r.kind == "navigation")
    check(len(reloads) == 1, f"the page was loaded {len(reloads)} times")
    check(shell.alive(), "the shell exited")
