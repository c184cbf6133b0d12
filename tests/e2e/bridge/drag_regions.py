"""Drag-region rules in a hosted page, pressed with the real pointer: the walk up
the composed path from the pressed element, clickable elements stopping it, the
"false", "deep" and empty/"true" values, shadow trees, and other buttons.

A press the drag-region script takes has its default prevented and its
propagation stopped (and starts dragging), so the page sees it at the window
with defaultPrevented set and never at the element; any other press reaches
the element untouched. The window must not move: every press is a click."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402

import _bridge  # noqa: E402

A = "data-corvella-drag-region"
BOX = "style='display:inline-block;width:150px;height:44px;margin:6px;background:#ddd'"

# (id of the element pressed, mouse button, whether the press starts a drag)
CASES = [
    ("plain", 1, True),              # empty value, pressed itself
    ("plain-child", 1, False),       # empty value, a child pressed
    ("true-self", 1, True),          # "true", pressed itself
    ("deep-child", 1, True),         # "deep": any descendant
    ("deep-button", 1, False),       # a button stops the walk
    ("deep-link", 1, False),         # so does a link
    ("deep-tabbable", 1, False),     # tabindex other than -1
    ("deep-untabbable", 1, True),    # tabindex -1 is not clickable
    ("deep-role-button", 1, False),  # role button
    ("deep-role-other", 1, True),    # a role not in the list
    ("deep-editable", 1, False),     # contenteditable
    ("deep-not-editable", 1, True),  # contenteditable="false"
    ("false-child", 1, False),       # a "false" region inside a deep one
    ("off", 1, False),               # "false" itself
    ("bogus", 1, False),             # an unknown value
    ("shadow-host", 1, True),        # a press inside a shadow tree of a deep region
    ("plain", 3, False),             # other buttons do nothing
    ("deep-child", 2, False),
    ("none", 1, False),              # no region at all
]

BODY = f"""
<div id='calib' style='height:40px;background:#cfc'>calibration</div>
<div id='plain' {A} {BOX}><span id='plain-child' style='display:inline-block;width:60px;height:30px;background:#aaa'></span></div>
<div id='true-self' {A}='true' {BOX}></div>
<div {A}='deep' style='padding:6px;background:#eee'>
  <span id='deep-child' {BOX}></span>
  <button id='deep-button' {BOX}>button</button>
  <a id='deep-link' href='#x' {BOX}>link</a>
  <div id='deep-tabbable' tabindex='0' {BOX}></div>
  <div id='deep-untabbable' tabindex='-1' {BOX}></div>
  <div id='deep-role-button' role='button' {BOX}></div>
  <div id='deep-role-other' role='presentation' {BOX}></div>
  <div id='deep-editable' contenteditable='' {BOX}></div>
  <div id='deep-not-editable' contenteditable='false' {BOX}></div>
  <div {A}='false' style='display:inline-block'><span id='false-child' {BOX}></span></div>
  <corvella-box id='shadow-host' {BOX}></corvella-box>
</div>
<div id='off' {A}='false' {BOX}></div>
<div id='bogus' {A}='maybe' {BOX}></div>
<div id='none' {BOX}></div>
"""

SCRIPT = r"""
customElements.define('corvella-box', class extends HTMLElement {
  constructor() {
    super();
    this.attachShadow({mode: 'open'}).innerHTML =
      "<span id='inner' style='display:block;width:150px;height:44px;background:#bbf'></span>";
  }
});
var presses = [], seq = 0;
window.addEventListener('mousedown', function (e) {
  presses.push({seq: ++seq, button: e.button, detail: e.detail, prevented: e.defaultPrevented,
                target: e.target.id || e.target.tagName, x: e.clientX, y: e.clientY, reached: false});
}, true);
document.addEventListener('mousedown', function (e) {
  for (var i = presses.length - 1; i >= 0; i--) if (presses[i].seq === seq) { presses[i].reached = true; break; }
}, false);
document.addEventListener('contextmenu', function (e) { e.preventDefault(); });
document.addEventListener('click', function (e) { if (e.target.tagName === 'A') e.preventDefault(); });
window.__presses = presses;
window.addEventListener('load', function () {
  var rects = {};
  document.querySelectorAll('[id]').forEach(function (el) {
    var r = el.getBoundingClientRect();
    rects[el.id] = [r.left + r.width / 2, r.top + r.height / 2];
  });
  report('rects', rects);
});
setInterval(function () {
  if (presses.length && presses.some(function (p) { return !p.sent; })) {
    var out = presses.filter(function (p) { return !p.sent; });
    out.forEach(function (p) { p.sent = true; });
    report('presses', out);
  }
}, 100);
"""


def run(h):
    fx = h.fixture
    fx.route("/login", lambda req: e2e.Response(200, _bridge.page(SCRIPT, title="Corvella", body=BODY))
             if req.kind == "navigation" else e2e.Response(200, "probe"))
    shell = h.start_shell()
    wid = shell.window()
    rects = fx.wait_report("rects", 60).body["data"]
    x0, y0, w, hh = h.x.geometry(wid)

    def pressed():
        out = []
        for r in _bridge.reports(fx, "presses"):
            out += r["data"]
        return out

    # Where the page's client area sits on screen (below any menu bar).
    cx, cy = rects["calib"]
    h.x.click(int(x0 + cx), int(y0 + cy + 30))
    first = wait_for(lambda: pressed(), 10, "the calibration press")[0]
    dx, dy = (x0 + cx) - first["x"], (y0 + cy + 30) - first["y"]
    log(f"client area offset on screen: {dx:.0f},{dy:.0f}")

    failures = []
    for i, (target, button, drags) in enumerate(CASES):
        px, py = rects[target]
        time.sleep(0.6)  # never a double press across cases
        h.x.tool("xdotool", "mousemove", "--sync", str(int(px + dx)), str(int(py + dy + (i % 2))), "click", str(button))
        got = wait_for(lambda: (lambda p: p[i + 1] if len(p) > i + 1 else None)(pressed()), 10,
                       f"the page to see the press on {target}")
        took = got["prevented"] and not got["reached"]
        log(f"{target:18} button {button}: prevented={got['prevented']!s:5} reached={got['reached']!s:5} "
            f"target={got['target']}{'' if took == drags else '   <-- WRONG'}")
        if took != drags:
            failures.append(f"{target} (button {button}): expected {'a drag' if drags else 'no drag'}, got {got}")
    check(not failures, "drag-region decisions differ:\n  " + "\n  ".join(failures))
    check(h.x.geometry(wid)[:2] == (x0, y0), f"the window moved from {x0},{y0} to {h.x.geometry(wid)[:2]}")
    check("MAXIMIZED" not in _bridge.wm_state(h, wid), "a single press toggled maximise")
