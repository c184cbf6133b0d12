"""Shared pieces of the page-bridge scenarios: fixture pages that call the bridge
and report what came back, and the extra listeners for origins the default
fixture does not serve."""

from __future__ import annotations

import json

import corvella_e2e as e2e

# Page-side helpers: every call settles as resolved / rejected, or is marked
# unsettled when nothing came back within `wait` ms (only the wrong-key case).
CALL_JS = r"""
function bridgeCall(cmd, args, wait) {
  var settled = new Promise(function (resolve) {
    var b = window.__CORVELLA__;
    if (!b) { resolve({cmd: cmd, state: 'no-bridge'}); return; }
    b.core.invoke(cmd, args).then(function (v) {
      resolve({cmd: cmd, state: 'resolved', value: v === undefined ? null : v});
    }, function (e) {
      resolve({cmd: cmd, state: 'rejected', message: String(e)});
    });
  });
  var timer = new Promise(function (resolve) {
    setTimeout(function () { resolve({cmd: cmd, state: 'unsettled'}); }, wait || 8000);
  });
  return Promise.race([settled, timer]);
}
function callAll(list) {
  var out = [];
  return list.reduce(function (p, item) {
    return p.then(function () { return bridgeCall(item[0], item[1]); }).then(function (r) { out.push(r); });
  }, Promise.resolve()).then(function () { return out; });
}
// The invoke key as the page's own bridge sends it: the calls cross to the shell's
// messenger as DOM events on window, which any script of the document can watch.
function captureKey() {
  return new Promise(function (resolve) {
    function seen(e) {
      try { var d = JSON.parse(e.detail); window.removeEventListener('__corvella:ipc', seen); resolve(d.key); } catch (_) {}
    }
    window.addEventListener('__corvella:ipc', seen);
    window.__CORVELLA__.core.invoke('plugin:window|is_maximized', {label: 'main'});
  });
}
function bridgeShape() {
  var b = window.__CORVELLA__;
  var m = window.__CORVELLA_METADATA__;
  return {
    bridge: typeof b,
    members: b ? Object.keys(b).sort() : [],
    label: m && m.currentWindow ? m.currentWindow.label : null,
    windowMethods: b ? ['minimize', 'maximize', 'unmaximize', 'toggleMaximize', 'isMaximized', 'close',
                        'startDragging', 'setBadgeCount'].filter(function (n) {
      return typeof b.window.getCurrentWindow()[n] === 'function';
    }) : []
  };
}
"""

# The members the core library creates on every top-level page.
CORE_MEMBERS = ["app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview",
                "webviewWindow", "window"]


def page(script: str, title: str = "Bridge fixture", body: str = "") -> str:
    return e2e.page(CALL_JS + "\n" + script, title, body)


def serve_extra(fx: e2e.Fixture, port: int, tls: bool) -> None:
    """Add a listener (e.g. 3001, or 8443 with TLS) to the running fixture."""
    if port in fx.listeners:
        return
    listener = e2e._Listener(fx, port, tls)  # noqa: SLF001 - the harness has no public hook for this
    fx.listeners[port] = listener
    listener.set_mode("up")


def js(value) -> str:
    return json.dumps(value)


def reports(fx: e2e.Fixture, kind: str) -> list:
    return [r.body for r in fx.reports_where(lambda r: isinstance(r.body, dict) and r.body.get("kind") == kind)]


def mapped(h, shell) -> bool:
    """Whether the shell's window is on screen (mapped, not minimised or hidden)."""
    return any(h.x.window_name(w) == "Corvella" for w in h.x.windows(pid=shell.pid))


def wm_state(h, wid: str) -> str:
    return h.x.prop(wid, "_NET_WM_STATE")
