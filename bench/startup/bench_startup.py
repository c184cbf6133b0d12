#!/usr/bin/python3
"""Start-up of the shell against the floor, side by side in one hermetic run.

usage: bench_startup.py --shell PATH --floor PATH [--runs N] [--settle S] [--warm] [--window]
                        [--json FILE]

Both programs run in the end-to-end harness's namespaces (same fixture servers,
same Xvfb, window manager and session bus), alternating, N runs each, each run
with a fresh profile unless --warm. Per run:
  window      (with --window) time from exec to a visible window
  probe       time from exec to the app host's first request (the loader's probe)
  navigation  time from exec to the navigation request for the login page
  loaded      time from exec to the hosted page's load event (reported by the page)
  USS/PSS/RSS memory of the process and all its descendants (WebKit's web and
              network processes), read --settle seconds after the hosted page loaded
Prints the medians and the shell/floor ratios (of the medians, paired per round,
and of the best runs). Nothing here is a pass/fail test.
"""

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

HARNESS = Path(__file__).resolve().parents[2] / "tests" / "e2e" / "harness"
sys.path.insert(0, str(HARNESS))
import corvella_e2e as e2e  # noqa: E402

LOGIN_PAGE = e2e.page("window.addEventListener('load', function () { report('loaded'); });",
                      title="Sign in")


def one_run(h: e2e.Harness, label: str, binary: str, home: dict | None, settle: float,
            window: bool = False) -> dict:
    fx = h.fixture
    fx.clear()
    proc = h.start_shell(binary, home=home, name=f"{label}-{len(h.shells) + 1}")
    t0 = proc.t_exec
    try:
        shown = None
        if window:
            # polling X costs a little CPU, the same for both programs; off by default
            e2e.wait_for(lambda: h.x.windows(pid=proc.pid), 60, f"{label}: its window", interval=0.01)
            shown = time.monotonic() - t0
        probe = fx.wait_request(lambda r: r.host == e2e.APP_HOST and r.kind == "fetch", 60, f"{label}: the probe")
        nav = fx.wait_request(lambda r: r.host == e2e.APP_HOST and r.path == "/login" and r.kind == "navigation",
                              60, f"{label}: the navigation")
        loaded = fx.wait_report("loaded", 60, f"{label}: the hosted page to load")
        time.sleep(settle)
        mem = proc.tree_memory()
        e2e.check(proc.alive(), f"{label} exited during the run")
        return {"window": shown, "probe": probe.t - t0, "navigation": nav.t - t0, "loaded": loaded.t - t0,
                "pss_mib": mem["pss"] / 1024, "rss_mib": mem["rss"] / 1024, "uss_mib": mem["uss"] / 1024,
                "processes": sorted(mem["names"].values())}
    finally:
        proc.stop()
        left = [p for p in proc.tree_pids() if p != proc.pid]
        if left:
            e2e.log(f"{label}: processes left after stop: {left}")


def median(rows: list[dict], key: str) -> float:
    return statistics.median(r[key] for r in rows)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shell", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--settle", type=float, default=1.0,
                    help="seconds between the hosted page's load and the memory reading")
    ap.add_argument("--warm", action="store_true", help="keep one profile per program across runs")
    ap.add_argument("--window", action="store_true",
                    help="also time exec -> visible window (polls the X server meanwhile)")
    ap.add_argument("--json", help="also write every run's figures here")
    ap.add_argument("--artifacts", default=None, help="logs of the run (default: a temporary folder)")
    opts = ap.parse_args()
    opts.shell = str(Path(opts.shell).resolve())
    opts.floor = str(Path(opts.floor).resolve())
    artifacts = Path(opts.artifacts or Path.cwd() / "bench-startup-artifacts").resolve()

    if not e2e.inside_namespace():
        argv = [str(Path(__file__).resolve()), "--shell", opts.shell, "--floor", opts.floor,
                "--runs", str(opts.runs), "--settle", str(opts.settle), "--artifacts", str(artifacts)]
        if opts.warm:
            argv.append("--warm")
        if opts.window:
            argv.append("--window")
        if opts.json:
            argv += ["--json", str(Path(opts.json).resolve())]
        e2e.enter_namespace(argv)

    h = e2e.Harness(None, artifacts)
    try:
        h.fixture.route("/login", LOGIN_PAGE)
        programs = [("shell", opts.shell), ("floor", opts.floor)]
        homes = {label: (h.new_home() if opts.warm else None) for label, _ in programs}
        results = {label: [] for label, _ in programs}
        # one unmeasured start each, so the first measured run does not pay for cold files
        for label, binary in programs:
            one_run(h, f"{label}-warmup", binary, homes[label], 0.0)
        for i in range(opts.runs):
            order = programs if i % 2 == 0 else programs[::-1]  # alternate who goes first
            for label, binary in order:
                r = one_run(h, label, binary, homes[label], opts.settle, opts.window)
                results[label].append(r)
                e2e.log(f"run {i + 1:2d} {label}: probe {r['probe'] * 1000:6.0f} ms  navigation "
                        f"{r['navigation'] * 1000:6.0f} ms  loaded {r['loaded'] * 1000:6.0f} ms  "
                        f"PSS {r['pss_mib']:6.1f}  RSS {r['rss_mib']:6.1f}  USS {r['uss_mib']:6.1f} MiB")
    except e2e.Failure as e:
        print(f"benchmark failed: {e}\n\n{h.report()}", file=sys.stderr)
        return 1
    finally:
        h.close()

    s, f = results["shell"], results["floor"]
    print(f"\nstart-up, median of {opts.runs} runs each ({'warm' if opts.warm else 'fresh'} profiles), "
          "shell vs floor side by side")
    # "paired" is the median of the ratios of the two runs of one round, which cancels
    # drift in the machine's load; "best" compares the smallest figures. PSS and USS both
    # depend on which other processes on the machine map the same pages (other WebKit
    # programs running make a page shared, not private), so on a busy machine they jump
    # between runs; RSS does not, and is the figure to compare there.
    print(f"{'':24}{'shell':>9}{'floor':>9}{'shell/floor':>12}{'paired':>8}{'best':>7}{'shell-floor':>12}")
    keys = (("window", "ms", 1000),) if opts.window else ()
    for key, unit, scale in keys + (("probe", "ms", 1000), ("navigation", "ms", 1000), ("loaded", "ms", 1000),
                             ("uss_mib", "MiB", 1), ("pss_mib", "MiB", 1), ("rss_mib", "MiB", 1)):
        ms, mf = median(s, key) * scale, median(f, key) * scale
        paired = statistics.median(a[key] / b[key] for a, b in zip(s, f))
        best = min(r[key] for r in s) / min(r[key] for r in f)
        name = {"pss_mib": "memory PSS", "rss_mib": "memory RSS", "uss_mib": "memory USS"}.get(
            key, f"exec -> {key}")
        print(f"{name + ' (' + unit + ')':24}{ms:9.1f}{mf:9.1f}{ms / mf:12.3f}{paired:8.3f}{best:7.3f}"
              f"{ms - mf:+12.1f}")
    print(f"processes: shell {s[-1]['processes']}, floor {f[-1]['processes']}")
    if opts.json:
        Path(opts.json).write_text(json.dumps({"runs": opts.runs, "warm": opts.warm, "results": results}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
