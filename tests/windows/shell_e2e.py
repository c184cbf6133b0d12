#!/usr/bin/env python3
"""The Windows shell end to end under Wine, with Xvfb and openbox.

The shell runs against a fake WebView2Loader.dll (fake_webview2/) that logs what the
shell asks of WebView2 and raises WebView2's events on command; a second copy runs
against the real loader, which finds no runtime under Wine. Handed-out URLs reach
handlers registered in the test's own Wine prefix, which record them in a file.

Exit status: 0 all cases passed, 1 a case failed, 2 a tool is missing (skipped)."""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

WAIT = 120  # seconds: generous, the machine may be loaded
APP = "app.corvella.app"
APEX = "corvella.app"
UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Corvella-Desktop/0.1"
LOCAL = "http://corvella.localhost"
SCREEN = (1920, 1080)
IDENTIFIER = "com.tarnwick.corvella"
HANDED_OUT = "corvella-handed-out.txt"
RUNTIME_BOX = "Corvella cannot start"
RUNTIME_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
HAND_OVER_CLASS = IDENTIFIER + "-sic"
# What Wine prints when a program faults; a clean exit has none of it.
# WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX
WS_FRAME = 0x00C00000 | 0x00040000 | 0x00080000 | 0x00020000 | 0x00010000
HT = {"CLIENT": 1, "CAPTION": 2, "LEFT": 10, "RIGHT": 11, "TOP": 12, "TOPLEFT": 13, "BOTTOM": 15}
FAULTS = ("Unhandled page fault", "Unhandled exception", "wine: Unhandled", "backtrace:")

failures = []


def check(ok, what):
    print(("PASS " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_for(pred, timeout=WAIT, step=0.2):
    end = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > end:
            return value
        time.sleep(step)


class Desktop:
    """Xvfb on a free display and openbox on it."""

    def __init__(self, screen=SCREEN):
        self.screen = screen
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{screen[0]}x{screen[1]}x24",
                                      "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not report a display")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        env = dict(os.environ, DISPLAY=self.display)
        self.wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Up once it has set the work area too: openbox names itself a moment before.
        def root(prop):
            return subprocess.run(["xprop", "-root", prop], env=env, capture_output=True, text=True).stdout
        wait_for(lambda: "window id" in root("_NET_SUPPORTING_WM_CHECK") and "CARDINAL" in root("_NET_WORKAREA"), 30)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                              text=True).stdout.strip()

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


