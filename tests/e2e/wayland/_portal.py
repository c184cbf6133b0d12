"""A stand-in desktop portal on the run's private session bus: it owns
org.freedesktop.portal.Desktop and offers just org.freedesktop.portal.GlobalShortcuts
(CreateSession and BindShortcuts answered through their Requests' Response signals,
the session's Close, Activated and Deactivated on demand), recording every call it gets.

Requests and sessions live where the portal documentation puts them:
/org/freedesktop/portal/desktop/{request,session}/<sender>/<token>, <sender> being the
caller's unique name without ":" and with "." as "_". Debian's python3-gi (Gio over
GDBus), served from a thread of its own (bus_thread).
"""

from __future__ import annotations

import threading

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from bus_thread import BusThread, own_name, release_name  # noqa: E402
from corvella_e2e import log, wait_for  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.GlobalShortcuts"
REQUEST_IFACE = "org.freedesktop.portal.Request"
SESSION_IFACE = "org.freedesktop.portal.Session"

_SHORTCUTS_XML = """<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""

# What a portal without global shortcuts still offers on the same object.
_OTHER_XML = """<node>
  <interface name="org.freedesktop.portal.OpenURI">
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""

_SESSION_XML = """<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""


def sender_part(unique_name: str) -> str:
    return unique_name.lstrip(":").replace(".", "_")


class Portal:
    """shortcuts: whether GlobalShortcuts is offered; responses: the Response code a
    method's request gets, by method name (0 success, the default; 1 cancelled; 2 other)."""

    def __init__(self, bus_address: str, shortcuts: bool = True, responses: dict[str, int] | None = None):
        self.address = bus_address
        self.shortcuts = shortcuts
        self.responses = dict(responses or {})
        self.calls: list[dict] = []  # every method call and property read, in order
        self.sessions: dict[str, str] = {}  # session path -> the caller's unique name
        self._lock = threading.Lock()
        self._regs: list[int] = []
        self._bus = BusThread(bus_address, "stand-in portal", self._setup)
        self._conn = self._bus.conn
        log(f"stand-in portal up (GlobalShortcuts {'offered' if shortcuts else 'not offered'}, "
            f"responses {self.responses or 'all 0'})")

    def _setup(self, conn: Gio.DBusConnection) -> None:
        xml = _SHORTCUTS_XML if self.shortcuts else _OTHER_XML
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        self._regs.append(conn.register_object(PATH, info, self._on_method, self._on_property, None))
        own_name(conn, NAME)

    def _record(self, **call) -> None:
        with self._lock:
            self.calls.append(call)

    def _on_property(self, conn, sender, path, iface, prop):
        self._record(method=f"Get {iface}.{prop}", sender=sender)
        return GLib.Variant("u", 2 if self.shortcuts else 1)

    def _respond(self, sender: str, request: str, code: int, results: dict) -> None:
        self._conn.emit_signal(sender, request, REQUEST_IFACE, "Response", GLib.Variant("(ua{sv})", (code, results)))

    def _on_method(self, conn, sender, path, iface, method, params, invocation):
        args = params.unpack()
        who = sender_part(sender)
        if method == "CreateSession":
            (options,) = args
            self._record(method=method, sender=sender, options=dict(options))
            request = f"{PATH}/request/{who}/{options['handle_token']}"
            session = f"{PATH}/session/{who}/{options['session_handle_token']}"
            info = Gio.DBusNodeInfo.new_for_xml(_SESSION_XML).interfaces[0]
            self._regs.append(conn.register_object(session, info, self._on_method, None, None))
            with self._lock:
                self.sessions[session] = sender
            invocation.return_value(GLib.Variant("(o)", (request,)))
            code = self.responses.get(method, 0)
            self._respond(sender, request, code, {"session_handle": GLib.Variant("s", session)} if code == 0 else {})
        elif method == "BindShortcuts":
            session, shortcuts, parent, options = args
            self._record(method=method, sender=sender, session=session, parent=parent, options=dict(options),
                         shortcuts=[(sid, dict(props)) for sid, props in shortcuts])
            request = f"{PATH}/request/{who}/{options['handle_token']}"
            invocation.return_value(GLib.Variant("(o)", (request,)))
            bound = [(sid, {"description": GLib.Variant("s", props.get("description", "")),
                            "trigger_description": GLib.Variant("s", props.get("preferred_trigger", ""))})
                     for sid, props in shortcuts]
            code = self.responses.get(method, 0)
            self._respond(sender, request, code, {"shortcuts": GLib.Variant("a(sa{sv})", bound)} if code == 0 else {})
        elif method == "Close" and iface == SESSION_IFACE:
            self._record(method="Session.Close", sender=sender, session=path)
            invocation.return_value(None)
        else:
            self._record(method=method, sender=sender)
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    # -- what the scenario uses

    def calls_now(self, method: str | None = None, sender: str | None = None) -> list[dict]:
        with self._lock:
            return [c for c in self.calls
                    if (method is None or c["method"] == method) and (sender is None or c["sender"] == sender)]

    def wait_call(self, method: str, n: int = 1, timeout: float = 30) -> list[dict]:
        return wait_for(lambda: (lambda c: c if len(c) >= n else None)(self.calls_now(method)), timeout,
                        f"{n} {method} call(s) at the stand-in portal")

    def emit(self, signal: str, session: str, shortcut_id: str) -> None:
        """Activated or Deactivated of a shortcut, to the session's owner, as the portal
        sends it when the user presses or lets go of the keys."""
        with self._lock:
            sender = self.sessions[session]
        log(f"portal: {signal}({session}, {shortcut_id!r}) to {sender}")
        self._bus.in_loop(lambda: self._conn.emit_signal(
            sender, PATH, IFACE, signal, GLib.Variant("(osta{sv})", (session, shortcut_id, 1000, {}))))

    def close(self) -> None:
        """The portal goes: its name, its objects and its connection."""
        def go():
            try:
                release_name(self._conn, NAME)
            finally:
                for reg in self._regs:
                    self._conn.unregister_object(reg)
                self._regs.clear()
                self._conn.close_sync(None)
        self._bus.stop(go)
