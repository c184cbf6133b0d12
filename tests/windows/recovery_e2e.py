#!/usr/bin/env python3
"""The Windows shell's recovery from failed WebView2 processes, under Wine against the fake
loader (fake_webview2/), which raises ProcessFailed of each kind on command.

The page's own process ending or hanging (reported by WebView2, or a probe left
unanswered) reloads what the window showed; the browser
process ending makes a new environment and controller in the same window, set up as the
first one was; frame and helper processes change nothing; a crash loop ends on the error
view. Shares its desktop, launcher and bridge helpers with shell_e2e.py.

Exit status: 0 all cases passed, 1 a case failed, 2 a tool is missing (skipped)."""
import argparse
import os
import shutil
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_e2e as e2e  # noqa: E402
from shell_e2e import APP, LOCAL, UA, check, wait_for  # noqa: E402

APP_URL = f"https://{APP}/tasks/7?view=board"
STOPPED = "The page stopped unexpectedly several times in a row."
# COREWEBVIEW2_PROCESS_FAILED_KIND
BROWSER, RENDER, UNRESPONSIVE, FRAME, UTILITY, SANDBOX, GPU, UNKNOWN = 0, 1, 2, 3, 4, 5, 6, 9
CRASHED = 3  # COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED
# What the engine's settings are set to, every time a controller is made.
SETTINGS = ["settings.status_bar 0", "settings.dev_tools 0", f"settings.user_agent {UA}",
            "settings.browser_accelerator_keys 0", "settings.swipe_navigation 0", "settings.default_script_dialogs 0",
            "background 13 18 32 255",
            f"filter {LOCAL}/* 0"]


def keys(shell):
    """The invoke key of each set of page scripts, in the order they were given."""
    out = []
    for n in range(1, 1000):
        path = os.path.join(shell.folder, f"script-{n}.js")
        if not os.path.exists(path):
            break
        with open(path, encoding="utf-8") as f:
            text = f.read()
        marker = "var KEY = '"
        if marker in text:
            start = text.index(marker) + len(marker)
            out.append(text[start:text.index("'", start)])
    return out


def fail_process(shell, kind, reason=0):
    """Raises ProcessFailed; the log lines the shell wrote while it handled the event."""
    mark = len(shell.log())
    done = shell.ask(f"processfailed {kind} {reason}", "processfailed", str(kind), str(reason))
    log = shell.log()
    return log[mark:log.index(done, mark)] if done else None


def navigations(lines):
    return [e[len("navigate "):] for e in lines if e.startswith("navigate ")]


def bridge_works(shell, seq, call_id, what):
    """A call from the app with the newest key is answered; one with an older key is not."""
    all_keys = keys(shell)
    e2e.call(shell, APP_URL, seq, call_id, all_keys[-1], "plugin:window|is_maximized")
    check(e2e.reply_for(shell, call_id) == {"id": call_id, "ok": False}, f"{what}: a bridge call from the new page "
                                                                       "is answered")
    e2e.call(shell, APP_URL, seq + 1, call_id + 1, all_keys[-2], "plugin:window|is_maximized")
    e2e.call(shell, APP_URL, seq + 2, call_id + 2, all_keys[-1], "plugin:window|is_maximized")
    e2e.reply_for(shell, call_id + 2)
    check(e2e.reply_for(shell, call_id + 1, timeout=0) is None, f"{what}: the dead page's key is no good any more")


def show_app(shell, what):
    if not check(shell.line(f"navigation {LOCAL}/index.html cancel=0") is not None, f"{what}: the shell starts"):
        return False
    return check(shell.ask(f"navigation {APP_URL} ", "navigate", APP_URL, "user") == f"navigation {APP_URL} cancel=0",
                 f"{what}: the app is shown")


