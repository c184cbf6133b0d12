"""Hermetic end-to-end harness for the Corvella desktop shell.

Everything runs inside fresh mount + network + PID namespaces, so the real host
names resolve to fixture servers on 127.0.0.1 and a CA made for this run is
trusted, while nothing on the machine changes. When the namespace's first
process exits, the kernel ends every process left in it, so no run can leak a
shell, an Xvfb or a WebKit child.

Python standard library only (Debian's /usr/bin/python3). The outside tools are
unshare, ip, mount, openssl, Xvfb, openbox, dbus-daemon, xdotool, xwininfo,
xprop and ImageMagick's import.
"""

from __future__ import annotations

import collections
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from dataclasses import dataclass, field
from email.message import Message
from pathlib import Path
from typing import Callable, Iterable

HOSTS = {
    "app": "app.corvella.app",
    "apex": "corvella.app",
    "www": "www.corvella.app",
    "update": "releases.corvella.app",
}
APP_HOST = HOSTS["app"]
LOGIN_URL = f"https://{APP_HOST}/login"
LOADER_URL = "corvella://localhost/index.html"
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
              "(KHTML, like Gecko) Corvella-Desktop/0.1")

SCREEN_W, SCREEN_H = 1920, 1200
_INSIDE_MARK = "CORVELLA_E2E_INSIDE"
_SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
_T0 = time.monotonic()


class Failure(AssertionError):
    """A scenario expectation that did not hold; the message says which."""


class EnvironmentProblem(RuntimeError):
    """The machine cannot host the suite (missing tool, no namespaces)."""


def log(msg: str) -> None:
    print(f"[{time.monotonic() - _T0:7.2f}s] {msg}", flush=True)


def check(cond, msg: str) -> None:
    if not cond:
        raise Failure(msg)


# Processes that must stay up: a wait fails at once when one of them ends.
_watched: list["Proc"] = []


