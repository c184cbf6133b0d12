#!/usr/bin/python3
"""--version and --help answer before the shell starts: printed on standard output, exit
status 0, with no display to connect to, and nothing created in the runtime folder (the
single-instance lock lives there) or the config folder."""
import os
import subprocess
import sys
import tempfile

APP_HOST = sys.argv[2]
CASES = [
    (["--version"], "Corvella 1.2.0\n"),
    (["--help"], None),
    (["-h"], None),
    # The option wins wherever it stands, a link beside it included.
    (["corvella://app/tasks/1", "--version"], "Corvella 1.2.0\n"),
]


def main():
    shell = sys.argv[1]
    failures = []
    for args, expected in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            folders = {name: os.path.join(tmp, name) for name in ("home", "runtime", "config", "cache")}
            for path in folders.values():
                os.makedirs(path, mode=0o700)
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
            env.update(HOME=folders["home"], XDG_RUNTIME_DIR=folders["runtime"], XDG_CONFIG_HOME=folders["config"],
                       XDG_CACHE_HOME=folders["cache"], http_proxy="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9")
            r = subprocess.run([shell] + args, env=env, capture_output=True, text=True, timeout=60)
            left = sorted(os.path.relpath(os.path.join(d, f), tmp) for d, _, fs in os.walk(tmp) for f in fs)
            problems = []
            if r.returncode != 0:
                problems.append(f"exit status {r.returncode}")
            if expected is not None and r.stdout != expected:
                problems.append(f"printed {r.stdout!r}")
            if expected is None and not (r.stdout.startswith("Usage: corvella-desktop") and "--version" in r.stdout
                                         and f"https://{APP_HOST}/<path>" in r.stdout):
                problems.append(f"help text {r.stdout!r}")
            if r.stderr:
                problems.append(f"standard error {r.stderr!r}")
            if left:
                problems.append(f"left files {left}")
            if problems:
                failures.append(f"{args}: " + "; ".join(problems))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
