#!/usr/bin/python3
"""systemd-logind's manager as the update install asks it: the name org.freedesktop.login1 on the
bus given as the first argument, with the boolean `PreparingForShutdown` given as the second.
Prints "ready" once the name is owned, and serves until killed."""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <property name="PreparingForShutdown" type="b" access="read"/>
  </interface>
</node>
"""

address, preparing = sys.argv[1], sys.argv[2] == "true"
bus = Gio.DBusConnection.new_for_address_sync(
    address,
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None,
    None,
)
# The stand-in ends with the bus it serves.
bus.set_exit_on_close(True)
info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]


def get_property(_bus, _sender, _path, _interface, name):
    return GLib.Variant("b", preparing) if name == "PreparingForShutdown" else None


bus.register_object("/org/freedesktop/login1", info, None, get_property, None)


def acquired(*_):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(bus, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE, acquired, None)
GLib.MainLoop().run()
