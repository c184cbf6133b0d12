#!/usr/bin/env python3
"""Cross-builds the Win32 single-instance probe with mingw-w64 and runs it under Wine:
two processes hand over the exact arguments through WM_COPYDATA, a foreign marker is
ignored, and the window-state file round-trips through the roaming folder.
Exits with 77 (skipped) when the cross compiler or Wine is missing."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIP = 77
SOURCES = ["tests/win32/single_instance_probe.cpp", "src/state/handover.cpp", "src/state/window_state.cpp",
           "src/state/services.cpp", "src/support/json.cpp", "src/platform/files.cpp", "src/platform/geometry.cpp", "src/platform/win32/files.cpp",
           "src/platform/win32/single_instance.cpp", "src/platform/win32/os.cpp"]


def fail(msg: str) -> None:
    print(f"FAIL: {msg}", flush=True)
    sys.exit(1)


def build(src: Path, out: Path, cxx: str) -> Path:
    # Header-only libraries of the build machine, without its system headers.
    inc = out / "include"
    inc.mkdir(parents=True, exist_ok=True)
    for lib in ("nlohmann", "fmt"):
        link = inc / lib
        if not link.exists():
            link.symlink_to(Path("/usr/include") / lib)
    exe = out / "single_instance_probe.exe"
    inputs = [src / s for s in SOURCES] + [*src.glob("src/state/*.hpp"), *src.glob("src/platform/*.hpp"),
                                           *src.glob("src/support/*.hpp")]
    if exe.exists() and exe.stat().st_mtime > max(p.stat().st_mtime for p in inputs):
        print("the probe is up to date", flush=True)
        return exe
    cmd = [cxx, "-std=c++23", "-O1", "-DFMT_HEADER_ONLY", "-DUNICODE", "-D_UNICODE", f"-I{src / 'src'}", f"-I{inc}",
           *[str(src / s) for s in SOURCES], "-static", "-o", str(exe), "-lole32", "-lshell32", "-luuid"]
    print("building:", " ".join(cmd[:8]), "...", flush=True)
    res = subprocess.run(cmd, capture_output=True, text=True)
    if res.returncode != 0:
        fail(f"the cross build failed:\n{res.stderr[-6000:]}")
    return exe


def start_xvfb() -> tuple[subprocess.Popen, str]:
    """A private X server: Wine creates no windows at all without a display."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    got = b""
    end = time.monotonic() + 20
    while not got.endswith(b"\n") and time.monotonic() < end:
        chunk = os.read(r, 32)
        if not chunk:
            break
        got += chunk
    os.close(r)
    if not got.strip():
        xvfb.kill()
        fail("Xvfb reported no display")
    return xvfb, ":" + got.decode().strip()


class Wine:
    def __init__(self, wine: str, prefix: Path, display: str):
        self.wine = wine
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        DISPLAY=display)

    def start(self, *args, cwd=None, out=None) -> subprocess.Popen:
        return subprocess.Popen([self.wine, *map(str, args)], env=self.env, cwd=cwd, stdout=out or subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)

    def run(self, *args, cwd=None, timeout=120) -> tuple[int, str]:
        p = self.start(*args, cwd=cwd)
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            fail(f"{args} did not end in {timeout}s")
        return p.returncode, out


