#!/usr/bin/python3
"""End-to-end checks of the updater over real TLS, hermetically.

usage: run_update_e2e.py --driver PATH [--only NAME] [--wine WRAPPER --wine-prefix PREFIX]

Runs in its own mount + network + PID namespaces (the shared harness's
recipe): releases.corvella.app and a few test names resolve to 127.0.0.1, a
test CA made for this run is trusted, and fixture servers answer: HTTPS on 443
(trusted certificate), HTTPS on 8443 (certificate from an untrusted CA), plain
HTTP on 80, an HTTP CONNECT proxy on 3128, nothing on 4443. Signing keys come from
Debian's minisign, made for this run.

With --wine the driver is the Windows build (WinHTTP, the system's trust store),
run by WRAPPER (cmake/windows/wine-run.sh) in a copy of the ready Wine prefix PREFIX:
Wine's crypt32 reads the same bind-mounted CA bundle, and a wineserver of this
namespace makes the driver's sockets here.

Exit status: 0 pass, 1 failure, 2 the machine cannot host the suite.
"""

from __future__ import annotations

import argparse
import http.server
import json
import os
import random
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "harness"))
import corvella_e2e as e2e  # noqa: E402

UPDATE_HOST = e2e.HOSTS["update"]
PROXY_HOST = "proxy.corvella.test"
WRONG_HOST = "wrong.corvella.test"  # resolves here, but is not on the certificate
BASE = f"https://{UPDATE_HOST}"


# ------------------------------------------------------------------------------------------
# Fixture HTTPS server


class Routes:
    def __init__(self):
        self.table: dict[str, object] = {}
        self.log: list[tuple[str, dict]] = []
        self.lock = threading.Lock()

    def seen(self, prefix: str = "") -> list[tuple[str, dict]]:
        with self.lock:
            return [r for r in self.log if r[0].startswith(prefix)]

    def clear(self):
        with self.lock:
            self.log.clear()


ROUTES = Routes()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        path = self.path
        with ROUTES.lock:
            ROUTES.log.append((path, {k.lower(): v for k, v in self.headers.items()}))
        handler = ROUTES.table.get(path.split("?")[0])
        try:
            if handler is None:
                self.plain(404, b"not here")
            else:
                handler(self)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True

    # helpers for handlers
    def plain(self, status: int, body: bytes = b"", headers: dict | None = None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if body:
            self.wfile.write(body)

    def chunked(self, parts, headers: list[tuple[str, str]] = ()):
        # Transfer-Encoding goes first so the client frames by chunks and
        # passes any Content-Length through untouched.
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Connection", "close")
        self.end_headers()
        for part in parts:
            if part:
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")


def serve_http(port: int) -> None:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()


def serve_https(port: int, cert: Path, key: Path) -> None:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(str(cert), str(key))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


# ------------------------------------------------------------------------------------------
# Fixture CONNECT proxy


class Proxy:
    def __init__(self, port: int):
        self.targets: list[str] = []
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn: socket.socket):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                more = conn.recv(4096)
                if not more:
                    return
                head += more
            line = head.split(b"\r\n", 1)[0].decode()
            method, target, _ = line.split(" ", 2)
            self.targets.append(target)
            if method != "CONNECT":
                conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            host, port = target.rsplit(":", 1)
            upstream = socket.create_connection((host, int(port)))
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            pair = {conn: upstream, upstream: conn}
            while True:
                ready, _, _ = select.select(list(pair), [], [], 30)
                if not ready:
                    return
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    pair[s].sendall(data)
        except OSError:
            pass
        finally:
            conn.close()


# ------------------------------------------------------------------------------------------
# Signing material


class Keys:
    def __init__(self, work: Path):
        self.dir = work / "keys"
        self.dir.mkdir()
        self.main = self._keygen("main")
        self.other = self._keygen("other")

    def _keygen(self, name: str) -> dict:
        pub, sec = self.dir / f"{name}.pub", self.dir / f"{name}.sec"
        e2e._run(["minisign", "-G", "-W", "-f", "-p", str(pub), "-s", str(sec)])
        return {"pub": pub, "sec": sec, "pub_b64": b64(pub.read_bytes())}

    def sign(self, data: bytes, legacy: bool = False, key: str = "main") -> str:
        f = self.dir / f"data-{random.getrandbits(48):x}"
        f.write_bytes(data)
        sig = f.with_suffix(".minisig")
        k = getattr(self, key)
        e2e._run(["minisign", "-S", *(["-l"] if legacy else []), "-s", str(k["sec"]), "-m", str(f), "-x", str(sig),
                  "-t", "e2e"])
        return b64(sig.read_bytes())