class Shell:
    """One launch of the shell executable under Wine."""

    def __init__(self, args, desktop, folder, exe_dir, name, extra=()):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.out = open(os.path.join(folder, name + ".stdout"), "wb")
        self.err_path = os.path.join(folder, name + ".stderr")
        self.err = open(self.err_path, "wb")
        env = dict(os.environ, DISPLAY=desktop.display, CORVELLA_WINEPREFIX=args.wine_prefix,
                   CORVELLA_FAKE_WEBVIEW2="Z:" + folder)
        self.proc = subprocess.Popen([args.wine, os.path.join(exe_dir, "corvella-desktop.exe"), *extra], env=env,
                                     stdout=self.out, stderr=self.err, cwd=exe_dir)

    def log(self):
        try:
            with open(os.path.join(self.folder, "log"), encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def command(self, *fields):
        self.commands(fields)

    def commands(self, *lines):
        """Commands in one write, so the fake runs them in the same turn of its loop."""
        text = "".join("\t".join(f.replace("\n", "\\n") for f in fields) + "\n" for fields in lines)
        with open(os.path.join(self.folder, "commands"), "a", encoding="utf-8") as f:
            f.write(text)

    def line(self, prefix, timeout=WAIT, after=0):
        """The first log line from index `after` that starts with `prefix`."""
        def find():
            for entry in self.log()[after:]:
                if entry.startswith(prefix):
                    return entry
            return None
        return wait_for(find, timeout)

    def ask(self, prefix, *fields, timeout=WAIT):
        mark = len(self.log())
        self.command(*fields)
        return self.line(prefix, timeout, mark)

    def geometry(self):
        found = self.ask("geometry ", "geometry")
        values = {}
        for part in (found or "").split()[1:]:
            k, _, v = part.partition("=")
            values[k] = v
        return values

    def wait(self, timeout=WAIT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(30)
        self.out.close()
        self.err.close()


def prepare_prefix(args):
    """The test's own prefix: made once, with recording handlers for every scheme the
    navigation policy hands out."""
    prefix = args.wine_prefix
    if os.path.exists(os.path.join(prefix, ".corvella-shell-ready-3")):
        return
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    subprocess.run([args.wine, "cmd", "/c", "ver"], env=dict(env, CORVELLA_WINEPREFIX=prefix),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    wine64 = "/usr/lib/wine/wine64"
    for scheme in ("http", "https", "mailto", "tel", "sms"):
        key = "HKLM\\Software\\Classes\\" + scheme
        for cmd in (["reg", "add", key, "/ve", "/d", "URL:" + scheme, "/f"],
                    ["reg", "add", key, "/v", "URL Protocol", "/d", "", "/f"],
                    ["reg", "add", key + "\\shell\\open\\command", "/ve", "/d",
                     "C:\\windows\\system32\\cmd.exe /c echo %1>>C:\\" + HANDED_OUT, "/f"]):
            subprocess.run([wine64, *cmd], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        # Wine's own browser hook would win over the class key.
        subprocess.run([wine64, "reg", "delete", key + "\\shell\\open\\ddeexec", "/f"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    # As on Windows, a program's frame is its own: Wine's default hands captioned windows
    # to the window manager to decorate, and would cut off the caption zone the shell
    # gives its page.
    # The shell's own only: the tray's window stays as Wine has it.
    subprocess.run([wine64, "reg", "add", "HKCU\\Software\\Wine\\AppDefaults\\corvella-desktop.exe\\X11 Driver",
                    "/v", "Decorated", "/d", "N", "/f"],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run([wine64, "reg", "delete", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Decorated", "/f"],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=env, timeout=300)
    open(os.path.join(prefix, ".corvella-shell-ready-3"), "w").close()


def fresh_state(args):
    """No saved window state and no handed-out record from an earlier run."""
    for d in glob.glob(os.path.join(args.wine_prefix, "drive_c/users/*/AppData/Roaming", IDENTIFIER)):
        shutil.rmtree(d, ignore_errors=True)
    try:
        os.remove(os.path.join(args.wine_prefix, "drive_c", HANDED_OUT))
    except FileNotFoundError:
        pass


def handed_out(args):
    try:
        with open(os.path.join(args.wine_prefix, "drive_c", HANDED_OUT), encoding="utf-8", errors="replace") as f:
            return [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        return []


def replies(shell):
    out = []
    for entry in shell.log():
        if entry.startswith("post "):
            try:
                body = json.loads(entry[5:])
                out.append((body.get("seq"), json.loads(body["reply"])))
            except (ValueError, KeyError):
                out.append((None, entry))
    return out


# --- cases ------------------------------------------------------------------------------

def probe(args, desktop, *fields, timeout=WAIT * 3):
    """win_probe.exe in the test's prefix: its first line of output."""
    env = dict(os.environ, DISPLAY=desktop.display, CORVELLA_WINEPREFIX=args.wine_prefix)
    r = subprocess.run([args.wine, args.probe, *fields], env=env, capture_output=True, text=True, timeout=timeout)
    return (r.stdout.strip().splitlines() or [""])[0]


def case_missing_runtime(args, desktop, work):
    # With the real loader twice: the user declines, then agrees to open the download page.
    # Then with the fake one saying there is no runtime: it is asked before any window is
    # on screen, and no engine is started.
    for run, answer in (("real-run", "no"), ("real-run", "yes"), ("fake-run", "no")):
        before = handed_out(args)
        folder = os.path.join(work, f"{run}-{answer}")
        os.makedirs(folder, exist_ok=True)
        if run == "fake-run":
            open(os.path.join(folder, "no-runtime"), "w").close()
        shell = Shell(args, desktop, folder, args.fake_dir if run == "fake-run" else args.real_dir, "real")
        box = probe(args, desktop, "box", RUNTIME_BOX, answer, str(WAIT * 2))
        code = shell.wait(WAIT * 3)
        shell.stop()
        check(box.startswith("box ") and "WebView2 Runtime, which is not installed" in box and RUNTIME_PAGE in box,
              f"missing runtime: a message box titled {RUNTIME_BOX!r} says what is missing and where to get it "
              f"({box[:300]})")
        check(code == 1, f"missing runtime ({answer}): exit code 1 (got {code})")
        check("Failed to setup app: error encountered during setup hook: the WebView2 runtime is not installed"
              in shell.stderr(), "missing runtime: the fatal start-up message (" + shell.stderr().strip()[:200] + ")")
        if answer == "yes":
            check(wait_for(lambda: RUNTIME_PAGE in handed_out(args), 60) is True,
                  "missing runtime: agreeing opens the download page with the user's browser")
        else:
            time.sleep(2)
            check(handed_out(args) == before, "missing runtime: declining opens nothing")
        if run == "fake-run":
            log = shell.log()
            check(log[:1] == ["version windows shown=0"] and not any(e.startswith("environment") for e in log),
                  f"missing runtime: asked before any window, and no engine started ({log[:3]})")


def case_startup(shell):
    check(shell.line(f"navigation {LOCAL}/index.html cancel=0") is not None, "start-up: the loader page loads")
    log = shell.log()
    env = next((entry for entry in log if entry.startswith("environment ")), "")
    check(env.endswith("\\AppData\\Local\\" + IDENTIFIER), "start-up: user-data folder under local app data: " + env)
    check(f"settings.user_agent {UA}" in log, "start-up: user agent")
    check("background 13 18 32 255" in log, "start-up: webview background #0d1220")
    check(f"filter {LOCAL}/* 0" in log, "start-up: local origin intercepted for every resource kind")
    # The window first: on screen before WebView2's browser process (the environment) and
    # its page process (the controller) are asked for.
    shown = next((entry for entry in log if entry.startswith("windows shown=")), "")
    check(shown == "windows shown=1", "start-up: the window is on screen before the engine starts: " + shown)
    parent = next((entry for entry in log if entry.startswith("parent ")), "")
    check(parent.startswith("parent visible=1 "), "start-up: the webview's host is on screen as it is made: " + parent)
    scripts = []
    for n in range(1, 64):
        path = os.path.join(shell.folder, f"script-{n}.js")
        if not os.path.exists(path):
            break
        with open(path, encoding="utf-8") as f:
            scripts.append(f.read())
    check(all(s.startswith("if (window.top === window) {") for s in scripts) and len(scripts) >= 6,
          f"start-up: {len(scripts)} document scripts, each for the top frame only")
    # The messenger first, then the five global scripts in their order.
    markers = ["chrome.webview", "window.__CORVELLA__", "plugin:notification|", "plugin:opener|",
               "plugin:updater|"]
    found = [next((i for i, s in enumerate(scripts) if m in s), -1) for m in markers]
    check(found == sorted(found) and found[0] == 0 and -1 not in found,
          f"start-up: messenger, core, notification, opener, updater scripts in order {found}")
    g = shell.geometry()
    window, client, page = (rect(g.get(k)) for k in ("window", "client", "page"))
    check(page is not None and page[2:] == (1360, 900), f"start-up: the page's size 1360x900 ({g.get('page')})")
    if window and client and page:
        x, y, w, h = window
        strip = page[1] - client[1]
        cx = (SCREEN[0] - w) // 2
        # Centred when created; the menu strip then grew the window downwards.
        check(abs(x - cx) <= 2 and abs(y - (SCREEN[1] - (h - strip)) // 2) <= 2,
              f"start-up: centred ({g.get('window')})")
        check(page[0] == client[0] and page[2] == client[2] and page[1] + page[3] == client[1] + client[3] and
              0 < strip < 60, f"start-up: the page fills the client area below the menu strip, no band ({g})")
    style = int(g.get("style", "0"), 16)
    check(style & WS_FRAME == WS_FRAME, f"start-up: a captioned, resizable window to the system ({g.get('style')})")
    check(g.get("menu") == "4" and g.get("visible") == "1", f"start-up: with the menu strip, visible ({g})")
    bodies = []
    for path in ("/index.html", "/", "/login", "/tasks/1?x=1"):
        found = shell.ask("resource ", "resource", LOCAL + path)
        ok = found is not None and " status=200 " in found and found.endswith("headers=Content-Type: text/html")
        with open(os.path.join(shell.folder, "response"), "rb") as f:
            bodies.append(f.read())
        check(ok and b"<title>Corvella</title>" in bodies[-1], f"local origin: {path} answers with the loader page")
    check(len(set(bodies)) == 1, "local origin: every path gets the same page")


def downloads_folders(args):
    return [d for d in glob.glob(os.path.join(args.wine_prefix, "drive_c/users/*/Downloads")) if "/Public/" not in d]


def case_engine(args, shell):
    """The engine locked down as the Linux shell has it: the settings it was given, every
    permission answered by the shell (denied), downloads named by the shell, a page's
    full screen mapped to the window's."""
    log = shell.log()
    for setting in ("dev_tools", "browser_accelerator_keys", "swipe_navigation", "status_bar"):
        check(f"settings.{setting} 0" in log, f"engine: {setting} off ({[e for e in log if setting in e]})")
    for event in ("PermissionRequested", "ContainsFullScreenElementChanged", "DownloadStarting"):
        check(any(e.startswith(f"add {event} ") for e in log), f"engine: the shell handles {event}")
    # COREWEBVIEW2_PERMISSION_KIND: microphone, camera, geolocation, notifications,
    # other sensors, clipboard read; 2 is COREWEBVIEW2_PERMISSION_STATE_DENY.
    for kind in (1, 2, 3, 4, 5, 6):
        found = shell.ask(f"permission {kind} ", "permission", str(kind), f"https://{APP}/tasks")
        check(found == f"permission {kind} https://{APP}/tasks state=2", f"engine: permission {kind} denied ({found})")
    folders = downloads_folders(args)
    outside = os.path.join(args.wine_prefix, "drive_c", "planted.csv")
    for d in folders:
        with open(os.path.join(d, "report.pdf"), "w") as f:
            f.write("an earlier download")
        # A dangling link planted in the folder: the shell never creates through it.
        os.symlink(outside, os.path.join(d, "link.csv"))
    # (suggested path, the name the shell gives the file in the download folder)
    cases = (("C:\\Temp\\minutes.txt", "minutes.txt"), ("C:\\Temp\\report.pdf", "report (2).pdf"),
             ("C:\\Temp\\..x<y>.exe", "x_y_.exe"), ("C:\\Temp\\link.csv", "link (2).csv"))
    for suggested, name in cases:
        found = shell.ask(f"download {suggested} ", "download", suggested) or ""
        check(found.startswith(f"download {suggested} handled=1 cancel=0 path=") and
              found.endswith("\\Downloads\\" + name), f"engine: a download is the shell's, saved as {name} ({found})")
    check(not os.path.lexists(outside), "engine: nothing was created through the link in the download folder")
    for d in folders:
        for name in ("report.pdf", "link.csv", *(n for _, n in cases)):
            if os.path.lexists(os.path.join(d, name)):
                os.remove(os.path.join(d, name))
    before = shell.geometry().get("window")
    shell.ask("fullscreen 1", "fullscreen", "1")
    window_state(shell, lambda g: g.get("window") == f"0,0,{SCREEN[0]},{SCREEN[1]}",
                 "engine: a page's element full screen puts the window in full screen")
    shell.ask("fullscreen 0", "fullscreen", "0")
    window_state(shell, lambda g: g.get("window") == before, f"engine: and back to where it was ({before})")


NAVIGATIONS = [
    # (url, stays)
    (f"https://{APP}/login", True),
    (f"https://{APP}:8443/x", True),
    (f"http://{APP}/", True),
    (f"https://{APEX}/login", True),
    (f"https://{APEX}/privacy/", True),
    (f"https://{APEX}/docsx", True),
    (f"https://{APEX}/for", True),
    (f"https://www.{APEX}/forum", True),
    ("http://localhost:3000/tasks", True),
    (f"{LOCAL}/index.html", True),
    ("about:blank", True),
    ("file:///C:/notes.txt", True),
    (f"https://{APEX}/", False),
    (f"https://www.{APEX}/pricing?plan=team", False),
    (f"https://{APEX}/privacy", False),
    (f"https://{APEX}/docs/", False),
    (f"https://{APEX}/for/teams", False),
    (f"https://sub.{APP}/", False),
    ("https://example.com/page", False),
    ("http://127.0.0.1:3000/", False),
    ("mailto:someone@example.com", False),
    ("tel:+15550100", False),
    ("sms:+15550100", False),
]


def case_navigation(args, shell):
    # One at a time: each hand-out starts a handler process, and the record must not
    # depend on how those processes interleave.
    def run(prefix, fields, expect, handed, what):
        found = shell.ask(prefix, *fields)
        check(found == expect, f"{what} ({found})")
        url = fields[1]
        if handed:
            check(wait_for(lambda: url in handed_out(args)) is True, f"{what}: recorded by its handler")
            # At a person's pace: hand-outs faster than one a second are bounded by the
            # shell's limit, which has its own tests.
            time.sleep(1.1)

    for url, stays in NAVIGATIONS:
        run(f"navigation {url} ", ("navigate", url, "user"), f"navigation {url} cancel={'0' if stays else '1'}",
            not stays, f"navigation: {url} {'stays' if stays else 'is handed out'}")
    url = "https://accounts.example/signin"
    run(f"navigation {url} ", ("navigate", url, "redirect"), f"navigation {url} cancel=1", True,
        "navigation: a redirect to an outside page is stopped and handed out")
    for url, cancel in (("https://example.com/embed", "0"), (f"https://{APEX}/pricing", "0"),
                        ("mailto:frame@example.com", "1")):
        run(f"frame {url} ", ("frame", url), f"frame {url} cancel={cancel}", cancel == "1",
            f"navigation: frame load of {url} {'handed out' if cancel == '1' else 'kept in its frame'}")
    time.sleep(3)  # anything wrongly handed out would have arrived by now
    wrong = [u for u, s in NAVIGATIONS if s and u in handed_out(args)] + \
        [u for u in ("https://example.com/embed", f"https://{APEX}/pricing") if u in handed_out(args)]
    check(not wrong, f"navigation: nothing that stays was handed out {wrong}")


def invoke_key(shell):
    for n in range(1, 64):
        path = os.path.join(shell.folder, f"script-{n}.js")
        if not os.path.exists(path):
            break
        with open(path, encoding="utf-8") as f:
            text = f.read()
        marker = "var KEY = '"
        if marker in text:
            start = text.index(marker) + len(marker)
            return text[start:text.index("'", start)]
    return None


def message(source, seq, call_id, key, cmd, args=None):
    body = json.dumps({"id": call_id, "key": key, "cmd": cmd, "args": args or {}}, separators=(",", ":"))
    return ("message", source, f"{seq}\n{body}")


def call(shell, source, seq, call_id, key, cmd, args=None):
    shell.command(*message(source, seq, call_id, key, cmd, args))


def reply_for(shell, call_id, timeout=WAIT):
    return wait_for(lambda: next((r for s, r in replies(shell) if isinstance(r, dict) and r.get("id") == call_id),
                                 None), timeout)


def case_bridge(shell):
    key = invoke_key(shell)
    check(bool(key), "bridge: the invoke key is in the core script")
    cmd = "plugin:window|is_maximized"
    call(shell, f"https://{APP}/login", 7, 41, key, cmd)
    check(reply_for(shell, 41) == {"id": 41, "ok": False}, "bridge: granted call from the app host answered")
    call(shell, "https://evil.example/", 8, 42, key, cmd)
    check(reply_for(shell, 42) == {"id": 42, "err": f"Command {cmd} not allowed by ACL"},
          "bridge: the same call from another origin refused with the exact message")
    call(shell, f"https://{APP}/login", 9, 43, key + "x", cmd)
    call(shell, f"https://{APP}/login", 10, 44, key, cmd)
    check(reply_for(shell, 44) is not None, "bridge: a later good call is answered")
    time.sleep(2)
    check(reply_for(shell, 43, timeout=0) is None, "bridge: a wrong key gets no answer")
    check(f"dropped a call to {cmd} with a wrong invoke key" in shell.stderr(), "bridge: the wrong key is logged")
    # A call the shell cannot read still settles: the messenger puts the id back by its
    # sequence number.
    shell.command("message", f"https://{APP}/login", "11\n{not json")
    found = wait_for(lambda: next((r for s, r in replies(shell) if s == 11), None))
    check(isinstance(found, dict) and found.get("id") is None and found.get("err") == "malformed bridge message",
          f"bridge: a malformed call is answered with the reason ({found})")


def case_replaced_document(shell):
    # The call and the load that replaces its page run in one turn of the fake's loop.
    # The notification service answers from the bridge's worker, posted back to the loop,
    # so the answer can only come once the new document has started: it must not reach
    # that document.
    key = invoke_key(shell)
    cmd = "plugin:notification|is_permission_granted"
    shell.commands(message(f"https://{APP}/login", 50, 90, key, cmd), ("navigate", f"https://{APP}/tasks", "user"))
    check(shell.line(f"navigation https://{APP}/tasks cancel=0") is not None, "replaced page: the new page loads")
    call(shell, f"https://{APP}/tasks", 51, 91, key, cmd)
    check(reply_for(shell, 91) is not None, "replaced page: the new page's own call is answered")
    time.sleep(2)
    check(reply_for(shell, 90, timeout=0) is None, "replaced page: the old page's answer is not given to the new one")


def window_state(shell, test, what):
    """Waits until the window's geometry passes `test`."""
    found = wait_for(lambda: (lambda g: g if test(g) else None)(shell.geometry()), 60)
    return check(found is not None, f"{what} ({shell.geometry()})")


def size_of(rect):
    return rect.split(",")[2:]


def rect(text):
    """"x,y,w,h" as four numbers, or None."""
    try:
        values = tuple(int(v) for v in (text or "").split(","))
    except ValueError:
        return None
    return values if len(values) == 4 else None


def case_frame(shell, desktop):
    """What the frame answers the system (WM_NCHITTEST) at a border, the strip's free part
    (the window's own drag region) and the page; and the page when maximised."""
    g = shell.geometry()
    window, page, strip = rect(g.get("window")), rect(g.get("page")), menu_bar(shell)
    if not check(window and page and strip, f"frame: geometry and menu strip ({g}, {strip})"):
        return
    x, y, w, h = window
    last = max(r[0] + r[2] for r in strip.values())
    entry_y = next(iter(strip.values()))[1] + 12
    points = [
        ("left border", x + 1, y + h // 2, HT["LEFT"]),
        ("right border", x + w - 2, y + h // 2, HT["RIGHT"]),
        ("bottom border", x + w // 2, y + h - 2, HT["BOTTOM"]),
        ("top edge", x + w // 2, y + 1, HT["TOP"]),
        ("top-left corner", x + 1, y + 1, HT["TOPLEFT"]),
        ("menu strip's free part", last + 60, entry_y, HT["CAPTION"]),
        ("page", page[0] + page[2] // 2, page[1] + page[3] // 2, HT["CLIENT"]),
    ]
    for what, px, py, want in points:
        found = shell.ask(f"hittest {px} {py} ", "hittest", str(px), str(py)) or ""
        check(found == f"hittest {px} {py} {want}", f"frame: WM_NCHITTEST at the {what} is {want} ({found})")


def desktop_work_area(desktop):
    """The work area the window manager announces: x, y, w, h."""
    text = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], env=dict(os.environ, DISPLAY=desktop.display),
                          capture_output=True, text=True).stdout
    values = [int(v) for v in text.split("=")[-1].replace(",", " ").split()[:4]] if "=" in text else []
    return tuple(values) if len(values) == 4 else None


def case_window_operations(shell, desktop):
    key = invoke_key(shell)
    cmd = "plugin:window|internal_toggle_maximize"
    for n, (zoomed, what) in enumerate((("1", "maximised"), ("0", "restored"))):
        call(shell, f"https://{APP}/tasks", 60 + n, 100 + n, key, cmd)
        answer = reply_for(shell, 100 + n)
        check(isinstance(answer, dict) and "err" not in answer, f"window: the app's {cmd} is answered ({answer})")
        window_state(shell, lambda g: g.get("zoomed") == zoomed and g.get("visible") == "1",
                     f"window: the double-click toggle leaves it {what}")
        if zoomed == "1":
            # Maximised: the client area is the work area, no more (the frame overhangs it).
            work = desktop_work_area(desktop)
            window_state(shell, lambda g: rect(g.get("client")) == work,
                         f"window: maximised, the client area is the work area {work}")
    window_state(shell, lambda g: size_of(g.get("page", "")) == ["1360", "900"],
                 "window: restored to its inner size")
    # The screen as the window reports it to the loader page: Xvfb's one monitor at 96 dpi.
    screen = {"width": SCREEN[0], "height": SCREEN[1]}
    for n, op in enumerate(("scale_factor", "primary_monitor", "current_monitor", "available_monitors")):
        call(shell, f"{LOCAL}/index.html", 80 + n, 120 + n, key, f"plugin:window|{op}", {"label": "main"})
        answer = reply_for(shell, 120 + n)
        got = answer.get("ok") if isinstance(answer, dict) else None
        monitor = (got[0] if isinstance(got, list) and len(got) == 1 else got) if op != "scale_factor" else None
        check(got == 1.0 if op == "scale_factor" else
              isinstance(monitor, dict) and monitor.get("size") == screen and
              monitor.get("position") == {"x": 0, "y": 0} and monitor.get("scaleFactor") == 1.0,
              f"window: {op} describes the screen ({answer})")
    # The badge is the taskbar's overlay icon, drawn for a count and taken off for none.
    cmd = "plugin:window|set_badge_count"
    for n, value in enumerate((3, 1000, None)):
        call(shell, f"https://{APP}/tasks", 70 + n, 110 + n, key, cmd, {"label": "main", "value": value})
        check(reply_for(shell, 110 + n) == {"id": 110 + n, "ok": None}, f"window: the badge count {value} is set")


def case_load_failure(shell):
    # (failed address, WebView2's error status, whether the error view replaces it)
    cases = [
        (f"https://{APP}/tasks/9", 12, True),   # cannot connect
        (f"https://{APP}/tasks/10", 7, True),   # timed out
        (f"https://{APP}/tasks/11", 14, False),  # cancelled: the shell's own doing, or replaced
    ]
    for url, status, error_view in cases:
        mark = len(shell.log())
        done = shell.ask(f"failed {url} ", "fail", url, str(status))
        if not check(done is not None, f"load failure: the fake failed {url}"):
            continue
        log = shell.log()[mark:]
        # The shell answers inside the event, so its navigation comes before the record.
        before = log[:log.index(done)]
        shown = [e[len("navigate "):] for e in before if e.startswith("navigate ")]
        if not error_view:
            check(not shown, f"load failure: status {status} leaves the page as it is ({shown})")
            continue
        ok = len(shown) == 1 and shown[0].startswith(f"{LOCAL}/index.html?error=")
        reason = urllib.parse.parse_qs(urllib.parse.urlsplit(shown[0]).query).get("error", [""])[0] if ok else ""
        check(ok and url in reason, f"load failure: status {status} shows the error view naming the page ({shown})")
        check(shell.line(f"navigation {LOCAL}/index.html?error=", after=mark) is not None,
              "load failure: the error view loads")


def menu_bar(shell):
    """{label: (x, y, w, h)} of the menu bar's entries, in screen pixels."""
    found = shell.ask("menubar", "menubar") or ""
    out = {}
    for part in found.split()[1:]:
        label, _, rect = part.partition("=")
        values = rect.split(",")
        if len(values) == 4:
            out[label] = tuple(int(v) for v in values)
    return out


def popup_menu(desktop, timeout):
    """The id of a shown popup menu of the shell (no name, menu-sized), once there is one."""
    def find():
        for wid in desktop.xdotool("search", "--onlyvisible", "--class", "corvella-desktop.exe").split():
            if desktop.xdotool("getwindowname", wid):
                continue  # the main and hand-over windows have names; a menu has none
            size = desktop.xdotool("getwindowgeometry", wid).split("Geometry:")[-1].strip().split("x")
            if len(size) == 2 and int(size[0]) > 40 and int(size[1]) > 15:  # one entry is about 20 px
                return wid
        return None
    return wait_for(find, timeout)


def choose_from_menu_bar(shell, desktop, entry, y):
    """Clicks the menu bar's `entry`, then the item at `y` pixels into its menu."""
    rect = menu_bar(shell).get(entry)
    if not check(rect is not None, f"menu bar: has {entry}"):
        return False
    x0, y0, w, h = rect
    desktop.xdotool("mousemove", str(x0 + w // 2), str(y0 + h // 2))
    time.sleep(0.5)
    desktop.xdotool("click", "1")
    popup = popup_menu(desktop, 30)
    if not check(popup is not None, f"menu bar: a click on {entry} opens its menu"):
        desktop.xdotool("key", "Escape")
        return False
    desktop.xdotool("mousemove", "--window", popup, "40", str(y))
    time.sleep(0.5)
    desktop.xdotool("click", "1")
    return True


def case_menu_bar(shell, desktop):
    # A click on the bar's entry, then on an item of its menu (entries about 18 px high).
    # NOTE: once, while the window is as it was created: after a menu of Wine's has
    # closed, or after Wine maximised and restored the window, a full-screen input window
    # of Wine's own may lie over it for a while and take the clicks.
    mark = len(shell.log())
    if choose_from_menu_bar(shell, desktop, "View", 11):
        check(shell.line("execute window.location.reload()", after=mark) is not None,
              "menu bar: View > Reload reaches its handler")


def case_taskbar_restart(shell, desktop):
    def shown():
        return desktop.xdotool("search", "--onlyvisible", "--name", "^Wine System Tray$")
    if not check(wait_for(shown, 60), "taskbar restart: the tray icon is there"):
        return
    found = shell.ask("trayremove ", "trayremove")
    check(found == "trayremove removed=1", f"taskbar restart: the icon goes with the old taskbar ({found})")
    check(wait_for(lambda: not shown(), 60), "taskbar restart: no icon is shown without a taskbar")
    shell.ask("taskbarcreated", "taskbarcreated")
    check(wait_for(shown, 60), "taskbar restart: TaskbarCreated adds the icon again")


def case_new_window(args, shell):
    found = shell.ask("newwindow https://example.com/popup ", "newwindow", "https://example.com/popup")
    check(found == "newwindow https://example.com/popup handled=1 window=0", f"new window: none opened ({found})")
    check(wait_for(lambda: "https://example.com/popup" in handed_out(args)) is True,
          "new window: an outside URL goes to its handler")
    found = shell.ask("newwindow ", "newwindow", f"https://{APP}/tasks/1")
    check(found == f"newwindow https://{APP}/tasks/1 handled=1 window=0", f"new window: app URL ({found})")
    found = shell.line(f'execute window.location.assign("https://{APP}/tasks/1");')
    check(found is not None, "new window: an app URL opens in the window itself")


def case_context_menu(args, shell):
    """The engine's menu (the fake builds one roughly as Edge does, browser entries and
    all) becomes the app's: spelling, link, image and editing entries only."""
    link = "https://example.org/from-the-context-menu"
    cases = [
        # (kind, editable, link, misspelled), the menu as shown ("-": a separator)
        (("page", "0", "-", "0"), "Select all"),
        (("text", "0", "-", "0"), "Copy|Select All"),  # the engine offers no "Select all" there
        (("page", "1", "-", "1"), "receive|relieve|Add to dictionary|-|Cut|Copy|Paste|Select all"),
        (("page", "0", link, "0"), "Open Link in Browser|Copy link"),
        (("image", "0", "-", "0"), "Copy image"),
        (("image", "0", link, "0"), "Open Link in Browser|Copy link|-|Copy image"),
        (("page", "0", "javascript:alert(1)", "0"), "Copy link"),
    ]
    for target, want in cases:
        found = shell.ask("contextmenu ", "contextmenu", *target)
        check(found == "contextmenu handled=0 " + want, f"context menu on {target}: {found!r}, expected {want!r}")
    before = handed_out(args).count(link)
    shell.ask("contextmenu ", "contextmenu", "page", "0", link, "0")
    found = shell.ask("contextchoose ", "contextchoose", "Open Link in Browser")
    check(found == "contextchoose Open Link in Browser custom=1", f"context menu: the shell's own entry ({found})")
    check(wait_for(lambda: handed_out(args).count(link) > before, 60), "context menu: Open Link in Browser hands the link out")
    time.sleep(2)  # a second hand-out would have come by now
    check(handed_out(args).count(link) == before + 1,
          f"context menu: the link is handed out once ({handed_out(args).count(link) - before})")


def case_accelerators(shell):
    mark = len(shell.log())
    found = shell.ask("key ", "key", str(ord("R")), "1")
    check(found == f"key {ord('R')} handled=1", f"menu: Ctrl+R is the menu's accelerator ({found})")
    check(shell.line("execute window.location.reload()", after=mark) is not None, "menu: Ctrl+R reloads the page")
    found = shell.ask("key ", "key", str(ord("R")), "0")
    check(found == f"key {ord('R')} handled=0", f"menu: R alone stays with the page ({found})")


def tray_window(desktop):
    ids = wait_for(lambda: desktop.xdotool("search", "--name", "^Wine System Tray$"), 60)
    return ids.split()[0] if ids else None


def case_close_and_tray(shell, desktop):
    key = invoke_key(shell)
    call(shell, f"{LOCAL}/index.html", 20, 60, key, "plugin:window|close")
    check(reply_for(shell, 60) is not None, "close: the loader page's close call is answered")
    hidden = wait_for(lambda: shell.geometry().get("visible") == "0", 60)
    check(hidden, "close: the window is hidden, the process runs on")
    check(shell.proc.poll() is None, "close: the process keeps running")
    tray = tray_window(desktop)
    check(tray is not None, "tray: Wine shows the notification-area icon")
    if tray:
        desktop.xdotool("mousemove", "--window", tray, "8", "8")
        time.sleep(0.5)
        desktop.xdotool("click", "1")
        shown = wait_for(lambda: shell.geometry().get("visible") == "1", 60)
        check(shown, "tray: a left click brings the window back")
        check(not any(e.startswith("execute window.dispatchEvent") for e in shell.log()),
              "tray: a click sends no page event")


def open_tray_menu(desktop, tray):
    """Right-clicks the tray icon; the id of the popup menu's window, once it shows."""
    desktop.xdotool("mousemove", "--window", tray, "8", "8")
    time.sleep(0.5)
    desktop.xdotool("click", "3")

    def menu():
        for wid in desktop.xdotool("search", "--onlyvisible", "--class", "corvella-desktop.exe").split():
            if desktop.xdotool("getwindowname", wid):
                continue  # the main and hand-over windows have names; the menu has none
            geometry = desktop.xdotool("getwindowgeometry", wid)
            size = geometry.split("Geometry:")[-1].strip().split("x")
            if len(size) == 2 and int(size[0]) > 40 and int(size[1]) > 60:
                return wid
        return None
    return wait_for(menu, 30)


def case_quick_create(shell, desktop):
    tray = tray_window(desktop)
    if not check(tray is not None, "quick-create: the tray icon is there"):
        return
    # Entries: Open Corvella, New task, New event, separator, Quit; each about 18 px high.
    for y, kind in ((29, "task"), (46, "event")):
        mark = len(shell.log())
        menu = open_tray_menu(desktop, tray)
        if not check(menu is not None, f"quick-create: a right click opens the tray menu ({kind})"):
            continue
        desktop.xdotool("mousemove", "--window", menu, "40", str(y))
        time.sleep(0.5)
        desktop.xdotool("click", "1")
        script = ("execute window.dispatchEvent(new CustomEvent('tarnwick:quick-create',"
                  "{detail:{kind:'" + kind + "'}}))")
        check(shell.line(script, after=mark) is not None, f"quick-create: the tray's New {kind} reaches the page")


TASK_SCRIPT = "execute window.dispatchEvent(new CustomEvent('tarnwick:quick-create',{detail:{kind:'task'}}))"
TAKEN_LINE = "quick-add shortcut Ctrl+Alt+N is not bound: another program holds this key combination"


def case_quick_add(args, desktop, shell):
    """The global shortcut: WM_HOTKEY on the hidden window shows it and sends the page
    one quick-create event, as the tray's New task does."""
    check(TAKEN_LINE not in shell.stderr() and "quick-add" not in shell.stderr(),
          f"quick-add: the shortcut is registered ({shell.stderr().strip()[-200:]})")
    # The chord on the keyboard while the window has it: Wine's X11 driver hands the
    # key to the wineserver, which finds the registration.
    px, py, pw, ph = (int(v) for v in shell.geometry().get("page", "0,0,0,0").split(","))
    desktop.xdotool("mousemove", str(px + pw // 2), str(py + ph // 2))
    desktop.xdotool("click", "1")
    wait_for(lambda: shell.geometry().get("foreground") == "1", 30)
    mark = len(shell.log())
    desktop.xdotool("key", "ctrl+alt+n")
    check(shell.line(TASK_SCRIPT, timeout=30, after=mark) is not None,
          "quick-add: Ctrl+Alt+N pressed on the keyboard reaches the shell as WM_HOTKEY")
    key = invoke_key(shell)
    call(shell, f"{LOCAL}/index.html", 25, 65, key, "plugin:window|close")
    if not check(wait_for(lambda: shell.geometry().get("visible") == "0", 60), "quick-add: the window is hidden"):
        return
    mark = len(shell.log())
    # NOTE: Wine delivers a registered chord only while one of its own windows has the
    # keyboard, so the hidden window's WM_HOTKEY is posted as the system would post it.
    answer = probe(args, desktop, "hotkey", "CorvellaLoop", "1")
    check(answer == "hotkey posted", f"quick-add: the probe finds the loop window ({answer})")
    check(wait_for(lambda: shell.geometry().get("visible") == "1", 60), "quick-add: WM_HOTKEY shows the window")
    check(shell.line(TASK_SCRIPT, after=mark) is not None, "quick-add: WM_HOTKEY sends the page a new task")
    time.sleep(2)
    sent = [e for e in shell.log()[mark:] if e.startswith(TASK_SCRIPT)]
    check(len(sent) == 1, f"quick-add: one page event for one WM_HOTKEY ({len(sent)})")


def case_quick_add_taken(args, desktop, work):
    """Ctrl+Alt+N held by another program: the shell says so once and runs on."""
    fresh_state(args)
    env = dict(os.environ, DISPLAY=desktop.display, CORVELLA_WINEPREFIX=args.wine_prefix)
    holder = subprocess.Popen([args.wine, args.probe, "holdhotkey", "600"], env=env, stdout=subprocess.PIPE, text=True)
    shell = None
    try:
        held = holder.stdout.readline().strip()
        if not check(held == "held 1", f"quick-add taken: another program holds Ctrl+Alt+N ({held})"):
            return
        shell = Shell(args, desktop, os.path.join(work, "taken"), args.fake_dir, "taken")
        check(shell.line(f"navigation {LOCAL}/index.html cancel=0") is not None, "quick-add taken: the shell starts")
        check(wait_for(lambda: TAKEN_LINE in shell.stderr(), 60), "quick-add taken: the shell logs the taken chord")
        time.sleep(2)
        lines = [l for l in shell.stderr().splitlines() if "quick-add" in l]
        check(lines == [TAKEN_LINE], f"quick-add taken: one line ({lines})")
        check(shell.proc.poll() is None and shell.geometry().get("visible") == "1",
              "quick-add taken: the shell runs on with its window")
    finally:
        if shell:
            shell.stop()
        holder.kill()
        holder.wait(30)
        fresh_state(args)


def case_second_launch(args, desktop, work, shell):
    key = invoke_key(shell)
    call(shell, f"{LOCAL}/index.html", 30, 70, key, "plugin:window|close")
    wait_for(lambda: shell.geometry().get("visible") == "0", 60)
    second = Shell(args, desktop, os.path.join(work, "second"), args.fake_dir, "second")
    code = second.wait(WAIT * 2)
    second.stop()
    check(code == 0, f"second launch: ends with exit code 0 (got {code})")
    check(not second.log(), "second launch: creates no webview of its own")
    check(wait_for(lambda: shell.geometry().get("visible") == "1", 60), "second launch: the window comes back")


def saved_zoom(args):
    """The zoom in the user's settings file, or None."""
    for path in glob.glob(os.path.join(args.wine_prefix, "drive_c/users/*/AppData/Roaming", IDENTIFIER,
                                       "settings.json")):
        try:
            with open(path, encoding="utf-8") as f:
                return json.load(f).get("zoom")
        except (OSError, ValueError):
            return None
    return None


def case_zoom(args, desktop, work):
    """Ctrl+= twice sets the controller's zoom to 125% and keeps it in the settings file; the
    next launch opens at that level; the engine's own Ctrl+wheel zoom lands on the next
    level, Ctrl+- and Ctrl+0 step back. Each row: what the fake is asked, the key's answer
    (None: not a key), the zoom the shell sets."""
    fresh_state(args)
    vk_plus, vk_minus = "187", "189"  # VK_OEM_PLUS ("=" and "+"), VK_OEM_MINUS
    first = [
        (("key", vk_plus, "0"), "handled=0", None),  # "=" alone is the page's
        (("key", vk_plus, "1"), "handled=1", "1.1"),
        (("key", vk_plus, "1"), "handled=1", "1.25"),
    ]
    second = [
        (("zoomchanged", "1.35"), None, "1.5"),  # the engine's Ctrl+wheel, one step up
        (("key", vk_minus, "1"), "handled=1", "1.25"),
        (("key", str(ord("0")), "1"), "handled=1", "1"),
    ]
    try:
        for run, rows, opening in (("zoom-1", first, "1"), ("zoom-2", second, "1.25")):
            shell = Shell(args, desktop, os.path.join(work, run), args.fake_dir, run)
            try:
                started = shell.line(f"navigation {LOCAL}/index.html cancel=0") is not None
                if not started and shell.proc.poll() == 0:
                    # A launch that ends at once with 0 has handed over to a running copy:
                    # the one just killed, when Wine has not yet taken it down (seen once
                    # in CI). Launched again, it must start on its own.
                    shell.stop()
                    shell = Shell(args, desktop, os.path.join(work, run + "-again"), args.fake_dir, run)
                    started = shell.line(f"navigation {LOCAL}/index.html cancel=0") is not None
                if not check(started, f"zoom ({run}): the shell starts (exit {shell.proc.poll()})"):
                    return
                log = shell.log()
                set_first = [e for e in log[:log.index(f"navigation {LOCAL}/index.html cancel=0")]
                             if e.startswith("zoom ")]
                check(set_first == [f"zoom {opening}"], f"zoom ({run}): the first page opens at {opening} ({set_first})")
                for fields, answer, zoom in rows:
                    mark = len(shell.log())
                    shell.command(*fields)
                    if answer is not None:
                        found = shell.line("key ", after=mark)
                        check(found == f"key {fields[1]} {answer}", f"zoom ({run}): {fields} answers {answer} ({found})")
                    if zoom is not None:
                        found = shell.line("zoom ", after=mark)
                        check(found == f"zoom {zoom}", f"zoom ({run}): {fields} sets {zoom} ({found})")
                    else:
                        check(not [e for e in shell.log()[mark:] if e.startswith("zoom ")],
                              f"zoom ({run}): {fields} sets no zoom")
                want = float(rows[-1][2])
                check(wait_for(lambda: saved_zoom(args) == want, 30),
                      f"zoom ({run}): the settings file holds {want} ({saved_zoom(args)})")
            finally:
                shell.stop()
    finally:
        fresh_state(args)


def case_links(args, desktop, work):
    """corvella: links. A first launch's link opens once the app has loaded after the
    loader. Second launches hand theirs over and end with 0; the running copy's window
    goes to the app address a good one stands for. Bad links move nothing and hand
    nothing out; a good link after them shows they were all taken (in order)."""
    fresh_state(args)
    shell = Shell(args, desktop, os.path.join(work, "links"), args.fake_dir, "links", ["corvella://app/tasks/42?x=1#n"])
    bad = ["corvella://evil.example/tasks/1", "corvella://me@app/tasks/1", "corvella://app:8443/tasks/1",
           "corvella://app/../../etc", f"https://{APP}/tasks/7", "mailto:someone@example.org",
           "corvella://app/" + "a" * 8200]
    try:
        if not check(shell.line(f"navigation {LOCAL}/index.html cancel=0") is not None, "links: the shell starts"):
            return
        mark = len(shell.log())
        shell.ask(f"navigation https://{APP}/login ", "navigate", f"https://{APP}/login")
        found = shell.line("navigate ", after=mark)
        check(found == f"navigate https://{APP}/tasks/42?x=1#n",
              f"links: the first launch's link opens after the app's page ({found})")
        before = handed_out(args)

        def hand_over(n, link):
            second = Shell(args, desktop, os.path.join(work, f"link-{n}"), args.fake_dir, f"link-{n}", [link])
            code = second.wait(WAIT * 2)
            second.stop()
            check(code == 0, f"links: the launch with {link[:60]} ends with 0 (got {code})")

        mark = len(shell.log())
        hand_over(0, "corvella://app/home?from=second#s")
        found = shell.line("navigate ", after=mark)
        check(found == f"navigate https://{APP}/home?from=second#s", f"links: the window goes to the link ({found})")
        mark = len(shell.log())
        for n, link in enumerate(bad, 1):
            hand_over(n, link)
        hand_over(len(bad) + 1, "corvella://app/home?after=bad")
        check(shell.line("navigate ", after=mark) is not None, "links: the good link after the bad ones arrives")
        went = [e for e in shell.log()[mark:] if e.startswith("navigate ")]
        check(went == [f"navigate https://{APP}/home?after=bad"], f"links: bad links leave the window where it was ({went})")
        check(handed_out(args) == before, f"links: bad links hand nothing out ({handed_out(args)[len(before):]})")
        ignored = [line for line in shell.stderr().splitlines() if line.startswith("link: ignored ")]
        check(len(ignored) == len(bad), f"links: one log line per bad link ({ignored})")
    finally:
        shell.stop()
        fresh_state(args)


def write_saved_state(args, record):
    roots = [r for r in glob.glob(os.path.join(args.wine_prefix, "drive_c/users/*/AppData/Roaming"))
             if "/Public/" not in r]
    for root in roots:
        os.makedirs(os.path.join(root, IDENTIFIER), exist_ok=True)
        with open(os.path.join(root, IDENTIFIER, ".window-state.json"), "w", encoding="utf-8") as f:
            json.dump({"main": record}, f, indent=2)
    return check(bool(roots), "saved state: the prefix has a roaming folder")


def case_saved_state(args, desktop, work):
    """A saved place: the window is there, and on screen, before the engine is asked for
    (it never opens elsewhere and jumps). A window saved in full screen comes back in full
    screen: the window shell's switch on the real window."""
    place = {"width": 1000, "height": 700, "x": 200, "y": 100, "prev_x": 200, "prev_y": 100,
             "maximized": False, "visible": True, "decorated": False, "fullscreen": False}
    for what, record in (("saved place", place), ("saved full screen", dict(place, fullscreen=True))):
        fresh_state(args)
        if not write_saved_state(args, record):
            return
        shell = Shell(args, desktop, os.path.join(work, what.replace(" ", "-")), args.fake_dir, what)
        try:
            # Commands written before the fake starts are not its own: ask once it runs.
            if not check(shell.line(f"navigation {LOCAL}/index.html cancel=0") is not None, f"{what}: the shell starts"):
                continue
            if not record["fullscreen"]:
                parent = shell.line("parent ") or ""
                check(parent.startswith("parent visible=1 window=200,100,"),
                      f"{what}: the window is at its place and on screen before the webview is made: {parent}")
            else:
                window_state(shell, lambda g: g.get("window") == f"0,0,{SCREEN[0]},{SCREEN[1]}" and
                             g.get("visible") == "1", f"{what}: the window fills the screen")
        finally:
            shell.stop()
            fresh_state(args)


def saved_state(args):
    """The window-state file's record of the main window, or None."""
    for path in glob.glob(os.path.join(args.wine_prefix, "drive_c/users/*/AppData/Roaming", IDENTIFIER,
                                       ".window-state.json")):
        try:
            with open(path, encoding="utf-8") as f:
                return json.load(f).get("main")
        except (OSError, ValueError):
            return None
    return None


def tray_quit(shell, desktop):
    """The tray menu's last entry, Quit."""
    tray = tray_window(desktop)
    if not check(tray is not None, "quit by tray: the tray icon is there"):
        return False
    menu = open_tray_menu(desktop, tray)
    if not check(menu is not None, "quit by tray: a right click opens the tray menu"):
        return False
    height = int(desktop.xdotool("getwindowgeometry", menu).split("Geometry:")[-1].strip().split("x")[1])
    desktop.xdotool("mousemove", "--window", menu, "40", str(height - 12))
    time.sleep(0.5)
    desktop.xdotool("click", "1")
    return True


def case_quit(args, desktop, work, how):
    """One launch ended by `how`: exit status 0, no fault, every WebView2 object released
    (by the loader's unload at a quit, by the process's end at a session's end) and the
    window's state saved."""
    fresh_state(args)
    shell = Shell(args, desktop, os.path.join(work, "quit-" + how), args.fake_dir, "quit-" + how)
    try:
        if not check(shell.line(f"navigation {LOCAL}/index.html cancel=0") is not None,
                     f"quit by {how}: the shell starts"):
            return
        if how == "tray":
            wait_for(lambda: desktop.xdotool("search", "--onlyvisible", "--name", "^Wine System Tray$"), 60)
        time.sleep(2)  # the menu and tray are built right after the window
        if how == "menu":
            started = choose_from_menu_bar(shell, desktop, "File", 11)
        elif how == "tray":
            started = tray_quit(shell, desktop)
        else:
            answer = probe(args, desktop, "endsession", HAND_OVER_CLASS)
            started = check(answer == "query 1", f"quit by session end: the shell lets the session end ({answer})")
        if not started:
            return
        code = shell.wait(WAIT)
        check(code == 0, f"quit by {how}: exit code 0 (got {code})")
        err = shell.stderr()
        check(not any(f in err for f in FAULTS), f"quit by {how}: no fault ({err.strip()[-300:]})")
        log = shell.log()
        end = "exit live=0" if how == "session end" else "unload live=0"
        check(end in log, f"quit by {how}: every WebView2 object released before the loader goes "
                          f"({[e for e in log if e.startswith(('unload', 'exit', 'release'))]})")
        removed = [e for e in log if e.startswith("remove ")]
        added = [e for e in log if e.startswith("add ")]
        check(len(removed) == len(added) and added, f"quit by {how}: every event handler removed "
                                                    f"({len(removed)} of {len(added)})")
        record = saved_state(args)
        # The session's end hides the window before the state is saved (as every exit
        # outside the loop does); the next start shows it all the same.
        check(isinstance(record, dict) and record.get("width") == 1360 and record.get("height") == 900 and
              record.get("visible") is (how != "session end"), f"quit by {how}: the window state is saved ({record})")
    finally:
        shell.stop()
        fresh_state(args)


def set_dpi(args, dpi):
    """The system DPI of the prefix (what Windows' display scale sets): 96 is 100%."""
    env = dict(os.environ, WINEPREFIX=args.wine_prefix, WINEDEBUG="-all")
    for key in ("HKCU\\Control Panel\\Desktop",
                "HKLM\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts"):
        subprocess.run(["/usr/lib/wine/wine64", "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi),
                        "/f"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=env, timeout=300)


def case_first_window_fits(args, work):
    """On a small screen and on a scaled one, the first window lies inside the work area,
    its menu strip included: the built-in size shrinks to fit, never the other way round."""
    for screen, dpi in (((1366, 768), 96), ((1920, 1080), 144)):
        what = f"first window at {screen[0]}x{screen[1]}, {dpi} dpi"
        fresh_state(args)
        set_dpi(args, dpi)
        desktop = Desktop(screen)
        shell = Shell(args, desktop, os.path.join(work, f"fit-{screen[0]}-{dpi}"), args.fake_dir, "fit")
        try:
            if not check(shell.line(f"navigation {LOCAL}/index.html cancel=0") is not None, f"{what}: the shell starts"):
                continue
            area = desktop_work_area(desktop)

            def inside(r):
                return (r is not None and area is not None and r[0] >= area[0] and r[1] >= area[1] and
                        r[0] + r[2] <= area[0] + area[2] and r[1] + r[3] <= area[1] + area[3])
            window_state(shell, lambda g: inside(rect(g.get("window"))) and g.get("menu", "0") != "0",
                         f"{what}: the window lies inside the work area {area}")
            strip = menu_bar(shell)
            check(strip and all(inside(r) for r in strip.values()),
                  f"{what}: the menu strip lies inside the work area {area} ({strip})")
        finally:
            shell.stop()
            desktop.close()
            set_dpi(args, 96)
            fresh_state(args)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--fake-loader", required=True)
    p.add_argument("--real-loader", required=True)
    p.add_argument("--wine", required=True)
    p.add_argument("--wine-prefix", required=True)
    p.add_argument("--probe", required=True)
    args = p.parse_args()
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "/usr/lib/wine/wine64"):
        if not shutil.which(tool):
            print("SKIP: missing " + tool)
            return 2
    work = tempfile.mkdtemp(prefix="corvella-shell-e2e-")
    args.fake_dir = os.path.join(work, "fake")
    args.real_dir = os.path.join(work, "real")
    for d, loader in ((args.fake_dir, args.fake_loader), (args.real_dir, args.real_loader)):
        os.makedirs(d)
        shutil.copy(args.exe, d)
        shutil.copy(loader, os.path.join(d, "WebView2Loader.dll"))
    prepare_prefix(args)
    fresh_state(args)
    desktop = Desktop()
    shell = None
    try:
        case_missing_runtime(args, desktop, work)
        shell = Shell(args, desktop, os.path.join(work, "run"), args.fake_dir, "shell")
        case_startup(shell)
        case_engine(args, shell)
        case_navigation(args, shell)
        case_bridge(shell)
        case_new_window(args, shell)
        case_context_menu(args, shell)
        case_replaced_document(shell)
        case_accelerators(shell)
        case_menu_bar(shell, desktop)
        case_frame(shell, desktop)
        case_window_operations(shell, desktop)
        case_load_failure(shell)
        case_taskbar_restart(shell, desktop)
        case_close_and_tray(shell, desktop)
        case_quick_create(shell, desktop)
        case_quick_add(args, desktop, shell)
        case_second_launch(args, desktop, work, shell)
        shell.stop()
        case_saved_state(args, desktop, work)
        case_quick_add_taken(args, desktop, work)
        case_zoom(args, desktop, work)
        case_links(args, desktop, work)
        for how in ("menu", "tray", "session end"):
            case_quit(args, desktop, work, how)
        case_first_window_fits(args, work)
    finally:
        if shell:
            shell.stop()
        desktop.close()
    if failures:
        print(f"{len(failures)} check(s) failed; the run's files are in {work}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
