"""Fixture pages on each origin call a list of bridge keys through
window.__CORVELLA__.core.invoke and report what settled; the outcomes follow
the permission table. Every top-level page gets the bridge object, whether or
not it may call anything. A call with a wrong invoke key gets no answer at all
and leaves a line on the shell's standard error."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log  # noqa: E402

import _bridge  # noqa: E402
from _bridge import js  # noqa: E402

# The origins in visiting order; `granted` = the hosted app's remote entries match.
ORIGINS = [
    ("https://app.corvella.app", True),
    ("https://corvella.app", True),
    ("http://localhost:3000", True),
    ("https://www.corvella.app", False),
    ("http://app.corvella.app", False),
    ("https://app.corvella.app:8443", False),
    ("http://localhost:3001", False),
    ("https://app.corvella.app:443", True),   # the default port written out
]

# (key, arguments, granted to remote pages). None of these changes what is on screen.
CALLS = [
    ("plugin:window|is_maximized", {"label": "main"}, True),
    ("plugin:window|unmaximize", {"label": "main"}, True),
    ("plugin:window|set_badge_count", {"label": "main", "value": 4}, True),
    ("plugin:window|set_badge_count", {"label": "main", "value": None}, True),
    ("plugin:notification|is_permission_granted", {}, True),
    ("plugin:opener|open_url", {"url": "nope:nothing"}, True),   # refused by the opener's scope, not the table
    ("plugin:window|set_title", {"label": "main", "value": "pwned"}, False),
    ("plugin:window|hide", {"label": "main"}, False),
    ("plugin:window|is_visible", {"label": "main"}, False),
    ("plugin:app|version", {}, False),
    ("plugin:event|listen", {"event": "x", "handler": "__CHANNEL__:1"}, False),
    ("plugin:window-state|save_window_state", {}, False),
    ("plugin:updater|check", {}, False),
    ("get_thing", {}, False),
]


def matrix_page(index: int) -> str:
    nxt = ORIGINS[index + 1][0] + "/acl" if index + 1 < len(ORIGINS) else None
    calls = [[k, a] for k, a, _ in CALLS]
    wrong_key = index == 0
    return _bridge.page(f"""
      var shape = bridgeShape();
      (shape.bridge === 'object' ? callAll({js(calls)}) : Promise.resolve([])).then(function (results) {{
        var extra = shape.bridge !== 'object' ? Promise.resolve(null) :
          window.__CORVELLA__.window.getCurrentWindow().isMaximized().then(
            function (v) {{ return 'resolved:' + v; }}, function (e) {{ return 'rejected:' + e; }});
        return extra.then(function (viaWrapper) {{
          if (!{js(wrong_key)}) return [viaWrapper, null];
          // The same call as the bridge makes it, with the key one character off.
          return captureKey().then(function (key) {{
            var bad = key.slice(0, -1) + (key.slice(-1) === '0' ? '1' : '0');
            return new Promise(function (resolve) {{
              var answered = false;
              window.addEventListener('__corvella:ipc-reply', function (e) {{
                try {{ if (JSON.parse(e.detail).id === 777001) answered = true; }} catch (_) {{}}
              }});
              window.dispatchEvent(new CustomEvent('__corvella:ipc', {{detail: JSON.stringify(
                {{id: 777001, key: bad, cmd: 'plugin:window|is_maximized', args: {{label: 'main'}}}})}}));
              setTimeout(function () {{ resolve([viaWrapper, {{keyLength: key.length, answered: answered}}]); }}, 3000);
            }});
          }});
        }}).then(function (more) {{
          return report('acl', {{origin: location.origin, shape: shape, results: results,
                                 viaWrapper: more[0], wrongKey: more[1]}});
        }});
      }}).then(function () {{ if ({js(nxt)}) location.href = {js(nxt)}; }});
    """, title="Corvella")


def run(h):
    fx = h.fixture
    _bridge.serve_extra(fx, 3001, tls=False)
    _bridge.serve_extra(fx, 8443, tls=True)

    def handler(req):
        if req.kind != "navigation":
            return e2e.Response(200, "probe")
        port = f":{req.port}" if req.port not in (80, 443) else ""
        origin = f"{req.scheme}://{req.host}{port}"
        visits = [i for i, (o, _) in enumerate(ORIGINS) if o.replace(":443", "") == origin]
        done = len(_bridge.reports(fx, "acl"))
        index = next((i for i in visits if i >= done), visits[0] if visits else None)
        if index is None:
            return e2e.Response(404, "unexpected origin " + origin, "text/plain")
        return e2e.Response(200, matrix_page(index))

    fx.route("/login", handler)
    fx.route("/acl", handler, host=None)
    shell = h.start_shell()
    wid = shell.window()

    e2e.wait_for(lambda: len(_bridge.reports(fx, "acl")) >= len(ORIGINS), 150,
                 "every origin's page to report its bridge calls")
    got = _bridge.reports(fx, "acl")
    failures = []
    for (origin, granted), body in zip(ORIGINS, got):
        data = body["data"]
        shown = origin.replace(":443", "")
        if data["origin"] != shown:
            failures.append(f"expected a report from {shown}, got {data['origin']}")
            continue
        shape = data["shape"]
        log(f"{origin}: bridge {shape['bridge']}, label {shape['label']}, members {shape['members']}")
        if shape["bridge"] != "object" or not set(_bridge.CORE_MEMBERS) <= set(shape["members"]):
            failures.append(f"{origin}: bridge object missing or incomplete: {shape}")
        if shape["label"] != "main" or len(shape["windowMethods"]) != 8:
            failures.append(f"{origin}: metadata or window methods wrong: {shape}")
        for (key, _args, remote_ok), result in zip(CALLS, data["results"]):
            acl = f"Command {key} not allowed by ACL"
            allowed = granted and remote_ok
            state, message = result["state"], result.get("message")
            if allowed:
                ok = state == "resolved" or (state == "rejected" and message != acl)
                if key == "plugin:window|is_maximized":
                    ok = state == "resolved" and result["value"] is False
                if key in ("plugin:window|set_badge_count", "plugin:window|unmaximize"):
                    ok = state == "resolved" and result["value"] is None
            else:
                ok = state == "rejected" and message == acl
            log(f"  {key}: {state} {message if state == 'rejected' else result.get('value')}"
                f"{'' if ok else '   <-- WRONG'}")
            if not ok:
                failures.append(f"{origin} {key}: {'allowed' if allowed else 'refused'} expected, got {result}")
        want_wrapper = "resolved:false" if granted else "rejected:Command plugin:window|is_maximized not allowed by ACL"
        if data["viaWrapper"] != want_wrapper:
            failures.append(f"{origin}: getCurrentWindow().isMaximized() gave {data['viaWrapper']!r}")
    wrong = got[0]["data"]["wrongKey"]
    log(f"wrong invoke key: {wrong}")
    if not wrong or wrong["keyLength"] != 20 or wrong["answered"]:
        failures.append(f"a call with a wrong invoke key was answered (or the key is not 20 characters): {wrong}")
    e2e.wait_for(lambda: "wrong invoke key" in shell.stderr_text(400), 10,
                 "the dropped call's line on standard error")
    check(not failures, "bridge outcomes differ from the table:\n  " + "\n  ".join(failures))
    check(_bridge.mapped(h, shell), "the window left the screen")
    check(h.x.window_name(wid) == "Corvella", f"the title changed to {h.x.window_name(wid)!r}")