def wait_for(cond: Callable[[], object], timeout: float, what: str, interval: float = 0.05):
    """Poll cond until it returns something truthy; return that value.

    Raises Failure naming `what` when the time-out passes first, or as soon as
    a watched process (every started shell, until it is stopped or expected to
    exit) has ended. Time-outs here are generous limits against hangs, never
    measurements.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = cond()
        if value:
            return value
        for p in list(_watched):
            rc = p.popen.poll()
            if rc is not None:
                _watched.remove(p)
                raise Failure(f"{p.name} exited with status {rc} while waiting for {what}")
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout:g}s waiting for {what}")
        time.sleep(interval)


def require_tools(names: Iterable[str]) -> None:
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        raise EnvironmentProblem(
            "missing tools: " + ", ".join(missing) +
            " (apt-get install xvfb xauth xdotool x11-utils openbox dbus-x11 imagemagick iproute2 openssl)")


# --------------------------------------------------------------------------------------------
# Namespaces


def inside_namespace() -> bool:
    return os.environ.get(_INSIDE_MARK) == "1"


def enter_namespace(argv: list[str]) -> None:
    """Re-exec argv inside new mount, network and PID namespaces (never returns).

    As root `unshare -m -n -p`; otherwise a user namespace maps us to root
    first. The forked child is the namespace's PID 1; unshare kills it if
    unshare itself is killed (e.g. by a CTest time-out), and the kernel then
    ends every process in the namespace.
    """
    if inside_namespace():
        return
    require_tools(["unshare"])
    cmd = ["unshare"]
    if os.geteuid() != 0:
        cmd.append("-r")
    cmd += ["-m", "-n", "-p", "-f", "--mount-proc", "--kill-child=SIGKILL", "--propagation", "private"]
    cmd += [sys.executable, *argv]
    env = dict(os.environ)
    env[_INSIDE_MARK] = "1"
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execvpe(cmd[0], cmd, env)
    except OSError as e:
        raise EnvironmentProblem(f"cannot exec unshare: {e}") from e


def _run(cmd: list[str], **kw) -> subprocess.CompletedProcess:
    res = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if res.returncode != 0:
        raise EnvironmentProblem(f"`{' '.join(cmd)}` failed ({res.returncode}): {res.stderr.strip()}")
    return res


def setup_network() -> None:
    """Loopback up plus one non-loopback IPv4 address.

    NOTE: glibc's getaddrinfo with AI_ADDRCONFIG (GLib, hence WebKit, uses it)
    returns nothing for non-localhost names unless some non-loopback IPv4
    address is configured. 192.0.2.1 is TEST-NET-1 and never routed.
    """
    _run(["ip", "link", "set", "lo", "up"])
    _run(["ip", "link", "add", "cve2e0", "type", "veth", "peer", "name", "cve2e1"])
    _run(["ip", "addr", "add", "192.0.2.1/32", "dev", "cve2e0"])
    _run(["ip", "link", "set", "cve2e0", "up"])


def bind_mount(src: Path, target: str) -> None:
    _run(["mount", "--bind", str(src), target])


# --------------------------------------------------------------------------------------------
# Certificates


@dataclass
class CertSet:
    ca_cert: Path
    cert: Path            # leaf for all fixture hosts, signed by the trusted test CA
    key: Path
    rogue_cert: Path      # same names, signed by a CA nobody trusts
    rogue_key: Path


def make_certs(workdir: Path, hosts: Iterable[str]) -> CertSet:
    d = workdir / "pki"
    d.mkdir()
    san = ",".join([f"DNS:{h}" for h in hosts] + ["DNS:localhost", "IP:127.0.0.1"])

    def ca(name: str) -> tuple[Path, Path]:
        key, crt = d / f"{name}.key", d / f"{name}.crt"
        _run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", str(key), "-out", str(crt), "-days", "3",
              "-subj", f"/CN=Corvella e2e {name} {os.getpid()}-{time.time_ns()}",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        return key, crt

    def leaf(name: str, ca_key: Path, ca_crt: Path) -> tuple[Path, Path]:
        key, csr, crt = d / f"{name}.key", d / f"{name}.csr", d / f"{name}.crt"
        ext = d / f"{name}.ext"
        ext.write_text(f"subjectAltName={san}\nbasicConstraints=critical,CA:FALSE\n"
                       "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        _run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", str(key), "-out", str(csr), "-subj", f"/CN={APP_HOST}"])
        _run(["openssl", "x509", "-req", "-in", str(csr), "-CA", str(ca_crt), "-CAkey", str(ca_key),
              "-CAcreateserial", "-out", str(crt), "-days", "2", "-extfile", str(ext)])
        return key, crt

    ca_key, ca_crt = ca("trusted-ca")
    key, crt = leaf("leaf", ca_key, ca_crt)
    rogue_ca_key, rogue_ca_crt = ca("rogue-ca")
    rkey, rcrt = leaf("rogue-leaf", rogue_ca_key, rogue_ca_crt)
    return CertSet(ca_crt, crt, key, rcrt, rkey)


def install_trust_and_hosts(workdir: Path, certs: CertSet, extra_hosts: Iterable[str] = ()) -> None:
    """Bind-mount our hosts file and certificate folder over the system ones (this namespace
    only). The test CA is in both forms the system's folder offers: the bundle (GLib's TLS
    reads it) and a link named by its subject hash (the updater's OpenSSL looks roots up so)."""
    hosts = workdir / "hosts"
    names = list(HOSTS.values()) + list(extra_hosts)
    hosts.write_text("127.0.0.1 localhost\n::1 localhost ip6-localhost\n" +
                     "".join(f"127.0.0.1 {n}\n" for n in names))
    bind_mount(hosts, "/etc/hosts")
    if not os.path.exists(_SYSTEM_CA_BUNDLE):
        raise EnvironmentProblem(f"{_SYSTEM_CA_BUNDLE} is missing (apt-get install ca-certificates)")
    system_dir = Path(_SYSTEM_CA_BUNDLE).parent
    certs_dir = workdir / "ssl-certs"
    certs_dir.mkdir()
    for entry in os.scandir(system_dir):
        if entry.name == Path(_SYSTEM_CA_BUNDLE).name:
            continue
        if entry.is_symlink():
            # relative targets resolve inside the copy, absolute ones outside the folder
            os.symlink(os.readlink(entry.path), certs_dir / entry.name)
        elif entry.is_file():
            shutil.copyfile(entry.path, certs_dir / entry.name)
    ca_text = certs.ca_cert.read_text()
    (certs_dir / Path(_SYSTEM_CA_BUNDLE).name).write_text(Path(_SYSTEM_CA_BUNDLE).read_text() + "\n" + ca_text)
    subject_hash = _run(["openssl", "x509", "-noout", "-subject_hash", "-in", str(certs.ca_cert)]).stdout.strip()
    n = 0
    while os.path.lexists(certs_dir / f"{subject_hash}.{n}"):
        n += 1
    (certs_dir / f"{subject_hash}.{n}").write_text(ca_text)
    bind_mount(certs_dir, str(system_dir))


# --------------------------------------------------------------------------------------------
# Fixture servers


@dataclass
class Request:
    seq: int
    t: float                 # time.monotonic() when the request line arrived
    scheme: str
    port: int
    method: str
    target: str              # as sent: path plus query
    path: str
    query: str
    host: str                # Host header without the port
    headers: Message
    body: bytes
    conn: int                # connection number (see Fixture.connections)

    @property
    def user_agent(self) -> str | None:
        return self.headers.get("User-Agent")

    @property
    def url(self) -> str:
        return f"{self.scheme}://{self.host}{self.target}"

    @property
    def kind(self) -> str:
        """'navigation' for a document load, else 'fetch' (a script's or a subresource's request)."""
        mode = self.headers.get("Sec-Fetch-Mode")
        if mode:
            return "navigation" if mode == "navigate" else "fetch"
        accept = self.headers.get("Accept", "")
        return "navigation" if "text/html" in accept else "fetch"

    def summary(self) -> str:
        hdrs = "; ".join(f"{k}: {v}" for k, v in self.headers.items())
        return (f"#{self.seq} t={self.t - _T0:7.2f}s conn={self.conn} {self.method} {self.url} "
                f"kind={self.kind}\n      {hdrs}")


@dataclass
class Response:
    status: int = 200
    body: bytes | str = b""
    content_type: str = "text/html; charset=utf-8"
    headers: dict = field(default_factory=dict)
    cut_after: int | None = None  # bytes of the body sent before the connection is cut


@dataclass
class Connection:
    seq: int
    t: float
    port: int
    mode: str                # listener mode when accepted: up / untrusted
    tls: str = ""            # "", "ok" or "failed: reason"


@dataclass
class Report:
    t: float
    host: str
    body: object             # parsed JSON (or the raw text)
    user_agent: str | None


REPORT_JS = """
function report(kind, data) {
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({kind: kind, data: data === undefined ? null : data, href: location.href})});
}
"""


def page(script: str = "", title: str = "Fixture", body: str = "") -> str:
    """A fixture page with the report() helper and the given script."""
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title></head>"
            f"<body style='background:#fff'>{body}<script>{REPORT_JS}\n{script}</script></body></html>")


Handler = Callable[[Request], Response]