def b64(data: bytes) -> str:
    import base64
    return base64.b64encode(data).decode()


# ------------------------------------------------------------------------------------------
# Cases


class Suite:
    def __init__(self, driver: Path, work: Path, keys: Keys, proxy: Proxy, wine: list[str] | None = None):
        self.driver = driver
        self.wine = wine  # the wrapper command that runs a Windows driver, or None
        self.work = work
        self.keys = keys
        self.proxy = proxy
        self.failures: list[str] = []
        rng = random.Random(1)
        self.package = b"MZ" + rng.randbytes(3 * 1024 * 1024 + 17)
        self.sig = keys.sign(self.package)
        self.sig_legacy = keys.sign(self.package, legacy=True)
        self.tmp_root = work / "downloads"
        self.tmp_root.mkdir()
        ROUTES.table["/pkg/good"] = lambda h: h.plain(200, self.package)

    def run_driver(self, *args: str, env: dict | None = None) -> dict:
        full_env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        full_env.update(env or {})
        # Wine sees the host's files under drive Z:.
        temp_root = f"Z:{self.tmp_root}" if self.wine else str(self.tmp_root)
        res = subprocess.run([*(self.wine or []), str(self.driver), *args, "--temp-root", temp_root],
                             capture_output=True, text=True, env=full_env, timeout=120)
        if res.returncode != 0:
            raise AssertionError(f"driver exit {res.returncode}: {res.stderr}")
        return json.loads(res.stdout)

    def check(self, *args: str, env: dict | None = None) -> dict:
        return self.run_driver("check", "--pubkey", self.keys.main["pub_b64"], *args, env=env)

    def download(self, url: str, sig: str | None = None, *args: str, env: dict | None = None) -> dict:
        return self.run_driver("download", "--pubkey", self.keys.main["pub_b64"], "--url", url,
                               "--signature", sig or self.sig, *args, env=env)

    def leftovers(self) -> list[str]:
        return sorted(p.name for p in self.tmp_root.iterdir())


def expect(cond, what: str):
    if not cond:
        raise AssertionError(what)


def expect_eq(got, want, what: str):
    if got != want:
        raise AssertionError(f"{what}: got {got!r}, want {want!r}")


def dynamic(version: str, url: str, sig: str, **extra) -> bytes:
    return json.dumps({"version": version, "url": url, "signature": sig, **extra}).encode()


def case_check_outcomes(s: Suite):
    # Under Wine a run's start-up varies by seconds: the slow endpoint is slower there and
    # the bar has slack, so only a time-out that works passes.
    slow, slack = (20, 5.0) if s.wine else (6, 0.0)
    ROUTES.table.update({
        "/m/204": lambda h: h.plain(204),
        "/m/500": lambda h: h.plain(500, b"oops"),
        "/m/404": lambda h: h.plain(404),
        "/m/slow": lambda h: (time.sleep(slow), h.plain(200, dynamic("1.3.0", f"{BASE}/pkg/good", s.sig))),
        "/m/dynamic": lambda h: h.plain(200, dynamic("1.3.0", f"{BASE}/pkg/good", s.sig, notes="N",
                                                     pub_date="2026-02-03T04:05:06.5+01:00")),
        "/m/badjson": lambda h: h.plain(200, b"{\"version\":"),
        "/m/invalid": lambda h: h.plain(200, b"{\"notes\":\"no version\"}"),
    })
    ROUTES.clear()
    r = s.check("--endpoint", f"{BASE}/m/204", "--endpoint", f"{BASE}/m/dynamic")
    expect_eq(r.get("result"), "none", "204 first ends the check")
    expect_eq([p for p, _ in ROUTES.seen("/m/")], ["/m/204"], "no request after a 204")

    # What one quick run costs (a Wine start is seconds on a busy machine) comes on top.
    t0 = time.monotonic()
    s.check("--endpoint", f"{BASE}/m/204")
    start_cost = time.monotonic() - t0
    t0 = time.monotonic()
    r = s.check("--endpoint", f"{BASE}/m/slow", "--endpoint", f"{BASE}/m/dynamic", "--timeout", "1500")
    expect_eq(r.get("result"), "update", f"timeout then success ({r})")
    took = time.monotonic() - t0
    expect(took < 5.5 + start_cost + slack,
           f"the time-out cut the slow endpoint short ({took:.1f} s; one quick run {start_cost:.1f} s)")
    expect_eq(r["body"], "N", "notes")
    expect_eq(r["date"], "2026-02-03T04:05:06.5+01:00", "pub_date kept with its offset")

    r = s.check("--endpoint", f"{BASE}/m/500", "--endpoint", f"https://{UPDATE_HOST}:4443/m")
    err = r.get("error", "")
    expect(err.startswith(f"error sending request for url (https://{UPDATE_HOST}:4443/m)"),
           f"500 then refused gives the connection error: {r}")

    r = s.check("--endpoint", f"{BASE}/m/404", "--endpoint", f"{BASE}/m/404?again")
    expect_eq(r.get("error"), "Could not fetch a valid release JSON from the remote", "404 twice")

    r = s.check("--endpoint", f"{BASE}/m/badjson", "--endpoint", f"{BASE}/m/dynamic")
    expect("error" in r and "result" not in r, f"bad JSON ends the check at once: {r}")

    r = s.check("--endpoint", f"{BASE}/m/invalid", "--endpoint", f"{BASE}/m/dynamic")
    expect_eq(r.get("result"), "update", "an invalid manifest is passed over")
    r = s.check("--endpoint", f"{BASE}/m/dynamic", "--endpoint", f"{BASE}/m/invalid", "--version", "1.3.0")
    expect_eq(r.get("result"), "none", "same version: nothing to do")
    r = s.check("--endpoint", f"{BASE}/m/dynamic", "--version", "1.4.0", "--allow-downgrades")
    expect_eq(r.get("version"), "1.3.0", "allow-downgrades offers an older release")


