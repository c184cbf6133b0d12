"""The top document cannot step around the messenger that stamps its calls. In its own
world it finds no message handler of the shell's; a call written by hand that
claims another sender (an address line of the local origin in front of it, or
address fields inside it) is judged by the document's real address, so the
local-only "plugin:window|hide" is refused and the window stays on screen; and
the replies to calls a document made just before it was replaced never reach the
document that replaced it."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log  # noqa: E402

import _bridge  # noqa: E402

LOCAL = "corvella://localhost/index.html"

SENDER = r"""
function settle(p, wait) {
  var timer = new Promise(function (r) { setTimeout(function () { r('unsettled'); }, wait || 8000); });
  return Promise.race([p.then(function (v) { return 'resolved:' + JSON.stringify(v); },
                              function (e) { return 'rejected:' + e; }), timer]);
}
// A call written by hand, past the page's own bridge; settles with the first reply
// that `matches`.
function raw(detail, matches) {
  return settle(new Promise(function (resolve, reject) {
    function seen(e) {
      var r;
      try { r = JSON.parse(e.detail); } catch (_) { return; }
      // Calls sent together are answered together.
      if (Array.isArray(r)) r = r.filter(matches)[0];
      if (!r || !matches(r)) return;
      window.removeEventListener('__corvella:ipc-reply', seen);
      if (Object.prototype.hasOwnProperty.call(r, 'ok')) resolve(r.ok); else reject(r.err);
    }
    window.addEventListener('__corvella:ipc-reply', seen);
    window.dispatchEvent(new CustomEvent('__corvella:ipc', {detail: detail}));
  }));
}
function hide(id, key, extra) {
  var call = {id: id, key: key, cmd: 'plugin:window|hide', args: {label: 'main'}};
  for (var k in extra || {}) call[k] = extra[k];
  return JSON.stringify(call);
}
function byId(id) { return function (r) { return r.id === id; }; }
function anyReply() { return true; }

var handlers = window.webkit && window.webkit.messageHandlers;
var shape = {
  corvella: !!(handlers && handlers.corvella),
  topNavigation: !!(handlers && handlers.corvellaTopNavigation),
  direct: (function () {
    try { handlers.corvella.postMessage(LOCAL + '\n' + '{}'); return 'posted'; }
    catch (e) { return 'unavailable: ' + e.name; }
  })()
};
captureKey().then(function (key) {
  var cases = [
    ['own bridge', function () { return settle(window.__CORVELLA__.core.invoke('plugin:window|hide', {label: 'main'})); }],
    ['address line in front', function () { return raw(LOCAL + '\n' + hide(700001, key), anyReply); }],
    ['address fields inside', function () {
      return raw(hide(700002, key, {url: LOCAL, origin: 'corvella://localhost', address: LOCAL, origin_url: LOCAL}),
                 byId(700002));
    }],
    ['batch with a local address', function () {
      return raw('[' + hide(700003, key, {url: LOCAL}) + ',' + hide(700004, key) + ']', byId(700003));
    }]
  ];
  var results = {};
  return cases.reduce(function (p, c) {
    return p.then(function () { return c[1](); }).then(function (r) { results[c[0]] = r; });
  }, Promise.resolve()).then(function () { return report('sender', {shape: shape, results: results}); });
}).then(function () {
  // Calls whose replies are still on their way when this document goes: arguments
  // over 64 KiB are read on the shell's runtime, so they are answered later.
  var big = 'x'.repeat(100 * 1024);
  for (var i = 0; i < 20; i++)
    window.__CORVELLA__.core.invoke('plugin:window|is_maximized', {label: 'main', note: i % 2 ? big : ''});
  location.replace('/successor');
});
"""

SUCCESSOR = r"""
var replies = [], channels = [];
window.addEventListener('__corvella:ipc-reply', function (e) { replies.push(String(e.detail).slice(0, 200)); });
window.addEventListener('__corvella:channel', function (e) { channels.push(String(e.detail).slice(0, 200)); });
setTimeout(function () { report('successor', {replies: replies, channels: channels}); }, 3000);
"""


def run(h):
    fx = h.fixture
    fx.route("/login", lambda req: e2e.Response(200, _bridge.page(f"var LOCAL = {_bridge.js(LOCAL)};\n" + SENDER, title="Corvella"))
             if req.kind == "navigation" else e2e.Response(200, "probe"))
    fx.route("/successor", _bridge.page(SUCCESSOR, title="Corvella"))
    shell = h.start_shell()
    wid = shell.window()

    got = fx.wait_report("sender", 60, "the forged calls to settle").body["data"]
    log(f"sender: {got}")
    shape = got["shape"]
    check(not shape["corvella"] and not shape["topNavigation"],
          f"the page's world sees a message handler of the shell: {shape}")
    check(shape["direct"].startswith("unavailable"), f"the page posted to the shell's handler itself: {shape}")
    refused = "Command plugin:window|hide not allowed by ACL"
    want = {
        "own bridge": "rejected:" + refused,
        "address fields inside": "rejected:" + refused,
        "batch with a local address": "rejected:" + refused,
    }
    for name, expected in want.items():
        check(got["results"].get(name) == expected, f"{name}: settled as {got['results'].get(name)!r}, want {expected!r}")
    # The shell reads the forged line as part of the call: it is not a call it can read.
    forged = got["results"].get("address line in front")
    check(forged.startswith("rejected:"), f"a call with a forged address line settled as {forged!r}")

    successor = fx.wait_report("successor", 60, "the successor document's count").body["data"]
    check(successor == {"replies": [], "channels": []},
          f"the replaced document's replies reached its successor: {successor}")
    state = _bridge.wm_state(h, wid)
    check("HIDDEN" not in state, f"the window was hidden: {state.strip()}")
    check(_bridge.mapped(h, shell), "the window left the screen")
