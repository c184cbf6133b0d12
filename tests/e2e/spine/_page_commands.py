"""An app page that takes commands from the test. The page's script defines `token` and a
`commands` table, then COMMANDS: every 250 ms it asks /command for the next one, runs it
and reports done (with its token). serve_commands() answers /command from a queue the
test appends to."""

import corvella_e2e as e2e

COMMANDS = r"""
(function poll() {
  fetch('/command?token=' + token, {cache: 'no-store'}).then(function (r) { return r.text(); }).then(function (c) {
    if (c && commands[c]) Promise.resolve(commands[c]()).then(function () { report('done', {token: token, command: c}); });
    setTimeout(poll, 250);
  }, function () { setTimeout(poll, 250); });
})();
"""


def serve_commands(fx) -> list[str]:
    queued: list[str] = []
    fx.route("/command", lambda _req: e2e.Response(200, queued.pop(0) if queued else "", "text/plain"))
    return queued


def start_on_app(h, app):
    """The shell showing `app` as its login page: the shell, the command queue, and
    reports(kind), the page's reports of that kind so far."""
    h.fixture.route("/login", app)
    queued = serve_commands(h.fixture)
    shell = h.start_shell()
    shell.window()

    def reports(kind):
        return h.fixture.reports_where(lambda r: isinstance(r.body, dict) and r.body.get("kind") == kind)

    return shell, queued, reports
