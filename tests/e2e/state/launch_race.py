"""Twenty launches started together leave one running copy with one window and one
tray item; the other nineteen hand over and exit with 0. After kill -9 of that copy
the next launch starts normally, and the one after it hands over again."""

import os
import signal
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tray"))

from _state_env import launch, log, sni_items  # noqa: E402
from corvella_e2e import check, wait_for  # noqa: E402
from sni_host import SniHost  # noqa: E402


def run(h):
    home = h.new_home()
    host = SniHost(h.x.bus_address)
    host.start_watcher()
    try:
        shells = [launch(h, home, name=f"launch-{i:02}") for i in range(20)]
        wait_for(lambda: sum(not s.alive() for s in shells) >= 19, 120, "nineteen of the twenty launches to end")
        time.sleep(2)  # a late starter would show up now
        running = [s for s in shells if s.alive()]
        codes = {s.name: s.popen.poll() for s in shells if not s.alive()}
        log(f"exit codes: {codes}")
        check(len(running) == 1, f"{len(running)} copies are running: {[s.name for s in running]}")
        check(set(codes.values()) == {0}, f"exit codes of the launches that ended: {codes}")
        first = running[0]
        first.watch()
        wid = first.window(60)
        wait_for(lambda: len(sni_items(host)) == 1, 30, "one tray item on the bus")
        time.sleep(1)
        check(sni_items(host) == [f"org.kde.StatusNotifierItem-{first.pid}-1"], f"tray items: {sni_items(host)}")
        check(h.x.windows(name="Corvella") == [wid], f"windows titled Corvella: {h.x.windows(name='Corvella')}")

        log(f"kill -9 {first.pid}")
        first.unwatch()
        os.kill(first.pid, signal.SIGKILL)
        first.wait_exit(10, "after SIGKILL")
        wait_for(lambda: not sni_items(host), 20, "the killed copy's tray item to leave the bus")

        # Right after the crash: the lock is gone with the process, the socket file is stale.
        after = launch(h, home, name="after-kill")
        time.sleep(0.3)
        follower = launch(h, home, name="follower")
        rc = follower.wait_exit(60, "the launch that follows the restarted copy")
        check(rc == 0, f"the follower exited with {rc}")
        check(after.alive(), "the launch after kill -9 did not keep running")
        after.watch()
        after.window(60)
        wait_for(lambda: sni_items(host) == [f"org.kde.StatusNotifierItem-{after.pid}-1"], 30,
                 f"the restarted copy's tray item alone on the bus (now {sni_items(host)})")
        check(h.x.windows(name="Corvella") == h.x.windows(pid=after.pid), "another copy has a window")
    finally:
        host.close()
