"""A second launch hands over to the running copy and exits with 0 within a second,
without a window or a tray item of its own; the running copy's window comes forward
from hidden and from minimised. A process of another user is refused."""

import os
import socket
import struct
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tray"))

from _state_env import launch, log, sni_items, socket_path, state_file  # noqa: E402
from corvella_e2e import check, wait_for  # noqa: E402
from tray_env import TrayShell  # noqa: E402


def second_launch(h, t, home, args, what):
    second = launch(h, home, args=args)
    rc = second.wait_exit(30, f"the second launch ({what})")
    elapsed = time.monotonic() - second.t_exec
    log(f"second launch ({what}) exited with {rc} after {elapsed:.2f}s")
    check(rc == 0, f"the second launch ({what}) exited with {rc}")
    check(elapsed < 1.0, f"the second launch ({what}) took {elapsed:.2f}s to hand over and exit")
    check(not h.x.windows(pid=second.pid), f"the second launch ({what}) left a window")
    t.wait_shown(f"a second launch ({what})")
    check(h.x.windows(name="Corvella") == [t.wid], f"windows titled Corvella: {h.x.windows(name='Corvella')}")
    check(sni_items(t.host) == [t.item_name], f"tray items on the bus: {sni_items(t.host)}")
    check(len(t.host.registrations_now()) == 1, f"registrations: {t.host.registrations_now()}")
    check(t.shell.alive(), "the running copy exited")


def foreign_user_is_refused(h, t, home):
    """Another user's process that reaches the socket gets no answer and no effect."""
    if os.geteuid() != 0:
        log("not root in this namespace: no second user to try the socket with")
        return
    run_dir = Path(home["XDG_RUNTIME_DIR"])
    sock = socket_path(home)
    # Open the way to the socket, so only the shell's own check stands in between.
    work_mode = os.stat(h.workdir).st_mode & 0o777
    os.chmod(h.workdir, 0o711)
    os.chmod(run_dir, 0o755)
    os.chmod(sock, 0o777)
    try:
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            answer = b"x"
            try:
                os.setgid(65534)
                os.setuid(65534)
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(5)
                s.connect(str(sock))
                payload = b"/tmp|intruder\0"
                s.sendall(struct.pack("=II", 1542, len(payload)) + payload)
                try:
                    answer = s.recv(1) or b"closed"
                except socket.timeout:
                    answer = b"timeout"
            except OSError as e:
                answer = f"error {e}".encode()
            os.write(w, answer)
            os._exit(0)
        os.close(w)
        os.waitpid(pid, 0)
        answer = os.read(r, 100)
        os.close(r)
    finally:
        os.chmod(sock, 0o755)
        os.chmod(run_dir, 0o700)
        os.chmod(h.workdir, work_mode)
    log(f"another user's hand-over got: {answer!r}")
    # Closed at once: the read sees the end, or the write a broken pipe or a reset.
    refused = answer == b"closed" or b"Broken pipe" in answer or b"reset" in answer
    check(refused, f"another user's hand-over was not refused at once: {answer!r}")
    t.stays_hidden(1.5, "another user's hand-over")


def run(h):
    home = h.new_home()
    t = TrayShell(h, home=home)
    try:
        check(socket_path(home).is_socket(), f"no hand-over socket at {socket_path(home)}")
        t.alt_f4()
        t.wait_hidden("Alt+F4")
        foreign_user_is_refused(h, t, home)

        second_launch(h, t, home, ["--extra", "a|b"], "window hidden")
        h.x.tool("xdotool", "windowminimize", "--sync", t.wid, check_rc=False)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in t.net_state(), 10, "the window to be minimised")
        second_launch(h, t, home, [], "window minimised")
        second_launch(h, t, home, [], "window shown")
        t.same_page("after three hand-overs")
        check(not state_file(home).exists(), "a launch wrote the window-state file while the first copy runs")
    finally:
        t.close()
