#!/usr/bin/env python3
"""A stand-in of logind on a private bus: owns "org.freedesktop.login1" and
sends PrepareForSleep when told on standard input ("sleep", "wake"); "impostor"
sends the same signal from a second connection that owns no name.

  logind_standin.py BUS_ADDRESS
"""
import sys

import dbus
import dbus.lowlevel

address = sys.argv[1]
owner = dbus.bus.BusConnection(address)
owner.request_name("org.freedesktop.login1", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
impostor = dbus.bus.BusConnection(address)


def prepare_for_sleep(connection, start):
    message = dbus.lowlevel.SignalMessage("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                          "PrepareForSleep")
    message.append(dbus.Boolean(start))
    connection.send_message(message)
    connection.flush()


print("ready", flush=True)
for line in sys.stdin:
    command = line.strip()
    if command == "sleep":
        prepare_for_sleep(owner, True)
    elif command == "wake":
        prepare_for_sleep(owner, False)
    elif command == "impostor":
        prepare_for_sleep(impostor, True)
    print("done", flush=True)
