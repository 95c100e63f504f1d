#!/usr/bin/python3
"""A screen reader's view of one program on the accessibility bus (AT_SPI_BUS_ADDRESS), through
Debian's AT-SPI client library (pyatspi), for the window layer's tests.

  atspi-client.py tree APP           the tree below the application APP, one line an object:
                                     depth, role, name (its line breaks as \\n), states,
                                     extents; then "end"
  atspi-client.py focus APP COUNT    "ready", then "focus ROLE|NAME" for each object that gets
                                     the focus, until COUNT came; then "end"
  atspi-client.py press APP NAME     does the first action of the first object named NAME,
                                     "pressed True" or "pressed False"; then "end"

Each waits at most 20 seconds for what it needs; a failure is a line "error ..." and status 1.
"""
import sys
import time

import pyatspi
from gi.repository import GLib

DEADLINE = time.monotonic() + 20


def say(text):
    print(text, flush=True)


def find_app(name):
    while time.monotonic() < DEADLINE:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.05)
    say("error no application " + name)
    sys.exit(1)


def states(acc):
    return ",".join(sorted(pyatspi.stateToString(s) for s in acc.getState().getStates()))


def describe(acc):
    # A name of several lines (a message box's text) stays on its object's one line.
    return "%s|%s" % (acc.getRoleName(), acc.name.replace("\\", "\\\\").replace("\n", "\\n"))


def walk(acc, depth):
    try:
        box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        where = "%d,%d,%d,%d" % (box.x, box.y, box.width, box.height)
    except NotImplementedError:
        where = "-"
    say("%d %s|%s|%s" % (depth, describe(acc), states(acc), where))
    if depth >= 12:
        return
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1)


def find_named(acc, name, depth=0):
    if acc.name == name and depth > 0:
        return acc
    if depth >= 12:
        return None
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        found = find_named(child, name, depth + 1) if child is not None else None
        if found is not None:
            return found
    return None


def focus(app_name, count):
    app = find_app(app_name)
    seen = []
    loop = GLib.MainLoop()

    def on_event(event):
        if event.detail1 != 1 or event.source is None:
            return
        if event.source.getApplication().name != app.name:
            return
        seen.append(describe(event.source))
        say("focus " + seen[-1])
        if len(seen) >= count:
            loop.quit()

    def on_time():
        say("error %d of %d focus events" % (len(seen), count))
        loop.quit()
        return False

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused")
    GLib.timeout_add(int((DEADLINE - time.monotonic()) * 1000), on_time)
    GLib.idle_add(lambda: say("ready") and False)
    loop.run()
    pyatspi.Registry.deregisterEventListener(on_event, "object:state-changed:focused")
    return len(seen) >= count


def main():
    what, app_name = sys.argv[1], sys.argv[2]
    if what == "tree":
        walk(find_app(app_name), 0)
        ok = True
    elif what == "focus":
        ok = focus(app_name, int(sys.argv[3]))
    elif what == "press":
        target = find_named(find_app(app_name), sys.argv[3])
        ok = target is not None
        if ok:
            say("pressed %s" % target.queryAction().doAction(0))
        else:
            say("error nothing named " + sys.argv[3])
    else:
        say("error unknown request " + what)
        ok = False
    say("end")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
