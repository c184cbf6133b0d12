#!/usr/bin/python3
"""Run one end-to-end scenario in its own hermetic namespaces.

usage: run_scenario.py [--shell PATH] [--shell-arg A]... [--artifacts DIR] [--deadline S] [--keep]
                       [--display x11|wayland] SCENARIO.py [ARGS...]

A scenario is a Python file with `run(h)`, where h is a corvella_e2e.Harness:
fixture servers already up (HTTPS 443, HTTP 80 and 3000, all hosts on 127.0.0.1,
test CA trusted), a display session (Xvfb, openbox and a private session bus;
or with --display wayland weston's headless backend with a test seat) and
h.start_shell() to launch the shell with a clean profile. Optional module
attributes: EXTRA_HOSTS (more names for the hosts file and the certificate).
The scenario's folder is on sys.path, so an area can share helpers in _name.py.

Exit status: 0 pass, 1 scenario failure, 2 the machine cannot host the suite.
On failure the message, the request log, page reports and the shell's output
are printed, and screenshots plus logs stay in the artifacts folder.
"""

import argparse
import importlib.util
import os
import signal
import sys
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import corvella_e2e as e2e  # noqa: E402


class _Deadline(BaseException):
    pass


def _load(path: Path):
    sys.path.insert(1, str(path.parent))  # the area's shared helpers (e.g. _bridge.py)
    spec = importlib.util.spec_from_file_location(f"scenario_{path.stem}", path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    if not callable(getattr(mod, "run", None)):
        raise e2e.EnvironmentProblem(f"{path} has no run(h)")
    return mod


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--shell", default=os.environ.get("CORVELLA_SHELL"))
    ap.add_argument("--artifacts", default=None)
    ap.add_argument("--deadline", type=float, default=float(os.environ.get("CORVELLA_E2E_DEADLINE", 240)),
                    help="give up (with a full report) after this many seconds")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    ap.add_argument("--shell-arg", action="append", default=[],
                    help="argument for every shell start (e.g. the floor's page path)")
    ap.add_argument("--display", choices=("x11", "wayland"), default="x11",
                    help="the display session: Xvfb + openbox, or weston's headless backend")
    ap.add_argument("scenario")
    ap.add_argument("args", nargs=argparse.REMAINDER)
    opts = ap.parse_args()

    scenario = Path(opts.scenario).resolve()
    if opts.shell:
        opts.shell = str(Path(opts.shell).resolve())
    artifacts = Path(opts.artifacts or Path.cwd() / "e2e-artifacts" / scenario.stem).resolve()

    if not e2e.inside_namespace():
        argv = [str(Path(__file__).resolve()), "--artifacts", str(artifacts), "--deadline", str(opts.deadline),
                "--display", opts.display]
        if opts.shell:
            argv += ["--shell", opts.shell]
        if opts.keep:
            argv.append("--keep")
        for a in opts.shell_arg:
            argv += ["--shell-arg", a]
        try:
            e2e.enter_namespace(argv + [str(scenario), *opts.args])
        except e2e.EnvironmentProblem as e:
            print(f"e2e: cannot enter namespaces: {e}", file=sys.stderr)
            return 2

    # We are PID 1 here: signals without a handler would be ignored.
    def on_signal(signum, _frame):
        raise _Deadline(f"stopped by signal {signum}")

    def on_alarm(_signum, _frame):
        raise _Deadline(f"scenario still running after {opts.deadline:g}s")

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(int(opts.deadline))

    h = None
    status = 0
    try:
        mod = _load(scenario)
        h = e2e.Harness(opts.shell, artifacts, keep=opts.keep, extra_hosts=getattr(mod, "EXTRA_HOSTS", ()),
                        shell_args=opts.shell_arg, display=opts.display)
        e2e.log(f"scenario {scenario.name}: workdir {h.workdir}")
        mod.run(h, *opts.args) if opts.args else mod.run(h)
        for sh in h.shells:
            sh.stop()
        findings = h.sanitizer_findings()
        if findings:
            raise e2e.Failure("sanitizer reports from the shell:\n  " + "\n  ".join(findings[:20]))
        e2e.log(f"PASS {scenario.name}")
    except e2e.EnvironmentProblem as e:
        print(f"e2e: the machine cannot host this scenario: {e}", file=sys.stderr)
        status = 2
    except (Exception, _Deadline) as e:
        status = 1
        print(f"\nFAIL {scenario.name}: {e}\n", flush=True)
        traceback.print_exc(file=sys.stdout)
        if h is not None:
            try:
                h.screenshot("failure")
                print(f"\nscreenshot at failure: {artifacts / 'failure.png'}")
            except Exception as shot_err:  # the report matters more than the picture
                print(f"(no failure screenshot: {shot_err})")
            print("\n" + h.report(), flush=True)
    finally:
        signal.alarm(0)
        if h is not None:
            h.close()
        print(f"artifacts: {artifacts}", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
