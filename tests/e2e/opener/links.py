"""Links in the hosted app, clicked for real: new-tab clicks go to the user's handlers
through the bridge, plain clicks meet the navigation policy, and the window never
moves or multiplies. The handlers are a private GIO set-up that records every URL."""

import time

import corvella_e2e as e2e
from _opener import PAGE_HELPERS, STYLE, Page, Recorder, no_requests_for
from corvella_e2e import APP_HOST, check, log

APEX = e2e.HOSTS["apex"]

LINKS = f"""{STYLE}
<a id="blank-out" href="https://example.org/blank-out" target="_blank">outside, new tab</a>
<a id="ctrl-app" href="/app/ctrl-target">app link (Ctrl+click)</a>
<a id="shift-app" href="/app/shift-target">app link (Shift+click)</a>
<a id="apex-pricing" href="https://{APEX}/pricing?from=app">pricing on the apex host</a>
<a id="mail-blank" href="mailto:blank@example.org" target="_blank">mail, new tab</a>
<a id="mail-plain" href="mailto:plain@example.org">mail</a>
<a id="prevented" href="https://example.org/prevented" target="_blank">prevented by the page</a>
<a id="sms-blank" href="sms:+15550001" target="_blank">text message, new tab</a>
<div id="shadow-host" style="margin:6px 20px;width:320px;height:34px"></div>
<a id="redirect" href="/app/sign-in">sign in (redirects away)</a>
<button id="popup-out">window.open outside</button>
<button id="ping">ping</button>
<a id="inside" href="/app/inside">app link</a>
"""

SCRIPT = PAGE_HELPERS + r"""
document.getElementById('prevented').addEventListener('click', function (e) { e.preventDefault(); });
document.getElementById('popup-out').addEventListener('click', function () {
  window.open('https://example.org/popup', '_blank');
});
// A link inside an open shadow root: the composed path reaches it.
var root = document.getElementById('shadow-host').attachShadow({mode: 'open'});
root.innerHTML = '<style>a{display:block;height:34px;background:#fee}</style>' +
                 '<a href="https://example.org/shadow" target="_blank"><span>in a shadow root</span></a>';

var bridge = window.__CORVELLA__;
function outcome(promise) {
  return promise.then(function (v) { return {ok: v === undefined ? 'undefined' : v}; },
                      function (e) { return {err: String(e)}; });
}
Promise.all([
  outcome(bridge.core.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'})),
  outcome(bridge.core.invoke('plugin:opener|open_url', {url: 'HTTPS://example.org/upper'})),
  outcome(bridge.opener.openUrl('https://example.org/program', 'firefox')),
  outcome(bridge.opener.openUrl('tel:+15550002')),
  outcome(bridge.core.invoke('plugin:opener|open_url', {url: 'sms:+15550003'}))
]).then(function (results) {
  report('bridge', {results: results, hasOpener: typeof bridge.opener.openUrl});
});
report('ready', {rects: rects()});
"""

INSIDE = e2e.page(PAGE_HELPERS + r"""
document.getElementById('popup-app').addEventListener('click', function () {
  window.open('/app/popup-target', '_blank');
});
report('inside', {rects: rects(), historyLength: history.length});
""", title="Inside", body=f"{STYLE}<button id='popup-app'>window.open on the app host</button>")

POPUP_TARGET = e2e.page("report('popup-target', {historyLength: history.length});", title="Popup target")


