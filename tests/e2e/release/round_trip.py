"""A release cut with corvella-release, taken by a running shell.

Version A is the real shell, copied as "Corvella.AppImage" with its bundle
marker set to "APP" and the update key replaced by one made for this run.
Version B (1.3.0, a small executable that records its version and arguments)
is released with the release tool and that key: its output folder is served
as it is from the release host. A updates itself to B and B runs. With B's
package tampered after the release, A stays A and keeps running.
"""

import base64
import subprocess
import time
from pathlib import Path

import corvella_e2e as e2e
from corvella_e2e import check, log, wait_for

UPDATE_HOST = e2e.HOSTS["update"]
REPO = Path(__file__).resolve().parents[3]
MARKER = b"corvella.bundle-type.v1="
RESTART_STATUS = 2147483647 & 0xFF
ARGS = ["--from", "round trip"]
PACKAGE = "corvella-1.3.0.AppImage"


def keygen(folder: Path):
    pub, sec = folder / "release.pub", folder / "release.sec"
    e2e._run(["minisign", "-G", "-W", "-f", "-p", str(pub), "-s", str(sec)])
    return sec, base64.b64encode(pub.read_bytes())


def version_a(shell: str, pubkey_b64: bytes) -> bytes:
    data = Path(shell).read_bytes()
    shipped = (REPO / "packaging" / "release-key.pub.b64").read_text().strip().encode()
    check(len(shipped) == len(pubkey_b64) and data.count(shipped) == 1, "the shipped key text is in the binary once")
    check(data.count(MARKER) == 1, "the bundle marker is in the binary once")
    data = data.replace(shipped, pubkey_b64)
    at = data.find(MARKER) + len(MARKER)
    return data[:at] + b"APP" + data[at + 3:]


def run(h):
    fx = h.fixture
    tool = Path(h.shell_path).parent / "tools" / "corvella-release"
    check(tool.is_file(), f"no release tool at {tool}")
    keys = h.workdir / "keys"
    keys.mkdir()
    sec, pub_b64 = keygen(keys)

    build = h.workdir / "build-b"
    build.mkdir()
    (build / PACKAGE).write_bytes(b"#!/bin/sh\n# Corvella 1.3.0\nprintf '%s\\n' 1.3.0 \"$@\" > \"$CORVELLA_E2E_RECORD\"\n")
    release = h.workdir / "release"
    r = subprocess.run([str(tool), "--version", "1.3.0", "--notes", "Round trip", "--base-url",
                        f"https://{UPDATE_HOST}/1.3.0", "--secret-key", str(sec), "--pubkey", pub_b64.decode(),
                        "--out", str(release), "--target", f"linux-x86_64-appimage,linux-x86_64={build / PACKAGE}"],
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, f"corvella-release failed: {r.stderr}")
    log(r.stdout.strip())

    served = {"package": (release / PACKAGE).read_bytes()}
    fx.route("/latest.json", e2e.Response(200, (release / "latest.json").read_bytes(), "application/json"),
             host=UPDATE_HOST)
    fx.route(f"/1.3.0/{PACKAGE}", lambda req: e2e.Response(200, served["package"], "application/octet-stream"),
             host=UPDATE_HOST)

    apps = h.workdir / "apps"
    apps.mkdir()
    appimage = apps / "Corvella.AppImage"
    a = version_a(h.shell_path, pub_b64)
    record = h.workdir / "ran.txt"

    def start_a():
        appimage.unlink(missing_ok=True)
        appimage.write_bytes(a)
        appimage.chmod(0o755)
        record.unlink(missing_ok=True)
        fx.clear()
        return h.start_shell(binary=str(appimage), args=ARGS,
                             env={"APPIMAGE": str(appimage), "CORVELLA_E2E_RECORD": str(record)})

    # A takes the release and B runs.
    shell = start_a()
    rc = shell.wait_exit(90, "A to install B and restart")
    check(rc == RESTART_STATUS, f"exit status {rc}, want the restart code's {RESTART_STATUS}")
    check(appimage.read_bytes() == served["package"], "the AppImage does not hold B")
    wait_for(lambda: record.exists() and record.read_text().endswith("\n"), 20, "B to run")
    check(record.read_text().split("\n")[:-1] == ["1.3.0", *ARGS], f"B ran with {record.read_text()!r}")
    log("A updated itself to B, and B ran")

    # B's package changed after the release: A stays A.
    tampered = bytearray(served["package"])
    tampered[-2] ^= 0x01
    served["package"] = bytes(tampered)
    shell = start_a()
    shell.window()
    wait_for(lambda: fx.requests_where(lambda q: q.host == UPDATE_HOST and q.path == f"/1.3.0/{PACKAGE}"), 60,
             "A to download the tampered package")
    time.sleep(3.0)
    check(shell.alive(), "A exited on a tampered package")
    check(appimage.read_bytes() == a, "A's file was replaced by a tampered package")
    check(not record.exists(), "something ran")
    log("tampered B refused: A kept running")
