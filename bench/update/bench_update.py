#!/usr/bin/python3
"""Updater benchmarks: each figure is a ratio against a floor run side by side.

1. Signature check of one 256 MiB file, prehashed and legacy:
   speed of `corvella-verify` relative to `minisign -V` (>= 1.0 means at least
   as fast), plus both tools' peak memory.
2. Download and verification of a 512 MiB package from a loopback HTTPS
   fixture: time of the updater's download relative to `curl -o` of the same
   file (<= 1.1 is the aim), and the updater's peak memory growth (<= 32 MiB).

The download half runs in its own namespaces like the end-to-end suite, so
the fixture has the real update host name and a test CA.

Shared machines are noisy: medians and best-of-N ratios are both printed.

usage: bench_update.py --verify PATH --download PATH [--runs N] [--skip-verify] [--skip-download]
"""

from __future__ import annotations

import argparse
import http.server
import json
import os
import random
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e" / "harness"))
import corvella_e2e as e2e  # noqa: E402

MiB = 1 << 20


CPU: dict[str, list[float]] = {}


def timed(cmd: list[str], **kw) -> tuple[float, int, subprocess.CompletedProcess | None]:
    """Wall time and peak RSS (KiB) of one child; its CPU time goes to CPU."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - t0
    out = proc.stdout.read().decode()
    err = proc.stderr.read().decode()
    proc.returncode = os.waitstatus_to_exitcode(status)
    CPU.setdefault(Path(cmd[0]).name, []).append(usage.ru_utime + usage.ru_stime)
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed ({proc.returncode}): {err.strip()}")
    return elapsed, usage.ru_maxrss, subprocess.CompletedProcess(cmd, proc.returncode, out, err)


def peak_rss_kib(cmd: list[str]) -> int:
    """Peak RSS of one run, measured by GNU time (a small parent, so nothing
    of this Python process is counted)."""
    res = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], capture_output=True, text=True, check=True)
    return int(res.stderr.strip().splitlines()[-1])


def write_random(path: Path, size: int) -> None:
    rng = random.Random(2026)
    with path.open("wb") as f:
        f.write(b"MZ")
        left = size - 2
        block = rng.randbytes(MiB)
        while left > 0:
            n = min(left, MiB)
            f.write(block[:n])
            left -= n
            block = block[1:] + block[:1]


def keygen(d: Path) -> tuple[Path, Path]:
    pub, sec = d / "bench.pub", d / "bench.sec"
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(pub), "-s", str(sec)], check=True,
                   capture_output=True)
    return pub, sec


def sign(sec: Path, data: Path, sig: Path, legacy: bool) -> None:
    subprocess.run(["minisign", "-S", *(["-l"] if legacy else []), "-s", str(sec), "-m", str(data), "-x", str(sig),
                    "-t", "bench"], check=True, capture_output=True)


def b64(p: Path) -> str:
    import base64
    return base64.b64encode(p.read_bytes()).decode()


def bench_verify(verify: Path, runs: int) -> None:
    with tempfile.TemporaryDirectory(prefix="corvella-bench-verify-") as tmp:
        d = Path(tmp)
        data = d / "package.bin"
        write_random(data, 256 * MiB)
        pub, sec = keygen(d)
        print("signature check, 256 MiB (median of %d, page cache warm):" % runs)
        for legacy in (False, True):
            sig = d / ("legacy.sig" if legacy else "prehashed.sig")
            sign(sec, data, sig, legacy)
            floor_cmd = ["minisign", "-V", "-q", "-p", str(pub), "-m", str(data), "-x", str(sig)]
            ours_cmd = [str(verify), "--pubkey", b64(pub), "--signature", b64(sig), str(data)]
            timed(floor_cmd)  # warm the page cache
            floor, ours = [], []
            for _ in range(runs):
                floor.append(timed(floor_cmd)[0])
                ours.append(timed(ours_cmd)[0])
            floor_rss, ours_rss = peak_rss_kib(floor_cmd), peak_rss_kib(ours_cmd)
            f, o = statistics.median(floor), statistics.median(ours)
            kind = "legacy (Ed)" if legacy else "prehashed (ED)"
            print(f"  {kind:15s} minisign {f:.3f} s, corvella-verify {o:.3f} s, "
                  f"speed ratio {f / o:.2f} (best of {runs}: {min(floor) / min(ours):.2f}; aim >= 1.0); "
                  f"peak RSS minisign {floor_rss / 1024:.1f} MiB, corvella-verify {ours_rss / 1024:.1f} MiB")


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    payload: Path

    def log_message(self, *a):
        pass

    def do_GET(self):
        size = self.payload.stat().st_size
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        with self.payload.open("rb") as f:
            while True:
                block = f.read(4 * MiB)
                if not block:
                    break
                self.wfile.write(block)
        self.close_connection = True


def bench_download(download: Path, runs: int) -> None:
    e2e.enter_namespace([str(Path(__file__).resolve()), *sys.argv[1:]])
    work = Path(tempfile.mkdtemp(prefix="corvella-bench-download-"))
    try:
        host = e2e.HOSTS["update"]
        e2e.setup_network()
        certs = e2e.make_certs(work, [host])
        e2e.install_trust_and_hosts(work, certs)
        data = work / "package.bin"
        write_random(data, 512 * MiB)
        pub, sec = keygen(work)
        sig = work / "package.sig"
        sign(sec, data, sig, legacy=False)

        _Handler.payload = data
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(str(certs.cert), str(certs.key))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), _Handler)
        server.daemon_threads = True
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()

        url = f"https://{host}/package.exe"
        out_dir = work / "out"
        out_dir.mkdir()
        curl_cmd = ["curl", "-sS", "--fail", "-o", str(out_dir / "curl.bin"), url]
        ours_cmd = [str(download), url, b64(sig), b64(pub), str(out_dir)]
        # The second floor does the same work in two steps: fetch, then check.
        pair_cmd = ["/bin/sh", "-c", " ".join(curl_cmd) + " && minisign -V -q -p " + str(pub) + " -m " +
                    str(out_dir / "curl.bin") + " -x " + str(sig)]
        timed(curl_cmd)
        floor, pair, ours, growth = [], [], [], []
        for _ in range(runs):
            t, _, _ = timed(curl_cmd)
            floor.append(t)
            (out_dir / "curl.bin").unlink()
            pair.append(timed(pair_cmd)[0])
            (out_dir / "curl.bin").unlink()
            t, _, res = timed(ours_cmd)
            report = json.loads(res.stdout)
            if report["error"]:
                raise RuntimeError(report["error"])
            ours.append(t)
            growth.append(report["peak_growth_kib"])
        f, o, p = statistics.median(floor), statistics.median(ours), statistics.median(pair)
        print("download + verify, 512 MiB over loopback HTTPS (median of %d):" % runs)
        print(f"  curl -o {f:.3f} s, updater {o:.3f} s, time ratio {o / f:.2f} "
              f"(best of {runs}: {min(ours) / min(floor):.2f}; aim <= 1.1); "
              f"updater peak memory growth {max(growth) / 1024:.1f} MiB (aim <= 32 MiB)")
        print(f"  curl -o then minisign -V {p:.3f} s: updater time ratio {o / p:.2f} "
              f"(best of {runs}: {min(ours) / min(pair):.2f})")
        print(f"  CPU time: curl {statistics.median(CPU['curl']):.3f} s, "
              f"updater {statistics.median(CPU[Path(download).name]):.3f} s")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--verify", required=True)
    ap.add_argument("--download", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--skip-verify", action="store_true")
    ap.add_argument("--skip-download", action="store_true")
    opts = ap.parse_args()
    if not e2e.inside_namespace() and not opts.skip_verify:
        bench_verify(Path(opts.verify).resolve(), opts.runs)
        sys.stdout.flush()
    if not opts.skip_download:
        # Re-executes this script in the namespaces; the verify half is already done.
        if not e2e.inside_namespace():
            sys.argv.append("--skip-verify")
        bench_download(Path(opts.download).resolve(), opts.runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
