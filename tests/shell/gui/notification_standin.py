#!/usr/bin/env python3
"""A desktop notification server for the tests: owns org.freedesktop.Notifications on the
session bus, writes each Notify call as one JSON line on stdout ({"id", "app_name", "summary",
"body", "actions"}), and answers as a real server does. A line "invoke ID ACTION" on stdin makes
it report that the user clicked that action of notification ID (ActionInvoked, then
NotificationClosed with reason 2). Prints {"ready": true} once it owns the name. With
--body-markup it says that it reads bodies as markup, as many servers do."""

import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, capabilities):
        super().__init__(bus, PATH)
        self.last_id = 0
        self.capabilities = capabilities

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.last_id += 1
        print(
            json.dumps(
                {
                    "id": self.last_id,
                    "app_name": str(app_name),
                    "summary": str(summary),
                    "body": str(body),
                    "actions": [str(a) for a in actions],
                },
                ensure_ascii=False,
            ),
            flush=True,
        )
        return self.last_id

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.capabilities

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("zorvex-notification-standin", "zorvex", "1", "1.2")

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, 3)

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841 (kept while serving)
    markup = ["body-markup"] if "--body-markup" in sys.argv[1:] else []
    server = Server(bus, ["actions", "body"] + markup)
    loop = GLib.MainLoop()

    def on_stdin(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        parts = line.split()
        if len(parts) == 3 and parts[0] == "invoke":
            server.ActionInvoked(dbus.UInt32(int(parts[1])), parts[2])
            server.NotificationClosed(dbus.UInt32(int(parts[1])), dbus.UInt32(2))
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_stdin)
    print(json.dumps({"ready": True}), flush=True)
    loop.run()


if __name__ == "__main__":
    main()
