"""A page cannot flood the user's programs: one real click running window.open 500
times, 500 synthetic clicks on "_blank" outside links, 200 spaced location.href
assignments to an outside host and 500 granted open_url calls each open at most the
hand-out burst. Calls over the limit are refused with a clear message, the app stays,
and a person's click a few seconds later still opens."""

import time

import corvella_e2e as e2e
from _opener import PAGE_HELPERS, STYLE, Page, Recorder
from corvella_e2e import check, log, wait_for

OUTSIDE = "outside.example"
EXTRA_HOSTS = (OUTSIDE,)
BURST = 5
LIMIT_MESSAGE = "Too many links opened in a short time; this one was not opened"

BODY = f"""{STYLE}
<button id="popups">500 x window.open</button>
<a id="calm" href="https://{OUTSIDE}/calm" target="_blank">one outside link</a>
<button id="ping">ping</button>
"""

SCRIPT = PAGE_HELPERS + f"""
var OUT = 'https://{OUTSIDE}/';
document.getElementById('popups').addEventListener('click', function () {{
  for (var i = 0; i < 500; i++) window.open(OUT + 'popup/' + i, '_blank');
  report('popups-done', {{}});
}});
function syntheticClicks() {{
  for (var i = 0; i < 500; i++) {{
    var a = document.createElement('a');
    a.href = OUT + 'click/' + i;
    a.target = '_blank';
    document.body.appendChild(a);
    a.click();
    a.remove();
  }}
  report('clicks-done', {{}});
}}
function spacedAssignments() {{
  var i = 0, start = performance.now();
  (function next() {{
    // Reported once the last navigation has been settled: a navigation under way
    // stops the page's own requests.
    if (i === 200) {{
      var ms = performance.now() - start;
      setTimeout(function () {{ report('assign-done', {{ms: ms}}); }}, 2000);
      return;
    }}
    location.href = OUT + 'assign/' + (i++);
    setTimeout(next, 50);
  }})();
}}
function openUrlCalls() {{
  var calls = [];
  for (var i = 0; i < 500; i++)
    calls.push(window.__CORVELLA__.opener.openUrl(OUT + 'call/' + i).then(
      function () {{ return 'ok'; }}, function (e) {{ return String(e && e.message || e); }}));
  Promise.all(calls).then(function (outcomes) {{
    var counts = {{}};
    outcomes.forEach(function (o) {{ counts[o] = (counts[o] || 0) + 1; }});
    report('calls-done', {{counts: counts}});
  }});
}}
// The test starts each flood through the server, so no click of its own gives the
// page a user gesture.
(function poll() {{
  fetch('/next', {{cache: 'no-store'}}).then(function (r) {{ return r.text(); }}).then(function (t) {{
    if (t === 'clicks') syntheticClicks();
    if (t === 'assign') spacedAssignments();
    if (t === 'calls') openUrlCalls();
    setTimeout(poll, 200);
  }}, function () {{ setTimeout(poll, 200); }});
}})();
report('ready', {{rects: rects()}});
"""

OUTSIDE_PAGE = e2e.page("report('outside-top', {top: window.top === window});", title="Outside")


def run(h):
    fx = h.fixture
    fx.route("/login", e2e.page(SCRIPT, title="Floods", body=BODY))
    for prefix in ("popup", "click", "assign", "call"):
        for i in range(500):
            fx.route(f"/{prefix}/{i}", OUTSIDE_PAGE, host=OUTSIDE)
    command = {"next": ""}
    fx.route("/next", lambda _req: e2e.Response(200, command.pop("next", ""), "text/plain"))
    rec = Recorder(h)
    shell = h.start_shell(home=rec.home)
    page = Page(h, shell, "ready")

    def opened(prefix):
        return [u for u in rec.opened() if u.startswith(f"https://{OUTSIDE}/{prefix}/")]

    def flood(name, start, done_kind, prefix, settle=0.0):
        time.sleep(6.0)  # the burst refills between floods
        log(f"flood: {name}")
        began = time.monotonic()
        start()
        done = fx.wait_report(done_kind, 60, f"the page to finish {name}")
        # A flood earns one more slot only by a pause of a whole second between two of its
        # requests, which a loaded machine can make; here a flood takes well under one
        # (besides the page's poll for the command and its own wait to settle).
        stalls = int(max(0.0, time.monotonic() - began - settle - 0.5))
        time.sleep(3.0)
        got = opened(prefix)
        log(f"{name}: {len(got)} opened, the flood took {stalls}+ s")
        check(1 <= len(got) <= BURST + stalls, f"{name} opened {len(got)} (at most {BURST} expected): {got}")
        return done

    def say(cmd):
        command["next"] = cmd

    flood("500 x window.open in one click", lambda: page.click("popups"), "popups-done", "popup")
    flood("500 synthetic _blank clicks", lambda: say("clicks"), "clicks-done", "click")
    assigned = flood("200 spaced location.href assignments", lambda: say("assign"), "assign-done", "assign",
                     settle=2.0)
    log(f"the assignments took {assigned.body['data']['ms']:.0f} ms")
    calls = flood("500 granted open_url calls", lambda: say("calls"), "calls-done", "call")
    counts = calls.body["data"]["counts"]
    check(set(counts) <= {"ok", LIMIT_MESSAGE}, f"unexpected outcomes: {counts}")
    check(counts.get("ok") == len(opened("call")), f"resolved calls {counts} vs opened {len(opened('call'))}")
    check(counts.get(LIMIT_MESSAGE, 0) >= 500 - BURST, f"calls over the limit were not refused: {counts}")

    # No outside page ever became the top document, the app page is still there, and a
    # person's click a moment later opens as usual.
    tops = fx.reports_where(lambda r: isinstance(r.body, dict) and r.body.get("kind") == "outside-top"
                            and r.body["data"]["top"])
    check(not tops, f"an outside page became the top document: {[r.body for r in tops]}")
    page.check_still_here()
    time.sleep(2.0)
    page.click("calm")
    rec.wait_opened(f"https://{OUTSIDE}/calm")
    page.check_single_window()