def case_page_process_exited(shell):
    before = keys(shell)
    # A call the dead page made just before, in the same turn of the fake's loop: its answer
    # comes from the bridge's worker, after the crash, and must not reach the new page.
    mark = len(shell.log())
    shell.commands(e2e.message(APP_URL, 190, 290, before[-1], "plugin:notification|is_permission_granted"),
                   ("processfailed", str(RENDER), str(CRASHED)))
    done = shell.line(f"processfailed {RENDER} {CRASHED}", after=mark)
    lines = shell.log()[mark:shell.log().index(done, mark)] if done else None
    if not check(lines is not None, "page process exited: the fake raised it"):
        return
    check(navigations(lines) == [APP_URL], f"page process exited: the app is loaded again ({navigations(lines)})")
    check(any(e.startswith("unscript ") for e in lines) and len(keys(shell)) == len(before) + 1 and
          keys(shell)[-1] not in before, "page process exited: the new page gets fresh scripts and invoke key")
    check(not any(e.startswith(("controller", "environment ")) for e in lines),
          "page process exited: the same webview")
    bridge_works(shell, 200, 300, "page process exited")
    check(e2e.reply_for(shell, 290, timeout=0) is None, "page process exited: the dead page's call answers nobody")


def case_ignored_kinds(shell):
    for kind, name in ((FRAME, "a frame's process"), (UTILITY, "a utility process"), (SANDBOX, "a sandbox helper"),
                       (GPU, "the GPU process"), (UNKNOWN, "an unknown process")):
        lines = fail_process(shell, kind, CRASHED)
        check(lines == [], f"{name} exited: nothing happens ({lines})")
    err = shell.stderr()
    check("the engine's GPU process failed (kind 6, reason 3)" in err and "the engine's frame process failed" in err,
          "ignored kinds: each is logged")


def case_browser_process_exited(shell):
    mark = len(shell.log())
    old = shell.log()
    before = keys(shell)
    # Ctrl+R right after it, while no page lives: the app once the new webview is there.
    shell.commands(("processfailed", str(BROWSER), str(CRASHED)), ("key", str(ord("R")), "1"))
    check(shell.line(f"navigate {APP_URL}", after=mark) is not None,
          "browser process exited: the app is loaded again")
    # Settled once the new page has loaded.
    if not check(shell.line(f"navigation {APP_URL} cancel=0", after=mark) is not None,
                 "browser process exited: and commits"):
        return
    log = shell.log()[mark:]
    made = next((i for i, e in enumerate(log) if e == "controller"), None)
    if not check(made is not None and any(e.startswith("environment ") for e in log[:made]),
                 "browser process exited: a new environment, then a new controller in the same window"):
        return
    gone, after = log[:made], log[made:]
    check(["close", "release webview", "release controller", "release environment"] ==
          [e for e in gone if e in ("close", "release webview", "release controller", "release environment")],
          f"browser process exited: the old controller closed and every object of it released first ({gone})")
    # Every handler of the old webview and controller is taken off it.
    added = [e[len("add "):] for e in old if e.startswith("add ")]
    removed = [e[len("remove "):] for e in old + gone if e.startswith("remove ")]
    check(sorted(added) == sorted(removed), f"browser process exited: every old handler removed "
                                            f"({sorted(set(added) - set(removed))} left)")
    # The new one is set up as the first was.
    events = sorted({e.split()[1] for e in old if e.startswith("add ")})
    check(sorted({e.split()[1] for e in after if e.startswith("add ")}) == events,
          f"browser process exited: every handler added again ({events})")
    missing = [s for s in SETTINGS if s not in after]
    check(not missing, f"browser process exited: the engine's settings applied again (missing {missing})")
    check(len(keys(shell)) > len(before) and keys(shell)[-1] not in before and
          not any(e.startswith("unscript") for e in after),
          "browser process exited: the new webview gets the page scripts with a fresh invoke key")
    check(navigations(after) == [APP_URL], f"browser process exited: loaded once, Reload included "
                                           f"({navigations(after)})")
    check(not any(e.startswith("closed ") for e in log),
          f"browser process exited: nothing asked of the closed webview ({[e for e in log if e.startswith('closed ')]})")
    bridge_works(shell, 210, 310, "browser process exited")


