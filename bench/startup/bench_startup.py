#!/usr/bin/python3
"""Start-up of the shell against the floor, side by side in one hermetic run.

usage: bench_startup.py --shell PATH --floor PATH [--runs N] [--settle S] [--warm] [--window]
                        [--shell-env NAME=VALUE...] [--floor-env NAME=VALUE...] [--delay-ms MS]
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
  one connection  whether the probe and the navigation went over one connection
Prints the medians and the shell/floor ratios (of the medians, paired per round,
and of the best runs). Nothing here is a pass/fail test.

--shell-env sets variables for the shell only (e.g. CORVELLA_HARDWARE_ACCELERATION=default),
--floor-env for the floor only; with another build of the shell as --floor, the two
compare one change in the same rounds.
--delay-ms puts a TCP proxy between both programs and the app host that holds every
chunk MS milliseconds in each direction (a round trip of 2*MS), and charges the TCP
handshake's round trip to a connection's first bytes: a network far away, without
kernel traffic shaping.
"""

import argparse
import heapq
import json
import socket
import statistics
import sys
import threading
import time
from pathlib import Path

HARNESS = Path(__file__).resolve().parents[2] / "tests" / "e2e" / "harness"
sys.path.insert(0, str(HARNESS))
import corvella_e2e as e2e  # noqa: E402

LOGIN_PAGE = e2e.page("window.addEventListener('load', function () { report('loaded'); });",
                      title="Sign in")


class DelayingProxy:
    """Listens on (host, port) and relays every connection to `upstream`, holding each
    chunk `delay` seconds in each direction; a connection's first bytes from the client
    also wait one round trip more, as the TCP handshake would have made them."""

    def __init__(self, host: str, port: int, upstream: tuple[str, int], delay: float):
        self.upstream, self.delay = upstream, delay
        self.sock = socket.create_server((host, port), reuse_port=False)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self) -> None:
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client: socket.socket) -> None:
        try:
            server = socket.create_connection(self.upstream)
        except OSError:
            client.close()
            return
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=self._pump, args=(client, server, 2 * self.delay), daemon=True).start()
        threading.Thread(target=self._pump, args=(server, client, 0.0), daemon=True).start()

    def _pump(self, src: socket.socket, dst: socket.socket, first_extra: float) -> None:
        # chunks go out in order, each `delay` after it arrived
        queue, cond, done = [], threading.Condition(), [False]

        def sender() -> None:
            while True:
                with cond:
                    while not queue and not done[0]:
                        cond.wait()
                    if not queue:
                        break
                    due, _, data = queue[0]
                    wait = due - time.monotonic()
                    if wait > 0:
                        cond.wait(wait)
                        continue
                    heapq.heappop(queue)
                try:
                    dst.sendall(data)
                except OSError:
                    break
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        threading.Thread(target=sender, daemon=True).start()
        seq = 0
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            with cond:
                if not data:
                    done[0] = True
                    cond.notify()
                    return
                heapq.heappush(queue, (time.monotonic() + self.delay + (first_extra if seq == 0 else 0.0), seq, data))
                seq += 1
                cond.notify()


def one_run(h: e2e.Harness, label: str, binary: str, home: dict | None, settle: float,
            window: bool = False, env: dict | None = None) -> dict:
    fx = h.fixture
    fx.clear()
    proc = h.start_shell(binary, home=home, env=env, name=f"{label}-{len(h.shells) + 1}")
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
                "one_connection": probe.conn == nav.conn,
                "pss_mib": mem["pss"] / 1024, "rss_mib": mem["rss"] / 1024, "uss_mib": mem["uss"] / 1024,
                "processes": sorted(mem["names"].values()),
                "pss_by_role_mib": {role: kib / 1024 for role, kib in mem["pss_by_role"].items()}}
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
    ap.add_argument("--shell-env", action="append", default=[], metavar="NAME=VALUE",
                    help="an environment variable for the shell only (repeatable)")
    ap.add_argument("--floor-env", action="append", default=[], metavar="NAME=VALUE",
                    help="the same for the floor (with --floor set to another build of the shell, "
                         "this compares two builds)")
    ap.add_argument("--delay-ms", type=float, default=0.0,
                    help="relay the app host through a proxy adding this many ms each way")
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
        for kv in opts.shell_env:
            argv += ["--shell-env", kv]
        for kv in opts.floor_env:
            argv += ["--floor-env", kv]
        if opts.delay_ms:
            argv += ["--delay-ms", str(opts.delay_ms)]
        if opts.json:
            argv += ["--json", str(Path(opts.json).resolve())]
        e2e.enter_namespace(argv)

    h = e2e.Harness(None, artifacts)
    try:
        h.fixture.route("/login", LOGIN_PAGE)
        if opts.delay_ms:
            # the app host now resolves to the proxy, which relays to the fixture
            DelayingProxy("127.0.0.2", 443, ("127.0.0.1", 443), opts.delay_ms / 1000)
            hosts = h.workdir / "hosts"
            hosts.write_text(hosts.read_text().replace(f"127.0.0.1 {e2e.APP_HOST}\n", f"127.0.0.2 {e2e.APP_HOST}\n"))
        shell_env = dict(kv.split("=", 1) for kv in opts.shell_env)
        envs = {"shell": shell_env, "floor": dict(kv.split("=", 1) for kv in opts.floor_env)}
        programs = [("shell", opts.shell), ("floor", opts.floor)]
        homes = {label: (h.new_home() if opts.warm else None) for label, _ in programs}
        results = {label: [] for label, _ in programs}
        # one unmeasured start each, so the first measured run does not pay for cold files
        for label, binary in programs:
            one_run(h, f"{label}-warmup", binary, homes[label], 0.0, env=envs[label])
        for i in range(opts.runs):
            order = programs if i % 2 == 0 else programs[::-1]  # alternate who goes first
            for label, binary in order:
                r = one_run(h, label, binary, homes[label], opts.settle, opts.window, envs[label])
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
    # Where the memory is: the program's own process and each WebKit helper.
    roles = ["ui"] + sorted({role for r in s + f for role in r["pss_by_role_mib"]} - {"ui"})
    pss = {label: {role: statistics.median(r["pss_by_role_mib"].get(role, 0.0) for r in runs) for role in roles}
           for label, runs in (("shell", s), ("floor", f))}
    print("memory PSS by process (MiB, medians): " + ", ".join(
        f"{role} {pss['shell'][role]:.1f} vs {pss['floor'][role]:.1f}" for role in roles))
    print(f"processes: shell {s[-1]['processes']}, floor {f[-1]['processes']}")
    print(f"probe and navigation on one connection: shell {sum(r['one_connection'] for r in s)}/{len(s)} runs, "
          f"floor {sum(r['one_connection'] for r in f)}/{len(f)} runs"
          + (f"; app host {opts.delay_ms:g} ms away each way" if opts.delay_ms else "")
          + (f"; shell environment {opts.shell_env}" if opts.shell_env else ""))
    if opts.json:
        Path(opts.json).write_text(json.dumps({"runs": opts.runs, "warm": opts.warm, "results": results}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