class _HTTPHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CorvellaFixture/1"
    sys_version = ""

    def __init__(self, sock, addr, listener: "_Listener", conn: Connection):
        self.listener = listener
        self.conn_rec = conn
        super().__init__(sock, addr, listener)

    def log_message(self, fmt, *args):  # the request log replaces stderr chatter
        pass

    def _serve(self):
        fx = self.listener.fixture
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        host = self.headers.get("Host") or ""
        host = host[:host.index("]") + 1] if host.startswith("[") and "]" in host else host.split(":", 1)[0]
        req = fx._record(self.listener, self, path, query, host, body)
        try:
            resp = fx._dispatch(req)
        except Exception:  # a broken fixture handler answers 599 and says why in the log
            fx.errors.append(traceback.format_exc())
            resp = Response(599, "fixture handler raised:\n" + traceback.format_exc(), "text/plain")
        data = resp.body.encode() if isinstance(resp.body, str) else resp.body
        self.send_response(resp.status)
        self.send_header("Content-Type", resp.content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for k, v in resp.headers.items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            if resp.cut_after is not None:
                # A transfer cut off half-way: the length promised, part of the body, then
                # the connection goes.
                self.wfile.write(data[:resp.cut_after])
                self.wfile.flush()
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            self.wfile.write(data)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = _serve


class _Listener:
    """One port. Modes: up, down (connections refused), untrusted (a cert from another CA),
    hang (connections accepted, never answered, until the mode changes)."""

    def __init__(self, fixture: "Fixture", port: int, tls: bool):
        self.fixture, self.port, self.tls = fixture, port, tls
        self.mode = "down"
        self.sock: socket.socket | None = None
        self.lock = threading.Lock()
        self.active: set[socket.socket] = set()
        self.stopped = False
        self.thread = threading.Thread(target=self._loop, name=f"fixture:{port}", daemon=True)
        self.thread.start()

    # socketserver.BaseRequestHandler only needs these from its "server"
    server_name = "fixture"
    server_port = 0

    def set_mode(self, mode: str) -> None:
        if mode not in ("up", "down", "untrusted", "hang"):
            raise ValueError(mode)
        with self.lock:
            if mode == "down":
                if self.sock is not None:
                    self.sock.close()
                    self.sock = None
                self._drop_active()
            else:
                if self.sock is None:
                    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    s.bind(("127.0.0.1", self.port))
                    s.listen(64)
                    self.sock = s
                if mode != self.mode:
                    # kept-alive connections from the old mode must not carry on in the new one
                    self._drop_active()
            self.mode = mode

    def _drop_active(self) -> None:
        for c in list(self.active):
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stop(self) -> None:
        self.stopped = True
        self.set_mode("down")

    def _loop(self) -> None:
        while not self.stopped:
            with self.lock:
                sock, mode = self.sock, self.mode
            if sock is None:
                time.sleep(0.02)
                continue
            try:
                ready, _, _ = select.select([sock], [], [], 0.05)
                if not ready:
                    continue
                conn, addr = sock.accept()
            except (OSError, ValueError):
                continue  # closed under us by set_mode("down")
            rec = self.fixture._connection(self.port, mode)
            threading.Thread(target=self._handle, args=(conn, addr, mode, rec), daemon=True).start()

    def _handle(self, conn: socket.socket, addr, mode: str, rec: Connection) -> None:
        with self.lock:
            self.active.add(conn)
        try:
            if mode == "hang":
                conn.settimeout(None)
                while conn.recv(4096):  # until the client gives up or set_mode drops us
                    pass
                return
            conn.settimeout(30)
            if self.tls:
                ctx = self.fixture.untrusted_ctx if mode == "untrusted" else self.fixture.trusted_ctx
                try:
                    conn = ctx.wrap_socket(conn, server_side=True)
                    rec.tls = "ok"
                    with self.lock:
                        self.active.add(conn)
                except (ssl.SSLError, OSError) as e:
                    rec.tls = f"failed: {e}"
                    return
            _HTTPHandler(conn, addr, self, rec)
        except (OSError, ssl.SSLError):
            pass
        finally:
            with self.lock:
                self.active.discard(conn)
            try:
                conn.close()
            except OSError:
                pass


class Fixture:
    """HTTPS on 443 and HTTP on 80 and 3000, scriptable per test.

    Every request is recorded (path, headers, time); POST /report on any host
    records what fixture pages observed. Routes are matched on (method, host,
    path); the newest matching route wins.
    """

    def __init__(self, certs: CertSet, ports: dict[int, bool] | None = None):
        self.trusted_ctx = self._ctx(certs.cert, certs.key)
        self.untrusted_ctx = self._ctx(certs.rogue_cert, certs.rogue_key)
        self.lock = threading.Lock()
        self.requests: list[Request] = []
        self.connections: list[Connection] = []
        self.reports: list[Report] = []
        self.errors: list[str] = []
        self.routes: list[tuple[str | None, str | None, str, Handler]] = []
        ports = ports if ports is not None else {443: True, 80: False, 3000: False}
        self.listeners = {p: _Listener(self, p, tls) for p, tls in ports.items()}
        for listener in self.listeners.values():
            listener.set_mode("up")

    @staticmethod
    def _ctx(cert: Path, key: Path) -> ssl.SSLContext:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(str(cert), str(key))
        ctx.set_alpn_protocols(["http/1.1"])
        return ctx

    # -- scripting

    def route(self, path: str, handler: Handler | Response | str, host: str | None = APP_HOST,
              method: str | None = "GET") -> None:
        """Answer `method path` on `host` (None: any) with a handler, a Response or page text."""
        if isinstance(handler, str):
            handler = Response(body=handler)
        if isinstance(handler, Response):
            fixed = handler
            handler = lambda _req: fixed  # noqa: E731
        with self.lock:
            self.routes.append((method, host, path, handler))

    def listen(self, port: int, tls: bool) -> None:
        """Serve one more port (e.g. 8443 with TLS, or 3001) with the same routes and logs."""
        if port not in self.listeners:
            self.listeners[port] = _Listener(self, port, tls)
            self.listeners[port].set_mode("up")

    def set_mode(self, mode: str, port: int = 443) -> None:
        log(f"fixture: port {port} -> {mode}")
        self.listeners[port].set_mode(mode)

    def stop(self) -> None:
        for listener in self.listeners.values():
            listener.stop()

    def clear(self) -> None:
        with self.lock:
            self.requests.clear()
            self.connections.clear()
            self.reports.clear()

    # -- observation

    def requests_where(self, pred: Callable[[Request], bool] = lambda r: True) -> list[Request]:
        with self.lock:
            return [r for r in self.requests if pred(r)]

    def reports_where(self, pred: Callable[[Report], bool] = lambda r: True) -> list[Report]:
        with self.lock:
            return [r for r in self.reports if pred(r)]

    def wait_request(self, pred: Callable[[Request], bool], timeout: float, what: str) -> Request:
        return wait_for(lambda: next(iter(self.requests_where(pred)), None), timeout, what)

    def wait_report(self, kind: str, timeout: float, what: str | None = None) -> Report:
        return wait_for(lambda: next(iter(self.reports_where(
            lambda r: isinstance(r.body, dict) and r.body.get("kind") == kind)), None),
            timeout, what or f"a page report of kind {kind!r}")

    def connections_where(self, port: int = 443, since: float = 0.0) -> list[Connection]:
        with self.lock:
            return [c for c in self.connections if c.port == port and c.t >= since]

    def bursts(self, port: int = 443, since: float = 0.0, gap: float = 1.0) -> list[tuple[float, int]]:
        """(start time, connection count) of each burst: connections less than `gap` apart."""
        out: list[list] = []
        last = None
        for c in self.connections_where(port, since):
            if last is None or c.t - last > gap:
                out.append([c.t, 0])
            out[-1][1] += 1
            last = c.t
        return [(t, n) for t, n in out]

    def attempts(self, port: int = 443, since: float = 0.0, gap: float = 1.0) -> list[float]:
        """Start times of connection bursts (one per attempt to reach the host)."""
        return [t for t, _ in self.bursts(port, since, gap)]

    def describe(self) -> str:
        with self.lock:
            lines = ["request log:"]
            lines += ["  " + r.summary() for r in self.requests] or ["  (no requests)"]
            lines.append("connections:")
            lines += [f"  #{c.seq} t={c.t - _T0:7.2f}s port={c.port} mode={c.mode} tls={c.tls or '-'}"
                      for c in self.connections] or ["  (none)"]
            lines.append("page reports:")
            lines += [f"  t={r.t - _T0:7.2f}s {r.host}: {json.dumps(r.body)}" for r in self.reports] or ["  (none)"]
            if self.errors:
                lines.append("fixture handler errors:")
                lines += self.errors
        return "\n".join(lines)

    # -- internals

    def _connection(self, port: int, mode: str) -> Connection:
        with self.lock:
            c = Connection(len(self.connections) + 1, time.monotonic(), port, mode)
            self.connections.append(c)
            return c

    def _record(self, listener: _Listener, h: _HTTPHandler, path, query, host, body) -> Request:
        with self.lock:
            r = Request(len(self.requests) + 1, time.monotonic(), "https" if listener.tls else "http",
                        listener.port, h.command, h.path, path, query, host, h.headers, body, h.conn_rec.seq)
            self.requests.append(r)
            return r

    def _dispatch(self, req: Request) -> Response:
        if req.method == "POST" and req.path == "/report":
            try:
                body = json.loads(req.body.decode("utf-8"))
            except ValueError:
                body = req.body.decode("utf-8", "replace")
            with self.lock:
                self.reports.append(Report(time.monotonic(), req.host, body, req.user_agent))
            return Response(204, b"")
        with self.lock:
            routes = list(reversed(self.routes))
        for method, host, path, handler in routes:
            if (method is None or method == req.method) and (host is None or host == req.host) \
                    and path == req.path:
                return handler(req)
        return Response(404, f"no fixture route for {req.method} {req.host}{req.path}\n", "text/plain")


# --------------------------------------------------------------------------------------------
# Processes


class Proc:
    """A child in its own process group, logs in files, ended group-wide on stop()."""

    def __init__(self, name: str, cmd: list[str], env: dict, logdir: Path, **kw):
        self.name = name
        self.cmd = cmd
        self.out_path = logdir / f"{name}.stdout"
        self.err_path = logdir / f"{name}.stderr"
        self._out = open(self.out_path, "wb")
        self._err = open(self.err_path, "wb")
        self.t_exec = time.monotonic()
        self.popen = subprocess.Popen(cmd, env=env, stdout=kw.pop("stdout", self._out), stderr=self._err,
                                      stdin=subprocess.DEVNULL, start_new_session=True, **kw)
        self.pid = self.popen.pid

    def alive(self) -> bool:
        return self.popen.poll() is None

    def watch(self) -> None:
        """Make every wait fail at once if this process ends."""
        if self not in _watched:
            _watched.append(self)

    def unwatch(self) -> None:
        if self in _watched:
            _watched.remove(self)

    def wait_exit(self, timeout: float, what: str | None = None) -> int:
        """Wait for an exit the scenario expects; returns the status."""
        self.unwatch()
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name} still running after {timeout:g}s" + (f" ({what})" if what else ""))

    def stop(self, grace: float = 3.0) -> None:
        self.unwatch()
        if self.popen.poll() is None:
            self._signal_group(signal.SIGTERM)
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        # children (WebKit's helpers) may outlive their parent for a moment
        self._signal_group(signal.SIGKILL)
        try:
            self.popen.wait(5)
        except subprocess.TimeoutExpired:
            pass
        for f in (self._out, self._err):
            if not f.closed:
                f.close()

    def _signal_group(self, sig) -> None:
        try:
            os.killpg(self.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass

    def stderr_text(self, tail: int = 120) -> str:
        try:
            lines = self.err_path.read_text(errors="replace").splitlines()
        except OSError:
            return ""
        return "\n".join(lines[-tail:])

    def stdout_text(self, tail: int = 120) -> str:
        try:
            lines = self.out_path.read_text(errors="replace").splitlines()
        except OSError:
            return ""
        return "\n".join(lines[-tail:])

    # -- the process tree (WebKit runs its web and network processes as children)

    def tree_pids(self) -> list[int]:
        children = collections.defaultdict(list)
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
            except OSError:
                continue
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            children[ppid].append(int(entry))
        out, todo = [], [self.pid]
        while todo:
            p = todo.pop()
            out.append(p)
            todo.extend(children.get(p, []))
        return out

    def tree_memory_kib(self) -> tuple[int, int, dict[int, str]]:
        """(PSS sum, RSS sum, {pid: comm}) over the process and its descendants."""
        m = self.tree_memory()
        return m["pss"], m["rss"], m["names"]

    def tree_memory(self) -> dict:
        """KiB summed over the process and its descendants: pss, rss and uss (private pages,
        which unlike PSS do not depend on what else runs on the machine), plus {pid: comm}
        and PSS by role: the program itself ("ui") and each helper by its name."""
        out = {"pss": 0, "rss": 0, "uss": 0}
        names = {}
        pss_by_role: dict[str, int] = {}
        for pid in self.tree_pids():
            try:
                text = Path(f"/proc/{pid}/smaps_rollup").read_text()
                names[pid] = Path(f"/proc/{pid}/comm").read_text().strip()
            except OSError:
                continue
            for line in text.splitlines():
                key, _, rest = line.partition(":")
                if key == "Pss":
                    out["pss"] += int(rest.split()[0])
                    role = "ui" if pid == self.pid else names[pid]
                    pss_by_role[role] = pss_by_role.get(role, 0) + int(rest.split()[0])
                elif key == "Rss":
                    out["rss"] += int(rest.split()[0])
                elif key in ("Private_Clean", "Private_Dirty"):
                    out["uss"] += int(rest.split()[0])
        out["names"] = names
        out["pss_by_role"] = pss_by_role
        return out


# --------------------------------------------------------------------------------------------
# X session


@dataclass
class Screenshot:
    width: int
    height: int
    data: bytes               # packed RGB
    path: Path | None = None

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def count(self, rgb: tuple[int, int, int], box: tuple[int, int, int, int] | None = None,
              tol: int = 0) -> int:
        x0, y0, w, h = box or (0, 0, self.width, self.height)
        n = 0
        for y in range(y0, y0 + h):
            row = self.data[(y * self.width + x0) * 3:(y * self.width + x0 + w) * 3]
            if tol == 0:
                pat = bytes(rgb)
                i = row.find(pat)
                while i != -1:
                    if i % 3 == 0:
                        n += 1
                    i = row.find(pat, i + 1)
            else:
                for i in range(0, len(row), 3):
                    if all(abs(row[i + k] - rgb[k]) <= tol for k in range(3)):
                        n += 1
        return n

    def changed_box(self, other: "Screenshot", box: tuple[int, int, int, int] | None = None
                    ) -> tuple[int, int, int, int] | None:
        """Bounding box (x, y, w, h) of the pixels that differ from `other`, or None."""
        x0, y0, w, h = box or (0, 0, self.width, self.height)
        xs, ys = [], []
        for y in range(y0, y0 + h):
            a = self.data[(y * self.width + x0) * 3:(y * self.width + x0 + w) * 3]
            b = other.data[(y * other.width + x0) * 3:(y * other.width + x0 + w) * 3]
            if a == b:
                continue
            first = next(i for i in range(len(a)) if a[i] != b[i])
            last = next(i for i in range(len(a) - 1, -1, -1) if a[i] != b[i])
            xs += [x0 + first // 3, x0 + last // 3]
            ys.append(y)
        if not ys:
            return None
        return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1

    def solid_blocks(self, rgb: tuple[int, int, int], min_w: int, min_h: int,
                     box: tuple[int, int, int, int] | None = None) -> list[tuple[int, int, int, int]]:
        """Rectangles (x, y, w, h) where at least min_h consecutive rows hold a run of
        min_w or more pixels of exactly `rgb` that overlap the run above."""
        x0, y0, w, h = box or (0, 0, self.width, self.height)
        pat = re.compile(b"(?:" + re.escape(bytes(rgb)) + b")+")
        open_blocks: list[list[int]] = []      # [x_start, x_end, y_start, rows]
        done: list[tuple[int, int, int, int]] = []
        for y in range(y0, y0 + h):
            row = self.data[(y * self.width + x0) * 3:(y * self.width + x0 + w) * 3]
            runs = []
            for m in pat.finditer(row):
                s = m.start() + (-m.start()) % 3
                e = m.end() - (m.end() - s) % 3
                if (e - s) // 3 >= min_w:
                    runs.append((x0 + s // 3, x0 + e // 3))
            nxt = []
            for rs, re_ in runs:
                blk = next((b for b in open_blocks if b[0] < re_ and rs < b[1]), None)
                if blk:
                    nxt.append([max(blk[0], rs), min(blk[1], re_), blk[2], blk[3] + 1])
                    open_blocks.remove(blk)
                else:
                    nxt.append([rs, re_, y, 1])
            for b in open_blocks:
                if b[3] >= min_h:
                    done.append((b[0], b[2], b[1] - b[0], b[3]))
            open_blocks = nxt
        done += [(b[0], b[2], b[1] - b[0], b[3]) for b in open_blocks if b[3] >= min_h]
        return done


def start_session_bus(procs: list, env: dict, sock: Path, logdir: Path, name: str = "dbus") -> str:
    """A private session bus (added to `procs`); returns its address."""
    dbus = Proc(name, ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                       f"--address=unix:path={sock}", "--print-address=1"], env, logdir)
    procs.append(dbus)
    wait_for(lambda: dbus.out_path.read_text().strip(), 10, "the session bus address")
    return dbus.out_path.read_text().strip().splitlines()[0]


class XSession:
    """Xvfb on a free display, openbox (EWMH) and a private session bus."""

    kind = "x11"

    def __init__(self, workdir: Path, logdir: Path):
        require_tools(["Xvfb", "openbox", "dbus-daemon", "xdotool", "xwininfo", "xprop", "import"])
        self.workdir, self.logdir = workdir, logdir
        self.procs: list[Proc] = []
        self._displayfd = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self) -> None:
        workdir, logdir = self.workdir, self.logdir
        # A private socket folder: our display can never clash with one outside.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        _run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"])
        base_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(workdir / "x-home"),
                    "TMPDIR": str(workdir / "tmp")}
        (workdir / "x-home").mkdir()
        r, w = os.pipe()
        xvfb = Proc("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
                             "-nolisten", "tcp", "-noreset", "+extension", "RANDR"],
                    base_env, logdir, pass_fds=(w,))
        self.procs.append(xvfb)
        os.close(w)
        # Xvfb writes the number and then a newline; keep our end open until it is
        # gone, or its second write fails and takes the server down.
        self._displayfd = r
        got = b""
        deadline = time.monotonic() + 20
        while not got.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([r], [], [], 0.2)
            if ready:
                chunk = os.read(r, 32)
                if not chunk:
                    break
                got += chunk
        num = got.decode().strip()
        if not num:
            raise EnvironmentProblem("Xvfb did not report a display: " + xvfb.stderr_text(20))
        self.display = f":{num}"
        self.env = dict(base_env, DISPLAY=self.display)
        log(f"Xvfb on {self.display}")

        self.bus_address = start_session_bus(self.procs, self.env, workdir / "session-bus", logdir)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

        self.procs.append(Proc("openbox", ["openbox", "--sm-disable"], self.env, logdir))
        # openbox names itself a moment before it has set up the screen (the work area
        # comes last); a window mapped in between can be placed at 0,0, whatever it asked.
        wait_for(lambda: "window id" in self._xprop_root("_NET_SUPPORTING_WM_CHECK")
                 and "CARDINAL" in self._xprop_root("_NET_WORKAREA"), 15, "openbox to manage the screen")
        log("openbox and the session bus are up")

    def close(self) -> None:
        for p in reversed(self.procs):
            p.stop(grace=1.0)
        if self._displayfd is not None:
            os.close(self._displayfd)
            self._displayfd = None

    def shell_vars(self) -> dict:
        """What a shell needs to run in this session: X11 only, even if Wayland is around."""
        return {"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus_address, "GDK_BACKEND": "x11"}

    def tool(self, *cmd: str, check_rc: bool = True, timeout: float = 20) -> str:
        res = subprocess.run(list(cmd), env=self.env, capture_output=True, text=True, timeout=timeout)
        if check_rc and res.returncode != 0:
            raise Failure(f"`{' '.join(cmd)}` failed ({res.returncode}): {res.stderr.strip()}")
        return res.stdout

    def _xprop_root(self, prop: str) -> str:
        return self.tool("xprop", "-root", prop, check_rc=False)

    # -- windows

    def windows(self, pid: int | None = None, name: str | None = None, visible: bool = True) -> list[str]:
        args = ["xdotool", "search"]
        if visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", str(pid)]
        if name is not None:
            args += ["--name", f"^{re.escape(name)}$"]
        elif pid is None:
            args += ["--name", ".*"]
        return self.tool(*args, check_rc=False).split()

    def window_name(self, wid: str) -> str:
        return self.tool("xdotool", "getwindowname", wid, check_rc=False).rstrip("\n")

    def geometry(self, wid: str) -> tuple[int, int, int, int]:
        """(x, y, width, height) of the window's client area in root coordinates."""
        out = self.tool("xwininfo", "-id", wid)
        vals = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height")):
            m = re.search(rf"^\s*{label}:\s*(-?\d+)", out, re.M)
            if not m:
                raise Failure(f"xwininfo gave no {label} for {wid}:\n{out}")
            vals[key] = int(m.group(1))
        return vals["x"], vals["y"], vals["w"], vals["h"]

    def prop(self, wid: str, name: str) -> str:
        return self.tool("xprop", "-id", wid, name, check_rc=False)

    def frame_extents(self, wid: str) -> str:
        return self.prop(wid, "_NET_FRAME_EXTENTS")

    def wm_state(self, wid: str) -> set[str]:
        """The EWMH states the window manager set, e.g. {"_NET_WM_STATE_MAXIMIZED_VERT", ...}."""
        return set(re.findall(r"_NET_WM_STATE_\w+", self.prop(wid, "_NET_WM_STATE")))

    def viewable(self, wid: str) -> bool:
        """Mapped and on screen (False once the window is hidden or minimised)."""
        out = self.tool("xwininfo", "-id", wid, check_rc=False)
        return "Map State: IsViewable" in out

    def active_window(self) -> str | None:
        m = re.search(r"window id # (0x[0-9a-f]+)", self._xprop_root("_NET_ACTIVE_WINDOW"))
        return str(int(m.group(1), 16)) if m and int(m.group(1), 16) else None

    def key(self, wid: str | None, *keys: str) -> None:
        args = ["xdotool", "key"]
        if wid:
            args += ["--window", wid]
        self.tool(*args, *keys)

    def click(self, x: int, y: int, button: int = 1) -> None:
        self.tool("xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button))

    def resize(self, wid: str, w: int, h: int) -> None:
        self.tool("xdotool", "windowsize", wid, str(w), str(h))

    def screenshot(self, path: Path | None = None) -> Screenshot:
        out = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                             capture_output=True, timeout=30)
        if out.returncode != 0:
            raise Failure(f"screenshot failed: {out.stderr.decode(errors='replace')}")
        shot = _parse_ppm(out.stdout)
        if path is not None:
            path.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(["convert", "ppm:-", str(path)], input=out.stdout, env=self.env,
                           capture_output=True, timeout=30)
            shot.path = path
        return shot


def _parse_ppm(raw: bytes) -> Screenshot:
    m = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+(\d+)\s", raw)
    if not m or int(m.group(3)) != 255:
        raise Failure("screenshot is not an 8-bit PPM")
    w, h = int(m.group(1)), int(m.group(2))
    data = raw[m.end():m.end() + w * h * 3]
    if len(data) != w * h * 3:
        raise Failure("screenshot is truncated")
    return Screenshot(w, h, data)


# --------------------------------------------------------------------------------------------
# Wayland session

BUTTONS = {1: 272, 2: 274, 3: 273}   # X button numbers -> evdev codes (BTN_LEFT, BTN_MIDDLE, BTN_RIGHT)


class WaylandSession:
    """weston's headless backend (pixman renderer, one output of SCREEN_W x SCREEN_H) with
    the test seat (harness/weston_test_seat.c: pointer, keyboard, the compositor's own
    view of windows and focus, screenshots), and a private session bus. No X server: the
    shell finds only WAYLAND_DISPLAY, so GTK takes Wayland by its own choice."""

    kind = "wayland"
    display = None

    def __init__(self, workdir: Path, logdir: Path, seat_module: str | None):
        require_tools(["weston", "dbus-daemon", "convert"])
        if not seat_module or not os.path.exists(seat_module):
            raise EnvironmentProblem(f"no weston test seat module ({seat_module!r}; CORVELLA_WESTON_SEAT)")
        self.workdir, self.logdir = workdir, logdir
        self.procs: list[Proc] = []
        self.runtime = workdir / "wayland-run"
        self.runtime.mkdir(mode=0o700)
        self.socket = self.runtime / "wayland-e2e"
        self.control = self.runtime / "test-seat"
        (workdir / "wl-home").mkdir()
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(workdir / "wl-home"),
                    "TMPDIR": str(workdir / "tmp"), "XDG_RUNTIME_DIR": str(self.runtime)}
        try:
            self.weston = Proc("weston", ["weston", "--backend=headless-backend.so", "--use-pixman",
                                          f"--width={SCREEN_W}", f"--height={SCREEN_H}", "--socket=wayland-e2e",
                                          "--no-config", f"--modules={seat_module}",
                                          f"--log={logdir / 'weston.log'}"],
                               dict(self.env, CORVELLA_WESTON_CONTROL=str(self.control)), logdir)
            self.procs.append(self.weston)
            wait_for(lambda: self.weston.popen.poll() is not None or (self.socket.exists() and self._reachable()),
                     20, "weston and its test seat")
            if self.weston.popen.poll() is not None:
                raise EnvironmentProblem("weston did not start: " + self.log_text()[-2000:])
            self.bus_address = start_session_bus(self.procs, self.env, workdir / "session-bus", logdir)
        except BaseException:
            self.close()
            raise
        log(f"weston (headless) on {self.socket}, session bus up")

    def close(self) -> None:
        for p in reversed(self.procs):
            p.stop(grace=1.0)

    def shell_vars(self) -> dict:
        return {"WAYLAND_DISPLAY": str(self.socket), "DBUS_SESSION_BUS_ADDRESS": self.bus_address}

    def log_text(self) -> str:
        try:
            return (self.logdir / "weston.log").read_text(errors="replace")
        except OSError:
            return ""

    # -- the test seat

    def _reachable(self) -> bool:
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(str(self.control))
            return True
        except OSError:
            return False

    def ask(self, command: str, timeout: float = 30) -> str:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(timeout)
            s.connect(str(self.control))
            s.sendall(command.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        text = answer.decode(errors="replace").strip()
        if text.startswith("error"):
            raise Failure(f"test seat: {command!r} -> {text}")
        return text

    def windows(self, pid: int | None = None, title: str | None = None) -> list[dict]:
        """The mapped toplevels, top of the stack first, as the compositor has them:
        pid, title, app_id, x, y, width, height, maximized, fullscreen, activated."""
        return [w for w in json.loads(self.ask("windows"))
                if (pid is None or w["pid"] == pid) and (title is None or w["title"] == title)]

    def focus(self) -> dict | None:
        """The toplevel that has the compositor's keyboard focus."""
        return json.loads(self.ask("focus"))

    def move(self, x: float, y: float) -> None:
        self.ask(f"motion {x} {y}")

    def button(self, button: int, down: bool) -> None:
        self.ask(f"button {BUTTONS[button]} {1 if down else 0}")

    def click(self, x: float, y: float, button: int = 1) -> None:
        self.move(x, y)
        self.button(button, True)
        self.button(button, False)

    def drag(self, x0: float, y0: float, x1: float, y1: float, steps: int = 10) -> None:
        self.move(x0, y0)
        self.button(1, True)
        for i in range(1, steps + 1):
            time.sleep(0.05)
            self.move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)
        self.button(1, False)

    def key(self, code: int) -> None:
        """Press and release one key, by evdev code (e.g. 50 for M)."""
        self.ask(f"key {code} 1")
        self.ask(f"key {code} 0")

    def close_window(self, pid: int) -> bool:
        """The compositor's close for the window of `pid` (as a title bar's or Alt+F4's)."""
        return self.ask(f"close {pid}") == "ok"

    def screenshot(self, path: Path | None = None) -> Screenshot:
        raw = self.workdir / "tmp" / "wayland-shot.ppm"
        self.ask(f"shot {raw}")
        shot = _parse_ppm(raw.read_bytes())
        if path is not None:
            path.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(["convert", str(raw), str(path)], capture_output=True, timeout=30)
            shot.path = path
        return shot