def case_unresponsive(shell):
    # The engine says so again every few seconds while the page stays hung.
    lines = fail_process(shell, UNRESPONSIVE, 1)
    check(lines == [], f"page unresponsive: a page busy for a moment is left alone ({lines})")
    mark = len(shell.log())
    reports = 1
    while reports < 40 and shell.line(f"navigate {APP_URL}", timeout=0, after=mark) is None:
        time.sleep(2)
        shell.command("processfailed", str(UNRESPONSIVE), "1")
        reports += 1
    check(shell.line(f"navigate {APP_URL}", timeout=WAIT_LOAD, after=mark) is not None and reports > 2,
          f"page unresponsive: still hung after {reports} reports, the app is loaded again")
    bridge_works(shell, 220, 320, "page unresponsive")


# A page is probed once it has been quiet this long (plus the timer's slack), and ended
# once a probe has gone unanswered for the limit.
QUIET, LIMIT, SLACK = 10, 15, 5


def case_unseen_hang(shell):
    """A page that hangs with nobody touching it, so WebView2 never reports it: the shell's
    probe, a script for the page's main thread, goes unanswered, and after the limit the app
    is loaded again, as when WebView2's reports of a hang add up. A page left alone is probed
    less often with each answer; a key the page is handed makes the spell short again."""
    mark = len(shell.log())
    answered = shell.line("execute 0", timeout=QUIET + SLACK, after=mark)
    check(answered == "execute 0" and navigations(shell.log()[mark:]) == [],
          f"unseen hang: a quiet page is probed, and its answer changes nothing ({answered})")
    mark = len(shell.log())
    first = time.monotonic()
    again = shell.line("execute 0", timeout=2 * QUIET + SLACK, after=mark)
    waited = time.monotonic() - first
    check(again == "execute 0" and waited > QUIET + SLACK - 1,
          f"unseen hang: a page left alone waits twice the spell for its next probe ({waited:.1f} s)")
    mark = len(shell.log())
    # The spell is four times the short one now: only the key can bring the probe this soon.
    shell.commands(("hang",), ("key", str(ord("A")), "0"))
    held = shell.line("execute 0 held", timeout=QUIET + SLACK, after=mark)
    if not check(held is not None, "unseen hang: after a key, the hung page is probed within the short spell"):
        return
    held_at = shell.log().index(held, mark)
    check(shell.line(f"navigate {APP_URL}", timeout=LIMIT + SLACK, after=held_at) is not None,
          "unseen hang: once the probe has gone unanswered for the limit, the app is loaded again")
    check(not any(e.startswith("closed ") for e in shell.log()[mark:]), "unseen hang: nothing asked of a closed view")
    bridge_works(shell, 230, 330, "unseen hang")


ALERT, CONFIRM, PROMPT, BEFOREUNLOAD = 0, 1, 2, 3  # COREWEBVIEW2_SCRIPT_DIALOG_KIND


def answer_box(shell, *answer):
    """Answers the shell's dialog box once it is on screen: what it showed."""
    for _ in range(100):
        shown = shell.ask("dialogbox ", "dialogbox", *answer)
        if shown and shown != "dialogbox none":
            return shown
        time.sleep(0.2)
    return None