def case_placeholders_and_headers(s: Suite):
    ROUTES.table["/m/echo/windows/x86_64/1.2.0-rc.1%2B7/nsis"] = lambda h: h.plain(204)
    ROUTES.table["/m/echo/beta/x86_64/1.2.0-rc.1%2B7/unknown"] = lambda h: h.plain(204)
    ROUTES.clear()
    tmpl = f"{BASE}/m/echo/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}/{{{{bundle_type}}}}"
    r = s.check("--endpoint", tmpl, "--version", "1.2.0-rc.1+7")
    expect_eq(r.get("result"), "none", f"placeholders filled in ({r}, {ROUTES.seen()})")
    r = s.check("--endpoint", tmpl, "--version", "1.2.0-rc.1+7", "--target", "beta", "--bundle", "XYZ")
    expect_eq(r.get("result"), "none", f"target override and unknown bundle ({r}, {ROUTES.seen()})")
    (path, headers), (_, headers2) = ROUTES.seen("/m/echo")
    expect_eq(headers.get("accept"), "application/json", "check Accept header")
    expect(headers.get("user-agent", "").startswith("corvella-updater/"), f"user agent: {headers}")

    ROUTES.clear()
    r = s.check("--endpoint", f"{BASE}/m/204", "--header", "Accept=text/x-test", "--header", "X-Extra=1")
    (_, headers), = ROUTES.seen("/m/204")
    expect_eq((headers.get("accept"), headers.get("x-extra")), ("text/x-test", "1"), "caller headers win")


def case_static_flow(s: Suite):
    manifest = {"version": "v1.3.0", "notes": "static", "platforms": {
        "windows-x86_64": {"url": f"{BASE}/pkg/good", "signature": s.sig},
        "linux-x86_64": {"url": f"{BASE}/pkg/missing", "signature": "x"}}}
    ROUTES.table["/m/static"] = lambda h: h.plain(200, json.dumps(manifest).encode())
    ROUTES.clear()
    r = s.check("--endpoint", f"{BASE}/m/static", "--download")
    expect_eq(r.get("target"), "windows-x86_64", f"NSIS build falls back to the short key ({r})")
    expect_eq(r.get("version"), "1.3.0", "leading v trimmed")
    expect("download_error" not in r, f"download verified: {r.get('download_error')}")
    expect_eq(r["bytes"], len(s.package), "every byte reported")
    expect_eq(r["file_size"], len(s.package), "every byte kept")
    expect_eq(r["file_on_disk"], len(s.package), "file on disk")
    expect_eq(r["content_lengths"], [len(s.package)], "announced length")
    expect_eq(r["finished"], 1, "one finish")
    expect(not r["chunk_after_finish"], "no chunk after finish")
    expect_eq(r["head_hex"][:4], "4d5a", "package bytes")
    if not s.wine:  # Windows folders are guarded by ACLs, not mode bits
        expect_eq(r["folder_mode"], 0o700, "private folder")
    (_, headers), = ROUTES.seen("/pkg/good")
    expect_eq(headers.get("accept"), "application/octet-stream", "download Accept header")
    expect(headers.get("user-agent", "").startswith("corvella-updater/"), "download user agent")

    # Legacy signatures through the same path.
    ROUTES.table["/m/dynamic-legacy"] = lambda h: h.plain(200, dynamic("1.3.0", f"{BASE}/pkg/good", s.sig_legacy))
    r = s.check("--endpoint", f"{BASE}/m/dynamic-legacy", "--download")
    expect("download_error" not in r and r.get("file_size") == len(s.package), f"legacy verified: {r}")
    expect_eq(r["target"], "windows-x86_64-nsis", "dynamic form matches the first key")
    expect_eq(s.leftovers(), [], "handles removed their folders")


