"""App host unreachable: the offline panel shows and a check runs every 5 s, "Retry"
adds one check without resetting that rhythm, and once the host is back the next
check hands over to the login page.

Unreachable is tried two ways: a certificate from a CA nobody trusts (the
attempts are counted as TLS handshakes), and a refused connection after a probe
that hung (the spinner turns meanwhile, and no panel shows)."""

import time

import corvella_e2e as e2e
from corvella_e2e import check, log, wait_for

PERIOD = 5.0


def panel_button(h, wid, what):
    """Wait until the offline panel's "Retry" button is on screen; return its centre."""
    geom = h.x.geometry(wid)
    found = {}

    def shown():
        shot = h.x.screenshot()
        found["b"] = e2e.retry_button(shot, geom)
        return found["b"]

    b = wait_for(shown, 30, f"the offline panel ({what})", interval=0.3)
    h.screenshot(f"offline-{what}")
    return b[0] + b[2] // 2, b[1] + b[3] // 2


def untrusted_certificate(h):
    fx = h.fixture
    fx.route("/login", e2e.page("report('loaded', {historyLength: history.length});"))
    fx.set_mode("untrusted")
    shell = h.start_shell()
    wid = shell.window()
    retry_at = panel_button(h, wid, "untrusted")

    # Timer rhythm: the attempts (bursts of handshakes) keep coming about every 5 s,
    # each from one check (timers that multiply would show as growing bursts).
    wait_for(lambda: len(fx.attempts()) >= 4, 40, "four checks against the untrusted host")
    bursts = fx.bursts()
    starts = [t for t, _ in bursts]
    gaps = [b - a for a, b in zip(starts, starts[1:])]
    log(f"check gaps: {[round(g, 2) for g in gaps]}, connections per check: {[n for _, n in bursts]}")
    check(not [c for c in fx.connections_where() if c.tls == "ok"],
          "a TLS handshake with the untrusted certificate succeeded")
    check(all(0.6 * PERIOD <= g <= 1.8 * PERIOD for g in gaps[1:]),
          f"checks should repeat every {PERIOD:g} s, gaps were {[round(g, 2) for g in gaps]}")
    check(all(n <= bursts[0][1] for _, n in bursts),
          f"connections per check grow: {[n for _, n in bursts]} (more than one timer running?)")
    check(not fx.requests_where(), "an HTTP request got through an untrusted handshake")

    # "Retry" half-way between two timer checks: one extra check at once, and the
    # timer keeps its phase: later checks stay on the old 5 s grid.
    phase = wait_for(lambda: (lambda s: s[-1] if len(s) > len(starts) else None)(fx.attempts()),
                     2 * PERIOD, "the next timer check")
    on_grid = lambda t: min(abs(t - phase - k * PERIOD) for k in range(0, 12)) <= 1.2  # noqa: E731
    time.sleep(max(0.0, phase + PERIOD / 2 - time.monotonic()))
    clicked = time.monotonic()
    h.x.click(*retry_at)
    extra = wait_for(lambda: [t for t in fx.attempts(gap=0.3) if t > clicked], PERIOD / 2 - 0.3,
                     "the check started by Retry")[0]
    log(f"Retry check {extra - clicked:.2f}s after the click")
    time.sleep(max(0.0, clicked + 2 * PERIOD + 1.0 - time.monotonic()))
    later = [t for t in fx.attempts(gap=0.3) if extra + 0.5 < t <= clicked + 2 * PERIOD + 1.0]
    log(f"checks after Retry at {[round(t - clicked, 2) for t in later]}s from the click "
        f"(the old rhythm predicts {PERIOD / 2:g} and {1.5 * PERIOD:g})")
    check(len(later) == 2 and all(on_grid(t) for t in later),
          f"Retry changed the timer: checks came {[round(t - clicked, 2) for t in later]}s after the click, "
          f"the old rhythm predicts {PERIOD / 2:g} and {1.5 * PERIOD:g}")

    # Host back: the next check navigates.
    fx.set_mode("up")
    nav = fx.wait_request(lambda r: r.path == "/login" and r.kind == "navigation", 3 * PERIOD,
                          "the navigation once the host is trusted again")
    rep = fx.wait_report("loaded", 30, "the login page to load")
    probes = fx.requests_where(lambda r: r.path == "/login" and r.kind == "fetch")
    check(len(probes) == 1 and probes[0].t < nav.t,
          f"expected one successful probe before the navigation, got {len(probes)}")
    check(on_grid(probes[0].t), "the successful probe did not come from the timer: it came "
          f"{(probes[0].t - phase) % PERIOD:.2f}s into a 5 s period")
    check(rep.body["data"]["historyLength"] == 1,
          f"history.length on the hosted page is {rep.body['data']['historyLength']}")
    shell.stop()


def spinner_then_refused(h):
    """While the probe is pending the spinner turns and no panel shows; a refused
    connection then brings the panel."""
    fx = h.fixture
    fx.clear()
    fx.set_mode("hang")
    shell = h.start_shell()
    wid = shell.window()
    geom = h.x.geometry(wid)
    wait_for(lambda: fx.connections_where(), 30, "the probe's connection")
    # Once the page has settled, only the spinner moves between two screenshots.
    shots = [h.x.screenshot()]

    def spinner_turns():
        shots.append(h.x.screenshot())
        check(e2e.retry_button(shots[-1], geom) is None, "the offline panel shows while the probe is pending")
        box = shots[-1].changed_box(shots[-2], geom)
        return box if box and box[2] <= 40 and box[3] <= 40 else None

    moved = wait_for(spinner_turns, 15, "only a spinner-sized area to change between screenshots")
    log(f"moving pixels while checking: {moved}")
    h.screenshot("checking")
    fx.set_mode("down")  # drops the pending probe's connection: the check fails
    panel_button(h, wid, "refused")
    fx.set_mode("up")
    fx.wait_request(lambda r: r.path == "/login" and r.kind == "navigation", 3 * PERIOD,
                    "the navigation once the host accepts connections")
    fx.wait_report("loaded", 30, "the login page to load")
    shell.stop()


def run(h):
    untrusted_certificate(h)
    spinner_then_refused(h)
