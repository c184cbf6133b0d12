"""Compositing: forced off with the variable, no process of the shell starts a GL
renderer; without the variable a machine with no usable GPU device (as here) gets the
same; forced to the webview's default, the web process composites with GL again (here
on Mesa's software rasteriser, whose worker threads are named llvmpipe-N)."""

import time
from pathlib import Path

import corvella_e2e as e2e
from corvella_e2e import check

LOGIN_PAGE = e2e.page("report('loaded');", title="Sign in")


def gl_threads(shell) -> dict[int, list[str]]:
    """{pid: names of GL rasteriser threads} over the shell's process tree."""
    out = {}
    for pid in shell.tree_pids():
        names = []
        for task in Path(f"/proc/{pid}/task").glob("*"):
            try:
                name = (task / "comm").read_text().strip()
            except OSError:
                continue
            if name.startswith(("llvmpipe-", "softpipe")):
                names.append(name)
        if names:
            out[pid] = sorted(names)
    return out


def run(h):
    h.fixture.route("/login", LOGIN_PAGE)
    gpu = Path("/dev/dri").is_dir() and any(Path("/dev/dri").glob("renderD*"))
    cases = [({"CORVELLA_HARDWARE_ACCELERATION": "never"}, False)]
    if not gpu:
        cases += [({}, False), ({"CORVELLA_HARDWARE_ACCELERATION": "default"}, True)]
    else:
        e2e.log("this machine has a GPU render node: only the forced setting is checked")
    for env, composites in cases:
        what = str(env) if env else "no variable"
        h.fixture.clear()
        shell = h.start_shell(env=env)
        h.fixture.wait_report("loaded", 60, f"the hosted page to load with {what}")
        if composites:
            found = e2e.wait_for(lambda: {p: n for p, n in gl_threads(shell).items() if p != shell.pid} or None,
                                 60, f"a GL rasteriser in the web process with {what}")
            e2e.log(f"{what}: GL rasteriser threads {found}")
        else:
            time.sleep(2.0)  # the first frames have been drawn by now
            found = gl_threads(shell)
            check(not found, f"with {what} the shell's processes run a GL rasteriser: {found}")
        shell.stop()
