"""Frames get no bridge. The hosted app embeds a cross-origin frame from the apex
host (an origin the table grants) and a same-origin frame. Neither has
window.__CORVELLA__ or the metadata, and the cross-origin one, even when handed
the current invoke key, cannot reach the shell: its own DOM events go nowhere,
the top document refuses its events, and no message handler is visible to it.
The window stays un-minimised throughout, and the shell logs no dropped call."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log  # noqa: E402

import _bridge  # noqa: E402

APP_PAGE = """
var crossReady = new Promise(function (resolve) {
  window.addEventListener('message', function (e) {
    if (e.origin === 'https://corvella.app' && e.data && e.data.frame === 'cross') resolve();
  });
});
captureKey().then(function (key) {
  return bridgeCall('plugin:window|is_maximized', {label: 'main'}).then(function (control) {
    report('top', {shape: bridgeShape(), control: control, keyLength: key.length});
    return crossReady.then(function () {
      document.getElementById('cross').contentWindow.postMessage({key: key}, 'https://corvella.app');
    });
  });
});
"""

FRAME_PROBE = r"""
function shape() {
  return {
    bridge: typeof window.__CORVELLA__,
    metadata: typeof window.__CORVELLA_METADATA__,
    webkit: typeof window.webkit,
    handlers: window.webkit && window.webkit.messageHandlers
      ? Object.getOwnPropertyNames(window.webkit.messageHandlers) : null,
    corvellaHandler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvella)
  };
}
"""

CROSS_FRAME = FRAME_PROBE + r"""
window.addEventListener('message', function (e) {
  if (!e.data || !e.data.key) return;
  var key = e.data.key, tried = {}, replies = 0;
  window.addEventListener('__corvella:ipc-reply', function () { replies++; });
  var call = {id: 1, key: key, cmd: 'plugin:window|minimize', args: {label: 'main'}};
  // 1. the bridge's own event on this frame's window
  window.dispatchEvent(new CustomEvent('__corvella:ipc', {detail: JSON.stringify(call)}));
  tried.ownWindow = 'dispatched';
  // 2. the same event on the top document
  try {
    parent.dispatchEvent(new CustomEvent('__corvella:ipc', {detail: JSON.stringify(call)}));
    tried.parentWindow = 'dispatched';
  } catch (err) { tried.parentWindow = 'refused: ' + err.name; }
  try {
    top.document.dispatchEvent(new CustomEvent('__corvella:ipc', {detail: JSON.stringify(call)}));
    tried.topDocument = 'dispatched';
  } catch (err) { tried.topDocument = 'refused: ' + err.name; }
  // 3. a message handler of the page world, with a forged address
  try {
    window.webkit.messageHandlers.corvella.postMessage(JSON.stringify(
      {key: key, cmd: 'plugin:window|minimize', args: '{"label":"main"}', url: 'https://app.corvella.app/'}));
    tried.handler = 'posted';
  } catch (err) { tried.handler = 'unavailable: ' + err.name; }
  // 4. plain messages to the top page
  parent.postMessage({cmd: 'plugin:window|minimize', key: key}, '*');
  tried.postMessage = 'sent';
  setTimeout(function () {
    report('cross-frame', {shape: shape(), tried: tried, replies: replies, keyLength: key.length});
  }, 2000);
});
report('cross-frame-loaded', shape());
parent.postMessage({frame: 'cross'}, '*');
"""

SAME_FRAME = FRAME_PROBE + "report('same-frame', shape());"


def run(h):
    fx = h.fixture

    def login(req):
        if req.kind != "navigation":
            return e2e.Response(200, "probe")
        return e2e.Response(200, _bridge.page(
            APP_PAGE, title="Corvella",
            body="<iframe id='cross' src='https://corvella.app/embed'></iframe>"
                 "<iframe id='same' src='https://app.corvella.app/embed-same'></iframe>"))

    fx.route("/login", login)
    fx.route("/embed", _bridge.page(CROSS_FRAME), host="corvella.app")
    fx.route("/embed-same", _bridge.page(SAME_FRAME), host=e2e.APP_HOST)
    shell = h.start_shell()
    wid = shell.window()

    top = fx.wait_report("top", 60, "the hosted app's report").body["data"]
    log(f"top page: {top}")
    check(top["shape"]["bridge"] == "object", f"the top page has no bridge: {top}")
    check(top["control"]["state"] == "resolved", f"the top page's own call failed: {top['control']}")
    check(top["keyLength"] == 20, f"invoke key of {top['keyLength']} characters")

    same = fx.wait_report("same-frame", 30).body["data"]
    log(f"same-origin frame: {same}")
    check(same["bridge"] == "undefined" and same["metadata"] == "undefined",
          f"a same-origin frame got the bridge: {same}")
    check(not same["corvellaHandler"], f"a same-origin frame sees the bridge's message handler: {same}")

    cross = fx.wait_report("cross-frame", 30, "the cross-origin frame's attempts").body["data"]
    log(f"cross-origin frame: {cross}")
    shape = cross["shape"]
    check(shape["bridge"] == "undefined" and shape["metadata"] == "undefined",
          f"a cross-origin frame got the bridge: {shape}")
    check(not shape["corvellaHandler"], f"a cross-origin frame sees the bridge's message handler: {shape}")
    check(cross["keyLength"] == 20, "the frame was not handed the key")
    check(cross["replies"] == 0, f"the frame got {cross['replies']} bridge replies")
    check(cross["tried"]["parentWindow"].startswith("refused"), f"the top window took the frame's event: {cross}")
    check(cross["tried"]["topDocument"].startswith("refused"), f"the top document took the frame's event: {cross}")

    # Nothing reached the shell: no minimise, no dropped-call line.
    state = _bridge.wm_state(h, wid)
    check("HIDDEN" not in state, f"the window was minimised: {state.strip()}")
    check(_bridge.mapped(h, shell), "the window left the screen")
    check("invoke key" not in shell.stderr_text(400), "a frame's call reached the shell")
