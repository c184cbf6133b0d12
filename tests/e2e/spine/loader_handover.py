"""App host up: one probe, then one navigation to the login page, both with the
shell's user agent; the hosted page has no history entry leading back to the loader,
and it sees the window's dark theme."""

import time

import corvella_e2e as e2e
from corvella_e2e import LOGIN_URL, USER_AGENT, check

LOGIN_PAGE = e2e.page("""
report('loaded', {historyLength: history.length, userAgent: navigator.userAgent,
                  dark: matchMedia('(prefers-color-scheme: dark)').matches}).then(function () {
  // Going back must not reach the loader page: with no earlier entry this does nothing.
  history.back();
  setTimeout(function () { report('still-here', {historyLength: history.length}); }, 2000);
});
""", title="Sign in")


def run(h):
    fx = h.fixture
    fx.route("/login", LOGIN_PAGE)
    shell = h.start_shell()

    loaded = fx.wait_report("loaded", 60, "the hosted login page to load")
    check(loaded.body["data"]["historyLength"] == 1,
          f"history.length on the hosted page is {loaded.body['data']['historyLength']}, "
          "so the loader page left a history entry")
    fx.wait_report("still-here", 30, "the hosted page to stay after history.back() (did it go back to the loader?)")
    time.sleep(1.0)  # a stray second check or a return to the loader would show up here

    login = fx.requests_where(lambda r: r.host == e2e.APP_HOST and r.path == "/login")
    kinds = [r.kind for r in login]
    check(kinds == ["fetch", "navigation"],
          f"expected one probe then one navigation to {LOGIN_URL}, got {kinds}")
    probe, nav = login
    check(probe.method == "GET" and probe.query == "" and nav.query == "",
          f"probe/navigation must be a plain GET of /login, got {probe.method} {probe.target}, {nav.target}")
    check(probe.headers.get("Sec-Fetch-Mode") in (None, "no-cors"),
          f"probe must be a no-cors fetch, Sec-Fetch-Mode was {probe.headers.get('Sec-Fetch-Mode')}")
    check("no-cache" in (probe.headers.get("Cache-Control") or ""),
          "probe must bypass caches (cache mode no-store), Cache-Control was "
          f"{probe.headers.get('Cache-Control')!r}")
    check(probe.headers.get("Cookie") is None, "the cross-origin probe must carry no cookies")

    # The start-up update check speaks for itself (its own user agent); the rest is the webview.
    for r in fx.requests_where(lambda r: r.host != e2e.HOSTS["update"]):
        check(r.user_agent == USER_AGENT, f"request #{r.seq} {r.method} {r.url} has user agent {r.user_agent!r}")
    check(loaded.body["data"]["userAgent"] == USER_AGENT,
          f"navigator.userAgent is {loaded.body['data']['userAgent']!r}")
    check(loaded.body["href"] == LOGIN_URL, f"hosted page is at {loaded.body['href']}")
    check(loaded.body["data"]["dark"] is True, "the hosted page does not see the window's dark theme")
    check(shell.alive(), "the shell exited")