def case_download_outcomes(s: Suite):
    empty_sig = s.keys.sign(b"")
    ROUTES.table.update({
        "/pkg/empty": lambda h: h.plain(200, b""),
        "/pkg/tampered": lambda h: h.plain(200, s.package[:-1] + b"!"),
        "/pkg/teapot": lambda h: h.plain(418, b"short and stout"),
        "/pkg/weird": lambda h: h.plain(599, b""),
    })
    r = s.download(f"{BASE}/pkg/missing")
    expect_eq(r.get("download_error"), "Download request failed with status: 404 Not Found", "404")
    expect_eq((r["chunks"], r["finished"]), (0, 0), "a failed status reports nothing")
    r = s.download(f"{BASE}/pkg/teapot")
    expect_eq(r.get("download_error"), "Download request failed with status: 418 I'm a teapot", "418")
    r = s.download(f"{BASE}/pkg/weird")
    expect_eq(r.get("download_error"), "Download request failed with status: 599 <unknown status code>", "599")

    r = s.download(f"{BASE}/pkg/empty", empty_sig)
    expect("download_error" not in r, f"empty package verified: {r}")
    expect_eq((r["chunks"], r["finished"], r["file_size"]), (0, 1, 0), "empty body: no chunk, one finish")

    r = s.download(f"{BASE}/pkg/tampered")
    expect_eq(r.get("download_error"), "The signature verification failed", "tampered package")
    expect_eq(r["finished"], 1, "finish comes before the check")
    r = s.download(f"{BASE}/pkg/good", s.keys.sign(s.package, key="other"))
    expect_eq(r.get("download_error"), "The signature was created with a different key than the one provided",
              "other key")
    r = s.download(f"{BASE}/pkg/good", "not base64!")
    expect(r.get("download_error", "").startswith("Invalid symbol 32, offset 3."), f"bad signature text: {r}")
    expect_eq(r["bytes"], len(s.package), "signature text faults show only after the download")
    # Redirects are followed, but never from HTTPS down to plain HTTP.
    ROUTES.table["/pkg/moved"] = lambda h: h.plain(302, b"", {"Location": f"{BASE}/pkg/good"})
    ROUTES.table["/pkg/downgraded"] = lambda h: h.plain(302, b"", {"Location": f"http://{UPDATE_HOST}/pkg/good"})
    r = s.download(f"{BASE}/pkg/moved")
    expect("download_error" not in r and r["file_size"] == len(s.package), f"HTTPS redirect followed: {r}")
    r = s.download(f"{BASE}/pkg/downgraded")
    expect(r.get("download_error", "").startswith("error sending request for url"), f"no redirect to HTTP: {r}")
    r = s.download(f"http://{UPDATE_HOST}/pkg/good")
    expect("download_error" not in r, f"the plain-HTTP fixture answers: {r}")
    expect_eq(s.leftovers(), [], "failed downloads leave nothing behind")


