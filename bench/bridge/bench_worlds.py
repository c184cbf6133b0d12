#!/usr/bin/python3
"""Where a bridge call's time goes in the web process: five ways to the same trivial
handler, in one page of one program (bridge_worlds.c), interleaved, as ratios against
the page posting to a handler of its own world.

usage: bench_worlds.py --host PATH [--rounds N] [--calls N] [--reps N] [--json FILE]

  raw       the page's world posts to a handler of its own world (the floor's call)
  world     the isolated world posts to a handler of its own world
  crossing  page -> DOM event -> isolated world posts -> DOM event -> page
  payload   the same crossing carrying what a bridge call carries: the call's text out (with
            the sender's address), the shell's reply frame back, neither read
  bridge    the shell's page scripts (src/bridge/js/core.js, src/platform/js/messenger.js,
            src/platform/gtk/messenger_transport.js) as the shell completes them, with the
            handler answering each call with the shell's frame at once

Each round is a fresh program; in it every way makes --calls sequential calls, --reps
times, in rotating order. Prints the median time per call and, for every way, its
calls per second as a ratio against raw (the median and range of the rounds' ratios),
with the load average and the pinned CPUs. world/raw is the cost of posting from the
isolated world, crossing/world that of the two DOM events, payload/crossing that of a
call's texts, bridge/payload that of the shell's scripts around them. Nothing here
passes or fails.
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_bridge import e2e, loadavg  # noqa: E402

SRC = Path(__file__).resolve().parents[2] / "src"
WAYS = ("raw", "world", "crossing", "payload", "bridge")

# The crossing's other end and the world's own loop, in the bridge's world.
WORLD_JS = r"""
(() => {
  const handler = window.webkit.messageHandlers.world;
  const post = handler.postMessage.bind(handler);
  const bridge = window.webkit.messageHandlers.corvella;
  const postCall = bridge.postMessage.bind(bridge);
  const raise = window.dispatchEvent.bind(window);
  const answer = document.createEvent('CustomEvent');
  const back = (value) => { answer.initCustomEvent('bench:answer', false, false, String(value)); raise(answer); };
  window.addEventListener('bench:call', (event) => {
    if (typeof event.detail === 'string') post(event.detail).then(back);
  });
  window.addEventListener('bench:payload', (event) => {
    if (typeof event.detail === 'string') postCall(location.href + '\n' + event.detail).then(back);
  });
  window.addEventListener('bench:world', (event) => {
    const n = Number(event.detail);
    let i = 0;
    const t0 = performance.now();
    const next = () => { if (i++ < n) post('is_maximized').then(next); else back(performance.now() - t0); };
    next();
  });
})();
"""

PAGE_JS = r"""
var CALLS = %(calls)d, REPS = %(reps)d, out = {raw: [], world: [], crossing: [], payload: [], bridge: []};
var CALL_TEXT = '{"id":1,"key":"bench-invoke-key","cmd":"plugin:window|is_maximized","args":{"label":"main"}}';
var raw = window.webkit.messageHandlers.floor;
var call = document.createEvent('CustomEvent');
var answered = null;
window.addEventListener('bench:answer', function (event) { var a = answered; answered = null; a(event.detail); });
function ask(type, detail) {
  return new Promise(function (resolve) {
    answered = resolve;
    call.initCustomEvent(type, false, false, detail);
    dispatchEvent(call);
  });
}
function seq(name, one) {
  var i = 0, t0 = performance.now();
  return new Promise(function (resolve, reject) {
    function next() {
      if (i++ < CALLS) { one().then(next, reject); return; }
      out[name].push((performance.now() - t0) / CALLS * 1000);
      resolve();
    }
    next();
  });
}
var ways = {
  raw: function () { return seq('raw', function () { return raw.postMessage('is_maximized'); }); },
  world: function () { return ask('bench:world', String(CALLS)).then(function (ms) { out.world.push(Number(ms) / CALLS * 1000); }); },
  crossing: function () { return seq('crossing', function () { return ask('bench:call', 'is_maximized'); }); },
  payload: function () { return seq('payload', function () { return ask('bench:payload', CALL_TEXT); }); },
  bridge: function () {
    return seq('bridge', function () { return window.__CORVELLA__.core.invoke('plugin:window|is_maximized', {label: 'main'}); });
  }
};
var order = ['raw', 'world', 'crossing', 'payload', 'bridge'];
window.addEventListener('load', function () {
  var chain = seq('raw', function () { return raw.postMessage('is_maximized'); }).then(function () { out.raw = []; });
  for (var r = 0; r < REPS; r++)
    order.forEach(function (_, k) { var way = order[(k + r) %% order.length]; chain = chain.then(ways[way]); });
  chain.then(function () { return report('worlds', out); }, function (e) { return report('worlds-error', String(e)); });
});
"""


def js_string(text: str) -> str:
    return json.dumps(text)


def scripts(folder: Path) -> tuple[Path, Path]:
    """The page's and the bridge world's scripts, completed as the shell completes them
    (main_window.cpp fills the page script's names, messenger.cpp calls the messenger
    with the transport and its limits)."""
    core = (SRC / "bridge/js/core.js").read_text()
    for token, value in (("__CORVELLA_INVOKE_KEY__", "bench-invoke-key"), ("__CORVELLA_WINDOW_LABEL__", "main"),
                         ("__CORVELLA_CHANNEL_PREFIX__", "__CHANNEL__:")):
        core = core.replace(token, value)
    messenger = (SRC / "platform/js/messenger.js").read_text()
    transport = (SRC / "platform/gtk/messenger_transport.js").read_text()
    world = (f"{messenger}({transport}\n, {16 << 20}, {js_string('too large')}, {js_string('__CHANNEL__:')}, "
             f"{js_string('__corvellaDeliver')});\n{WORLD_JS}")
    page, world_path = folder / "page.js", folder / "world.js"
    page.write_text(core)
    world_path.write_text(world)
    return page, world_path


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", required=True, help="bridge-worlds, built beside the bridge floor")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--calls", type=int, default=1000, help="sequential calls of each way, each time")
    ap.add_argument("--reps", type=int, default=10, help="times each way runs in a round")
    ap.add_argument("--json", help="also write every round's figures here")
    ap.add_argument("--artifacts", default=None, help="logs of the run (default: ./bench-worlds-artifacts)")
    opts = ap.parse_args()
    opts.host = str(Path(opts.host).resolve())
    artifacts = Path(opts.artifacts or Path.cwd() / "bench-worlds-artifacts").resolve()
    if not e2e.inside_namespace():
        argv = [str(Path(__file__).resolve()), "--host", opts.host, "--rounds", str(opts.rounds),
                "--calls", str(opts.calls), "--reps", str(opts.reps), "--artifacts", str(artifacts)]
        if opts.json:
            argv += ["--json", str(Path(opts.json).resolve())]
        e2e.enter_namespace(argv)

    h = e2e.Harness(None, artifacts)
    rounds, loads = [], [loadavg()]
    try:
        with tempfile.TemporaryDirectory() as tmp:
            page_js, world_js = scripts(Path(tmp))
            h.fixture.route("/worlds", e2e.page(PAGE_JS % {"calls": opts.calls, "reps": opts.reps}, title="Corvella"))
            for i in range(opts.rounds):
                h.fixture.clear()
                proc = h.start_shell(opts.host, args=[f"https://{e2e.APP_HOST}/worlds", str(page_js), str(world_js)],
                                     name=f"worlds-{i + 1}")
                try:
                    body = e2e.wait_for(lambda: next((r.body for r in h.fixture.reports_where(
                        lambda r: isinstance(r.body, dict) and r.body.get("kind") in ("worlds", "worlds-error"))), None),
                        300, "the page's figures")
                finally:
                    proc.stop()
                if body["kind"] != "worlds":
                    raise e2e.Failure(f"the page's calls failed: {body['data']}")
                rounds.append({way: statistics.median(body["data"][way]) for way in WAYS})
                loads.append(loadavg())
                e2e.log(f"round {i + 1:2d}: " + "  ".join(f"{w} {rounds[-1][w]:6.1f} us" for w in WAYS)
                        + f"  (load {loads[-1]:.2f})")
    except e2e.Failure as e:
        print(f"benchmark failed: {e}\n\n{h.report()}", file=sys.stderr)
        return 1
    finally:
        h.close()

    cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    print(f"\none page, one trivial handler, five ways to it: {opts.rounds} rounds of {opts.reps} x {opts.calls} "
          f"sequential calls each; load {min(loads):.2f}-{max(loads):.2f}; CPUs {cpus}")
    print(f"\n{'':12}{'us per call':>14}{'calls/s vs raw':>18}{'(range)':>18}")
    for way in WAYS:
        ratios = [r["raw"] / r[way] for r in rounds]
        print(f"{way:12}{statistics.median(r[way] for r in rounds):14.1f}{statistics.median(ratios):18.3f}"
              f"   ({min(ratios):.3f}-{max(ratios):.3f})")
    print("world/raw: posting from the isolated world; crossing/world: the two DOM events; "
          "payload/crossing: a call's texts; bridge/payload: the shell's scripts around them")
    if opts.json:
        Path(opts.json).write_text(json.dumps({"rounds": rounds, "loads": loads, "cpus": cpus}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
