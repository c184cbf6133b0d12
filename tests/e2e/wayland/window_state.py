"""Window state in a Wayland session, and the same file back on X11. A file an X11 run
left: the Wayland run opens at its size (a Wayland window cannot be placed), is
maximised through the app and ends with the session; the next Wayland run opens
maximised, and un-maximised at the saved size. The place from X11 is never overwritten,
so the X11 run that follows opens at the same place and size."""

from _wayland import KEY_M, KEY_U, check, end_session, log, read_state, wait_for, wait_reports, write_state

X11_RECORD = {"width": 1004, "height": 702, "x": 212, "y": 148, "prev_x": 212, "prev_y": 148,
              "maximized": False, "visible": True, "decorated": False, "fullscreen": False}


def run(h):
    check(h.wayland, "this scenario needs the Wayland session (--display wayland)")
    from _wayland import PAGE
    h.fixture.route("/login", PAGE)
    home = h.new_home()
    write_state(home, X11_RECORD)

    # Wayland: the size comes back; maximised through the app, then the session ends.
    shell = h.start_shell(home=home)
    win = shell.wayland_window()
    log(f"first Wayland run: {win}")
    check((win["width"], win["height"]) == (1004, 702), f"the saved size was not restored: {win}")
    check(not win["maximized"], f"opened maximised: {win}")
    h.fixture.wait_report("loaded", 60, "the hosted page")
    wait_for(lambda: h.x.focus() and h.x.focus()["pid"] == shell.pid, 15, "the focus on the window")
    h.x.key(KEY_M)
    check(wait_reports(h, "maximize", 1, "maximise")[0]["ok"], "maximize() failed")
    wait_for(lambda: shell.wayland_window()["maximized"], 15, "the compositor to maximise the window")
    h.screenshot("wayland-maximised")
    end_session(shell)
    saved = read_state(home)
    log(f"saved after the first Wayland run: {saved}")
    check(saved == dict(X11_RECORD, maximized=True), f"the state file changed more than the maximised flag: {saved}")

    # Wayland again: maximised at start; un-maximising gives the saved size.
    shell = h.start_shell(home=home)
    wait_for(lambda: shell.wayland_window()["maximized"], 30, "the relaunched window to be maximised")
    wait_reports(h, "loaded", 2, "the hosted page after the relaunch")
    wait_for(lambda: h.x.focus() and h.x.focus()["pid"] == shell.pid, 15, "the focus on the window")
    h.x.key(KEY_U)
    check(wait_reports(h, "unmaximize", 1, "un-maximise")[0]["ok"], "unmaximize() failed")
    win = wait_for(lambda: (lambda w: w if not w["maximized"] else None)(shell.wayland_window()), 15,
                   "the window to be un-maximised")
    wait_for(lambda: (lambda w: (w["width"], w["height"]) == (1004, 702))(shell.wayland_window()), 15,
             f"the un-maximised window at the saved size (it is {shell.wayland_window()})")
    end_session(shell)
    saved = read_state(home)
    log(f"saved after the second Wayland run: {saved}")
    check(saved == X11_RECORD, f"the state file lost what X11 left in it: {saved}")

    # The same file on X11: the place and size the X11 run left.
    xs = h.x11_session()
    shell = h.start_shell(home=home, session=xs)
    wid = shell.window()
    want = (212, 148, 1004, 702)
    wait_for(lambda: xs.geometry(wid) == want, 20, f"the X11 window at {want} (it is at {xs.geometry(wid)})")
    log(f"X11 run at {xs.geometry(wid)}")
    xs.screenshot(h.artifacts / "x11-restored.png")
