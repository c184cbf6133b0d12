"""A page on the www host may call nothing on the bridge: its new-tab links are taken
by the interception script, refused by the permission check, and nothing opens; the
page stays where it is. Plain navigations from it still meet the policy."""

import time

import corvella_e2e as e2e
from _opener import PAGE_HELPERS, STYLE, Page, Recorder
from corvella_e2e import check

WWW = e2e.HOSTS["www"]
START = f"https://{WWW}/start"

LINKS = f"""{STYLE}
<a id="blank-out" href="https://example.org/from-www" target="_blank">outside, new tab</a>
<a id="ctrl-out" href="https://example.org/from-www-ctrl">outside (Ctrl+click)</a>
<a id="mail-plain" href="mailto:www@example.org">mail</a>
<button id="ping">ping</button>
"""

SCRIPT = PAGE_HELPERS + r"""
window.__CORVELLA__.core.invoke('plugin:opener|open_url', {url: 'https://example.org/direct'}).then(
  function (v) { report('bridge', {ok: v === undefined ? 'undefined' : v}); },
  function (e) { report('bridge', {err: String(e)}); });
report('ready', {rects: rects()});
"""


def run(h):
    fx = h.fixture
    # The app hands over to a page of the www host that is not a marketing page, so it stays.
    fx.route("/login", e2e.page(f"location.replace({START!r});", title="Hand-over"))
    fx.route("/start", e2e.page(SCRIPT, title="www", body=LINKS), host=WWW)
    rec = Recorder(h)
    shell = h.start_shell(home=rec.home)
    page = Page(h, shell, "ready")
    check(page.href == START, f"the www page is at {page.href}")

    bridge = fx.wait_report("bridge", 30, "the www page's own bridge call to settle").body["data"]
    check(bridge == {"err": "Command plugin:opener|open_url not allowed by ACL"}, f"bridge call gave {bridge}")

    page.click("blank-out")
    page.click("ctrl-out", "ctrl")
    # A hand-out after them proves the handlers work, so nothing missing is merely late.
    page.click("mail-plain")
    rec.wait_opened("mailto:www@example.org")
    time.sleep(1.0)
    check(rec.opened() == ["mailto:www@example.org"], f"the www page opened {rec.opened()}")
    # The clicks were taken by the interception script (and then refused), not left to
    # the webview.
    seen = page.check_still_here()
    want = ["https://example.org/direct", "https://example.org/from-www", "https://example.org/from-www-ctrl"]
    check(seen["openerCalls"] == want, f"opener calls seen by the page: {seen['openerCalls']}")
    page.check_single_window()
