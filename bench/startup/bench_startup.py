#!/usr/bin/python3
"""Start-up of the shell against the floor, side by side in one hermetic run.

usage: bench_startup.py --shell PATH --floor PATH --watch PATH [--runs N] [--settle S] [--idle S]
                        [--default-policy] [--warm] [--shell-env NAME=VALUE...]
                        [--floor-env NAME=VALUE...] [--baseline PATH] [--delay-ms MS] [--mappings]
                        [--threads] [--json FILE]

Both programs run in the end-to-end harness's namespaces (same fixture servers,
same Xvfb, window manager and session bus), alternating (the order turns every round),
N runs each, each run with a fresh profile unless --warm. Per run:
  window      time from exec to the window's first map, as the X server announces it to
              window-watch (an X client listening on the root window: an event, no polling)
  painted     time from exec to the program's first drawing into that window (X damage)
  probe       time from exec to the app host's first request (the loader's probe)
  navigation  time from exec to the navigation request for the login page
  loaded      time from exec to the hosted page's load event (reported by the page)
  USS/PSS/RSS memory of the process and all its descendants (WebKit's web and
              network processes), read --settle seconds after the hosted page loaded
  idle CPU    CPU time of the process tree over the --idle seconds after that, per minute
              (every thread read each second, so one that ends in the window still counts)
  wake-ups    context switches of all its threads over the same seconds, per second
  one connection  whether the probe and the navigation went over one connection
Prints the medians and every figure as a shell/floor ratio (of the medians, paired per
round, and of the best runs), with the load average before and after. Nothing here is
a pass/fail test.

--default-policy also runs the shell with CORVELLA_HARDWARE_ACCELERATION=default (WebKit's
own policy: what a machine with a GPU gets) in the same rounds, as a third program.
--shell-env sets variables for the shell only, --floor-env for the floor only; with
another build of the shell as --floor, the two compare one change in the same rounds.
--baseline runs another build of the shell (with the shell's environment) in the same
rounds as well, and prints it against the floor and the shell against it: one change
and both against the floor, in one run.
--mappings also reads /proc/PID/smaps of every process at the memory reading and prints
the PSS by process and mapping (each library, heap, stack, shared memory, anonymous) that
differs most between the two programs.
--threads prints where the idle CPU went: by process and thread, and by stretch of the window.
--delay-ms puts a TCP proxy between both programs and the app host that holds every
chunk MS milliseconds in each direction (a round trip of 2*MS), and charges the TCP
handshake's round trip to a connection's first bytes: a network far away, without
kernel traffic shaping.
"""

import argparse
import heapq
import json
import os
import socket
import subprocess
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