def run(h):
    fx = h.fixture
    fx.route("/login", e2e.page(SCRIPT, title="Links", body=LINKS))
    fx.route("/app/inside", INSIDE)
    fx.route("/app/popup-target", POPUP_TARGET)
    fx.route("/app/sign-in", e2e.Response(302, "", "text/plain",
                                          {"Location": f"https://{APEX}/pricing?via=redirect"}))
    rec = Recorder(h)
    shell = h.start_shell(home=rec.home)
    page = Page(h, shell, "ready")
    check(page.href == e2e.LOGIN_URL, f"the fixture page is at {page.href}")

    # Bridge calls: refusals carry the exact texts, an allowed call opens and resolves null.
    bridge = fx.wait_report("bridge", 30, "the page's bridge calls to settle").body["data"]
    want = [
        {"err": "Not allowed to open url file:///etc/passwd"},
        {"err": "Not allowed to open url HTTPS://example.org/upper"},
        {"err": "Not allowed to open url https://example.org/program with firefox"},
        {"ok": None},
        {"err": "Not allowed to open url sms:+15550003"},
    ]
    check(bridge["results"] == want, f"bridge results {bridge['results']}, expected {want}")
    check(bridge["hasOpener"] == "function", "the opener library is missing from the bridge global")
    rec.wait_opened("tel:+15550002")

    # New-tab clicks and modified clicks go out through the bridge; the page stays.
    page.click("blank-out")
    rec.wait_opened("https://example.org/blank-out")
    page.click("ctrl-app", "ctrl")
    rec.wait_opened(f"https://{APP_HOST}/app/ctrl-target")
    page.click("shift-app", "shift")
    rec.wait_opened(f"https://{APP_HOST}/app/shift-target")
    page.click("shadow-host")
    rec.wait_opened("https://example.org/shadow")
    page.check_still_here()
    no_requests_for(h, "/app/ctrl-target")
    no_requests_for(h, "/app/shift-target")

    # A plain click on an apex marketing page: handed out by the navigation policy.
    page.click("apex-pricing")
    rec.wait_opened(f"https://{APEX}/pricing?from=app")
    page.check_still_here()
    no_requests_for(h, "/pricing")

    # A redirect to a page that leaves is handed out as the webview starts for it.
    page.click("redirect")
    rec.wait_opened(f"https://{APEX}/pricing?via=redirect")
    page.check_still_here()
    no_requests_for(h, "/pricing")
    check(len(fx.requests_where(lambda r: r.path == "/app/sign-in")) == 1, "the sign-in link was not followed once")

    # mailto: once through each route.
    page.click("mail-blank")
    rec.wait_opened("mailto:blank@example.org")
    page.click("mail-plain")
    rec.wait_opened("mailto:plain@example.org")

    # The page's own preventDefault wins. A later hand-out proves the handlers are live,
    # so the missing entry is not just late.
    page.click("prevented")
    page.click("sms-blank")  # not intercepted: the new-window request meets the policy
    rec.wait_opened("sms:+15550001")
    page.click("popup-out")  # a script-opened window: handed out, no second window
    rec.wait_opened("https://example.org/popup")
    time.sleep(1.0)
    check("https://example.org/prevented" not in rec.opened(),
          f"a click the page prevented was opened: {rec.opened()}")
    seen = page.check_still_here()
    page.check_single_window()

    # Which route each URL took, as the page's own bridge traffic shows: new-tab and
    # modified clicks went as opener calls; plain clicks, the sms: link and the
    # script-opened window did not.
    on_load = ["file:///etc/passwd", "HTTPS://example.org/upper", "https://example.org/program", "tel:+15550002",
               "sms:+15550003"]
    by_bridge = ["https://example.org/blank-out", f"https://{APP_HOST}/app/ctrl-target",
                 f"https://{APP_HOST}/app/shift-target", "https://example.org/shadow", "mailto:blank@example.org"]
    check(seen["openerCalls"] == on_load + by_bridge, f"opener calls seen by the page: {seen['openerCalls']}")

    # A plain click on an app-host link navigates inside, and nothing is handed out.
    opened_before = rec.opened()
    page.click("inside")
    inside = fx.wait_report("inside", 30, "the app-host link to load in the window")
    check(inside.body["href"] == f"https://{APP_HOST}/app/inside", f"landed on {inside.body['href']}")
    nav = fx.requests_where(lambda r: r.path == "/app/inside")
    check([r.kind for r in nav] == ["navigation"], f"expected one navigation to /app/inside, got {nav}")

    # A window the app opens on its own host loads in the main window instead.
    inside_page_rects = inside.body["data"]["rects"]
    page.rects = inside_page_rects
    page.click("popup-app")
    target = fx.wait_report("popup-target", 30, "the app-host popup to load in the main window")
    check(target.body["href"] == f"https://{APP_HOST}/app/popup-target", f"landed on {target.body['href']}")
    time.sleep(0.5)
    page.check_single_window()
    check(rec.opened() == opened_before, f"app-host navigations were handed out: {rec.opened()[len(opened_before):]}")

    expected = ["tel:+15550002", "https://example.org/blank-out", f"https://{APP_HOST}/app/ctrl-target",
                f"https://{APP_HOST}/app/shift-target", "https://example.org/shadow",
                f"https://{APEX}/pricing?from=app", f"https://{APEX}/pricing?via=redirect",
                "mailto:blank@example.org", "mailto:plain@example.org",
                "sms:+15550001", "https://example.org/popup"]
    rec.check_once(expected)
    check(sorted(rec.opened()) == sorted(expected), f"opened {rec.opened()}, expected {expected}")
    log(f"opened in order: {rec.opened()}")
