"""Spelling and the app's own context menu, on the real shell:

- a misspelled word typed into a text field gets the spelling underline (screenshot),
  and a word spelled right beside it does not;
- the context menu on it holds the engine's suggestion and "Add to Dictionary", then Cut,
  Copy, Paste, Select All, and none of the browser's entries;
- on a link it holds exactly "Open Link in Browser" and "Copy Link Address"; choosing
  the first hands the link to the user's browser once, and the window stays on its page;
- "Add to Dictionary" takes the underline away.

The shell runs with LANG=en_US.UTF-8; the dictionary is Debian's hunspell-en-us."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corvella_e2e as e2e  # noqa: E402
from _desktop import A11Y_ENV, Popups  # noqa: E402
from _opener import PAGE_HELPERS, Page, Recorder  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402

OUTSIDE = "https://example.org/outside?from=menu"
BROWSER_ENTRIES = ["Back", "Forward", "Stop", "Reload", "Open Link", "Open Link in New Window",
                   "Download Linked File", "Inspect Element", "Open Image in New Window", "Download Image"]

PAGE = e2e.page(PAGE_HELPERS + """
report('ready', {rects: rects()});
""", title="Sign in", body="""
<style>body{margin:0;font:14px sans-serif} textarea{display:block;margin:10px 20px;width:520px;height:60px;
 font:32px sans-serif;color:#000;background:#fff;border:1px solid #888;outline:none;resize:none;caret-color:transparent}
 #link{display:block;margin:10px 20px;width:320px;padding:8px;font:18px sans-serif}</style>
<textarea id='wrong' spellcheck='true'></textarea>
<textarea id='right' spellcheck='true'></textarea>
<a id='link' href='""" + OUTSIDE + """'>an outside page</a>
<button id='ping' style='display:block;margin:10px 20px;width:200px;height:30px'>ping</button>
""")


def red_pixels(shot, box) -> int:
    x, y, w, hh = box
    n = 0
    for yy in range(y, y + hh):
        for xx in range(x, x + w):
            r, g, b = shot.pixel(xx, yy)
            if r > 150 and g < 110 and b < 110:
                n += 1
    return n


def field_box(page: Page, element_id: str) -> tuple[int, int, int, int]:
    cx, cy = page.point(element_id)
    return cx - 260, cy - 30, 520, 60


def run(h):
    recorder = Recorder(h)
    h.fixture.route("/login", PAGE)
    shell = h.start_shell(home=recorder.home, env={**A11Y_ENV, "LANG": "en_US.UTF-8"})
    page = Page(h, shell, "ready")
    popups = Popups(h, shell.pid)

    # Typed as a user would; the checker marks a word once it is finished.
    for element_id, text in (("wrong", "recieve "), ("right", "receive ")):
        x, y = page.point(element_id)
        h.x.click(x, y)
        time.sleep(0.3)
        h.x.tool("xdotool", "type", "--delay", "60", text)
    wrong, right = field_box(page, "wrong"), field_box(page, "right")
    shot = wait_for(lambda: (lambda s: s if red_pixels(s, wrong) > 10 else None)(h.x.screenshot()), 30,
                    "the misspelled word to get the spelling underline")
    h.screenshot("underlined")
    log(f"red pixels: misspelled field {red_pixels(shot, wrong)}, right field {red_pixels(shot, right)}")
    check(red_pixels(shot, right) == 0, "the word spelled right is underlined too")

    # The context menu on the misspelled word.
    x, y = page.point("wrong")
    h.x.click(x - 240, y, button=3)  # on the word, at the field's left
    menu = popups.menu("the context menu on the misspelled word")
    entries = popups.entries(menu)
    log(f"context menu on 'recieve': {entries}")
    h.screenshot("spelling-menu")
    check("receive" in entries, f"the suggestion 'receive' is not offered: {entries}")
    check("Add to Dictionary" in entries, f"no 'Add to Dictionary': {entries}")
    tail = [e for e in entries if e in ("Cut", "Copy", "Paste", "Select All")]
    check(tail == ["Cut", "Copy", "Paste", "Select All"], f"the editing entries read {tail}")
    check(entries.index("receive") < entries.index("Add to Dictionary") < entries.index("Cut"),
          f"the entries are out of order: {entries}")
    check(not set(entries) & set(BROWSER_ENTRIES), f"browser entries in the menu: {entries}")
    popups.choose(menu, "Add to Dictionary")
    popups.gone()
    wait_for(lambda: red_pixels(h.x.screenshot(), wrong) == 0, 20, "the underline to go once the word is added")
    h.screenshot("added")

    # The context menu on a link: the two link entries, and the link goes out once.
    x, y = page.point("link")
    h.x.click(x, y, button=3)
    menu = popups.menu("the context menu on the link")
    entries = popups.entries(menu)
    log(f"context menu on the link: {entries}")
    h.screenshot("link-menu")
    check(entries == ["Open Link in Browser", "Copy Link Address"], f"the link's menu reads {entries}")
    popups.choose(menu, "Open Link in Browser")
    popups.gone()
    recorder.wait_opened(OUTSIDE)
    time.sleep(2)  # anything handed out twice would have arrived by now
    recorder.check_once([OUTSIDE])
    check(recorder.opened() == [OUTSIDE], f"handed out: {recorder.opened()}")
    page.check_still_here()
    page.check_single_window()
    no_outside = h.fixture.requests_where(lambda r: "outside" in r.path)
    check(not no_outside, "the shell loaded the outside link itself")