class WindowWatch:
    """window-watch running on the run's display: the first map and first paint of each
    program's windows, keyed by the window's process id, as the X server announced them."""

    def __init__(self, binary: str, env: dict, logdir: Path):
        self.proc = subprocess.Popen([binary], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(logdir / "window-watch.stderr", "wb"), text=True)
        e2e.check(self.proc.stdout.readline().strip() == "ready", "window-watch did not start")
        self.first: dict[tuple[str, int], float] = {}
        self.log = open(logdir / "window-watch.stdout", "w")
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        for line in self.proc.stdout:
            self.log.write(line)
            self.log.flush()
            parts = line.split()
            if len(parts) != 4:
                continue
            kind, at, pid = parts[0], float(parts[1]), int(parts[2])
            with self.cond:
                self.first.setdefault((kind, pid), at)
                self.cond.notify_all()

    def wait(self, kind: str, pid: int, timeout: float, what: str) -> float:
        with self.cond:
            if not self.cond.wait_for(lambda: (kind, pid) in self.first, timeout):
                raise e2e.Failure(f"no {kind} of a window of {what} within {timeout:g}s")
            return self.first[(kind, pid)]

    def close(self) -> None:
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def tree_activity(pids: list[int]) -> dict[tuple[int, int], tuple[int, int]]:
    """{(pid, tid): (CPU nanoseconds, context switches)} so far, for every thread of these
    processes (schedstat: nanoseconds, where stat has only clock ticks)."""
    out = {}
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
            try:
                ns = int(Path(f"/proc/{pid}/task/{tid}/schedstat").read_text().split()[0])
                switches = sum(int(line.split()[1])
                               for line in Path(f"/proc/{pid}/task/{tid}/status").read_text().splitlines()
                               if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            except (OSError, ValueError, IndexError):
                continue
            out[(pid, int(tid))] = (ns, switches)
    return out


# How often the idle window reads the tree: the engine's collector threads come for a
# collection and end about ten seconds after it, and a thread's time goes with it.
SAMPLE_S = 1.0


def thread_names(keys) -> dict[tuple[int, int], str]:
    names = {}
    for pid, tid in keys:
        try:
            # a process's first thread by its role: the others often inherit its name
            thread = "(main)" if pid == tid else Path(f"/proc/{pid}/task/{tid}/comm").read_text().strip()
            names[(pid, tid)] = Path(f"/proc/{pid}/comm").read_text().strip() + "/" + thread
        except OSError:
            names[(pid, tid)] = f"{pid}/{tid}"
    return names


def watch_idle(proc, seconds: float) -> tuple[dict, dict, dict, list]:
    """Reads the tree every SAMPLE_S over `seconds`: (first reading, each thread's last
    reading, names of every thread seen, CPU ms of each thread per sample)."""
    pids = proc.tree_pids()
    first = tree_activity(pids)
    last, names, timeline = dict(first), thread_names(first), []
    start = time.monotonic()
    while (left := start + seconds - time.monotonic()) > 0:
        time.sleep(min(SAMPLE_S, left))
        # the processes of the start, and at the end any the tree has gained since
        now = tree_activity(pids if left > SAMPLE_S else proc.tree_pids())
        names.update(thread_names(k for k in now if k not in names))
        step = {key: (value[0] - last.get(key, (0, 0))[0]) / 1e6 for key, value in now.items()}
        last.update(now)
        timeline.append([round(time.monotonic() - start, 2), {key: ms for key, ms in step.items() if ms > 0}])
    return first, last, names, timeline


def activity_between(before: dict, after: dict) -> tuple[float, int]:
    """(CPU seconds, context switches) between two readings; a thread born in between
    counts whole."""
    cpu, switches = 0, 0
    for key, (ns, sw) in after.items():
        ns0, sw0 = before.get(key, (0, 0))
        cpu, switches = cpu + ns - ns0, switches + sw - sw0
    return cpu / 1e9, switches


def mapping_kind(name: str) -> str:
    """What a line of /proc/PID/smaps maps, as the by-mapping table groups it: a file by
    its name without the version ("libLLVM-15.so"), heap, stack, shm for System V and
    memfd shared memory (images shared with the X server, WebKit's shared buffers), anon
    for the rest (malloc arenas, thread stacks, the engines' own heaps)."""
    if not name:
        return "anon"
    if name.startswith("/SYSV") or name.startswith("/memfd:"):
        return "shm"
    if name.startswith("/"):
        base = name.rsplit("/", 1)[-1].replace(" (deleted)", "")
        return base.split(".so")[0] + ".so" if ".so" in base else base
    return name.strip("[]").split(":")[0]


def tree_pss_by_mapping(pids: list[int], main_pid: int) -> dict[str, int]:
    """PSS in KiB of a process tree by process role and mapping kind ("ui heap",
    "WebKitWebProces libLLVM-15.so"), read from every process's smaps."""
    out: dict[str, int] = {}
    for pid in pids:
        try:
            role = "ui" if pid == main_pid else Path(f"/proc/{pid}/comm").read_text().strip()
            text = Path(f"/proc/{pid}/smaps").read_text()
        except OSError:
            continue
        kind = "anon"
        for line in text.splitlines():
            head = line.split(None, 5)
            if len(head) >= 5 and "-" in head[0] and not head[0].endswith(":"):
                kind = mapping_kind(head[5].strip() if len(head) > 5 else "")
            elif line.startswith("Pss:"):
                key = f"{role} {kind}"
                out[key] = out.get(key, 0) + int(line.split()[1])
    return out


def one_run(h: e2e.Harness, watch: WindowWatch, label: str, binary: str, home: dict | None, settle: float,
            idle: float, env: dict | None = None, mappings: bool = False) -> dict:
    fx = h.fixture
    fx.clear()
    proc = h.start_shell(binary, home=home, env=env, name=f"{label}-{len(h.shells) + 1}")
    t0 = proc.t_exec
    try:
        shown = watch.wait("map", proc.pid, 60, label)
        painted = watch.wait("paint", proc.pid, 60, label)
        probe = fx.wait_request(lambda r: r.host == e2e.APP_HOST and r.kind == "fetch", 60, f"{label}: the probe")
        nav = fx.wait_request(lambda r: r.host == e2e.APP_HOST and r.path == "/login" and r.kind == "navigation",
                              60, f"{label}: the navigation")
        loaded = fx.wait_report("loaded", 60, f"{label}: the hosted page to load")
        time.sleep(settle)
        mem = proc.tree_memory()
        by_mapping = tree_pss_by_mapping(proc.tree_pids(), proc.pid) if mappings else {}
        before, after, names, timeline = watch_idle(proc, idle)
        cpu, switches = activity_between(before, after)
        # Which threads were awake at idle: "process/thread": [CPU ms, wake-ups], and what
        # each of them took per sample.
        busy = {}
        for key, name in names.items():
            ms = (after[key][0] - before.get(key, (0, 0))[0]) / 1e6
            sw = after[key][1] - before.get(key, (0, 0))[1]
            if sw:
                busy[name] = [round(busy.get(name, [0, 0])[0] + ms, 2), busy.get(name, [0, 0])[1] + sw]
        by_name = []
        for at, step in timeline:
            row: dict[str, float] = {}
            for key, ms in step.items():
                row[names[key]] = round(row.get(names[key], 0.0) + ms, 3)
            by_name.append([at, row])
        timeline = by_name
        e2e.check(proc.alive(), f"{label} exited during the run")
        return {"window": shown - t0, "painted": painted - t0, "probe": probe.t - t0, "navigation": nav.t - t0,
                "loaded": loaded.t - t0, "one_connection": probe.conn == nav.conn,
                "pss_mib": mem["pss"] / 1024, "rss_mib": mem["rss"] / 1024, "uss_mib": mem["uss"] / 1024,
                "idle_cpu_ms_per_min": cpu * 1000 * 60 / idle if idle else 0.0,
                "wakeups_per_s": switches / idle if idle else 0.0,
                "processes": sorted(mem["names"].values()), "idle_threads": busy, "idle_timeline": timeline,
                "pss_by_role_mib": {role: kib / 1024 for role, kib in mem["pss_by_role"].items()},
                "pss_by_mapping_mib": {key: kib / 1024 for key, kib in by_mapping.items()}}
    finally:
        proc.stop()
        left = [p for p in proc.tree_pids() if p != proc.pid]
        if left:
            e2e.log(f"{label}: processes left after stop: {left}")


def median(rows: list[dict], key: str) -> float:
    return statistics.median(r[key] for r in rows)


def ratio(a: float, b: float) -> float:
    return a / b if b else float("nan")


def loadavg() -> str:
    return " ".join(f"{v:.2f}" for v in os.getloadavg())


FIGURES = (("window", "exec -> first window", "ms", 1000), ("painted", "exec -> first paint", "ms", 1000),
           ("probe", "exec -> probe", "ms", 1000), ("navigation", "exec -> navigation", "ms", 1000),
           ("loaded", "exec -> loaded", "ms", 1000), ("uss_mib", "memory USS", "MiB", 1),
           ("pss_mib", "memory PSS", "MiB", 1), ("rss_mib", "memory RSS", "MiB", 1),
           ("idle_cpu_ms_per_min", "idle CPU", "ms/min", 1), ("wakeups_per_s", "idle wake-ups", "/s", 1))


MAPPING_ROWS = 16


def print_table(title: str, s: list[dict], f: list[dict], names: tuple[str, str] = ("shell", "floor")) -> None:
    # "paired" is the median of the ratios of the two runs of one round, which cancels
    # drift in the machine's load; "best" compares the smallest figures. PSS and USS both
    # depend on which other processes on the machine map the same pages (other WebKit
    # programs running make a page shared, not private), so on a busy machine they jump
    # between runs; RSS does not, and is the figure to compare there.
    print(f"\n{title}")
    a, b = names
    wa, wb, wr = max(9, len(a) + 1), max(9, len(b) + 1), max(12, len(a) + len(b) + 2)
    print(f"{'':28}{a:>{wa}}{b:>{wb}}{a + '/' + b:>{wr}}{'paired':>8}{'best':>7}{a + '-' + b:>{wr}}")
    for key, name, unit, scale in FIGURES:
        ms, mf = median(s, key) * scale, median(f, key) * scale
        paired = statistics.median(ratio(a[key], b[key]) for a, b in zip(s, f))
        best = ratio(min(r[key] for r in s), min(r[key] for r in f))
        print(f"{name + ' (' + unit + ')':28}{ms:{wa}.1f}{mf:{wb}.1f}{ratio(ms, mf):{wr}.3f}{paired:8.3f}{best:7.3f}"
              f"{ms - mf:+{wr}.1f}")
    # Where the memory is: the program's own process and each WebKit helper.
    roles = ["ui"] + sorted({role for r in s + f for role in r["pss_by_role_mib"]} - {"ui"})
    pss = {label: {role: statistics.median(r["pss_by_role_mib"].get(role, 0.0) for r in runs) for role in roles}
           for label, runs in ((a, s), (b, f))}
    print("memory PSS by process (MiB, medians): " + ", ".join(
        f"{role} {pss[a][role]:.1f} vs {pss[b][role]:.1f}" for role in roles))
    print(f"processes: {a} {s[-1]['processes']}, {b} {f[-1]['processes']}")
    keys = {key for r in s + f for key in r["pss_by_mapping_mib"]}
    if keys:
        # Medians of each mapping kind per process; the rows that differ most come first.
        med = {label: {key: statistics.median(r["pss_by_mapping_mib"].get(key, 0.0) for r in runs) for key in keys}
               for label, runs in ((a, s), (b, f))}
        rows = sorted(keys, key=lambda k: -abs(med[a][k] - med[b][k]))
        print(f"memory PSS by mapping (MiB, medians; the {MAPPING_ROWS} that differ most):")
        for key in rows[:MAPPING_ROWS]:
            print(f"  {key:44}{med[a][key]:{wa}.2f}{med[b][key]:{wb}.2f}{med[a][key] - med[b][key]:+{wr}.2f}")
    print(f"probe and navigation on one connection: {a} {sum(r['one_connection'] for r in s)}/{len(s)} runs, "
          f"{b} {sum(r['one_connection'] for r in f)}/{len(f)} runs")


def role_of(name: str) -> str:
    process = name.split("/")[0]
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(process, "ui")


def print_threads(results: dict[str, list[dict]], idle: float) -> None:
    """Where the idle CPU goes: each program's process and thread (by name), mean ms over
    the window and wake-ups, and each process's CPU by stretch of the window."""
    labels = list(results)
    print(f"\nidle CPU by process and thread (mean ms over the {idle:g} s window / wake-ups, of every run)")
    rows: dict[str, dict[str, list[float]]] = {}
    for label, runs in results.items():
        for r in runs:
            for name, (ms, sw) in r["idle_threads"].items():
                key = role_of(name) + ": " + name.split("/", 1)[1]
                cell = rows.setdefault(key, {}).setdefault(label, [0.0, 0.0])
                cell[0] += ms / len(runs)
                cell[1] += sw / len(runs)
    print(f"  {'':34}" + "".join(f"{label:>16}" for label in labels))
    for role in ("ui", "web", "network"):
        cells = [sum(rows[k].get(label, [0, 0])[0] for k in rows if k.startswith(role + ":")) for label in labels]
        print(f"  {role + ' process':34}" + "".join(f"{ms:10.2f}      " for ms in cells))
        threads = [k for k in rows if k.startswith(role + ":")]
        for key in sorted(threads, key=lambda k: -max(v[0] for v in rows[k].values())):
            print(f"    {key.split(': ', 1)[1]:32}" + "".join(f"{ms:10.2f}/{sw:<5.0f}" for ms, sw in
                                                      (rows[key].get(label, [0, 0]) for label in labels)))
    stretch = 5.0
    print(f"  by {stretch:g} s stretch from the window's start (mean ms; the window starts --settle after the load)")
    for label, runs in results.items():
        for role in ("ui", "web", "network"):
            buckets = [0.0] * int(-(-idle // stretch))
            for r in runs:
                for at, step in r["idle_timeline"]:
                    ms = sum(v for k, v in step.items() if role_of(k) == role)
                    buckets[min(len(buckets) - 1, int(max(0.0, at - 1e-3) // stretch))] += ms / len(runs)
            print(f"    {label:>12} {role:8}" + "".join(f"{b:6.1f}" for b in buckets))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shell", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--watch", required=True, help="the window-watch program (built beside the floor)")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--settle", type=float, default=1.0,
                    help="seconds between the hosted page's load and the memory reading")
    ap.add_argument("--idle", type=float, default=5.0,
                    help="seconds of idle after the memory reading over which CPU and wake-ups are counted")
    ap.add_argument("--default-policy", action="store_true",
                    help="also run the shell with WebKit's default rendering policy, in the same rounds")
    ap.add_argument("--warm", action="store_true", help="keep one profile per program across runs")
    ap.add_argument("--shell-env", action="append", default=[], metavar="NAME=VALUE",
                    help="an environment variable for the shell only (repeatable)")
    ap.add_argument("--floor-env", action="append", default=[], metavar="NAME=VALUE",
                    help="the same for the floor (with --floor set to another build of the shell, "
                         "this compares two builds)")
    ap.add_argument("--baseline", help="another build of the shell, run in the same rounds")
    ap.add_argument("--delay-ms", type=float, default=0.0,
                    help="relay the app host through a proxy adding this many ms each way")
    ap.add_argument("--mappings", action="store_true",
                    help="also read every process's smaps at the memory reading and print PSS by mapping")
    ap.add_argument("--threads", action="store_true",
                    help="also print the idle CPU by process and thread, and by stretch of the window")
    ap.add_argument("--json", help="also write every run's figures here")
    ap.add_argument("--artifacts", default=None, help="logs of the run (default: a temporary folder)")
    opts = ap.parse_args()
    opts.shell = str(Path(opts.shell).resolve())
    opts.floor = str(Path(opts.floor).resolve())
    opts.watch = str(Path(opts.watch).resolve())
    if opts.baseline:
        opts.baseline = str(Path(opts.baseline).resolve())
    artifacts = Path(opts.artifacts or Path.cwd() / "bench-startup-artifacts").resolve()

    if not e2e.inside_namespace():
        argv = [str(Path(__file__).resolve()), "--shell", opts.shell, "--floor", opts.floor, "--watch", opts.watch,
                "--runs", str(opts.runs), "--settle", str(opts.settle), "--idle", str(opts.idle),
                "--artifacts", str(artifacts)]
        for flag in ("warm", "default_policy", "mappings", "threads"):
            if getattr(opts, flag):
                argv.append("--" + flag.replace("_", "-"))
        for kv in opts.shell_env:
            argv += ["--shell-env", kv]
        for kv in opts.floor_env:
            argv += ["--floor-env", kv]
        if opts.delay_ms:
            argv += ["--delay-ms", str(opts.delay_ms)]
        if opts.baseline:
            argv += ["--baseline", opts.baseline]
        if opts.json:
            argv += ["--json", str(Path(opts.json).resolve())]
        e2e.enter_namespace(argv)

    load_before = loadavg()
    h = e2e.Harness(None, artifacts)
    watch = None
    shell_env = dict(kv.split("=", 1) for kv in opts.shell_env)
    programs = [("shell", opts.shell, shell_env)]
    if opts.default_policy:
        programs.append(("shell-default", opts.shell, dict(shell_env, CORVELLA_HARDWARE_ACCELERATION="default")))
    if opts.baseline:
        programs.append(("baseline", opts.baseline, shell_env))
    programs.append(("floor", opts.floor, dict(kv.split("=", 1) for kv in opts.floor_env)))
    results = {label: [] for label, _, _ in programs}
    try:
        watch = WindowWatch(opts.watch, h.x.env, h.logdir)
        h.fixture.route("/login", LOGIN_PAGE)
        if opts.delay_ms:
            # the app host now resolves to the proxy, which relays to the fixture
            DelayingProxy("127.0.0.2", 443, ("127.0.0.1", 443), opts.delay_ms / 1000)
            hosts = h.workdir / "hosts"
            hosts.write_text(hosts.read_text().replace(f"127.0.0.1 {e2e.APP_HOST}\n", f"127.0.0.2 {e2e.APP_HOST}\n"))
        homes = {label: (h.new_home() if opts.warm else None) for label, _, _ in programs}
        # one unmeasured start each, so the first measured run does not pay for cold files
        for label, binary, env in programs:
            one_run(h, watch, f"{label}-warmup", binary, homes[label], 0.0, 0.0, env=env)
        for i in range(opts.runs):
            order = programs[i % len(programs):] + programs[:i % len(programs)]  # who goes first turns
            if i % 2:
                order = order[::-1]
            for label, binary, env in order:
                r = one_run(h, watch, label, binary, homes[label], opts.settle, opts.idle, env, opts.mappings)
                results[label].append(r)
                e2e.log(f"run {i + 1:2d} {label}: window {r['window'] * 1000:6.0f} ms  painted "
                        f"{r['painted'] * 1000:6.0f} ms  loaded {r['loaded'] * 1000:6.0f} ms  "
                        f"PSS {r['pss_mib']:6.1f}  RSS {r['rss_mib']:6.1f} MiB  idle CPU "
                        f"{r['idle_cpu_ms_per_min']:6.0f} ms/min  {r['wakeups_per_s']:5.1f} wake-ups/s  "
                        f"load {loadavg()}")
    except e2e.Failure as e:
        print(f"benchmark failed: {e}\n\n{h.report()}", file=sys.stderr)
        return 1
    finally:
        if watch:
            watch.close()
        h.close()

    cpus = sorted(os.sched_getaffinity(0))
    print(f"\nstart-up, median of {opts.runs} alternating rounds ({'warm' if opts.warm else 'fresh'} profiles), "
          f"shell vs floor side by side; load average {load_before} before, {loadavg()} after; "
          f"CPUs {','.join(map(str, cpus))}"
          + (f"; app host {opts.delay_ms:g} ms away each way" if opts.delay_ms else "")
          + (f"; shell environment {opts.shell_env}" if opts.shell_env else ""))
    for label, _, _ in programs[:-1]:
        policy = ("WebKit's default rendering policy" if label == "shell-default" else
                  f"environment {opts.shell_env}" if opts.shell_env else "automatic rendering policy")
        print_table(f"{label} ({policy}) vs floor:", results[label], results["floor"],
                    ("baseline" if label == "baseline" else "shell", "floor"))
    if opts.baseline:
        print_table(f"shell vs baseline ({opts.baseline}):", results["shell"], results["baseline"],
                    ("shell", "baseline"))
    if opts.threads:
        print_threads(results, opts.idle)
    if opts.json:
        Path(opts.json).write_text(json.dumps({"runs": opts.runs, "warm": opts.warm, "load_before": load_before,
                                               "load_after": loadavg(), "results": results}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