def case_content_length(s: Suite):
    body = bytes(range(42))
    sig = s.keys.sign(body)
    forms = {"plus": "+42", "minus": "-1", "sign": "+", "space": "4 2", "plain": "42"}
    for name, value in forms.items():
        ROUTES.table[f"/cl/{name}"] = (lambda v: lambda h: h.chunked([body[:20], body[20:]],
                                                                   [("Content-Length", v)]))(value)
    ROUTES.table["/cl/framed"] = lambda h: h.plain(200, body)
    ROUTES.table["/cl/short"] = lambda h: h.chunked([body, body, body], [("Content-Length", "10")])
    want = {"plus": [42], "space": [None], "plain": [42], "framed": [42]}
    for name, lengths in want.items():
        r = s.download(f"{BASE}/cl/{name}", sig)
        expect("download_error" not in r, f"{name}: {r}")
        expect_eq(r["content_lengths"], lengths, f"Content-Length {name}")
        expect_eq(r["bytes"], 42, f"{name} body")
    # A negative or sign-only length is a framing error for the HTTP layer
    # (RFC 9112 section 6.3): the response is dropped, not reported as unknown.
    for name in ("minus", "sign"):
        r = s.download(f"{BASE}/cl/{name}", sig)
        expect(r.get("download_error", "").startswith("error sending request for url"), f"{name}: {r}")
        expect_eq((r["chunks"], r["finished"]), (0, 0), f"{name}: nothing reported")
    r = s.download(f"{BASE}/cl/short", sig)
    expect_eq(r.get("download_error"), "Download exceeded its announced Content-Length of 10 bytes", "longer body")
    expect_eq(r["finished"], 0, "no finish after a failed body")


def case_endless_body(s: Suite):
    block = b"\0" * (1 << 20)

    def endless(h):
        h.send_response(200)
        h.send_header("Transfer-Encoding", "chunked")
        h.send_header("Connection", "close")
        h.end_headers()
        chunk = b"%x\r\n" % len(block) + block + b"\r\n"
        while True:
            h.wfile.write(chunk)

    ROUTES.table["/pkg/endless"] = endless
    cap = 64 << 20
    r = s.download(f"{BASE}/pkg/endless", s.sig, "--max-bytes", str(cap))
    expect_eq(r.get("download_error"), f"Download exceeded the size limit of {cap} bytes", "cap")
    expect(r["bytes"] <= cap, "nothing past the cap reported")
    expect_eq(r["finished"], 0, "no finish")
    expect_eq(s.leftovers(), [], "the partial file is gone")


def case_tls_switches(s: Suite):
    ROUTES.table["/m/tls"] = lambda h: h.plain(204)
    r = s.check("--endpoint", f"https://{UPDATE_HOST}:8443/m/tls")
    expect("error" in r, f"an untrusted certificate is refused: {r}")
    r = s.check("--endpoint", f"https://{UPDATE_HOST}:8443/m/tls", "--insecure-certs")
    expect_eq(r.get("result"), "none", f"dangerousAcceptInvalidCerts: {r}")
    r = s.check("--endpoint", f"https://{WRONG_HOST}/m/tls")
    expect("error" in r, f"a certificate for another name is refused: {r}")
    r = s.check("--endpoint", f"https://{WRONG_HOST}/m/tls", "--insecure-hostnames")
    expect_eq(r.get("result"), "none", f"dangerous-accept-invalid-hostnames: {r}")


def case_proxies(s: Suite):
    ROUTES.table["/m/proxied"] = lambda h: h.plain(204)
    url = f"{BASE}/m/proxied"
    proxy = f"http://{PROXY_HOST}:3128"
    dead = f"http://{PROXY_HOST}:3999"
    target = f"{UPDATE_HOST}:443"

    def via_proxy(*args, env=None) -> bool:
        before = len(s.proxy.targets)
        r = s.check("--endpoint", url, *args, env=env)
        used = s.proxy.targets[before:] == [target]
        # NOTE: under Wine 8 the exchange inside the CONNECT tunnel fails after the proxy
        # has seen the right CONNECT; there only the choice of proxy is checked.
        if not (s.wine and used):
            expect_eq(r.get("result"), "none", f"proxied check {args} {env}: {r}; proxy saw {s.proxy.targets[before:]}")
        return used

    expect(not via_proxy(), "no proxy by default")
    for var in ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
        expect(via_proxy(env={var: proxy}), f"{var} is used")
    expect(not via_proxy(env={"HTTP_PROXY": dead}), "HTTP_PROXY is for plain HTTP only")
    for var in ("NO_PROXY", "no_proxy"):
        expect(not via_proxy(env={"HTTPS_PROXY": dead, var: UPDATE_HOST}), f"{var} bypasses the proxy")
    expect(not via_proxy(env={"HTTPS_PROXY": dead, "NO_PROXY": ".corvella.app"}), "NO_PROXY domain suffix")
    expect(via_proxy("--proxy", proxy, env={"HTTPS_PROXY": dead, "NO_PROXY": "*"}), "an explicit proxy wins")
    expect(not via_proxy("--no-proxy", env={"HTTPS_PROXY": dead}), "the no-proxy switch ignores the environment")
    r = s.check("--endpoint", url, env={"HTTPS_PROXY": dead})
    expect(r.get("error", "").startswith(f"error sending request for url ({url})"), f"a dead proxy is an error: {r}")
    r = s.check("--endpoint", url, "--proxy", "ftp://proxy.example/")
    expect("error" in r, f"an unusable proxy URL fails the check: {r}")
    if s.wine:
        # WinHTTP speaks plain HTTP to a proxy only: any other proxy, set or from the
        # environment, is a clear error and never a silent direct connection.
        for args, env in ((["--proxy", "socks5://proxy.example:1080"], None),
                          ([], {"HTTPS_PROXY": "socks5h://proxy.example:1080"}),
                          ([], {"ALL_PROXY": "https://proxy.example:3128"})):
            before = len(ROUTES.seen("/m/proxied"))
            r = s.check("--endpoint", url, *args, env=env)
            expect("unsupported proxy URL" in r.get("error", "") and "(usable proxy schemes: http://)" in r["error"],
                   f"WinHTTP refuses the proxy {args or env}: {r}")
            expect_eq(len(ROUTES.seen("/m/proxied")), before, f"no direct request instead ({args or env})")

    # The download goes through the proxy too.
    before = len(s.proxy.targets)
    r = s.download(f"{BASE}/pkg/good", s.sig, env={"HTTPS_PROXY": proxy})
    expect(s.wine or "download_error" not in r, f"proxied download: {r}")
    expect_eq(s.proxy.targets[before:], [target], "download tunnelled")


