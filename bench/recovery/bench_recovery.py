#!/usr/bin/python3
"""Memory of the shell's UI process across crash-and-recover cycles of its web process.

usage: bench_recovery.py --shell PATH [--cycles N] [--interval S] [--settle S] [--json FILE]

Runs in the end-to-end harness's namespaces (fixture servers, Xvfb, window manager,
session bus). The hosted page loads; then, N times: SIGKILL to every WebKit web process
of the shell, wait for the app's page to report from a new document, settle. The UI
process's (the shell's own, not WebKit's helpers) RSS, PSS and USS are read after the
first load and after each cycle. Cycles start at least --interval seconds apart (21 s
by default), so the window's crash-loop guard (three automatic loads a minute) never
stops the reloads. Prints the figures and the growth from the start and from the first
cycle; nothing here is a pass/fail test.
"""

import argparse
import json
import os
import signal
import sys
import time
from pathlib import Path

HARNESS = Path(__file__).resolve().parents[2] / "tests" / "e2e" / "harness"
sys.path.insert(0, str(HARNESS))
import corvella_e2e as e2e  # noqa: E402

APP = e2e.page(r"""
var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
var b = window.__CORVELLA__;
(b ? b.core.invoke('plugin:window|is_maximized', {label: 'main'}) : Promise.resolve(null)).then(
  function (v) { report('app', {token: token, bridge: v}); },
  function (e) { report('app', {token: token, bridge: String(e)}); });
""", title="App")


def ui_memory_kib(pid: int) -> dict:
    out = {"rss": 0, "pss": 0, "uss": 0}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        key, _, rest = line.partition(":")
        if key == "Rss":
            out["rss"] += int(rest.split()[0])
        elif key == "Pss":
            out["pss"] += int(rest.split()[0])
        elif key in ("Private_Clean", "Private_Dirty"):
            out["uss"] += int(rest.split()[0])
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shell", required=True)
    ap.add_argument("--cycles", type=int, default=20)
    ap.add_argument("--interval", type=float, default=21.0, help="least seconds from one kill to the next")
    ap.add_argument("--settle", type=float, default=2.0, help="seconds after the page reported before reading")
    ap.add_argument("--json", help="also write every reading here")
    ap.add_argument("--artifacts", default=None, help="logs of the run (default: a folder here)")
    opts = ap.parse_args()
    opts.shell = str(Path(opts.shell).resolve())
    artifacts = Path(opts.artifacts or Path.cwd() / "bench-recovery-artifacts").resolve()

    if not e2e.inside_namespace():
        argv = [str(Path(__file__).resolve()), "--shell", opts.shell, "--cycles", str(opts.cycles),
                "--interval", str(opts.interval), "--settle", str(opts.settle), "--artifacts", str(artifacts)]
        if opts.json:
            argv += ["--json", str(Path(opts.json).resolve())]
        e2e.enter_namespace(argv)

    h = e2e.Harness(opts.shell, artifacts)
    readings = []
    try:
        h.fixture.route("/login", APP)
        shell = h.start_shell()
        shell.window()

        def apps():
            return h.fixture.reports_where(lambda r: isinstance(r.body, dict) and r.body.get("kind") == "app")

        e2e.wait_for(lambda: apps(), 60, "the app's first page")
        time.sleep(opts.settle)
        readings.append(ui_memory_kib(shell.pid))
        e2e.log(f"start: {readings[0]}")
        for n in range(1, opts.cycles + 1):
            started = time.monotonic()
            seen = len(apps())
            names = shell.tree_memory()["names"]
            pids = [pid for pid, name in names.items() if name == "WebKitWebProces"]
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            e2e.wait_for(lambda: len(apps()) > seen, 60, f"the app after kill #{n}")
            bridge = apps()[-1].body["data"]["bridge"]
            if bridge is not False:
                raise e2e.Failure(f"the bridge call of the page after kill #{n} gave {bridge!r}")
            time.sleep(opts.settle)
            readings.append(ui_memory_kib(shell.pid))
            e2e.log(f"cycle {n:2d}: back in {time.monotonic() - started:.1f} s  {readings[-1]}")
            rest = opts.interval - (time.monotonic() - started)
            if rest > 0 and n < opts.cycles:
                time.sleep(rest)
        if not shell.alive():
            raise e2e.Failure("the shell exited")
    except e2e.Failure as e:
        print(f"benchmark failed: {e}\n\n{h.report()}", file=sys.stderr)
        return 1
    finally:
        h.close()

    mib = 1024.0
    first, after_one, last = readings[0], readings[1], readings[-1]
    print(f"\nUI process memory over {opts.cycles} crash-and-recover cycles of the web process (MiB)")
    print(f"{'':10}{'start':>9}{'cycle 1':>9}{'cycle ' + str(opts.cycles):>10}{'growth':>9}{'since 1':>9}")
    for key in ("rss", "pss", "uss"):
        print(f"{key.upper():10}{first[key] / mib:9.1f}{after_one[key] / mib:9.1f}{last[key] / mib:10.1f}"
              f"{(last[key] - first[key]) / mib:+9.2f}{(last[key] - after_one[key]) / mib:+9.2f}")
    if opts.json:
        Path(opts.json).write_text(json.dumps({"cycles": opts.cycles, "readings_kib": readings}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
