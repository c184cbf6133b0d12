"""The window outlives its web content. With the app shown: a web process killed with
SIGKILL comes back on its own, twice in a row, and each new page's bridge call goes
through; a page busy for 5 s is left alone; a web process stopped with SIGSTOP is ended
and the app comes back by itself; a crash loop (more kills within a minute) ends on the
error view, whose Retry brings the app back; the network process killed, the next
Reload loads the app. A notification and a hand-out the first page asked for happen
once, however often its successors load."""

import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "notification"))
sys.path.insert(0, os.path.join(HERE, "..", "opener"))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402

from _notify_server import NotifyServer  # noqa: E402
from _opener import Recorder  # noqa: E402
from _page_commands import COMMANDS, serve_commands  # noqa: E402

HANDOUT = "https://outside.example/recovery-handout"

# The app: a fresh token per page, a bridge call on load, then commands from the test.
APP = e2e.page(r"""
var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
function invoke(cmd, args) {
  var b = window.__CORVELLA__;
  if (!b) return Promise.resolve({state: 'no-bridge'});
  return b.core.invoke(cmd, args).then(function (v) { return {state: 'resolved', value: v}; },
                                       function (e) { return {state: 'rejected', message: String(e)}; });
}
invoke('plugin:window|is_maximized', {label: 'main'}).then(function (r) { report('app', {token: token, bridge: r}); });
var commands = {
  notify: function () { new Notification('Recovery check', {body: 'asked for once'}); },
  handout: function () { return invoke('plugin:opener|open_url', {url: '""" + HANDOUT + r"""'}); },
  busy: function () { var end = Date.now() + 5000; while (Date.now() < end) {} }
};
""" + COMMANDS, title="App")


def run(h):
    fx = h.fixture
    fx.route("/login", APP)
    queued = serve_commands(fx)
    notify = NotifyServer(h.x.bus_address)
    recorder = Recorder(h)
    shell = h.start_shell(home=recorder.home)
    wid = shell.window()

    def apps():
        return fx.reports_where(lambda r: isinstance(r.body, dict) and r.body.get("kind") == "app")

    def app_back(seen: int, what: str, timeout: float = 60):
        """The app's next page, after `seen` app reports: its bridge call went through."""
        start = time.monotonic()
        wait_for(lambda: len(apps()) > seen, timeout, f"the app to come back after {what}")
        page = apps()[-1].body["data"]
        log(f"the app is back {time.monotonic() - start:.1f} s after {what}")
        check(page["bridge"]["state"] == "resolved" and page["bridge"]["value"] is False,
              f"the new page's bridge call after {what}: {page['bridge']}")
        return page["token"]

    def command(name: str, token: str):
        done = len(fx.reports_where(lambda r: isinstance(r.body, dict) and r.body.get("kind") == "done"))
        queued.append(name)
        wait_for(lambda: len(fx.reports_where(
            lambda r: isinstance(r.body, dict) and r.body.get("kind") == "done")) > done, 30, f"the page to run {name}")
        last = fx.reports_where(lambda r: isinstance(r.body, dict) and r.body.get("kind") == "done")[-1].body["data"]
        check(last == {"token": token, "command": name}, f"{name} ran in another page: {last}")

    def processes(comm: str) -> list[int]:
        names = shell.tree_memory()["names"]
        return [pid for pid, name in names.items() if name == comm]

    def web_processes() -> list[int]:
        # /proc/<pid>/comm keeps 15 characters: "WebKitWebProces".
        return processes("WebKitWebProces")

    def kill_web(sig=signal.SIGKILL, what="SIGKILL") -> list[int]:
        pids = wait_for(web_processes, 30, "a web process")
        log(f"{what} to web processes {pids}")
        for pid in pids:
            os.kill(pid, sig)
        return pids

    def once_each(what: str):
        time.sleep(1.0)  # a repeat would come within this
        summaries = [n["summary"] for n in notify.notifications()]
        check(summaries.count("Recovery check") == 1, f"notifications after {what}: {summaries}")
        recorder.check_once([HANDOUT])

    token = app_back(0, "the start")
    # The first page asks for a notification and a hand-out, once.
    command("notify", token)
    command("handout", token)
    wait_for(lambda: notify.where("Recovery check"), 15, "the notification")
    recorder.wait_opened(HANDOUT)

    # 1. The network process dies: the page lives on, and the next Reload loads the app.
    network = wait_for(lambda: processes("WebKitNetworkPr"), 30, "the network process")
    log(f"SIGKILL to the network process {network}")
    for pid in network:
        os.kill(pid, signal.SIGKILL)
    time.sleep(1.0)
    seen = len(apps())
    h.x.tool("xdotool", "windowactivate", "--sync", wid)
    h.x.key(None, "ctrl+r")
    token = app_back(seen, "a Reload with the network process gone")
    once_each("the network process")

    # 2. A page busy for 5 s is left alone.
    command("busy", token)
    time.sleep(16.0)
    check(apps()[-1].body["data"]["token"] == token and shell.alive(), "a page busy for 5 s was not left alone")

    # 3. A web process that stops answering is ended, and the app comes back by itself.
    seen = len(apps())
    stopped = kill_web(signal.SIGSTOP, "SIGSTOP")
    token = app_back(seen, "the web process stopped answering", timeout=90)
    gone = [pid for pid in stopped if pid in web_processes()]
    check(not gone, f"the stopped web processes {gone} were left behind")
    once_each("a hung page")

    # 4. Killed twice in a row: back each time, with a working bridge.
    for n in (1, 2):
        seen = len(apps())
        kill_web()
        token = app_back(seen, f"kill #{n}")
        once_each(f"kill #{n}")

    # 5. A crash loop: more kills within the minute end on the error view, not in a
    #    reload that never ends.
    for n in (3, 4, 5):
        killed = kill_web(what=f"SIGKILL #{n}")
        wait_for(lambda: [p for p in web_processes() if p not in killed], 30, f"a new web process after kill #{n}")
        # NOTE: WebKit aborts its UI process when a web process dies before its launch
        # handshake is through; a crash loop kills pages, not processes still starting.
        time.sleep(1.5)
    box = wait_for(lambda: e2e.retry_button(h.x.screenshot(), h.x.geometry(wid)), 60, "the error view")
    h.screenshot("error-view")
    since, seen = time.monotonic(), len(apps())
    time.sleep(6.0)
    check(not fx.requests_where(lambda r: r.t > since and r.path == "/login"),
          "the window kept loading after the crash loop: it does not show the error view")
    check(len(apps()) == seen, "the app came back by itself after the crash loop")

    # Retry brings the app back.
    x, y, w, hh = box
    cx, cy = x + w // 2, y + hh // 2
    h.x.tool("xdotool", "mousemove", "--sync", str(cx - 40), str(cy - 30))
    time.sleep(0.3)
    h.x.click(cx, cy)
    app_back(seen, "Retry on the error view")
    once_each("the crash loop")
    check(shell.alive(), "the shell exited")
