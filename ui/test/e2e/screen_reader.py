#!/usr/bin/python3
"""What a screen reader sees of one running application, as JSON.

Usage: screen_reader.py PID
Prints one JSON array: every node of that process's accessibility
tree (AT-SPI) in document order, with its role, name, text and its box on the
screen, so a test can read what the person sees and click where a thing is.
Exits 1 when the application is not on the accessibility bus (yet).
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 80
MAX_NODES = 5000
MAX_TEXT = 2000


def node_text(node):
    if "Text" not in node.get_interfaces():
        return ""
    count = min(Atspi.Text.get_character_count(node), MAX_TEXT)
    return Atspi.Text.get_text(node, 0, count) or ""


def walk(node, depth, out):
    if node is None or depth > MAX_DEPTH or len(out) >= MAX_NODES:
        return
    try:
        states = node.get_state_set()
        box = node.get_extents(Atspi.CoordType.SCREEN)
        out.append(
            {
                "role": node.get_role_name(),
                "name": node.get_name() or "",
                "text": node_text(node),
                # GTK's containers report no states at all; the page's nodes do.
                "showing": states.contains(Atspi.StateType.SHOWING),
                "focused": states.contains(Atspi.StateType.FOCUSED),
                "box": [box.x, box.y, box.width, box.height],
            }
        )
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), depth + 1, out)
    except gi.repository.GLib.Error:
        # A node that went away while we looked: what is left still counts.
        return


def main():
    if len(sys.argv) != 2 or not sys.argv[1].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        # The process id comes from the bus, not the application: other programs on the
        # bus (a busy browser, say) are never asked anything and cannot hold us up.
        try:
            match = app is not None and app.get_process_id() == pid
        except gi.repository.GLib.Error:
            match = False
        if match:
            out = []
            for j in range(app.get_child_count()):
                walk(app.get_child_at_index(j), 0, out)
            json.dump(out, sys.stdout, ensure_ascii=False)
            return 0
    print(f"process {pid} is not on the accessibility bus", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
