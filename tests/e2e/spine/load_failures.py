"""A load of the app in the window that fails (a redirect loop past the engine's limit,
a redirect to the shell's own origin or to a file, a connection that fails after the
probe) never leaves the window stuck: a small error view in the loader's
style shows, with a Retry that brings the app back, and View > Reload does the same."""

import time

import corvella_e2e as e2e
from corvella_e2e import APP_HOST, check, log, wait_for

APP = e2e.page("""
var token = Math.random().toString(36).slice(2);
report('app', {token: token});
(function poll() {
  fetch('/next', {cache: 'no-store'}).then(function (r) { return r.text(); }).then(function (t) {
    if (t) location.href = t; else setTimeout(poll, 200);
  }, function () { setTimeout(poll, 200); });
})();
""", title="App")


def run(h):
    fx = h.fixture
    state = {"login": "loop", "next": ""}

    def login(req):
        # The loader's probe always gets an answer: the failure comes with the load itself.
        if req.kind != "navigation" or state["login"] == "app":
            return e2e.Response(200, APP)
        n = int(req.query.split("=")[-1]) + 1 if req.query.startswith("n=") else 1
        return e2e.Response(302, b"", "text/plain", {"Location": f"/login?n={n}"})

    fx.route("/login", login)
    fx.route("/next", lambda _req: e2e.Response(200, state.pop("next", ""), "text/plain"))
    fx.route("/to-local", e2e.Response(302, b"", "text/plain", {"Location": e2e.LOADER_URL}))
    fx.route("/to-file", e2e.Response(302, b"", "text/plain", {"Location": "file:///etc/hostname"}))
    fx.route("/dropped", e2e.Response(302, b"", "text/plain", {"Location": f"https://{APP_HOST}:4443/gone"}))
    shell = h.start_shell()
    wid = shell.window()

    def app_reports():
        return fx.reports_where(lambda r: isinstance(r.body, dict) and r.body.get("kind") == "app")

    def error_view(what):
        found = wait_for(lambda: e2e.retry_button(h.x.screenshot(), h.x.geometry(wid)), 60,
                         f"the error view after {what}")
        h.screenshot("error-view-" + what.split()[0].strip("/"))
        # Not the loader's offline panel: that one would probe again every 5 s.
        since = time.monotonic()
        time.sleep(6.0)
        probes = fx.requests_where(lambda r: r.t > since and r.path == "/login")
        check(not probes, f"the window kept probing after {what}: it shows the offline panel, not the error view")
        check(shell.alive(), f"the shell exited after {what}")
        return found

    def back_to_app(how, what):
        before = len(app_reports())
        state["login"] = "app"
        how()
        wait_for(lambda: len(app_reports()) > before, 30, f"the app to load again after {what}")
        check(app_reports()[-1].body["href"] == e2e.LOGIN_URL, f"the app came back at {app_reports()[-1].body}")

    def click_retry(box):
        x, y, w, hh = box
        cx, cy = x + w // 2, y + hh // 2
        log(f"click Retry at {cx},{cy}")
        # Onto the button from beside it, so the page sees the pointer arrive.
        h.x.tool("xdotool", "mousemove", "--sync", str(cx - 40), str(cy - 30))
        time.sleep(0.3)
        h.x.click(cx, cy)
        time.sleep(0.5)
        h.screenshot("after-retry-click")

    # 1. The loader's move to the app meets a redirect loop; Reload from the menu (Ctrl+R)
    #    gets back.
    error_view("a redirect loop")
    loops = len(fx.requests_where(lambda r: r.path == "/login" and r.query.startswith("n=")))
    check(loops >= 10, f"only {loops} redirects were followed")

    def reload():
        h.x.tool("xdotool", "windowactivate", "--sync", wid)
        h.x.key(None, "ctrl+r")
    back_to_app(reload, "View > Reload")

    # 2-4. The app itself goes somewhere that fails; Retry gets back each time.
    for path in ("/to-file", "/dropped", "/to-local"):
        state["next"] = path
        box = error_view(f"{path} from the app")
        back_to_app(lambda: click_retry(box), f"Retry after {path}")
    check(shell.alive(), "the shell exited")
