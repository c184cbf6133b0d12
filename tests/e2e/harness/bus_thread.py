"""A connection to the run's private session bus served from a thread of its own, with
its own GLib main context: what a test service (the notification server, the stand-in
portal) answers its calls from while the scenario waits. Debian's python3-gi (Gio over
GDBus)."""

from __future__ import annotations

import threading
from typing import Callable

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from corvella_e2e import Failure  # noqa: E402


def _bus_call(conn: Gio.DBusConnection, method: str, args: GLib.Variant, reply: str | None):
    return conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
                          GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, -1, None)


def own_name(conn: Gio.DBusConnection, name: str) -> None:
    """Take `name` (no queueing: someone else holding it is a failure)."""
    answer = _bus_call(conn, "RequestName", GLib.Variant("(su)", (name, 4)), "(u)").unpack()[0]
    if answer != 1:
        raise Failure(f"could not own {name}: RequestName answered {answer}")


def release_name(conn: Gio.DBusConnection, name: str) -> None:
    _bus_call(conn, "ReleaseName", GLib.Variant("(s)", (name,)), None)


class BusThread:
    """`setup(conn)` runs on the thread once connected (objects to export, names to own);
    what it raises is raised here."""

    def __init__(self, bus_address: str, what: str, setup: Callable[[Gio.DBusConnection], None]):
        self.what = what
        self.conn: Gio.DBusConnection | None = None
        self._ctx = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._ctx, False)
        self._ready = threading.Event()
        self._error: BaseException | None = None
        self._thread = threading.Thread(target=self._main, args=(bus_address, setup), name=what, daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self._error:
            raise Failure(f"the {what} did not start: {self._error}")

    def _main(self, address: str, setup) -> None:
        self._ctx.push_thread_default()
        try:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                     Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self.conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
            setup(self.conn)
        except BaseException as e:  # reported by the constructor
            self._error = e
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        self._ctx.pop_thread_default()

    def in_loop(self, fn):
        """Run fn on the thread and return its result (or raise what it raised)."""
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
            raise Failure(f"the {self.what}'s loop is stuck")
        if "e" in box:
            raise box["e"]
        return box.get("v")

    def stop(self, before: Callable[[], None] | None = None) -> None:
        """Run `before` on the thread (errors ignored: the service may be half gone), then end it."""
        if before is not None:
            try:
                self.in_loop(before)
            except Exception:
                pass
        self._ctx.invoke_full(GLib.PRIORITY_DEFAULT, lambda: (self._loop.quit(), False)[1])
        self._thread.join(5)
