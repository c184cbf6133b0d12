#!/usr/bin/python3
"""Bridge round trip of the shell against the floor, side by side in one hermetic run.

usage: bench_bridge.py --shell PATH --floor PATH [--baseline PATH] [--rounds N]
                       [--shell-env NAME=VALUE...] [--threads] [--warmup N] [--json FILE]

Both programs run in the end-to-end harness's namespaces (same fixture server,
Xvfb, window manager and session bus), alternating, N rounds each. The hosted
page (https://app.corvella.app/login for the shell, /floor for the floor) makes
the cheapest call there is and times it:

  shell  window.__CORVELLA__.core.invoke('plugin:window|is_maximized', {label: 'main'})
         (page -> messenger world -> script message -> invoke key, origin, table
         lookup -> runtime -> loop thread -> reply -> messenger -> page)
  floor  window.webkit.messageHandlers.floor.postMessage(...) answered at once on
         the loop thread with gtk_window_is_maximized (bridge_floor.c)

Per round the page measures
  sequential  one call at a time: latency per call (median over batches of 200
              calls, since the page's clock is coarse) and calls per second
  pipelined   32 calls in flight at once: calls per second
Prints medians over rounds and, for every figure, the shell/floor ratio of the
medians and the range of the per-round (paired) ratios, with the load average
seen around the rounds and the CPUs the run was pinned to. With --baseline,
another build of the shell runs in the same rounds (to compare a change under
the same load).
--shell-env sets variables for the shell and the baseline only (e.g.
CORVELLA_HARDWARE_ACCELERATION=default). With --floor-never, the floor also runs
with GPU compositing off, as the shell's automatic policy has it on a software
rasteriser, as "floor-never" in the same rounds: the share of the gap that is the
policy's.
With --threads, the page also marks where each phase starts and ends, and every
thread of the program's process tree is read there (its run time and context
switches, from /proc): each program's CPU per call by thread, for each phase,
median over rounds, with the total as a ratio against the floor's. Rates show what
a change gained; this shows where a call's time goes, which the rates hide in the
noise of the machine (a sequential call is a chain of four threads in two
processes, so what each spends adds up to its latency).
With --warmup N, every program first makes N sequential calls and N calls 32 in flight,
untimed: the engine compiles a path's hot functions in tiers over its first few thousand
calls, and the shell's calls in flight take a path of their own (calls sent together),
which the default warm-up of 300 sequential calls leaves cold. The figures are then
those of warmed paths; without it, each phase also pays for its own compilation.
Nothing here passes or fails.
"""

import argparse
import json
import os
import statistics
import sys
from pathlib import Path

HARNESS = Path(__file__).resolve().parents[2] / "tests" / "e2e" / "harness"
sys.path.insert(0, str(HARNESS))
import corvella_e2e as e2e  # noqa: E402

BENCH_JS = r"""
var CALL = %(call)s;
// Where a phase starts or ends, for --threads: the harness reads the threads before it
// answers, while the page waits.
function mark(name) {
  return %(marks)s ? fetch('/bench-mark?' + name).then(function (r) { return r.text(); }) : Promise.resolve();
}
function seq(n) {
  var i = 0;
  return new Promise(function (resolve, reject) {
    function next() {
      if (i++ >= n) { resolve(); return; }
      CALL().then(next, reject);
    }
    next();
  });
}
function pipelined(n, depth) {
  var started = 0, done = 0;
  return new Promise(function (resolve, reject) {
    function one() {
      if (started >= n) return;
      started++;
      CALL().then(function () { if (++done === n) resolve(); else one(); }, reject);
    }
    for (var k = 0; k < depth; k++) one();
  });
}
function clockStep() {
  var a = performance.now(), b;
  do { b = performance.now(); } while (b === a);
  return b - a;
}
function median(v) { v = v.slice().sort(function (a, b) { return a - b; }); return v[v.length >> 1]; }
window.addEventListener('load', function () {
  var r = {clockStepMs: clockStep(), batchMs: [], pipeMs: []};
  var BATCH = %(batch)d, BATCHES = %(batches)d, PIPE = %(pipe)d, PIPES = %(pipes)d, DEPTH = 32, WARM = %(warm)d;
  // Warm-up: the engine compiles the hot functions of each path in tiers, so a path's first
  // few thousand calls also pay for its compilation. Calls in flight take another path than
  // single calls in the shell (calls go together), which WARM also runs before the timing.
  var chain = seq(Math.max(300, WARM));
  if (WARM) chain = chain.then(function () { return pipelined(WARM, DEPTH); });
  var first;
  chain = chain.then(function () { first = CALL(); return first; }).then(function (v) { r.value = v; });
  chain = chain.then(function () { return mark('sequential'); });
  for (var b = 0; b < BATCHES; b++) {
    chain = chain.then(function () {
      var t0 = performance.now();
      return seq(BATCH).then(function () { r.batchMs.push(performance.now() - t0); });
    });
  }
  chain = chain.then(function () { return mark('pipelined'); });
  for (var p = 0; p < PIPES; p++) {
    chain = chain.then(function () {
      var t0 = performance.now();
      return pipelined(PIPE, DEPTH).then(function () { r.pipeMs.push(performance.now() - t0); });
    });
  }
  chain = chain.then(function () { return mark('end'); });
  chain.then(function () {
    var seqTotal = r.batchMs.reduce(function (a, b) { return a + b; }, 0);
    var pipeTotal = r.pipeMs.reduce(function (a, b) { return a + b; }, 0);
    r.latencyUs = median(r.batchMs) / BATCH * 1000;
    r.seqPerSec = BATCH * r.batchMs.length / (seqTotal / 1000);
    r.pipePerSec = PIPE * r.pipeMs.length / (pipeTotal / 1000);
    r.pipeBestPerSec = PIPE / (Math.min.apply(null, r.pipeMs) / 1000);
    return report('bench', r);
  }, function (e) { return report('bench-error', String(e)); });
});
"""

