"""Any HTTP answer means the host is reachable: with the app host answering an
error status the loader still hands over to the login page."""

import corvella_e2e as e2e
from corvella_e2e import check

STATUSES = [500, 404]


def run(h):
    fx = h.fixture
    for status in STATUSES:
        fx.clear()
        fx.route("/login", e2e.Response(status, e2e.page(
            f"report('loaded', {{status: {status}, historyLength: history.length}});")))
        shell = h.start_shell()
        rep = fx.wait_report("loaded", 60, f"the login page served with status {status} to load")
        login = fx.requests_where(lambda r: r.host == e2e.APP_HOST and r.path == "/login")
        check([r.kind for r in login] == ["fetch", "navigation"],
              f"status {status}: expected probe then navigation, got {[r.kind for r in login]}")
        check(rep.body["href"] == e2e.LOGIN_URL, f"status {status}: page is at {rep.body['href']}")
        shell.stop()
