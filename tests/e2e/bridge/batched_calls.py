"""Calls a page makes in the same task cross to the shell as one message and come back
as one, yet each settles as it would alone: its own grant check, its own result, in
call order, once. A lone call and a large one still travel on their own."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check  # noqa: E402

import _bridge  # noqa: E402

SCRIPT = r"""
var sent = [];
window.addEventListener('__corvella:ipc', function (e) {
  var d = String(e.detail);
  sent.push(d.charAt(0) === '[' ? 'batch:' + JSON.parse(d).length : 'single');
});
var invoke = window.__CORVELLA__.core.invoke;
var order = [];
function settle(name, p) {
  return p.then(function (v) { order.push(name); return 'resolved:' + JSON.stringify(v); },
                function (e) { order.push(name); return 'rejected:' + e; });
}
var big = new Array(100001).join('p');
Promise.all([
  settle('a', invoke('plugin:window|is_maximized', {label: 'main'})),
  settle('b', invoke('plugin:window|set_title', {label: 'main', value: 'x'})),
  settle('c', invoke('plugin:notification|is_permission_granted')),
  settle('d', invoke('plugin:window|is_maximized', {label: 'main', pad: big})),
  settle('e', invoke('plugin:nope|x')),
  settle('f', invoke('plugin:window|is_maximized', {label: 'main'})),
]).then(function (together) {
  var sentTogether = sent.slice();
  sent.length = 0;
  // one after the other: each alone
  return settle('g', invoke('plugin:window|is_maximized', {label: 'main'})).then(function (g) {
    return settle('h', invoke('plugin:notification|is_permission_granted')).then(function (hh) {
      report('settled', {together: together, sentTogether: sentTogether, order: order,
                         alone: [g, hh], sentAlone: sent.slice()});
    });
  });
});
"""


def run(h):
    fx = h.fixture
    fx.route("/login", _bridge.page(SCRIPT))
    h.start_shell()
    got = fx.wait_report("settled", 60, "the calls to settle").body["data"]
    check(got["together"] == ["resolved:false",
                              "rejected:Command plugin:window|set_title not allowed by ACL",
                              'resolved:true',
                              "resolved:false",
                              "rejected:Command plugin:nope|x not allowed by ACL",
                              "resolved:false"], f"calls made together settled as {got['together']}")
    # the large call goes on its own after the ones queued before it; the rest in batches
    check(got["sentTogether"] == ["batch:3", "single", "batch:2"],
          f"calls made together crossed as {got['sentTogether']}")
    # within one message, in call order (the messages themselves may come back in any order)
    order = got["order"]
    check(order.index("a") < order.index("b") < order.index("c") and order.index("e") < order.index("f"),
          f"calls made together settled in the order {order}")
    check(got["alone"] == ["resolved:false", "resolved:true"], f"lone calls settled as {got['alone']}")
    check(got["sentAlone"] == ["single", "single"], f"lone calls crossed as {got['sentAlone']}")
