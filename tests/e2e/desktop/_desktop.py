"""What the desktop scenarios share: the shell's popup menus read and driven through the
accessibility bus (AT-SPI), as a screen reader would."""

from __future__ import annotations

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "opener"))

import corvella_e2e as e2e  # noqa: E402
from corvella_e2e import check, log, wait_for  # noqa: E402

# The shell's accessibility bridge is on (the harness turns it off by default).
A11Y_ENV = {"NO_AT_BRIDGE": "0"}


class Popups:
    """The shell's open popup menu (the context menu), read through AT-SPI."""

    def __init__(self, h, pid: int):
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = h.x.bus_address
        os.environ["DISPLAY"] = h.x.display
        try:
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi
        except (ImportError, ValueError) as e:
            raise e2e.EnvironmentProblem(f"no AT-SPI for Python ({e}): apt-get install gir1.2-atspi-2.0 at-spi2-core")
        self.Atspi = Atspi
        Atspi.init()
        self.pid = pid

    def _app(self):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.pid:
                return app
        return None

    def _showing(self, node) -> bool:
        return node.get_state_set().contains(self.Atspi.StateType.SHOWING)

    def _menus(self, node, depth=0) -> list:
        """Showing menus outside the menu bar."""
        role = node.get_role_name()
        if role in ("menu bar", "document web") or depth > 8:
            return []
        if role in ("menu", "popup menu") and self._showing(node):
            return [node]
        found = []
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                found += self._menus(child, depth + 1)
        return found

    def menu(self, what: str, timeout: float = 20):
        def find():
            app = self._app()
            menus = self._menus(app) if app is not None else []
            return menus[0] if menus else None
        return wait_for(find, timeout, what)

    def entries(self, menu) -> list[str]:
        """Entry labels in order; separators read as "-"."""
        out = []
        for i in range(menu.get_child_count()):
            e = menu.get_child_at_index(i)
            if e is None:
                continue
            out.append("-" if e.get_role_name() == "separator" else e.get_name())
        return out

    def choose(self, menu, label: str) -> None:
        for i in range(menu.get_child_count()):
            e = menu.get_child_at_index(i)
            if e is not None and e.get_name() == label:
                action = e.get_action_iface()
                names = [action.get_action_name(j) for j in range(action.get_n_actions())]
                log(f"context menu: {label} ({names})")
                check(action.do_action(names.index("click")), f"{label} could not be chosen")
                return
        raise e2e.Failure(f"no entry {label!r} in {self.entries(menu)}")

    def gone(self, timeout: float = 10) -> None:
        wait_for(lambda: self._app() is not None and not self._menus(self._app()), timeout, "the menu to close")
