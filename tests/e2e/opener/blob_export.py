"""Exports never replace the app: a "_blank" link to a blob: export and a new window on
a data: URL are saved to the user's download folder (XDG) as files, as are downloads
the page starts itself (a `download` link, a server attachment). Names never collide,
a notification says where each file went, nothing is handed out, and the app page
with its state is still there."""

import os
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
<button id="blob-blank">export (blob, new tab)</button>
<button id="data-window">export (data:, new window)</button>
<button id="download-attr">export (download link)</button>
<a id="attachment" href="/export.csv">export (attachment)</a>
<input id="draft" value="unsaved draft">
<button id="ping">ping</button>
"""

SCRIPT = PAGE_HELPERS + r"""
var CSV = 'task,due\nwrite report,friday\n';
function blobUrl() { return URL.createObjectURL(new Blob([CSV], {type: 'text/csv'})); }
function follow(a) { document.body.appendChild(a); a.click(); a.remove(); }
document.getElementById('blob-blank').addEventListener('click', function () {
  var a = document.createElement('a');
  a.href = blobUrl();
  a.target = '_blank';
  follow(a);
});
document.getElementById('data-window').addEventListener('click', function () {
  window.open('data:text/csv;charset=utf-8,' + encodeURIComponent(CSV), '_blank');
});
document.getElementById('download-attr').addEventListener('click', function () {
  var a = document.createElement('a');
  a.href = blobUrl();
  a.download = 'tasks.csv';
  follow(a);
});
report('ready', {rects: rects()});
"""


def run(h):
    fx = h.fixture
    fx.route("/login", e2e.page(SCRIPT, title="Exports", body=BODY))
    fx.route("/export.csv", e2e.Response(200, CSV, "text/csv",
                                         {"Content-Disposition": 'attachment; filename="../../tasks.csv"'}))
    rec = Recorder(h)
    home = Path(rec.home["HOME"])
    saved = home / "Saved"
    # The user's download folder, as xdg-user-dirs records it.
    (Path(rec.home["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Saved"\n')
    server = NotifyServer(h.x.bus_address)
    shell = h.start_shell(home=rec.home)
    page = Page(h, shell, "ready")

    def files():
        if not saved.is_dir():
            return {}
        # WebKit writes into a temporary name first; only finished files count.
        return {p.name: p.read_text(errors="replace") for p in saved.iterdir()
                if p.is_file() and not p.name.endswith((".wkdownload", ".part"))}

    expected = 0
    for button in ("blob-blank", "data-window", "download-attr", "attachment", "blob-blank"):
        page.click(button)
        expected += 1
        wait_for(lambda: len(files()) >= expected, 20,
                 f"export {expected} ({button}) to be saved in {saved} (saved: {sorted(files())})")
        log(f"saved after {button}: {sorted(files())}")
    time.sleep(1.0)
    got = files()
    check(len(got) == expected, f"expected {expected} files, got {sorted(got)}")
    check(all(text == CSV for text in got.values()), f"a saved file differs from the export: {got}")
    check("tasks.csv" in got, f"the page's own name was not used: {sorted(got)}")
    check(not list(home.glob("tasks.csv*")) and not any(p.name.startswith("tasks") for p in home.parent.iterdir()),
          "a download escaped the download folder")

    # The app page is the same document, the draft is still typed in, nothing went to
    # the user's browser, and no second window appeared.
    page.check_still_here()
    check(rec.opened() == [], f"exports were handed out: {rec.opened()}")
    nav = fx.requests_where(lambda r: r.kind == "navigation" and r.path not in ("/login", "/export.csv"))
    check(not nav, "the window navigated: " + "; ".join(r.url for r in nav))
    page.check_single_window()

    # One notification per saved file, naming it and the folder it is in.
    told = server.wait_count(expected, 20, "one per saved file")
    bodies = sorted(c["body"] for c in told if c["summary"] == "Download saved")
    check(bodies == sorted(f"Saved {name} in {saved}" for name in got),
          f"the notifications do not say where the files went: {[(c['summary'], c['body']) for c in told]}")