# --------------------------------------------------------------------------------------------
# The shell


class Shell(Proc):
    """A running shell (or any program started like one) with its own clean profile."""

    def __init__(self, h: "Harness", binary: str, name: str, args: list[str], env: dict, session=None):
        self.h = h
        self.session = session or h.x
        super().__init__(name, [binary, *args], env, h.logdir)
        self.watch()
        log(f"started {name} (pid {self.pid}): {binary}")

    def window(self, timeout: float = 30, title: str | None = "Corvella") -> str:
        """The shell's visible top-level X window (by PID, then title)."""
        if self.session.kind == "wayland":
            raise EnvironmentProblem("X window lookup in a Wayland session: use wayland_window()")
        def find():
            for wid in self.session.windows(pid=self.pid):
                if title is None or self.session.window_name(wid) == title:
                    return wid
            return None
        return wait_for(find, timeout, f"a visible window of {self.name}" + (f" titled {title!r}" if title else ""))

    def wayland_window(self, timeout: float = 30, title: str | None = "Corvella") -> dict:
        """The shell's mapped toplevel as the compositor has it (see WaylandSession.windows)."""
        return wait_for(lambda: next(iter(self.session.windows(pid=self.pid, title=title)), None), timeout,
                        f"a mapped window of {self.name}" + (f" titled {title!r}" if title else ""))



