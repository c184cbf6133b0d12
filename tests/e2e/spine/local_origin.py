"""Every path of the local origin answers with the loader page.

The hosted login page sends the window to corvella://localhost/<path>; if the
loader page answers there, it probes the app host and hands over again, which
the fixture sees as a fresh probe and navigation."""

import json

import corvella_e2e as e2e
from corvella_e2e import check

PATHS = ["/login", "/", "/no/such/asset.png", "/index"]


def run(h):
    fx = h.fixture
    visits = []

    def login(req):
        if req.kind != "navigation":
            return e2e.Response(200, "probe")
        visits.append(req)
        step = len(visits)
        nxt = f"corvella://localhost{PATHS[step - 1]}" if step <= len(PATHS) else None
        return e2e.Response(200, e2e.page(
            f"report('loaded', {{step: {step}}}).then(function () {{"
            f"  var next = {json.dumps(nxt)}; if (next) location.href = next; }});"))

    fx.route("/login", login)
    shell = h.start_shell()
    def visit_loaded(step):
        return e2e.wait_for(lambda: fx.reports_where(
            lambda r: isinstance(r.body, dict) and r.body["kind"] == "loaded" and r.body["data"]["step"] == step),
            60, f"the login page, visit {step}")

    for step, path in enumerate(PATHS, start=1):
        visit_loaded(step)
        e2e.wait_for(lambda: len(visits) > step, 30,
                     f"corvella://localhost{path} to answer with the loader page, which probes and "
                     f"navigates back to the login page")
    visit_loaded(len(PATHS) + 1)
    # each visit after the first was preceded by its own probe from the loader page
    probe_times = [r.t for r in fx.requests_where(lambda r: r.path == "/login" and r.kind == "fetch")]
    for a, b in zip(visits, visits[1:]):
        check(any(a.t < t < b.t for t in probe_times), f"no probe between visits #{a.seq} and #{b.seq}")
    probes = fx.requests_where(lambda r: r.path == "/login" and r.kind == "fetch")
    check(len(probes) == len(PATHS) + 1 and len(visits) == len(PATHS) + 1,
          f"expected {len(PATHS) + 1} probes and visits, got {len(probes)} and {len(visits)}")
    # The start-up update check speaks for itself (its own user agent); the rest is the webview.
    for r in fx.requests_where(lambda r: r.host != e2e.HOSTS["update"]):
        check(r.user_agent == e2e.USER_AGENT, f"request #{r.seq} has user agent {r.user_agent!r}")
    check(shell.alive(), "the shell exited")
