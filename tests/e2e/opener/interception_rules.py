"""The link-interception script's rules, one click each (a second apart), in the real
webview: which clicks become opener calls (as the page's own bridge traffic shows) and which keep
their default. Clicks are dispatched by the page, so every modifier and button can be
tried without a window manager in the way; none of them may move the page."""

import time

import corvella_e2e as e2e
from _opener import Recorder
from corvella_e2e import APP_HOST, check

BODY = """
<a id="https" target="_blank" href="https://example.org/r/https">https</a>
<a id="http" target="_blank" href="http://example.org/r/http">http</a>
<a id="mailto" target="_blank" href="mailto:rules@example.org">mailto</a>
<a id="tel" target="_blank" href="tel:+15550100">tel</a>
<a id="sms" target="_blank" href="sms:+15550101">sms</a>
<a id="ftp" target="_blank" href="ftp://example.org/r/ftp">ftp</a>
<a id="javascript" target="_blank" href="javascript:void(0)">javascript</a>
<a id="upper-target" target="_BLANK" href="https://example.org/r/upper-target">_BLANK</a>
<a id="self-ctrl" href="https://example.org/r/ctrl">same window, Ctrl</a>
<a id="self-shift" href="https://example.org/r/shift">same window, Shift</a>
<a id="no-href" target="_blank">no address</a>
<a id="relative" target="_blank" href="/r/relative">relative</a>
<a target="_blank" href="https://example.org/r/nested"><b><span id="nested">nested</span></b></a>
<a id="prevented" target="_blank" href="https://example.org/r/prevented">prevented</a>
<div id="open-host"></div><div id="closed-host"></div>
"""

SCRIPT = r"""
window.addEventListener('error', function (e) { report('page-error', {message: String(e.message)}); });
var openerCalls = [];
window.addEventListener('__corvella:ipc', function (e) {
  // Calls made together travel as one message holding an array of them.
  [].concat(JSON.parse(e.detail)).forEach(function (call) {
    if (call.cmd === 'plugin:opener|open_url') openerCalls.push(call.args.url);
  });
});
function $(id) { return document.getElementById(id); }
var openRoot = $('open-host').attachShadow({mode: 'open'});
openRoot.innerHTML = '<a target="_blank" href="https://example.org/r/open-shadow"><i id="in">open</i></a>';
var closedRoot = $('closed-host').attachShadow({mode: 'closed'});
closedRoot.innerHTML = '<a target="_blank" href="https://example.org/r/closed-shadow"><i id="in">closed</i></a>';
$('prevented').addEventListener('click', function (e) { e.preventDefault(); });

function click(el, init) {
  var options = {bubbles: true, cancelable: true, composed: true, button: 0};
  for (var k in init || {}) options[k] = init[k];
  el.dispatchEvent(new MouseEvent('click', options));
}
var cases = [
  ['https', $('https')], ['http', $('http')], ['mailto', $('mailto')], ['tel', $('tel')],
  ['sms', $('sms')], ['ftp', $('ftp')], ['javascript', $('javascript')], ['upper-target', $('upper-target')],
  ['alt', $('https'), {altKey: true}], ['meta', $('https'), {metaKey: true}],
  ['middle button', $('https'), {button: 1}], ['right button', $('https'), {button: 2}],
  ['self plain', $('self-ctrl')],
  ['self ctrl', $('self-ctrl'), {ctrlKey: true}], ['self shift', $('self-shift'), {shiftKey: true}],
  ['self ctrl+alt', $('self-ctrl'), {ctrlKey: true, altKey: true}],
  ['no href', $('no-href')], ['relative', $('relative')], ['nested', $('nested')],
  ['prevented', $('prevented')],
  ['open shadow', openRoot.getElementById('in')], ['closed shadow', closedRoot.getElementById('in')]
];
// Registered after the interception script's listener, so it runs after it: whatever
// the script leaves alone is stopped here, and no click moves the page or opens a window.
window.addEventListener('click', function (e) { e.preventDefault(); });
var seen = [];
// One click a second, as a person would click: faster clicking is bounded by the
// shell's hand-out limit, which has its own scenario.
(function next(i) {
  if (i === cases.length) { report('rules', {seen: seen}); return; }
  var c = cases[i], before = openerCalls.length;
  click(c[1], c[2]);
  // The bridge sends the calls of a task together once the task is over.
  setTimeout(function () {
    seen.push([c[0], openerCalls.slice(before)]);
    next(i + 1);
  }, 1100);
})(0);
"""


def run(h):
    fx = h.fixture
    fx.route("/login", e2e.page(SCRIPT, title="Rules", body=BODY))
    rec = Recorder(h)
    shell = h.start_shell(home=rec.home)
    seen = dict((name, urls) for name, urls in fx.wait_report("rules", 90, "the page's clicks").body["data"]["seen"])

    intercepted = {
        "https": "https://example.org/r/https",
        "http": "http://example.org/r/http",
        "mailto": "mailto:rules@example.org",
        "tel": "tel:+15550100",
        "self ctrl": "https://example.org/r/ctrl",
        "self shift": "https://example.org/r/shift",
        "relative": f"https://{APP_HOST}/r/relative",
        "nested": "https://example.org/r/nested",
        "open shadow": "https://example.org/r/open-shadow",
    }
    problems = []
    for name, urls in seen.items():
        want = [intercepted[name]] if name in intercepted else []
        if urls != want:
            problems.append(f"{name}: opener calls {urls}, expected {want}")
    check(set(seen) >= set(intercepted), f"cases missing from the page's report: {sorted(set(intercepted) - set(seen))}")
    check(not problems, "interception rules broken:\n  " + "\n  ".join(problems))

    # The intercepted calls went through to the user's handlers.
    for url in intercepted.values():
        rec.wait_opened(url)
    time.sleep(0.5)
    check(sorted(rec.opened()) == sorted(intercepted.values()), f"opened {rec.opened()}")
    # The page itself never moved.
    nav = fx.requests_where(lambda r: r.kind == "navigation" and r.path != "/login")
    check(not nav, "the page navigated: " + "; ".join(r.url for r in nav))
    check(shell.alive(), "the shell exited")
