"""A recording org.freedesktop.Notifications server on the run's private session bus.

It records every Notify call (app name, icon, summary, body, actions, hints) and
answers with a fresh id; a scenario can emit ActionInvoked for any id, as a
desktop does when the user clicks a notification. Debian's python3-gi (Gio over
GDBus); the server's calls are served from a thread of its own (bus_thread).
"""

from __future__ import annotations

import threading

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from bus_thread import BusThread, own_name, release_name  # noqa: E402
from corvella_e2e import log, wait_for  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"

_XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="protocol_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>"""

# What a common desktop server says it can do.
DEFAULT_CAPS = ["actions", "body", "body-markup", "icon-static", "persistence", "sound"]


class NotifyServer:
    def __init__(self, bus_address: str, caps: list[str] | None = None):
        self.address = bus_address
        self.caps = list(DEFAULT_CAPS if caps is None else caps)
        self.calls: list[dict] = []
        self._lock = threading.Lock()
        self._next_id = 1
        self._reg_id = 0
        self._bus = BusThread(bus_address, "test notification server", self._setup)
        self._conn = self._bus.conn
        log("test notification server up")

    def _setup(self, conn: Gio.DBusConnection) -> None:
        info = Gio.DBusNodeInfo.new_for_xml(_XML).interfaces[0]
        self._reg_id = conn.register_object(PATH, info, self._on_method, None, None)
        own_name(conn, NAME)

    def _on_method(self, conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.caps,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("corvella-e2e", "tests", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = params.unpack()
            with self._lock:
                nid = self._next_id
                self._next_id += 1
                self.calls.append({"id": nid, "sender": sender, "app_name": app_name, "replaces_id": replaces_id,
                                   "app_icon": app_icon, "summary": summary, "body": body,
                                   "actions": list(actions), "hints": dict(hints), "timeout": timeout})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    # -- what the scenario uses

    def notifications(self) -> list[dict]:
        with self._lock:
            return list(self.calls)

    def where(self, summary: str) -> list[dict]:
        return [c for c in self.notifications() if c["summary"] == summary]

    def wait_count(self, n: int, timeout: float = 30, what: str = "") -> list[dict]:
        return wait_for(lambda: (lambda c: c if len(c) >= n else None)(self.notifications()), timeout,
                        f"{n} Notify call(s) at the test server{' (' + what + ')' if what else ''}")

    def invoke_action(self, nid: int, action: str) -> None:
        """What the desktop does when the user clicks: ActionInvoked to the sender."""
        sender = next(c["sender"] for c in self.notifications() if c["id"] == nid)
        log(f"server: ActionInvoked({nid}, {action!r}) to {sender}")
        self._bus.in_loop(lambda: self._conn.emit_signal(sender, PATH, IFACE, "ActionInvoked",
                                                         GLib.Variant("(us)", (nid, action))))

    def close(self) -> None:
        def go():
            try:
                release_name(self._conn, NAME)
            finally:
                if self._reg_id:
                    self._conn.unregister_object(self._reg_id)
                    self._reg_id = 0
        self._bus.stop(go)