def case_dialogs(shell):
    """The page's own dialogs are the shell's boxes. A page waiting on its user is not hung:
    no probe and no reload however long the box stays open; the page gets the answer given."""
    mark = len(shell.log())
    shell.command("dialog", str(ALERT), "Saved", "")
    time.sleep(QUIET + LIMIT + SLACK)
    waited = shell.log()[mark:]
    check(navigations(waited) == [] and not any(e.startswith("execute 0") for e in waited),
          f"dialogs: a page waiting on its alert is neither probed nor loaded again ({navigations(waited)})")
    shown = answer_box(shell, "ok")
    check(shown is not None and shown.startswith("dialogbox Corvella|") and "Saved" in shown.split("|"),
          f"dialogs: the alert is the shell's box, titled as the window ({shown})")
    check(shell.line("dialog done kind=0 accepted=1", after=mark) is not None, "dialogs: the alert is answered")
    cases = [
        ("confirm, OK", CONFIRM, "Delete this task?", "", ("ok",), "Delete this task?", "accepted=1 text="),
        ("confirm, Cancel", CONFIRM, "Delete this task?", "", ("cancel",), "Delete this task?", "accepted=0 text="),
        ("prompt, a new text", PROMPT, "Name the list", "Groceries", ("ok", "Errands"), "Name the list|Groceries",
         "accepted=1 text=Errands"),
        ("prompt, the text offered", PROMPT, "Name the list", "Groceries", ("ok",), "Groceries",
         "accepted=1 text=Groceries"),
        ("prompt, Cancel", PROMPT, "Name the list", "Groceries", ("cancel",), "Groceries", "accepted=0 text="),
        ("leaving the page", BEFOREUNLOAD, "", "", ("ok",), "Leave this page?", "accepted=1 text="),
    ]
    for what, kind, message, default, answer, seen, result in cases:
        mark = len(shell.log())
        shell.command("dialog", str(kind), message, default)
        shown = answer_box(shell, *answer)
        check(shown is not None and seen in shown, f"dialogs: {what}: the box shows it ({shown})")
        done = shell.line(f"dialog done kind={kind} ", after=mark)
        check(done == f"dialog done kind={kind} {result}", f"dialogs: {what}: the page gets the answer ({done})")
    check(navigations(shell.log()[mark:]) == [], "dialogs: the page stayed")



def case_printing(shell):
    """window.print() holds the page as a dialog does, and WebView2 says nothing of it: the
    page's own print tells the window when it starts and ends (a script of the shell's)."""
    scripts = [open(os.path.join(shell.folder, f), encoding="utf-8").read() for f in os.listdir(shell.folder)
               if f.startswith("script-")]
    check(any("window.print = function" in s and "'corvella.print.start'" in s for s in scripts),
          "printing: the page's print is the shell's, which says when it starts and ends")
    mark = len(shell.log())
    shell.command("message", APP_URL, "corvella.print.start")
    time.sleep(QUIET + LIMIT + SLACK)
    waited = shell.log()[mark:]
    check(navigations(waited) == [] and not any(e.startswith("execute 0") for e in waited),
          f"printing: a page printing is neither probed nor loaded again ({navigations(waited)})")
    mark = len(shell.log())
    shell.command("message", APP_URL, "corvella.print.end")
    check(shell.line("execute 0", timeout=QUIET + SLACK, after=mark) == "execute 0",
          "printing: once it is over, the page is watched again")
    check(navigations(shell.log()[mark:]) == [], "printing: the page stayed")


def case_engine_refused(shell, desktop):
    """The browser process ends and no new environment can be made: the window waits, and
    the menu's Reload (no page to run it in) makes one then."""
    mark = len(shell.log())
    shell.commands(("refuseenvironment",), ("processfailed", str(BROWSER), str(CRASHED)))
    check(shell.line("environment refused", after=mark) is not None and
          wait_for(lambda: "the webview cannot be made again" in shell.stderr()) is True,
          "engine refused: the failure to make a new webview is logged")
    mark = len(shell.log())
    if not e2e.choose_from_menu_bar(shell, desktop, "View", 11):
        return
    check(shell.line("controller", after=mark) is not None and shell.line("navigate ", after=mark) is not None,
          "engine refused: View > Reload makes a new webview and loads a page in it")
    log = shell.log()[mark:]
    check(not any(e.startswith("closed ") for e in log), "engine refused: nothing asked of the closed webview")


