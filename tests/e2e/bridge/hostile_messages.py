"""A hosted page cannot break the shell through the bridge: arguments and an id nested
100,000 deep and a 64 MiB argument (with the right key, a refused key and a wrong key)
are refused with a clear message and run nothing; the shell lives on and the next
ordinary call answers within 100 ms."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check  # noqa: E402

import _bridge  # noqa: E402

TOO_DEEP = "bridge message nested too deeply: the limit is 512 levels"
TOO_LARGE = "bridge message too large: the limit is 16 MiB"

SCRIPT = r"""
var invoke = window.__CORVELLA__.core.invoke;
function settle(p, wait) {
  var timer = new Promise(function (r) { setTimeout(function () { r('unsettled'); }, wait || 30000); });
  return Promise.race([p.then(function (v) { return 'resolved:' + JSON.stringify(v); },
                              function (e) { return 'rejected:' + e; }), timer]);
}
// A call written by hand, past the page's own bridge, as injected script could send it;
// settles with the first reply that `matches`.
function raw(detail, matches, wait) {
  return settle(new Promise(function (resolve, reject) {
    function seen(e) {
      var r;
      try { r = JSON.parse(e.detail); } catch (_) { return; }
      if (!matches(r)) return;
      window.removeEventListener('__corvella:ipc-reply', seen);
      if (Object.prototype.hasOwnProperty.call(r, 'ok')) resolve(r.ok); else reject(r.err);
    }
    window.addEventListener('__corvella:ipc-reply', seen);
    window.dispatchEvent(new CustomEvent('__corvella:ipc', {detail: detail}));
  }), wait);
}
function text(id, key, cmd, args) {
  return '{"id":' + id + ',"key":' + JSON.stringify(key) + ',"cmd":' + JSON.stringify(cmd) + ',"args":' + args + '}';
}
function byId(id) { return function (r) { return r.id === id; }; }

captureKey().then(function (key) {
  var wrong = 'wrong-invoke-key-000';
  var deep = '['.repeat(100000) + ']'.repeat(100000);
  var big = 'x'.repeat(64 * 1024 * 1024);
  var cases = [
    ['deep args', function () {
      return raw(text(900001, key, 'plugin:window|is_maximized', '{"label":"main","x":' + deep + '}'), byId(900001));
    }],
    ['deep args, refused key', function () {
      return raw(text(900002, key, 'plugin:window|set_title', '{"label":"main","value":' + deep + '}'), byId(900002));
    }],
    ['deep args, wrong key', function () {
      return raw(text(900003, wrong, 'plugin:window|is_maximized', '{"x":' + deep + '}'), byId(900003), 3000);
    }],
    ['deep id', function () {
      return raw('{"id":' + deep + ',"key":' + JSON.stringify(key) + ',"cmd":"plugin:window|is_maximized","args":{}}',
                 function (r) { return typeof r.id !== 'number'; });
    }],
    ['64 MiB', function () { return settle(invoke('plugin:window|is_maximized', {label: 'main', note: big})); }],
    ['64 MiB, refused key', function () { return settle(invoke('plugin:window|set_title', {label: 'main', value: big})); }],
    ['64 MiB, wrong key', function () {
      return raw(text(900004, wrong, 'plugin:window|is_maximized', JSON.stringify({note: big})), byId(900004), 5000);
    }],
  ];
  var results = {};
  return cases.reduce(function (p, c) {
    return p.then(function () { return c[1](); }).then(function (r) { results[c[0]] = r; });
  }, Promise.resolve()).then(function () {
    var t0 = performance.now();
    return settle(invoke('plugin:window|is_maximized', {label: 'main'})).then(function (later) {
      report('settled', {results: results, later: later, laterMs: performance.now() - t0});
    });
  });
});
"""


def run(h):
    fx = h.fixture
    fx.route("/login", _bridge.page(SCRIPT))
    shell = h.start_shell()
    got = fx.wait_report("settled", 150, "the hostile calls to settle").body["data"]
    want = {
        "deep args": "rejected:" + TOO_DEEP,
        "deep args, refused key": "rejected:" + TOO_DEEP,
        # the key is read before the arguments: a wrong one is dropped as always
        "deep args, wrong key": "unsettled",
        "deep id": "rejected:" + TOO_DEEP,
        "64 MiB": "rejected:" + TOO_LARGE,
        "64 MiB, refused key": "rejected:" + TOO_LARGE,
        # refused by its size before anything of it is read, the key included
        "64 MiB, wrong key": "rejected:" + TOO_LARGE,
    }
    for name, expected in want.items():
        check(got["results"].get(name) == expected, f"{name}: settled as {got['results'].get(name)!r}, want {expected!r}")
    check(got["later"] == "resolved:false", f"the later call settled as {got['later']!r}")
    check(got["laterMs"] < 100, f"the later call took {got['laterMs']:.1f} ms")
    check(shell.alive(), "the shell is still running")
    e2e.log(f"later call answered in {got['laterMs']:.1f} ms")
