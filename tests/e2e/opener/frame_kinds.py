"""A frame's own navigations stay inside its frame and hand nothing out: a frame nested
in a cross-origin frame, a frame whose address redirects to another host, and a frame
that sends itself elsewhere by script. The app's document stays in the window."""

import time

import corvella_e2e as e2e
from _opener import Recorder
from corvella_e2e import check, wait_for

OUTSIDE = "outside.example"
OTHER = "other.example"
EXTRA_HOSTS = (OUTSIDE, OTHER)

APP_PAGE = e2e.page("""
var token = Math.random().toString(36).slice(2);
report('app', {token: token});
setInterval(function () { report('beat', {token: token}); }, 500);
""", title="App", body=f"""
<iframe src="https://{OUTSIDE}/outer"></iframe>
<iframe src="https://{e2e.APP_HOST}/bounce"></iframe>
<iframe src="https://{OUTSIDE}/self"></iframe>
""")


def framed(name):
    return e2e.page(f"report('framed', {{name: '{name}', top: window.top === window}});", title=name)


def run(h):
    fx = h.fixture
    fx.route("/login", APP_PAGE)
    # 1. A frame inside a cross-origin frame.
    fx.route("/outer", e2e.page("", title="Outer", body=f"<iframe src='https://{OTHER}/inner'></iframe>"),
             host=OUTSIDE)
    fx.route("/inner", framed("nested"), host=OTHER)
    # 2. A frame whose address redirects to another host.
    fx.route("/bounce", e2e.Response(302, b"", "text/plain", {"Location": f"https://{OTHER}/landed"}))
    fx.route("/landed", framed("redirected"), host=OTHER)
    # 3. A frame that navigates itself by script.
    fx.route("/self", e2e.page(f"setTimeout(function () {{ location.href = 'https://{OTHER}/moved'; }}, 300);",
                               title="Self"), host=OUTSIDE)
    fx.route("/moved", framed("self-navigated"), host=OTHER)

    rec = Recorder(h)
    shell = h.start_shell(home=rec.home)
    token = fx.wait_report("app", 60, "the app page to load").body["data"]["token"]

    def seen():
        return {r.body["data"]["name"]: r.body["data"] for r in fx.reports_where(
            lambda r: isinstance(r.body, dict) and r.body.get("kind") == "framed")}
    wait_for(lambda: len(seen()) == 3, 30, f"all three frames to load inside (loaded: {sorted(seen())})")
    for name, data in seen().items():
        check(not data["top"], f"the {name} frame's page became the top document")
    time.sleep(2.0)
    check(rec.opened() == [], f"frames were handed out: {rec.opened()}")

    since = time.monotonic()
    beat = wait_for(lambda: fx.reports_where(lambda r: r.t > since and isinstance(r.body, dict)
                                             and r.body.get("kind") == "beat") or None, 10,
                    "the app page to keep running")[-1]
    check(beat.body["data"]["token"] == token and beat.body["href"] == e2e.LOGIN_URL,
          f"another document is in the window: {beat.body}")
    check(shell.alive(), "the shell exited")