def bridge(s: Suite, calls: list, *args: str, vanish: dict | None = None) -> dict:
    """Page-bridge calls through the router and the shipped permission table."""
    full_env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    payload = json.dumps({"calls": calls, "vanish": vanish or {}})
    temp_root = f"Z:{s.tmp_root}" if s.wine else str(s.tmp_root)
    res = subprocess.run([*(s.wine or []), str(s.driver), "bridge", "--pubkey", s.keys.main["pub_b64"],
                          "--temp-root", temp_root, *args], input=payload, capture_output=True, text=True, env=full_env,
                         timeout=180)
    if res.returncode != 0:
        raise AssertionError(f"driver exit {res.returncode}: {res.stderr}")
    return json.loads(res.stdout)


LOCAL = "corvella://localhost/index.html"


def progress_ok(messages: list, size: int, what: str) -> None:
    """Started (with the length) first, then one Progress per chunk, Finished last."""
    events = [m["event"] for m in messages]
    expect(events and events[0] == "Started" and events[-1] == "Finished" and
           events.count("Started") == 1 and events.count("Finished") == 1 and
           set(events[1:-1]) == {"Progress"}, f"{what}: event order {events[:3]}...{events[-3:]}")
    expect_eq(messages[0]["data"], {"contentLength": size}, f"{what}: Started carries the content length")
    expect_eq(sum(m["data"]["chunkLength"] for m in messages[1:-1]), size, f"{what}: chunk lengths add up")
    expect_eq(messages[-1], {"event": "Finished"}, f"{what}: Finished has no data")


