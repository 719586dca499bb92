#!/usr/bin/python3
# An assistive-technology client for the accessibility test: it reads what a screen reader reads,
# through AT-SPI (python3-pyatspi), from the application named on the command line. One command a
# line on standard input, one JSON line in answer:
#   tree   the application's showing windows, each a tree of {role, name, description,
#          labelled_by (the names of its labels), focusable, enabled, focused, children}
#   focus  the object that has the keyboard focus, {role, name, window}, or null
#   quit
import json
import sys

import pyatspi


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            # What the application says now, not what an earlier question cached.
            app.clear_cache()
            return app
    return None


def labels(acc):
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                names.append(relation.getTarget(i).name or "")
    return names


def node(acc):
    states = acc.getState()
    return {
        "role": acc.getRoleName(),
        "name": acc.name or "",
        "description": acc.description or "",
        "labelled_by": labels(acc),
        "focusable": states.contains(pyatspi.STATE_FOCUSABLE),
        "enabled": states.contains(pyatspi.STATE_SENSITIVE),
        "focused": states.contains(pyatspi.STATE_FOCUSED),
        "showing": states.contains(pyatspi.STATE_SHOWING),
    }


def tree(acc):
    entry = node(acc)
    entry["children"] = []
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None and child.getState().contains(pyatspi.STATE_SHOWING):
            entry["children"].append(tree(child))
    return entry


def focused(acc, window):
    if acc.getState().contains(pyatspi.STATE_FOCUSED):
        found = node(acc)
        found["window"] = window
        return found
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None and child.getState().contains(pyatspi.STATE_SHOWING):
            found = focused(child, window)
            if found is not None:
                return found
    return None


def answer(command, app_name):
    app = application(app_name)
    if app is None:
        return None
    windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
    windows = [w for w in windows if w is not None and w.getState().contains(pyatspi.STATE_SHOWING)]
    if command == "tree":
        return [tree(w) for w in windows]
    if command == "focus":
        for w in windows:
            found = focused(w, w.name)
            if found is not None:
                return found
    return None


def main():
    app_name = sys.argv[1]
    print(json.dumps({"ready": True}), flush=True)
    for line in sys.stdin:
        command = line.strip()
        if command == "quit":
            break
        try:
            reply = answer(command, app_name)
        except Exception as error:  # an object gone between two questions: ask again
            reply = {"error": str(error)}
        print(json.dumps(reply), flush=True)


main()