CALLS = {
    "shell": "function () { return window.__CORVELLA__.core.invoke('plugin:window|is_maximized', {label: 'main'}); }",
    "floor": "function () { return window.webkit.messageHandlers.floor.postMessage('is_maximized'); }",
}


# Calls in each sequential batch (timed as one) and in each pipelined run.
BATCH, PIPE = 200, 1000


def bench_page(kind: str, batches: int, pipes: int, marks: bool, warm: int) -> str:
    return e2e.page(BENCH_JS % {"call": CALLS[kind], "batch": BATCH, "batches": batches, "pipe": PIPE,
                                "pipes": pipes, "marks": "true" if marks else "false", "warm": warm},
                    title="Corvella")


def phase_calls(batches: int, pipes: int) -> dict:
    """The calls each phase makes, between its marks."""
    return {"sequential": BATCH * batches, "pipelined": PIPE * pipes}


def read_threads(program) -> dict:
    """(pid, tid) -> (name, run time in ns, context switches) for every thread of the
    program's process tree, named "<process>/<thread>": the program's own process is "ui",
    the others go by their command; a process's first thread is "main"."""
    out = {}
    for pid in program.tree_pids():
        try:
            proc = "ui" if pid == program.pid else Path(f"/proc/{pid}/comm").read_text().strip()
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            base = f"/proc/{pid}/task/{tid}"
            try:
                run_ns = int(Path(f"{base}/schedstat").read_text().split()[0])
                status = Path(f"{base}/status").read_text()
                name = "main" if int(tid) == pid else Path(f"{base}/comm").read_text().strip()
            except (OSError, ValueError, IndexError):
                continue
            switches = sum(int(line.split()[1]) for line in status.splitlines()
                           if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            out[(pid, int(tid))] = (f"{proc}/{name}", run_ns, switches)
    return out


def per_call(before: dict, after: dict, calls: int) -> dict:
    """name -> [CPU us per call, context switches per call] between two readings; threads
    with the same name add up, a thread born in between counts from nothing."""
    out: dict[str, list[float]] = {}
    for key, (name, run_ns, switches) in after.items():
        _, run0, switches0 = before.get(key, (name, 0, 0))
        cell = out.setdefault(name, [0.0, 0.0])
        cell[0] += (run_ns - run0) / 1000 / calls
        cell[1] += (switches - switches0) / calls
    return out


def loadavg() -> float:
    """The one-minute load average of the machine."""
    return float(Path("/proc/loadavg").read_text().split()[0])


class Marks:
    """The threads read at each of the page's marks, for the program now running."""

    def __init__(self):
        self.program = None
        self.readings: dict[str, dict] = {}

    def answer(self, req) -> e2e.Response:
        if self.program is not None:
            self.readings[req.query] = read_threads(self.program)
        return e2e.Response(200, "marked")


def one_round(h: e2e.Harness, label: str, binary: str, args: list[str], env: dict, marks: Marks) -> dict:
    fx = h.fixture
    fx.clear()
    proc = h.start_shell(binary, args=args, env=env, name=f"{label}-{len(h.shells) + 1}")
    marks.program, marks.readings = proc, {}
    try:
        body = e2e.wait_for(
            lambda: next((r.body for r in fx.reports_where(
                lambda r: isinstance(r.body, dict) and r.body.get("kind") in ("bench", "bench-error"))), None),
            300, f"{label}: the page's figures")
        if body["kind"] != "bench":
            raise e2e.Failure(f"{label}: the page's calls failed: {body['data']}")
        data = body["data"]
        if data.get("value") is not False:
            raise e2e.Failure(f"{label}: is_maximized answered {data.get('value')!r}")
        data["readings"] = marks.readings
        return data
    finally:
        marks.program = None
        proc.stop()


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shell", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--baseline", help="another build of the shell, measured in the same rounds")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--batches", type=int, default=40, help="sequential batches of 200 calls per round")
    ap.add_argument("--pipes", type=int, default=10, help="pipelined batches of 1000 calls per round")
    ap.add_argument("--warmup", type=int, default=0, metavar="N",
                    help="before the timing, N sequential calls and N calls 32 in flight (default: "
                         "300 sequential calls only)")
    ap.add_argument("--shell-env", action="append", default=[], metavar="NAME=VALUE",
                    help="a variable for the shell and the baseline only (repeatable)")
    ap.add_argument("--floor-never", action="store_true",
                    help="also run the floor with GPU compositing off (floor-never)")
    ap.add_argument("--threads", action="store_true",
                    help="also each program's CPU per call by thread, for each phase")
    ap.add_argument("--json", help="also write every round's figures here")
    ap.add_argument("--profile", help="record every program's rounds with `perf record -g` into "
                                      "<this folder>/<program>.perf")
    ap.add_argument("--artifacts", default=None, help="logs of the run (default: ./bench-bridge-artifacts)")
    opts = ap.parse_args()
    opts.shell = str(Path(opts.shell).resolve())
    opts.floor = str(Path(opts.floor).resolve())
    if opts.baseline:
        opts.baseline = str(Path(opts.baseline).resolve())
    artifacts = Path(opts.artifacts or Path.cwd() / "bench-bridge-artifacts").resolve()

    if not e2e.inside_namespace():
        argv = [str(Path(__file__).resolve()), "--shell", opts.shell, "--floor", opts.floor,
                "--rounds", str(opts.rounds), "--batches", str(opts.batches), "--pipes", str(opts.pipes),
                "--warmup", str(opts.warmup), "--artifacts", str(artifacts)]
        if opts.json:
            argv += ["--json", str(Path(opts.json).resolve())]
        if opts.profile:
            argv += ["--profile", str(Path(opts.profile).resolve())]
        if opts.baseline:
            argv += ["--baseline", opts.baseline]
        if opts.floor_never:
            argv += ["--floor-never"]
        if opts.threads:
            argv += ["--threads"]
        for kv in opts.shell_env:
            argv += ["--shell-env", kv]
        e2e.enter_namespace(argv)

    h = e2e.Harness(None, artifacts)
    programs = [("shell", opts.shell, []), ("floor", opts.floor, [f"https://{e2e.APP_HOST}/floor"])]
    if opts.baseline:
        programs.append(("baseline", opts.baseline, []))
    if opts.floor_never:
        programs.append(("floor-never", opts.floor, [f"https://{e2e.APP_HOST}/floor"]))
    if opts.profile:
        Path(opts.profile).mkdir(parents=True, exist_ok=True)
        programs = [(label, "/usr/bin/perf", ["record", "-g", "-F", "2000", "-o", f"{opts.profile}/{label}.perf", "--",
                                              binary, *args]) for label, binary, args in programs]
    shell_env = dict(kv.split("=", 1) for kv in opts.shell_env)
    envs = {"shell": shell_env, "baseline": shell_env, "floor": {}, "floor-never": {"BRIDGE_FLOOR_COMPOSITING": "never"}}
    results = {label: [] for label, _, _ in programs}
    loads = [loadavg()]
    marks = Marks()
    try:
        shell_page = bench_page("shell", opts.batches, opts.pipes, opts.threads, opts.warmup)
        h.fixture.route("/login", lambda req: e2e.Response(200, shell_page)
                        if req.kind == "navigation" else e2e.Response(200, "probe"))
        h.fixture.route("/floor", bench_page("floor", opts.batches, opts.pipes, opts.threads, opts.warmup))
        h.fixture.route("/bench-mark", marks.answer)
        for i in range(opts.rounds):
            order = programs[i % len(programs):] + programs[:i % len(programs)]  # rotate who goes first
            for label, binary, args in order:
                r = one_round(h, label, binary, args, envs[label], marks)
                r["load"] = loadavg()
                if opts.threads:
                    readings = r.pop("readings")
                    if set(readings) != {"sequential", "pipelined", "end"}:
                        raise e2e.Failure(f"{label}: the page's marks were {sorted(readings)}")
                    calls = phase_calls(opts.batches, opts.pipes)
                    r["threads"] = {"sequential": per_call(readings["sequential"], readings["pipelined"],
                                                           calls["sequential"]),
                                    "pipelined": per_call(readings["pipelined"], readings["end"], calls["pipelined"])}
                else:
                    r.pop("readings")
                loads.append(r["load"])
                results[label].append(r)
                e2e.log(f"round {i + 1:2d} {label}: latency {r['latencyUs']:7.1f} us  sequential "
                        f"{r['seqPerSec']:8.0f}/s  pipelined {r['pipePerSec']:8.0f}/s  "
                        f"(clock step {r['clockStepMs'] * 1000:.0f} us, load {r['load']:.2f})")
    except e2e.Failure as e:
        print(f"benchmark failed: {e}\n\n{h.report()}", file=sys.stderr)
        return 1
    finally:
        h.close()

    f = results["floor"]
    cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    print(f"\nbridge round trip (plugin:window|is_maximized), {opts.rounds} alternating rounds each, "
          f"side by side with the floor; load {min(loads):.2f}-{max(loads):.2f}; CPUs {cpus}"
          + (f"; shell environment {opts.shell_env}" if opts.shell_env else "")
          + (f"; warm-up {opts.warmup} sequential calls and {opts.warmup} in flight" if opts.warmup else ""))
    for label in [p[0] for p in programs if p[0] != "floor"]:
        s = results[label]
        print(f"\n{'':28}{label:>12}{'floor':>10}{label + '/floor':>18}{'paired (range)':>26}")
        for key, name in (("latencyUs", "median latency (us)"), ("seqPerSec", "sequential calls/s"),
                          ("pipePerSec", "pipelined calls/s (32)")):
            ms, mf = statistics.median(r[key] for r in s), statistics.median(r[key] for r in f)
            ratios = [a[key] / b[key] for a, b in zip(s, f)]
            print(f"{name:28}{ms:12.1f}{mf:10.1f}{ms / mf:18.3f}{statistics.median(ratios):10.3f} "
                  f"({min(ratios):.3f}-{max(ratios):.3f})")
    print("throughput ratios above 1 and latency ratios below 1 favour the shell; the aims are at "
          "least 0.95 sequential and 2.5 pipelined")
    if opts.threads:
        print_threads(results, [p[0] for p in programs])
    if opts.json:
        Path(opts.json).write_text(json.dumps({"rounds": opts.rounds, "loads": loads, "cpus": cpus, "results": results}, indent=1))
    return 0


def print_threads(results: dict, labels: list[str]) -> None:
    """Each program's CPU per call by thread (median over rounds), busiest first."""
    for phase in ("sequential", "pipelined"):
        totals = {label: statistics.median(sum(c[0] for c in r["threads"][phase].values()) for r in results[label])
                  for label in labels}
        print(f"\nCPU per call by thread, {phase} phase (us and context switches per call, "
              f"median over rounds; threads under 0.1 us left out)")
        for label in labels:
            rounds = [r["threads"][phase] for r in results[label]]
            names = {n for t in rounds for n in t}
            rows = sorted(((statistics.median(t.get(n, [0, 0])[0] for t in rounds),
                            statistics.median(t.get(n, [0, 0])[1] for t in rounds), n) for n in names), reverse=True)
            print(f"  {label}: {totals[label]:.1f} us in all, {totals[label] / totals['floor']:.3f} of the floor's")
            for cpu, switches, name in rows:
                if cpu >= 0.1:
                    print(f"    {name:40}{cpu:9.2f}{switches:7.2f}")


if __name__ == "__main__":
    sys.exit(main())
