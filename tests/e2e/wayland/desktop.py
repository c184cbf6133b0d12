"""The shell in a Wayland session, driven through the compositor's own seat: the window
is mapped and gets the keyboard focus, a drag region moves the frameless window and a
plain area does not, a download is saved and announced, closing hides the window to the
tray, "New task" brings it back with the page event, and a second launch (with the
launcher's activation token) exits 0 while the first copy's window comes back and takes
the focus, as weston itself reports it."""

import time
from pathlib import Path

from _wayland import KEY_D, PAGE, check, e2e, focus_logged, focused_pid, log, log_window, reports, wait_for, wait_reports
from _notify_server import NotifyServer
from sni_host import SniHost


def run(h):
    check(h.wayland, "this scenario needs the Wayland session (--display wayland)")
    h.fixture.route("/login", PAGE)
    host = SniHost(h.x.bus_address)
    host.start_watcher()
    notify = NotifyServer(h.x.bus_address)
    home = h.new_home()
    saved = Path(home["HOME"]) / "Saved"
    (Path(home["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Saved"\n')
    try:
        shell = h.start_shell(home=home)
        win = log_window(h, shell, "started")
        token = h.fixture.wait_report("loaded", 60, "the hosted login page to load").body["data"]["token"]
        item = host.item()
        check(item == f"org.kde.StatusNotifierItem-{shell.pid}-1", f"tray item {item}")
        wait_for(lambda: focused_pid(h) == shell.pid, 15, f"the keyboard focus on the shell (weston has {h.x.focus()})")
        check(win["app_id"] == "com.tarnwick.corvella", f"the window's app id is {win['app_id']!r}")
        h.screenshot("started")

        # Where the page sits inside the window (below the menu bar): press the plain area.
        h.x.click(win["x"] + 200, win["y"] + 300)
        press = wait_reports(h, "press", 1, "the calibration press")[0]
        check(press["target"] == "plain" and not press["prevented"], f"calibration press: {press}")
        dx, dy = win["x"] + 200 - press["x"], win["y"] + 300 - press["y"]
        log(f"page origin on the output: {dx:.0f},{dy:.0f}")

        # A press and drag on the plain area is the page's own; on the drag region the
        # compositor moves the frameless window.
        time.sleep(0.6)
        h.x.drag(dx + 300, dy + 250, dx + 420, dy + 330)
        wait_reports(h, "press", 2, "a press on the plain area")
        time.sleep(0.5)
        here = log_window(h, shell, "after a drag on the plain area")
        check((here["x"], here["y"]) == (win["x"], win["y"]), "a drag on the plain area moved the window")
        time.sleep(0.6)
        h.x.drag(dx + 300, dy + 60, dx + 420, dy + 140)
        took = wait_reports(h, "press", 3, "a press on the drag region")[2]
        check(took["target"] == "drag" and took["prevented"], f"the drag region did not take the press: {took}")
        moved = wait_for(lambda: (lambda w: w if (w["x"], w["y"]) != (win["x"], win["y"]) else None)(
            shell.wayland_window()), 15, "the window to move with the drag")
        log(f"dragged from {win['x']},{win['y']} to {moved['x']},{moved['y']}")
        check((moved["x"] - win["x"], moved["y"] - win["y"]) == (120, 80),
              f"the window moved by {moved['x'] - win['x']},{moved['y'] - win['y']}, the pointer by 120,80")
        h.screenshot("dragged")

        # A download the page starts lands in the user's download folder and is announced.
        h.x.key(KEY_D)
        wait_reports(h, "download", 1, "the page to start a download")
        wait_for(lambda: saved.is_dir() and [p for p in saved.iterdir() if p.name == "tasks.csv"], 20,
                 f"tasks.csv in {saved}")
        check((saved / "tasks.csv").read_text() == "task,due\nwrite report,friday\n", "the saved file differs")
        told = notify.wait_count(1, 20, "the download's notification")
        check(told[0]["summary"] == "Download saved" and told[0]["body"] == f"Saved tasks.csv in {saved}",
              f"notification: {told[0]}")

        # The compositor's close hides the window; the tray brings it back with the page event.
        check(h.x.close_window(shell.pid), "the compositor found no window to close")
        wait_for(lambda: not h.x.windows(pid=shell.pid), 15, "the window to be hidden after the close")
        time.sleep(1.0)
        check(not h.x.windows(pid=shell.pid) and shell.alive(), "the window came back or the shell ended")
        host.menu_click(item, "New task")
        log_window(h, shell, "after New task")
        wait_for(lambda: focused_pid(h) == shell.pid, 15, "the focus back on the shell after New task")
        events = wait_reports(h, "quick-create", 1, "New task")
        check([e["kind"] for e in events] == ["task"], f"quick-create events: {events}")

        # A second launch hands over (with its launcher's token) and ends; the first copy's
        # window comes back and the compositor gives it the focus.
        check(h.x.close_window(shell.pid), "the compositor found no window to close")
        wait_for(lambda: not h.x.windows(pid=shell.pid), 15, "the window to be hidden again")
        wait_for(lambda: focused_pid(h) != shell.pid, 15, "the focus to leave the hidden window")
        mark = len(h.x.log_text())
        second = h.start_shell(home=home, env={"XDG_ACTIVATION_TOKEN": "e2e-launcher-token-1"})
        second.unwatch()
        rc = second.wait_exit(30, "the second launch")
        check(rc == 0, f"the second launch exited with {rc}")
        back = log_window(h, shell, "after the second launch")
        check(not h.x.windows(pid=second.pid), "the second launch mapped a window")
        wait_for(lambda: focused_pid(h) == shell.pid, 15, f"the focus on the first copy (weston has {h.x.focus()})")
        wait_for(lambda: focus_logged(h, shell.pid, mark), 10, "weston's log to record the focus on the first copy")
        wait_for(lambda: shell.wayland_window()["activated"], 15,
                 f"the window to be the compositor's active one: {shell.wayland_window()}")
        check(host.registrations_now() and len(host.registrations_now()) == 1,
              f"tray registrations: {host.registrations_now()}")
        h.screenshot("handed-over")

        # Still the same document: nothing was reloaded along the way.
        tokens = {r["token"] for k in ("loaded", "press", "quick-create", "download") for r in reports(h, k)}
        check(tokens == {token}, f"reports from another document: {tokens}")
    finally:
        notify.close()
        host.close()
