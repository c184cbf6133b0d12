"""A test StatusNotifierWatcher and host on the run's private session bus.

The watcher owns org.kde.StatusNotifierWatcher and records every
RegisterStatusNotifierItem call; the host side reads the item's properties and
menu and does what a panel does on a click: Activate for the left button,
ContextMenu for the right one (a dbusmenu-aware panel then shows the exported
menu itself), and dbusmenu Event "clicked" for a chosen menu entry.

Debian's python3-gi (Gio over GDBus); the watcher's calls are served from a
thread of its own (bus_thread).
"""

from __future__ import annotations

import threading
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from bus_thread import BusThread, own_name, release_name  # noqa: E402
from corvella_e2e import Failure, log, wait_for  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

_WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""


class SniHost:
    def __init__(self, bus_address: str):
        self.address = bus_address
        self.registrations: list[tuple[str, str]] = []   # (service argument, sender)
        self._lock = threading.Lock()
        self._reg_id = 0
        self._bus = BusThread(bus_address, "test watcher", lambda conn: None)
        self._conn = self._bus.conn
        self._in_loop = self._bus.in_loop  # runs fn on the watcher's thread and returns its result
        # Calls from the scenario go over a connection of their own, so a slow item
        # never blocks the watcher's loop.
        self.conn = self._connect()
        self.watcher_running = False

    def _connect(self) -> Gio.DBusConnection:
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                 Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        return Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)

    # -- the watcher

    def start_watcher(self) -> None:
        """Export the watcher object and take its name (a panel coming up)."""
        def go():
            info = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML).interfaces[0]
            self._reg_id = self._conn.register_object(WATCHER_PATH, info, self._on_method, self._on_get, None)
            own_name(self._conn, WATCHER_NAME)
        self._in_loop(go)
        self.watcher_running = True
        log("test watcher up")

    def stop_watcher(self) -> None:
        """Give the name up and drop the object (the panel went away)."""
        def go():
            release_name(self._conn, WATCHER_NAME)
            if self._reg_id:
                self._conn.unregister_object(self._reg_id)
                self._reg_id = 0
        self._in_loop(go)
        self.watcher_running = False
        log("test watcher gone")

    def _on_method(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            with self._lock:
                self.registrations.append((service, sender))
            log(f"watcher: RegisterStatusNotifierItem({service!r}) from {sender}")
            conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def _on_get(self, conn, sender, path, iface, name):
        with self._lock:
            items = [s for s, _ in self.registrations]
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}.get(name)

    def registrations_now(self) -> list[tuple[str, str]]:
        with self._lock:
            return list(self.registrations)

    def wait_registrations(self, n: int, timeout: float = 20) -> list[tuple[str, str]]:
        return wait_for(lambda: (lambda r: r if len(r) >= n else None)(self.registrations_now()), timeout,
                        f"{n} RegisterStatusNotifierItem call(s) at the test watcher")

    # -- the host

    def item(self, timeout: float = 20) -> str:
        """The bus name of the (last) registered item."""
        return self.wait_registrations(1, timeout)[-1][0]

    def _call(self, name: str, path: str, iface: str, method: str, args: GLib.Variant | None,
              reply: str | None = None):
        try:
            res = self.conn.call_sync(name, path, iface, method, args,
                                      GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000, None)
        except GLib.Error as e:
            raise Failure(f"{iface}.{method} on {name}{path} failed: {e.message}") from e
        return res.unpack() if res is not None else None

    def properties(self, item: str) -> dict:
        return self._call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})")[0]

    def owner(self, name: str) -> str:
        return self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                          GLib.Variant("(s)", (name,)), "(s)")[0]

    def has_owner(self, name: str) -> bool:
        return self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (name,)), "(b)")[0]

    def left_click(self, item: str, x: int = 1900, y: int = 5) -> None:
        log(f"host: Activate({x}, {y})")
        self._call(item, "/StatusNotifierItem", ITEM_IFACE, "Activate", GLib.Variant("(ii)", (x, y)))

    def right_click(self, item: str, x: int = 1900, y: int = 5) -> dict:
        """What a dbusmenu-aware panel does: ContextMenu, then read and show the menu."""
        log(f"host: ContextMenu({x}, {y}) and the menu's layout")
        self._call(item, "/StatusNotifierItem", ITEM_IFACE, "ContextMenu", GLib.Variant("(ii)", (x, y)))
        menu = self.properties(item)["Menu"]
        self._call(item, menu, MENU_IFACE, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
        return self.menu_layout(item)

    def middle_click(self, item: str, x: int = 1900, y: int = 5) -> None:
        self._call(item, "/StatusNotifierItem", ITEM_IFACE, "SecondaryActivate", GLib.Variant("(ii)", (x, y)))

    def menu_layout(self, item: str) -> dict:
        """{'id', 'props', 'children': [...]} of the exported menu's root."""
        menu = self.properties(item)["Menu"]
        _rev, layout = self._call(item, menu, MENU_IFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                                  "(u(ia{sv}av))")

        def node(t):
            ident, props, children = t
            return {"id": ident, "props": props, "children": [node(c) for c in children]}
        return node(layout)

    def menu_click(self, item: str, label: str) -> None:
        """Choose the entry labelled `label`, as a panel does: dbusmenu Event "clicked"."""
        entries = self.menu_layout(item)["children"]
        match = [e for e in entries if e["props"].get("label") == label]
        if len(match) != 1:
            raise Failure(f"tray menu has {len(match)} entries labelled {label!r}: "
                          f"{[e['props'].get('label') for e in entries]}")
        menu = self.properties(item)["Menu"]
        log(f"host: dbusmenu Event({match[0]['id']}, 'clicked') for {label!r}")
        self._call(item, menu, MENU_IFACE, "Event",
                   GLib.Variant("(isvu)", (match[0]["id"], "clicked", GLib.Variant("i", 0), int(time.time()))))

    def close(self) -> None:
        try:
            if self.watcher_running:
                self.stop_watcher()
        except Exception:
            pass
        self._bus.stop()
