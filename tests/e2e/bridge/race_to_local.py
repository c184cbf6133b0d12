"""A remote page that posts a local-only call and at once sends the window to the
local origin does not get the call run with the local page's grants: the call is
judged by the document that made it, not by whatever the view shows when the
call arrives. "plugin:window|hide" is local only, so the window must stay on
screen through every round.

Each round the hosted app's /login posts hide calls in a different way and then
navigates to corvella://localhost/…; the loader page there probes the app host
and comes back to /login, which starts the next round. The last round goes
through a server redirect to the local origin: the view reports the local
address from the redirect on, while the remote document is still posting."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log  # noqa: E402

import _bridge  # noqa: E402

HIDE = "window.__CORVELLA__.core.invoke('plugin:window|hide', {label: 'main'}).catch(function () {});"

# Each round: script run on /login once the report of its arrival is out.
ROUNDS = [
    ("post, then navigate", HIDE + " location.href = 'corvella://localhost/index.html';"),
    ("navigate, then post", "location.href = 'corvella://localhost/round2'; " + HIDE),
    ("burst around replace()", "for (var i = 0; i < 20; i++) " + HIDE +
     " location.replace('corvella://localhost/'); for (var j = 0; j < 20; j++) " + HIDE),
    # pagehide runs while the local page is already on its way in
    ("post from pagehide", "window.addEventListener('pagehide', function () { for (var i = 0; i < 10; i++) " + HIDE +
     " }); window.addEventListener('beforeunload', function () { " + HIDE + " });"
     " location.assign('corvella://localhost/index.html?from=pagehide');"),
    ("post from a timer racing the load", "var t = setInterval(function () { " + HIDE + " }, 0);"
     " location.href = 'corvella://localhost/index.html#t';"),
    # Last: the view shows the local address as soon as the redirect comes, while this
    # document still runs and posts; WebKit then refuses the redirect to another
    # scheme and shows its error page, which ends the run.
    ("post from a timer across a redirect",
     # a task loop: as many calls as the page can make, not clamped like timers
     "var ch = new MessageChannel(); ch.port1.onmessage = function () { " + HIDE + " ch.port2.postMessage(0); };"
     " ch.port2.postMessage(0); location.href = '/hold-then-local';"),
]


def run(h):
    fx = h.fixture
    visits = []

    def login(req):
        if req.kind != "navigation":
            return e2e.Response(200, "probe")
        visits.append(req)
        name, script = ROUNDS[min(len(visits), len(ROUNDS)) - 1]
        return e2e.Response(200, _bridge.page(
            f"report('round', {{round: {len(visits)}, name: {_bridge.js(name)}}}).then(function () {{ {script} }});"))

    held = []

    def hold(req):
        time.sleep(0.3)
        held.append(time.monotonic())
        return e2e.Response(302, "", headers={"Location": "corvella://localhost/index.html?redirected"})

    fx.route("/login", login)
    fx.route("/hold-then-local", hold)
    shell = h.start_shell()
    shell.window()
    # Calls still in flight when the redirect is answered land within moments; give
    # them a generous while before looking at the window.
    e2e.wait_for(lambda: (held and time.monotonic() - held[0] > 3) or not _bridge.mapped(h, shell), 120,
                 "every round to pass through the local origin and the redirect to be answered")
    rounds = _bridge.reports(fx, "round")
    log(f"rounds run: {[r['data']['name'] for r in rounds]}")
    check(_bridge.mapped(h, shell), "the window was hidden: a remote page's call ran with the local page's grants")
    check(len(rounds) == len(ROUNDS), f"expected {len(ROUNDS)} rounds, saw {len(rounds)}")
    check("wrong invoke key" not in shell.stderr_text(400), "calls were dropped for a wrong invoke key")
