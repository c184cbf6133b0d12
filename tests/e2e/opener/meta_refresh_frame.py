"""An outside page shown in a frame of the app and then asked for by the top document
itself (a meta refresh, no script at all) is handed out, and the main window's document
stays the app's: showing the same address in a frame earns the top document nothing."""

import time

import corvella_e2e as e2e
from _opener import Recorder
from corvella_e2e import check, wait_for

OUTSIDE = "outside.example"
EXTRA_HOSTS = (OUTSIDE,)
X = f"https://{OUTSIDE}/x"

APP_PAGE = e2e.page(f"""
var token = Math.random().toString(36).slice(2);
report('app', {{token: token}});
setInterval(function () {{ report('beat', {{token: token}}); }}, 300);
""", title="App", body=f"""<meta http-equiv="refresh" content="1;url={X}">
<iframe id="frame" src="{X}"></iframe>""")

OUTSIDE_PAGE = e2e.page("""
report('outside', {top: window.top === window, bridge: typeof window.__CORVELLA__});
""", title="Outside")


def run(h):
    fx = h.fixture
    fx.route("/login", APP_PAGE)
    fx.route("/x", OUTSIDE_PAGE, host=OUTSIDE)
    rec = Recorder(h)
    shell = h.start_shell(home=rec.home)
    app = fx.wait_report("app", 60, "the app page to load")
    token = app.body["data"]["token"]

    rec.wait_opened(X)
    # Time for a wrongly shown page to load and report.
    time.sleep(3.0)
    outside = [r.body["data"] for r in fx.reports_where(lambda r: isinstance(r.body, dict)
                                                          and r.body.get("kind") == "outside")]
    check(outside, "the frame never showed the outside page")
    check(all(not o["top"] for o in outside), f"the outside page was the top document: {outside}")
    check(rec.opened() == [X], f"opened: {rec.opened()}")

    # The app's document is still the one in the window, and it still runs.
    since = time.monotonic()
    beat = wait_for(lambda: fx.reports_where(lambda r: r.t > since and isinstance(r.body, dict)
                                             and r.body.get("kind") == "beat") or None, 10,
                    "the app page to keep running")[-1]
    check(beat.body["data"]["token"] == token and beat.body["href"] == e2e.LOGIN_URL,
          f"another document is in the window: {beat.body}")
    apps = [r for r in fx.reports_where(lambda r: isinstance(r.body, dict) and r.body.get("kind") == "app")]
    check(len(apps) == 1, f"the app page was loaded {len(apps)} times")
    check(shell.alive(), "the shell exited")
