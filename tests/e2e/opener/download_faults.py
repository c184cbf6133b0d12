"""Downloads that go wrong are told truthfully, once, and leave nothing behind; no name a
page gives reaches a header or a folder unchanged, and no link in the download folder is
ever written through. One table of faults, each on the real engine: a name with a
newline, a dangling link planted under the export's name, a transfer cut off half-way,
a download folder that fills up."""

import os
import subprocess
import sys
import time
from pathlib import Path

import corvella_e2e as e2e
from _opener import PAGE_HELPERS, STYLE, Page, Recorder
from corvella_e2e import check, log, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "notification"))
from _notify_server import NotifyServer  # noqa: E402

CSV = "task,due\nwrite report,friday\n"

BODY = f"""{STYLE}
<button id="newline-name">export named with a newline</button>
<button id="link-name">export named link.csv</button>
<a id="cut" href="/cut.csv">attachment cut off half-way</a>
<button id="big">export of 4 MiB</button>
<input id="draft" value="unsaved draft">
<button id="ping">ping</button>
"""

SCRIPT = PAGE_HELPERS + r"""
var CSV = 'task,due\nwrite report,friday\n';
function save(name, text) {
  var a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], {type: 'text/csv'}));
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
}
document.getElementById('newline-name').addEventListener('click', function () { save('tasks\nlist.csv', CSV); });
document.getElementById('link-name').addEventListener('click', function () { save('link.csv', CSV); });
document.getElementById('big').addEventListener('click', function () {
  save('big.csv', new Array(4 * 1024 * 1024 + 1).join('x'));
});
report('ready', {rects: rects()});
"""


def run(h):
    fx = h.fixture
    fx.route("/login", e2e.page(SCRIPT, title="Exports", body=BODY))
    fx.route("/cut.csv", e2e.Response(200, "x" * 100000, "text/csv",
                                      {"Content-Disposition": 'attachment; filename="cut.csv"'}, cut_after=1000))
    rec = Recorder(h)
    home = Path(rec.home["HOME"])
    saved = home / "Saved"
    saved.mkdir()
    elsewhere = home / "elsewhere"
    elsewhere.mkdir()
    (saved / "link.csv").symlink_to(elsewhere / "x.csv")
    (Path(rec.home["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Saved"\n')
    server = NotifyServer(h.x.bus_address)
    shell = h.start_shell(home=rec.home)
    page = Page(h, shell, "ready")

    def entries():
        return sorted(p.name for p in saved.iterdir())

    def told(summary):
        return [c["body"] for c in server.where(summary)]

    # (button, what must be in the folder after it, the notice title and body expected)
    cases = [
        # NOTE: the engine drops a name it cannot use and loads the blob instead; the
        # shell saves it under the fallback name rather than letting it replace the app.
        ("newline-name", "download", "Download saved", f"Saved download in {saved}"),
        ("link-name", "link (2).csv", "Download saved", f"Saved link (2).csv in {saved}"),
        ("cut", None, "Download failed", None),
    ]
    for button, name, summary, body in cases:
        before = len(server.notifications())
        page.click(button)
        server.wait_count(before + 1, 30, f"the end of {button}")
        time.sleep(2.0)  # a second, untruthful notice would come within this
        new = server.notifications()[before:]
        log(f"{button}: notices {[(c['summary'], c['body']) for c in new]}; folder {entries()}")
        check(len(new) == 1 and new[0]["summary"] == summary, f"{button}: one {summary!r} notice, got "
              f"{[(c['summary'], c['body']) for c in new]}")
        if body is not None:
            check(new[0]["body"] == body, f"{button}: the notice says {new[0]['body']!r}, expected {body!r}")
        if name is not None:
            check((saved / name).is_file() and (saved / name).read_text() == CSV, f"{button}: {name} holds the export "
                  f"({entries()})")
        check(not any(e.endswith(".wkdownload") for e in entries()), f"{button}: a temporary file is left: {entries()}")
    check(not any(p.name.startswith("cut") for p in saved.iterdir()), f"the cut-off download left a file: {entries()}")
    check((saved / "link.csv").is_symlink() and not (elsewhere / "x.csv").exists() and not list(elsewhere.iterdir()),
          f"the export was written through the planted link: {list(elsewhere.iterdir())}")
    check(told("Download saved") and not any("cut" in b for b in told("Download saved")),
          "the cut-off download was announced as saved")

    # A download folder that fills up: the file is not announced as saved and goes.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(saved)], check=True)
    try:
        before = len(server.notifications())
        page.click("big")
        server.wait_count(before + 1, 30, "the end of the 4 MiB export")
        time.sleep(2.0)
        new = server.notifications()[before:]
        log(f"full folder: notices {[(c['summary'], c['body']) for c in new]}; folder {entries()}")
        check([c["summary"] for c in new] == ["Download failed"], f"full folder: one 'Download failed', got "
              f"{[(c['summary'], c['body']) for c in new]}")
        wait_for(lambda: entries() == [], 10, f"the partial export to go (the folder holds {entries()})")
    finally:
        subprocess.run(["umount", str(saved)], check=False)

    # The app page is the same document, nothing was handed out, no second window.
    page.check_still_here()
    check(rec.opened() == [], f"exports were handed out: {rec.opened()}")
    nav = fx.requests_where(lambda r: r.kind == "navigation" and r.path not in ("/login", "/cut.csv"))
    check(not nav, "the window navigated: " + "; ".join(r.url for r in nav))
    page.check_single_window()