def case_loop_guard(shell):
    # Four failures in one turn of the fake's loop: well within a minute.
    mark = len(shell.log())
    shell.commands(*[("processfailed", str(RENDER), str(CRASHED))] * 4)
    check(wait_for(lambda: sum(e == f"processfailed {RENDER} {CRASHED}" for e in shell.log()[mark:]) == 4) is True,
          "loop guard: the fake raised four failures")
    shown = navigations(shell.log()[mark:])
    view = f"{LOCAL}/index.html?error="
    error = urllib.parse.parse_qs(urllib.parse.urlsplit(shown[-1]).query).get("error", [""])[0] if shown else ""
    check(len(shown) == 4 and shown[:3] == [APP_URL] * 3 and shown[3].startswith(view) and error == STOPPED,
          f"loop guard: three automatic loads, then the error view says the page stopped ({shown})")
    # The menu's Reload still reaches the page that is shown.
    mark = len(shell.log())
    shell.ask("key ", "key", str(ord("R")), "1")
    check(shell.line("execute window.location.reload()", after=mark) is not None,
          "loop guard: Ctrl+R works on the error view")


def end_session(args, desktop, shell, what):
    """The session ends: the shell quits cleanly with every WebView2 object released."""
    answer = e2e.probe(args, desktop, "endsession", e2e.HAND_OVER_CLASS)
    check(answer == "query 1", f"{what}: the shell lets the session end ({answer})")
    code = shell.wait(e2e.WAIT)
    check(code == 0, f"{what}: exit code 0 (got {code})")
    check(not any(f in shell.stderr() for f in e2e.FAULTS), f"{what}: no fault ({shell.stderr().strip()[-300:]})")
    log = shell.log()
    check("exit live=0" in log, f"{what}: every WebView2 object released, the old engine's too "
                                f"({[e for e in log if e.startswith(('unload', 'exit'))]})")
    added = [e for e in log if e.startswith("add ")]
    removed = [e for e in log if e.startswith("remove ")]
    check(len(added) == len(removed), f"{what}: every event handler removed ({len(removed)} of {len(added)})")


WAIT_LOAD = 60


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--fake-loader", required=True)
    p.add_argument("--wine", required=True)
    p.add_argument("--wine-prefix", required=True)
    p.add_argument("--probe", required=True)
    args = p.parse_args()
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "/usr/lib/wine/wine64"):
        if not shutil.which(tool):
            print("SKIP: missing " + tool)
            return 2
    work = tempfile.mkdtemp(prefix="corvella-recovery-e2e-")
    args.fake_dir = os.path.join(work, "fake")
    os.makedirs(args.fake_dir)
    shutil.copy(args.exe, args.fake_dir)
    shutil.copy(args.fake_loader, os.path.join(args.fake_dir, "WebView2Loader.dll"))
    e2e.prepare_prefix(args)
    e2e.fresh_state(args)
    desktop = e2e.Desktop()
    shells = []
    try:
        # One launch for each path: at most three automatic loads, so the guard stays out.
        shell = e2e.Shell(args, desktop, os.path.join(work, "paths"), args.fake_dir, "paths")
        shells.append(shell)
        if show_app(shell, "paths"):
            case_ignored_kinds(shell)
            case_page_process_exited(shell)
            case_browser_process_exited(shell)
            case_unresponsive(shell)
            case_engine_refused(shell, desktop)
            end_session(args, desktop, shell, "after a recreate")
        e2e.fresh_state(args)
        shell = e2e.Shell(args, desktop, os.path.join(work, "hang"), args.fake_dir, "hang")
        shells.append(shell)
        if show_app(shell, "unseen hang"):
            case_unseen_hang(shell)
            case_dialogs(shell)
            case_printing(shell)
        shell.stop()
        e2e.fresh_state(args)
        shell = e2e.Shell(args, desktop, os.path.join(work, "guard"), args.fake_dir, "guard")
        shells.append(shell)
        if show_app(shell, "loop guard"):
            case_loop_guard(shell)
    finally:
        for shell in shells:
            shell.stop()
        desktop.close()
        e2e.fresh_state(args)
    if e2e.failures:
        print(f"{len(e2e.failures)} check(s) failed; the run's files are in {work}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