def wait_for_line(path: Path, text: str, timeout: float, proc: subprocess.Popen) -> None:
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if path.exists() and text in path.read_text(errors="replace"):
            return
        if proc.poll() is not None:
            fail(f"the first copy ended early ({proc.returncode}): {path.read_text(errors='replace')}")
        time.sleep(0.1)
    fail(f"no {text!r} from the first copy after {timeout}s")


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--cxx", default="x86_64-w64-mingw32-g++-posix")
    ap.add_argument("--wine", default="/usr/lib/wine/wine64")
    opts = ap.parse_args()
    cxx = shutil.which(opts.cxx)
    if not cxx:
        print(f"SKIPPED: no {opts.cxx} (install g++-mingw-w64-x86-64-posix, see scripts/deps.sh)")
        return SKIP
    if not os.access(opts.wine, os.X_OK):
        print(f"SKIPPED: no {opts.wine} (install wine64, see scripts/deps.sh)")
        return SKIP
    if not shutil.which("Xvfb"):
        print("SKIPPED: no Xvfb (install xvfb, see scripts/deps.sh)")
        return SKIP
    src, work = Path(opts.source).resolve(), Path(opts.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    exe = build(src, work, cxx)

    xvfb, display = start_xvfb()
    try:
        return probe(exe, opts.wine, display)
    finally:
        xvfb.kill()
        xvfb.wait()


def probe(exe: Path, wine_path: str, display: str) -> int:
    with tempfile.TemporaryDirectory(prefix="corvella-wine-") as tmp:
        tmp = Path(tmp)
        wine = Wine(wine_path, tmp / "prefix", display)
        try:
            return probe_in(exe, wine, tmp)
        finally:
            # Every Wine process of this private prefix ends with its server.
            subprocess.run([str(Path(wine_path).with_name("wineserver")), "-k"], env=wine.env, capture_output=True)


def probe_in(exe: Path, wine: "Wine", tmp: Path) -> int:
    if True:
        rc, out = wine.run("wineboot", "-i", timeout=300)
        print(f"wineboot: {rc}", flush=True)

        # The first copy, then a second launch from another folder with awkward arguments.
        out_file = tmp / "handovers.txt"
        first_log = tmp / "first.log"
        with open(first_log, "w") as log:
            first = wine.start(exe, "first", f"Z:{out_file}", "1", out=log)
        wait_for_line(first_log, "first", 120, first)
        print("first copy up", flush=True)

        rc, out = wine.run(exe, "foreign")
        print(f"foreign: {rc} {out.strip()}", flush=True)
        if rc != 0:
            fail(f"the foreign WM_COPYDATA was not answered with 1: {out}")

        launch_dir = tmp / "launch dir ü"
        launch_dir.mkdir()
        args = ["second", "plain", "with space", "quote\"d", "ünïcödé", "", "--flag=1"]
        rc, out = wine.run(exe, *args, cwd=launch_dir)
        print(f"second: {rc} {out.strip()}", flush=True)
        if rc != 0 or out.strip() != "forwarded":
            fail(f"the second launch did not hand over: {rc} {out}")
        try:
            first_rc = first.wait(60)
        except subprocess.TimeoutExpired:
            first.kill()
            fail("the first copy did not end after the hand-over")
        if first_rc != 0:
            fail(f"the first copy ended with {first_rc}: {first_log.read_text(errors='replace')}")

        lines = out_file.read_text(encoding="utf-8").splitlines()
        print("received:", lines, flush=True)
        if lines.count("end") != 1:
            fail(f"expected exactly one hand-over (the foreign one ignored), got {lines}")
        cwd = [ln[4:] for ln in lines if ln.startswith("cwd=")]
        got = [ln[4:] for ln in lines if ln.startswith("arg=")]
        if not got or not got[0].lower().endswith("single_instance_probe.exe"):
            fail(f"argument 0 is not the program: {got}")
        if got[1:] != args:
            fail(f"arguments differ: sent {args}, received {got[1:]}")
        if not cwd or not cwd[0].endswith("launch dir ü"):
            fail(f"working folder not handed over: {cwd}")

        # After the first copy ended, a launch becomes the first copy again.
        with open(tmp / "again.log", "w") as log:
            again = wine.start(exe, "first", f"Z:{tmp / 'again.txt'}", "1", out=log)
        wait_for_line(tmp / "again.log", "first", 120, again)
        rc, out = wine.run(exe, "second")
        if rc != 0 or again.wait(60) != 0:
            fail(f"the relaunched first copy did not take a hand-over: {rc} {out}")
        print("relaunch after exit: first again, hand-over received", flush=True)

        rc, out = wine.run(exe, "state")
        print(f"state: {rc} {out.strip()}", flush=True)
        if rc != 0:
            fail(f"the state file did not round-trip: {out}")
        roaming = list((tmp / "prefix" / "drive_c" / "users").glob("*/AppData/Roaming/com.tarnwick.corvella"))
        if len(roaming) != 1 or not (roaming[0] / ".window-state.json").is_file():
            fail(f"no .window-state.json in the roaming folder: {roaming}")
        text = (roaming[0] / ".window-state.json").read_text()
        if not text.startswith('{\n  "main": {\n    "width": 1024,') or text.endswith("\n"):
            fail(f"unexpected state file:\n{text}")
    print("PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
