#!/usr/bin/env python3
"""The shell without a usable WebView2 (this build tree has no runtime) under Wine: it
says so in a message box, found by its title, and once that is answered stops with
exit status 1 and its fatal message on standard error.

usage: startup_failure.py --wine WRAPPER --exe corvella-desktop.exe --probe win_probe.exe"""
import argparse
import subprocess
import sys

TITLE = "Corvella cannot start"
FATAL = "Failed to setup app: error encountered during setup hook: the WebView2"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--wine", required=True)
    p.add_argument("--exe", required=True)
    p.add_argument("--probe", required=True)
    a = p.parse_args()
    shell = subprocess.Popen([a.wine, a.exe], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    box = subprocess.run([a.wine, a.probe, "box", TITLE, "no", "600"], capture_output=True, text=True,
                         timeout=900)
    try:
        _, err = shell.communicate(timeout=300)
    except subprocess.TimeoutExpired:
        shell.kill()
        _, err = shell.communicate()
    failures = []
    if box.returncode != 0 or not box.stdout.startswith("box Corvella"):
        failures.append(f"no message box titled {TITLE!r} ({box.stdout.strip()} {box.stderr.strip()[-200:]})")
    if shell.returncode != 1:
        failures.append(f"exit status {shell.returncode}, not 1")
    if FATAL not in err:
        failures.append("no fatal message on standard error: " + err.strip()[-300:])
    print(box.stdout.strip())
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
