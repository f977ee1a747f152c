#!/usr/bin/env python3
"""Prints what assistive technology sees of one program's windows.

  e2e_atspi.py PID

Run with the program's DISPLAY and DBUS_SESSION_BUS_ADDRESS: the
accessibility bus is found through that session bus. Prints one JSON list of
the showing objects of the application whose process is PID, in tree order:
role, name, description, text (of text objects), screen extents and the
states a user would see (enabled, focused, checked).
"""
import json
import sys

import pyatspi

TEXT_ROLES = {"text", "entry", "password text", "label", "paragraph", "static"}


def text_of(accessible, role):
    if role not in TEXT_ROLES:
        return None
    try:
        text = accessible.queryText()
        return text.getText(0, text.characterCount)
    except (NotImplementedError, Exception):
        return None


def walk(accessible, path, out, depth=0):
    if accessible is None or depth > 60:
        return
    try:
        states = accessible.getState()
        role = accessible.getRoleName()
        showing = states.contains(pyatspi.STATE_SHOWING)
    except Exception:
        return
    if depth > 1 and not showing:
        return
    try:
        x, y, w, h = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except Exception:
        x = y = w = h = -1
    out.append({
        "path": path, "role": role, "name": accessible.name or "",
        "description": accessible.description or "", "text": text_of(accessible, role),
        "x": x, "y": y, "w": w, "h": h, "showing": showing,
        "enabled": states.contains(pyatspi.STATE_ENABLED),
        "focused": states.contains(pyatspi.STATE_FOCUSED),
        "checked": states.contains(pyatspi.STATE_CHECKED),
    })
    for index in range(accessible.childCount):
        try:
            child = accessible.getChildAtIndex(index)
        except Exception:
            continue
        walk(child, path + [index], out, depth + 1)


def main():
    pid = int(sys.argv[1])
    nodes = []
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        walk(app, [index], nodes)
    json.dump(nodes, sys.stdout)


if __name__ == "__main__":
    main()