def case_bridge_operations(s: Suite):
    rng = random.Random(5)
    big = b"\x7fELF" + rng.randbytes(5 * 1024 * 1024 - 4)
    big_sig = s.keys.sign(big)
    empty_sig = s.keys.sign(b"")
    ROUTES.table.update({
        "/b/big": lambda h: h.plain(200, big),
        "/b/empty": lambda h: h.plain(200, b""),
        "/b/m-big": lambda h: h.plain(200, dynamic("1.3.0", f"{BASE}/b/big", big_sig, notes="big",
                                                   pub_date="2026-02-03T04:05:06Z")),
        "/b/m-empty": lambda h: h.plain(200, dynamic("1.3.0", f"{BASE}/b/empty", empty_sig)),
        "/b/m-gone": lambda h: h.plain(200, dynamic("1.3.0", f"{BASE}/b/gone", big_sig)),
        "/b/m-tampered": lambda h: h.plain(200, dynamic("1.3.0", f"{BASE}/b/big", empty_sig)),
    })
    appimage = s.work / "apps" / "Corvella.AppImage"
    appimage.parent.mkdir(exist_ok=True)
    appimage.write_bytes(b"old version")
    appimage.chmod(0o755)
    # Wine sees the host's files under drive Z:.
    appimage_arg = f"Z:{appimage}" if s.wine else str(appimage)
    common = ["--appimage", appimage_arg, "--bundle", "APP"]

    # The hosted app's origin is refused before anything runs.
    ROUTES.clear()
    r = bridge(s, [{"cmd": f"plugin:updater|{op}", "args": {}, "origin": "https://app.corvella.app/login"}
                   for op in ("check", "download", "install", "download_and_install")],
               "--endpoint", f"{BASE}/b/m-big", *common)
    expect_eq({x["message"] for x in r["results"]},
              {f"Command plugin:updater|{op} not allowed by ACL" for op in
               ("check", "download", "install", "download_and_install")}, "hosted app refused")
    expect_eq(ROUTES.seen(), [], "a refused call made no request")

    # Local page: check, a 5 MiB download with its progress, install.
    ROUTES.clear()
    r = bridge(s, [
        {"cmd": "plugin:updater|check", "args": {}},
        {"cmd": "plugin:updater|download", "args": {"rid": "$0.rid", "onEvent": "__CHANNEL__:11",
                                                     "headers": [["X-Page", "1"]]}},
        {"cmd": "plugin:updater|install", "args": {"updateRid": "$0.rid", "bytesRid": "$1"}},
    ], "--endpoint", f"{BASE}/b/m-big", *common)
    check_r, download_r, install_r = r["results"]
    meta = check_r.get("value") or {}
    expect_eq((meta.get("version"), meta.get("currentVersion"), meta.get("date"), meta.get("body")),
              ("1.3.0", "1.2.0", "2026-02-03T04:05:06Z", "big"), f"metadata {check_r}")
    expect(isinstance(meta.get("rid"), int) and meta.get("rawJson", {}).get("notes") == "big", f"metadata {meta}")
    expect(download_r["state"] == "resolved" and isinstance(download_r["value"], int), f"download {download_r}")
    progress_ok(r["messages"]["11"], len(big), "5 MiB download")
    expect_eq(install_r, {"state": "resolved", "value": None}, "install on the AppImage build")
    expect(appimage.read_bytes() == big, "install put the package in place of the AppImage file")
    if not s.wine:  # Windows has no mode bits to set
        expect_eq(appimage.stat().st_mode & 0o777, 0o755, "the new file is executable")
    (_, pkg_headers), = ROUTES.seen("/b/big")
    expect_eq((pkg_headers.get("x-page"), pkg_headers.get("accept")), ("1", "application/octet-stream"),
              "the call's headers replace the update's, and Accept is added")

    # An empty body gives only Finished; a failed download no Finished at all.
    r = bridge(s, [
        {"cmd": "plugin:updater|check", "args": {}},
        {"cmd": "plugin:updater|download", "args": {"rid": "$0.rid", "onEvent": "__CHANNEL__:21"}},
    ], "--endpoint", f"{BASE}/b/m-empty", *common)
    expect_eq(r["results"][1]["state"], "resolved", f"empty download {r['results'][1]}")
    expect_eq(r["messages"].get("21"), [{"event": "Finished"}], "empty body: only Finished")
    r = bridge(s, [
        {"cmd": "plugin:updater|check", "args": {}},
        {"cmd": "plugin:updater|download", "args": {"rid": "$0.rid", "onEvent": "__CHANNEL__:31"}},
    ], "--endpoint", f"{BASE}/b/m-gone", *common)
    expect_eq(r["results"][1], {"state": "rejected", "message": "`Download request failed with status: 404 Not Found`"},
              "a bad status reaches the page in backticks")
    expect_eq(r["messages"].get("31", []), [], "a failed download sends no progress at all")

    # A tampered download_and_install replaces nothing.
    appimage.write_bytes(b"old version")
    r = bridge(s, [
        {"cmd": "plugin:updater|check", "args": {}},
        {"cmd": "plugin:updater|download_and_install", "args": {"rid": "$0.rid", "onEvent": "__CHANNEL__:41"}},
    ], "--endpoint", f"{BASE}/b/m-tampered", *common)
    expect_eq(r["results"][1], {"state": "rejected", "message": "The signature verification failed"}, "tampered")
    expect_eq(r["messages"]["41"][-1], {"event": "Finished"}, "Finished comes before the signature check")
    expect(appimage.read_bytes() == b"old version", "a failed verification replaced the file")

    # Two downloads of one update at once, each with its own headers, and a page
    # that goes away after the first messages of its channel.
    ROUTES.clear()
    r = bridge(s, [
        {"cmd": "plugin:updater|check", "args": {}},
        {"cmd": "plugin:updater|download", "async": True,
         "args": {"rid": "$0.rid", "onEvent": "__CHANNEL__:51", "headers": [["X-Copy", "a"]]}},
        {"cmd": "plugin:updater|download", "async": True,
         "args": {"rid": "$0.rid", "onEvent": "__CHANNEL__:52", "headers": [["X-Copy", "b"]], "timeout": 60000}},
        {"cmd": "wait"},
        {"cmd": "plugin:updater|download_and_install", "args": {"rid": "$0.rid", "onEvent": "__CHANNEL__:53"}},
    ], "--endpoint", f"{BASE}/b/m-big", *common, vanish={"53": 2})
    _, a, b, _, gone = r["results"]
    expect(a["state"] == b["state"] == "resolved" and a["value"] != b["value"], f"concurrent downloads {a} {b}")
    progress_ok(r["messages"]["51"], len(big), "first concurrent download")
    progress_ok(r["messages"]["52"], len(big), "second concurrent download")
    expect_eq(sorted(str(h.get("x-copy")) for p, h in ROUTES.seen("/b/big")), ["None", "a", "b"],
              "each copy sent its own headers, and the stored update kept none of them")
    expect_eq(gone, {"state": "resolved", "value": None}, "the download went on after the page went away")
    expect(r["lost"].get("53", 0) > 0, "the vanished page's channel lost its messages")
    expect(appimage.read_bytes() == big, "download_and_install put the package in place")

    # A .deb build's install says why it does not install.
    appimage.write_bytes(b"old version")
    r = bridge(s, [
        {"cmd": "plugin:updater|check", "args": {}},
        {"cmd": "plugin:updater|download_and_install", "args": {"rid": "$0.rid", "onEvent": "__CHANNEL__:61"}},
    ], "--endpoint", f"{BASE}/b/m-big", "--appimage", appimage_arg, "--bundle", "DEB")
    expect_eq(r["results"][1], {"state": "rejected", "message":
                                "This installation is managed by the system package manager; install the update "
                                "through it."}, "deb build install")
    expect(appimage.read_bytes() == b"old version", "the deb build replaced a file")