def lsan_options(full_stacks: bool = False) -> str:
    """LeakSanitizer's options for a sanitizer build of the shell: lsan.supp leaves out what
    system libraries leak of their own. Full stacks (half the speed) let a suppression name a
    library further down than the one that allocated; a scenario that loads the
    accessibility bridge needs them."""
    opts = f"suppressions={Path(__file__).with_name('lsan.supp')}:print_suppressions=0"
    return opts + (":fast_unwind_on_malloc=0" if full_stacks else "")

class Harness:
    """What a scenario gets: fixture servers, the X session, the shell launcher."""

    def __init__(self, shell_path: str | None, artifacts: Path, keep: bool = False, extra_hosts=(),
                 shell_args: Iterable[str] = (), display: str = "x11"):
        self.shell_path = shell_path
        self.shell_args = list(shell_args)
        self.artifacts = artifacts
        self.keep = keep
        self.shells: list[Shell] = []
        self.fixture: Fixture | None = None
        self.x: XSession | None = None
        self.workdir = Path(tempfile.mkdtemp(prefix="corvella-e2e-"))
        # A tmpfs private to the namespace: whatever happens to this run (even SIGKILL on
        # a time-out), its files vanish with the namespace. --keep leaves them on disk.
        self._tmpfs = not keep and inside_namespace()
        if self._tmpfs:
            _run(["mount", "-t", "tmpfs", "-o", "mode=0700", "tmpfs", str(self.workdir)])
        self.logdir = self.workdir / "logs"
        self.logdir.mkdir()
        (self.workdir / "tmp").mkdir()
        artifacts.mkdir(parents=True, exist_ok=True)
        for old in artifacts.iterdir():
            if old.is_file():
                old.unlink()
        self._homes = 0
        try:
            setup_network()
            self.certs = make_certs(self.workdir, list(HOSTS.values()) + list(extra_hosts))
            install_trust_and_hosts(self.workdir, self.certs, extra_hosts)
            self.fixture = Fixture(self.certs)
            # `x` is the display session either way: scenarios that only start shells and
            # read pages run unchanged on both.
            if display == "wayland":
                self.x = WaylandSession(self.workdir, self.logdir, os.environ.get("CORVELLA_WESTON_SEAT"))
            else:
                self.x = XSession(self.workdir, self.logdir)
            self.extra_sessions: list = []
        except BaseException:
            log("harness set-up failed; logs so far:")
            for f in sorted(self.logdir.iterdir()):
                print(f"--- {f.name}:\n{f.read_text(errors='replace')[-4000:]}", flush=True)
            self.close()
            raise

    # -- shells

    def new_home(self) -> dict:
        """Fresh HOME and XDG folders; returns the environment variables for them."""
        self._homes += 1
        home = self.workdir / f"home{self._homes}"
        dirs = {"HOME": home, "XDG_DATA_HOME": home / ".local/share", "XDG_CONFIG_HOME": home / ".config",
                "XDG_CACHE_HOME": home / ".cache", "XDG_STATE_HOME": home / ".local/state",
                "XDG_RUNTIME_DIR": self.workdir / f"run{self._homes}"}
        for d in dirs.values():
            d.mkdir(parents=True, exist_ok=True)
        os.chmod(dirs["XDG_RUNTIME_DIR"], 0o700)
        return {k: str(v) for k, v in dirs.items()}

    @property
    def wayland(self) -> bool:
        return self.x.kind == "wayland"

    def x11_session(self) -> XSession:
        """An X session beside the run's own (e.g. to take a Wayland run's files to X11)."""
        xs = XSession(self.workdir, self.logdir)
        self.extra_sessions.append(xs)
        return xs

    def shell_env(self, home: dict | None = None, extra: dict | None = None, session=None) -> dict:
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
               "TMPDIR": str(self.workdir / "tmp"),
               # no accessibility bus on the private session bus; spares a D-Bus time-out
               "NO_AT_BRIDGE": "1"}
        env.update((session or self.x).shell_vars())
        env.update(home or self.new_home())
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "G_DEBUG", "G_MESSAGES_DEBUG"):
            if k in os.environ:
                env[k] = os.environ[k]
        # Sanitizer builds check for leaks at exit; system libraries' own are not the shell's.
        env.setdefault("LSAN_OPTIONS", lsan_options())
        env.setdefault("UBSAN_OPTIONS", f"suppressions={Path(__file__).with_name('ubsan.supp')}:print_stacktrace=1")
        env.update(extra or {})
        return env

    def start_shell(self, binary: str | None = None, args: Iterable[str] = (), home: dict | None = None,
                    env: dict | None = None, name: str | None = None, session=None) -> Shell:
        if binary is None:
            binary, args = self.shell_path, [*self.shell_args, *args]
        if not binary:
            raise EnvironmentProblem("no shell binary given (--shell or CORVELLA_SHELL)")
        if not os.access(binary, os.X_OK):
            raise EnvironmentProblem(f"shell binary {binary} is not executable")
        name = name or (Path(binary).name if not self.shells else f"{Path(binary).name}-{len(self.shells) + 1}")
        sh = Shell(self, binary, name, list(args), self.shell_env(home, env, session), session)
        self.shells.append(sh)
        return sh

    # -- evidence

    SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                       "WARNING: ThreadSanitizer")

    def sanitizer_findings(self) -> list[str]:
        """Sanitizer reports in any started shell's standard error (ASan/UBSan builds)."""
        found = []
        for sh in self.shells:
            for line in sh.stderr_text(tail=100000).splitlines():
                if any(m in line for m in self.SANITIZER_MARKS):
                    found.append(f"{sh.name}: {line.strip()}")
        return found

    def screenshot(self, name: str) -> Screenshot:
        return self.x.screenshot(self.artifacts / f"{name}.png")

    def report(self) -> str:
        parts = []
        if self.fixture:
            parts.append(self.fixture.describe())
        for sh in self.shells:
            rc = sh.popen.poll()
            parts.append(f"--- {sh.name} (pid {sh.pid}, {'running' if rc is None else f'exit {rc}'}) stderr:\n"
                         f"{sh.stderr_text() or '(empty)'}")
            out = sh.stdout_text()
            if out:
                parts.append(f"--- {sh.name} stdout:\n{out}")
        return "\n".join(parts)

    def close(self) -> None:
        for sh in self.shells:
            sh.stop()
        for xs in getattr(self, "extra_sessions", []):
            xs.close()
        if self.x:
            self.x.close()
        if self.fixture:
            self.fixture.stop()
        for f in self.logdir.iterdir():
            try:
                shutil.copy(f, self.artifacts / f.name)
            except OSError:
                pass
        if self._tmpfs:
            subprocess.run(["umount", "-l", str(self.workdir)], capture_output=True)
        if not self.keep:
            shutil.rmtree(self.workdir, ignore_errors=True)


# --------------------------------------------------------------------------------------------
# The loader page as seen on screen

PAGE_BG = (0x0D, 0x12, 0x20)
ACCENT = (0x36, 0x76, 0xDF)        # "Retry" background (also the logo and the spinner's arc)


def retry_button(shot: Screenshot, window: tuple[int, int, int, int]) -> tuple[int, int, int, int] | None:
    """The "Retry" button of the offline panel, if it is on screen inside `window`.

    The logo's strokes and the spinner's arc share its colour but are far
    narrower than the button, so a solid block of at least 50 x 8 pixels of
    the accent colour is the button.
    """
    x, y, w, h = window
    box = (max(x, 0), max(y, 0), min(w, shot.width - max(x, 0)), min(h, shot.height - max(y, 0)))
    blocks = shot.solid_blocks(ACCENT, 50, 8, box)
    return max(blocks, key=lambda b: b[2] * b[3]) if blocks else None
