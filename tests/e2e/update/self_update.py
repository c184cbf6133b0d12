"""The start-up update of an AppImage build, on the real shell.

The shell binary is copied into a scratch folder as "Corvella.AppImage" with
its bundle marker set to "APP" and the update key replaced by one made for
this run (both patched in place, same lengths), and started with $APPIMAGE
naming the copy. The release fixture offers 1.3.0, whose package is a small
executable that writes its version and arguments to a file.

- A good release: the shell downloads and verifies the package, puts it in
  place of the file, exits with the restart code (2147483647, seen as 255)
  and starts the new file with the same arguments, which proves it ran.
- A tampered package, a signature by another key, a 404 manifest, an
  unreachable endpoint and an equal version: nothing is replaced and the shell
  keeps running.
- While the manifest request hangs, the hosted page's bridge calls still
  answer within 100 ms; the updater operations are refused on the hosted
  app's origin, and the page-side wrapper rejects install before download
  without any bridge traffic.
"""

import base64
import os
import stat
import threading
import time
from pathlib import Path

import corvella_e2e as e2e
from corvella_e2e import check, log, wait_for

UPDATE_HOST = e2e.HOSTS["update"]
REPO = Path(__file__).resolve().parents[3]
MARKER = b"corvella.bundle-type.v1="
RESTART_STATUS = 2147483647 & 0xFF  # what a POSIX parent sees of the restart code
ARGS = ["--first", "two words", ""]

PAGE_JS = r"""
var b = window.__CORVELLA__;
var traffic = 0;
var sent = [];
window.addEventListener('__corvella:ipc', function (e) {
  traffic++;
  // Calls made together travel as one message holding an array of them.
  try {
    [].concat(JSON.parse(e.detail)).forEach(function (d) {
      if (d.cmd.indexOf('plugin:updater|') === 0) sent.push(d.args);
    });
  } catch (_) {}
});
function timed(i) {
  var t0 = performance.now();
  return b.core.invoke('plugin:window|is_maximized', {label: 'main'}).then(function () {
    return performance.now() - t0;
  }, function (e) { return 'rejected: ' + e; });
}
var times = [];
// The first call of a document also sets up its messenger; the timed ones follow it.
[0, 1, 2, 3, 4].reduce(function (p, i) {
  return p.then(function () { return timed(i); }).then(function (t) { times.push(t); });
}, timed(-1)).then(function () {
  return b.updater.check().then(function () { return 'resolved'; }, function (e) { return String(e); });
}).then(function (refused) {
  var u = new b.updater.Update({rid: 4242, currentVersion: '1.2.0', version: '1.3.0'});
  var before = traffic;
  return u.install().then(function () { return {state: 'resolved'}; }, function (e) {
    return {state: 'rejected', message: String(e), traffic: traffic - before};
  }).then(function (early) {
    // The wrapper's arguments as they leave the page (the calls themselves are refused here).
    var u = new b.updater.Update({rid: 7});
    return Promise.allSettled([
      b.updater.check({headers: {'X-One': '1', 'x-two': 'a b'}, timeout: 5, allowDowngrades: true}),
      u.download(function () {}, {headers: new Headers([['X-Three', '3']])}),
      u.downloadAndInstall(null, {timeout: 9})
    ]).then(function () {
      report('page', {times: times, refused: refused, early: early, sent: sent,
                      updaterMembers: Object.keys(b.updater).sort()});
    });
  });
});
"""


class Keys:
    def __init__(self, folder: Path):
        self.dir = folder
        folder.mkdir()
        self.main = self._keygen("main")
        self.other = self._keygen("other")

    def _keygen(self, name: str) -> dict:
        # The test key takes the place of the shipped key's text in the binary, byte for
        # byte, so it must be as long. minisign writes the key id in its comment without
        # leading zeros: about one key in 256 comes out shorter and is made again.
        shipped = len((REPO / "packaging" / "release-key.pub.b64").read_text().strip())
        pub, sec = self.dir / f"{name}.pub", self.dir / f"{name}.sec"
        for _ in range(64):
            e2e._run(["minisign", "-G", "-W", "-f", "-p", str(pub), "-s", str(sec)])
            pub_b64 = base64.b64encode(pub.read_bytes())
            if len(pub_b64) == shipped:
                break
        return {"pub": pub, "sec": sec, "pub_b64": pub_b64}

    def sign(self, data: bytes, key: str) -> str:
        f = self.dir / f"data-{time.time_ns()}"
        f.write_bytes(data)
        sig = f.with_suffix(".minisig")
        e2e._run(["minisign", "-S", "-s", str(getattr(self, key)["sec"]), "-m", str(f), "-x", str(sig), "-t", "e2e"])
        return base64.b64encode(sig.read_bytes()).decode()


