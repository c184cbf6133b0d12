"""A recording org.freedesktop.Notifications server on the run's private session bus.

It records every Notify call (app name, icon, summary, body, actions, hints) and
answers with a fresh id; a scenario can emit ActionInvoked for any id, as a
desktop does when the user clicks a notification. Debian's python3-gi (Gio over
GDBus); the server's calls are served from a thread running its own GLib main
context.
"""

from __future__ import annotations

import threading

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from corvella_e2e import Failure, log, wait_for  # noqa: E402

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
        self._ctx = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._ctx, False)
        self._ready = threading.Event()
        self._conn: Gio.DBusConnection | None = None
        self._reg_id = 0
        self._error: BaseException | None = None
        self._thread = threading.Thread(target=self._main, name="notify-server", daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self._error:
            raise Failure(f"the test notification server did not start: {self._error}")
        log("test notification server up")

    def _main(self) -> None:
        self._ctx.push_thread_default()
        try:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                     Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self._conn = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
            info = Gio.DBusNodeInfo.new_for_xml(_XML).interfaces[0]
            self._reg_id = self._conn.register_object(PATH, info, self._on_method, None, None)
            res = self._conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "RequestName", GLib.Variant("(su)", (NAME, 4)),
                                       GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
            if res.unpack()[0] != 1:
                raise Failure(f"could not own {NAME}: RequestName answered {res.unpack()[0]}")
        except BaseException as e:  # reported by the constructor
            self._error = e
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        self._ctx.pop_thread_default()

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

    def _in_loop(self, fn):
        done = threading.Event()
        box: dict = {}

        def call():
            try:
                box["v"] = fn()
            except BaseException as e:
                box["e"] = e
            done.set()
            return False

        self._ctx.invoke_full(GLib.PRIORITY_DEFAULT, call)
        if not done.wait(10):
            raise Failure("the test notification server's loop is stuck")
        if "e" in box:
            raise box["e"]
        return box.get("v")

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
        self._in_loop(lambda: self._conn.emit_signal(sender, PATH, IFACE, "ActionInvoked",
                                                     GLib.Variant("(us)", (nid, action))))

    def close(self) -> None:
        def go():
            try:
                self._conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "ReleaseName", GLib.Variant("(s)", (NAME,)), None,
                                     Gio.DBusCallFlags.NONE, -1, None)
            finally:
                if self._reg_id:
                    self._conn.unregister_object(self._reg_id)
                    self._reg_id = 0
        try:
            self._in_loop(go)
        except Exception:
            pass
        self._ctx.invoke_full(GLib.PRIORITY_DEFAULT, lambda: (self._loop.quit(), False)[1])
        self._thread.join(5)