CASES = [case_check_outcomes, case_placeholders_and_headers, case_static_flow, case_download_outcomes,
         case_content_length, case_endless_body, case_tls_switches, case_proxies, case_bridge_operations]


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--only", default=None)
    ap.add_argument("--wine", default=None, help="wrapper that runs the Windows driver under Wine")
    ap.add_argument("--wine-prefix", default=None, help="ready Wine prefix to copy for this run")
    opts = ap.parse_args()
    try:
        e2e.require_tools(["unshare", "ip", "mount", "openssl", "minisign"])
        e2e.enter_namespace([str(Path(__file__).resolve()), *sys.argv[1:]])
        work = Path(tempfile.mkdtemp(prefix="corvella-update-e2e-"))
        e2e.setup_network()
        certs = e2e.make_certs(work, [UPDATE_HOST, PROXY_HOST])
        e2e.install_trust_and_hosts(work, certs, extra_hosts=[PROXY_HOST, WRONG_HOST])
        serve_https(443, certs.cert, certs.key)
        serve_https(8443, certs.rogue_cert, certs.rogue_key)
        serve_http(80)  # the same routes in plain HTTP, for the downgrade check
        proxy = Proxy(3128)
        wine = None
        if opts.wine:
            prefix = work / "wineprefix"
            if opts.wine_prefix and Path(opts.wine_prefix).is_dir():
                shutil.copytree(opts.wine_prefix, prefix, symlinks=True)
            os.environ["CORVELLA_WINEPREFIX"] = str(prefix)
            wine = [str(Path(opts.wine).resolve())]
        suite = Suite(Path(opts.driver).resolve(), work, Keys(work), proxy, wine)
    except e2e.EnvironmentProblem as e:
        print(f"environment: {e}", file=sys.stderr)
        return 2

    failures = 0
    for case in CASES:
        if opts.only and opts.only not in case.__name__:
            continue
        t0 = time.monotonic()
        try:
            case(suite)
            print(f"PASS {case.__name__} ({time.monotonic() - t0:.1f} s)")
        except Exception as e:  # noqa: BLE001 - report and go on with the next case
            failures += 1
            print(f"FAIL {case.__name__}: {e}")
            traceback.print_exc()
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
