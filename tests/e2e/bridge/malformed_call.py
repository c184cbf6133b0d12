"""A call the shell cannot read still settles: a lone UTF-16 surrogate in the arguments
(JSON.stringify writes it, strict JSON refuses it) is rejected with a clear message, and
the calls around it are answered as usual."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check  # noqa: E402

import _bridge  # noqa: E402

SCRIPT = r"""
function settle(p) {
  return p.then(function (v) { return 'resolved:' + v; }, function (e) { return 'rejected:' + e; });
}
var invoke = window.__CORVELLA__.core.invoke;
Promise.all([
  settle(invoke('plugin:window|is_maximized', {label: 'main'})),
  settle(invoke('plugin:window|is_maximized', {label: 'main', note: 'x\ud800y'})),
  settle(invoke('plugin:window|is_maximized', {label: 'main'})),
]).then(function (results) { report('settled', {results: results}); });
"""


def run(h):
    fx = h.fixture
    fx.route("/login", _bridge.page(SCRIPT))
    h.start_shell()
    got = fx.wait_report("settled", 60, "the three calls to settle").body["data"]["results"]
    check(got == ["resolved:false", "rejected:malformed bridge message", "resolved:false"], f"calls settled as {got}")