def patched_binary(shell: str, pubkey_b64: bytes) -> bytes:
    data = Path(shell).read_bytes()
    shipped = (REPO / "packaging" / "release-key.pub.b64").read_text().strip().encode()
    check(len(shipped) == len(pubkey_b64), f"key text lengths differ: {len(shipped)} vs {len(pubkey_b64)}")
    check(data.count(shipped) == 1, f"the shipped key text occurs {data.count(shipped)} times in the binary")
    at = data.find(MARKER)
    check(at >= 0 and data.count(MARKER) == 1, "the bundle marker is not in the binary exactly once")
    data = data.replace(shipped, pubkey_b64)
    return data[:at + len(MARKER)] + b"APP" + data[at + len(MARKER) + 3:]


def new_version(record: Path) -> bytes:
    # The "release": writes its version and arguments, one per line, then ends.
    return (b"#!/bin/sh\n# Corvella 1.3.0 (end-to-end release)\n"
            b"printf '%s\\n' 1.3.0 \"$@\" > \"$CORVELLA_E2E_RECORD\"\n" + b"#" * 4000 + b"\n")


def run(h):
    fx = h.fixture
    keys = Keys(h.workdir / "keys")
    apps = h.workdir / "apps"
    apps.mkdir()
    appimage = apps / "Corvella.AppImage"
    binary = patched_binary(h.shell_path, keys.main["pub_b64"])
    record = h.workdir / "relaunched.txt"
    package = new_version(record)
    good_sig = keys.sign(package, "main")

    state = {"manifest": None, "package": package, "hang": None}

    def manifest(req):
        if state["hang"] is not None:
            state["hang"].wait(60)
        if state["manifest"] is None:
            return e2e.Response(404, "no release", "text/plain")
        return e2e.Response(200, state["manifest"], "application/json")

    fx.route("/latest.json", manifest, host=UPDATE_HOST)
    fx.route("/corvella-1.3.0.AppImage", lambda req: e2e.Response(200, state["package"], "application/octet-stream"),
             host=UPDATE_HOST)
    fx.route("/login", e2e.page(PAGE_JS))

    def offer(version: str, signature: str) -> str:
        import json
        return json.dumps({"version": version, "notes": "e2e", "platforms": {"linux-x86_64-appimage": {
            "url": f"https://{UPDATE_HOST}/corvella-1.3.0.AppImage", "signature": signature}}})

    def fresh_copy():
        if appimage.exists():
            appimage.unlink()
        appimage.write_bytes(binary)
        appimage.chmod(0o755)

    def start():
        fx.clear()
        return h.start_shell(binary=str(appimage), args=ARGS,
                             env={"APPIMAGE": str(appimage), "CORVELLA_E2E_RECORD": str(record)})

    def updater_requests(path=None):
        return fx.requests_where(lambda r: r.host == UPDATE_HOST and (path is None or r.path == path))

    # 1. A good release replaces the file and restarts into it.
    fresh_copy()
    state["manifest"] = offer("1.3.0", good_sig)
    shell = start()
    rc = shell.wait_exit(90, "the update to install and restart")
    check(rc == RESTART_STATUS, f"exit status {rc}, want the restart code's {RESTART_STATUS}")
    check(appimage.read_bytes() == package, "the AppImage file does not hold the new package")
    check(stat.S_IMODE(appimage.stat().st_mode) == 0o755, f"mode {oct(appimage.stat().st_mode)}")
    check(sorted(p.name for p in apps.iterdir()) == ["Corvella.AppImage"],
          f"left beside the AppImage: {sorted(p.name for p in apps.iterdir())}")
    wait_for(lambda: record.exists() and record.read_text().endswith("\n"), 20, "the new version to run")
    lines = record.read_text().split("\n")[:-1]
    check(lines == ["1.3.0", *ARGS], f"the new version ran with {lines}, want ['1.3.0', *{ARGS}]")
    got = [(r.path, r.user_agent, r.headers.get("Accept")) for r in updater_requests()]
    check([p for p, _, _ in got] == ["/latest.json", "/corvella-1.3.0.AppImage"], f"updater requests: {got}")
    check(all(ua and ua.startswith("corvella-updater/") for _, ua, _ in got), f"updater user agents: {got}")
    check(got[1][2] == "application/octet-stream", f"package Accept header {got[1][2]!r}")
    log("good release: replaced, restarted with the same arguments")

    # 2. Every failure leaves the file alone and the shell running.
    tampered = bytearray(package)
    tampered[-2] ^= 0x01
    failures = [
        ("tampered package", offer("1.3.0", good_sig), bytes(tampered), "/corvella-1.3.0.AppImage"),
        ("other key", offer("1.3.0", keys.sign(package, "other")), package, "/corvella-1.3.0.AppImage"),
        ("404 manifest", None, package, "/latest.json"),
        ("equal version", offer("1.2.0", good_sig), package, "/latest.json"),
        ("unreachable endpoint", offer("1.3.0", good_sig), package, None),
    ]
    for name, manifest_text, body, last_path in failures:
        fresh_copy()
        record.unlink(missing_ok=True)
        state["manifest"], state["package"] = manifest_text, body
        if last_path is None:
            fx.set_mode("down")
        shell = start()
        shell.window()
        if last_path is not None:
            wait_for(lambda: updater_requests(last_path), 60, f"{name}: the updater's request for {last_path}")
        time.sleep(3.0)  # an install or an exit would have happened by now
        check(shell.alive(), f"{name}: the shell exited")
        check(appimage.read_bytes() == binary, f"{name}: the AppImage file was changed")
        check(not record.exists(), f"{name}: something was started")
        if last_path == "/latest.json":
            check(not updater_requests("/corvella-1.3.0.AppImage"), f"{name}: the package was downloaded")
        if last_path is None:
            fx.set_mode("up")
        shell.stop()
        log(f"{name}: nothing replaced, shell kept running")

    # 3. A hanging check blocks nothing the page does.
    fresh_copy()
    state["manifest"], state["package"] = None, package
    state["hang"] = threading.Event()
    try:
        shell = start()
        shell.window()
        wait_for(lambda: updater_requests("/latest.json"), 60, "the hanging manifest request")
        page = fx.wait_report("page", 60, "the hosted page's bridge report").body["data"]
        check(not state["hang"].is_set(), "the check ended before the page's calls")
    finally:
        state["hang"].set()
    log(f"bridge answer times while the check hangs: {page['times']}")
    check(all(isinstance(t, (int, float)) and t < 100 for t in page["times"]),
          f"bridge calls took {page['times']} ms while the check hung")
    check(page["refused"] == "Command plugin:updater|check not allowed by ACL",
          f"updater check from the hosted app: {page['refused']!r}")
    check(page["early"] == {"state": "rejected", "message": "Update.install called before Update.download",
                            "traffic": 0}, f"install before download: {page['early']}")
    check(page["updaterMembers"] == ["Update", "check"], f"updater members: {page['updaterMembers']}")
    sent = page["sent"]
    check(len(sent) == 4, f"updater calls sent: {sent}")
    check(sent[1] == {"headers": [["x-one", "1"], ["x-two", "a b"]], "timeout": 5, "allowDowngrades": True},
          f"check arguments: {sent[1]}")
    check(sent[2]["rid"] == 7 and sent[2]["headers"] == [["x-three", "3"]] and
          str(sent[2]["onEvent"]).startswith("__CHANNEL__:"), f"download arguments: {sent[2]}")
    check(sent[3]["rid"] == 7 and sent[3]["timeout"] == 9 and "headers" not in sent[3] and
          str(sent[3]["onEvent"]).startswith("__CHANNEL__:"), f"downloadAndInstall arguments: {sent[3]}")
    check(shell.alive(), "the shell exited")
    check(appimage.read_bytes() == binary, "the AppImage file was changed")
