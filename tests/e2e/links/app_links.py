"""corvella:// links open in the window. A first launch with a link runs the loader as
usual, lands on the login page and then on the link's app address; a second launch with
a link exits 0 and the first window goes there; links that do not map onto the app host
leave the window where it was and are handed to no other program."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "opener"))

import corvella_e2e as e2e  # noqa: E402
from _opener import Recorder  # noqa: E402
from corvella_e2e import APP_HOST, check, log  # noqa: E402

APP = f"https://{APP_HOST}"
PAGE = e2e.page("report('page');", title="Corvella")

BAD_LINKS = [
    ("other host", "corvella://evil.example/tasks/1"),
    ("user info", "corvella://me@app/tasks/1"),
    ("port", "corvella://app:8443/tasks/1"),
    ("climbs above the root", "corvella://app/../../etc/passwd"),
    ("encoded climb", "corvella://app/%2e%2e/x"),
    ("other scheme", f"https://{APP_HOST}/tasks/7"),
    ("outside page", "https://example.org/"),
    ("mail", "mailto:someone@example.org"),
    ("over 8 KiB", "corvella://app/" + "a" * 8200),
]


def pages(fx):
    return [r.body["href"] for r in fx.reports_where(lambda r: isinstance(r.body, dict) and r.body.get("kind") == "page")]


def wait_page(fx, href, what):
    e2e.wait_for(lambda: href in pages(fx), 60, f"{what}: the window to land on {href} (pages so far: {pages(fx)})")


def second_launch(h, home, link, what):
    second = h.start_shell(home=home, args=[link], name=f"second-{what.replace(' ', '-')}")
    second.unwatch()
    rc = second.wait_exit(30, f"the second launch with {what}")
    check(rc == 0, f"the second launch with {what} exited with {rc}")
    return second


def run(h):
    fx = h.fixture
    for path in ("/login", "/tasks/42", "/home"):
        fx.route(path, PAGE)
    recorder = Recorder(h)
    home = recorder.home

    # First launch: the loader's probe and hand-over to the login page, then the link.
    shell = h.start_shell(home=home, args=["corvella://app/tasks/42?x=1#n"])
    wait_page(fx, f"{APP}/tasks/42?x=1#n", "first launch")
    # The login page's own report may be cut off by the link's navigation: the request
    # log tells the order (the loader's probe, its hand-over, then the link).
    app_requests = [(r.kind, r.path) for r in fx.requests_where(lambda r: r.host == APP_HOST and r.path != "/report")]
    check(app_requests[:3] == [("fetch", "/login"), ("navigation", "/login"), ("navigation", "/tasks/42")],
          f"requests to the app: {app_requests}")
    tasks = fx.requests_where(lambda r: r.path == "/tasks/42")
    check(tasks[-1].query == "x=1", f"the link's query reached the app as {tasks[-1].query!r}")

    # A running copy: the second launch hands over and ends, the window follows the link.
    second_launch(h, home, "corvella://app/home?from=second#s", "a good link")
    wait_page(fx, f"{APP}/home?from=second#s", "second launch")
    check(shell.alive(), "the first copy exited")

    # Links that do not map: nothing loads, nothing is handed out.
    before_pages = len(pages(fx))
    before_requests = len(fx.requests_where(lambda r: r.kind == "navigation"))
    for what, link in BAD_LINKS:
        second_launch(h, home, link, what)
    # Hand-overs are taken in order: once a good link after them has landed, the bad
    # ones have had every chance to move the window.
    second_launch(h, home, "corvella://app/home?after=bad", "a good link after the bad ones")
    wait_page(fx, f"{APP}/home?after=bad", "the good link after the bad ones")
    after = pages(fx)[before_pages:]
    check(after == [f"{APP}/home?after=bad"], f"bad links moved the window: {after}")
    navs = [r.url for r in fx.requests_where(lambda r: r.kind == "navigation")[before_requests:]]
    check(len(navs) == 1 and navs[0].endswith("/home?after=bad"), f"bad links made navigations: {navs}")
    check(recorder.opened() == [], f"bad links were handed out: {recorder.opened()}")
    ignored = [line for line in shell.stderr_text(400).splitlines() if line.startswith("link: ignored ")]
    log(f"log lines for ignored links: {len(ignored)}")
    check(len(ignored) == len(BAD_LINKS), f"expected one log line per bad link, got {ignored}")
    check(all(len(line) < 400 for line in ignored), "a log line shows the whole of an overlong link")
    check(shell.alive(), "the first copy exited")
