#!/usr/bin/env python3
"""The Linux program with its panel in the browser (zorvex-client --browser), run for the browser
panel tests in tests/web the way they run the panel host: inside a fresh X server and session
bus, with a stand-in tray host and a stand-in browser that writes down each address it is handed.

    browser_host.py PROGRAM

Prints {"url": address} once the tray's "Afficher" has opened the panel, then {"open": address}
for each later opening. Reads "tray ID" lines from stdin and clicks that tray item; at the end of
stdin it clicks "Quitter" and ends with the program's exit status."""

import json
import os
import queue
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import reexec_under_display, wait_until  # noqa: E402

ITEMS = ["show", "watcher_start", "watcher_stop", "open_website", "quit"]


def fake_browser(root):
    """A desktop entry that takes http and https and appends the address to a file, made the
    default for both in this run's own XDG folders."""
    opened = os.path.join(root, "opened.txt")
    data, config = os.environ["XDG_DATA_HOME"], os.environ["XDG_CONFIG_HOME"]
    os.makedirs(os.path.join(data, "applications"), exist_ok=True)
    os.makedirs(config, exist_ok=True)
    script = os.path.join(root, "browser.sh")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
    os.chmod(script, 0o755)
    with open(os.path.join(data, "applications", "zorvex-test-browser.desktop"), "w") as f:
        f.write(
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
        )
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write(
            "[Default Applications]\nx-scheme-handler/http=zorvex-test-browser.desktop\n"
            "x-scheme-handler/https=zorvex-test-browser.desktop\n"
        )
    return opened


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def tray_menu(registration):
    """The tray icon's menu on the session bus, registered as `registration` (its service and
    path); returns click(item_id), which picks an item of ITEMS as a user would."""
    import dbus

    bus = dbus.SessionBus()
    item = bus.get_object(registration["service"], registration["path"])
    menu_path = dbus.Interface(item, dbus.PROPERTIES_IFACE).Get(
        "org.kde.StatusNotifierItem", "Menu"
    )
    menu = dbus.Interface(
        bus.get_object(registration["service"], str(menu_path)), "com.canonical.dbusmenu"
    )
    _, (_, _, children) = menu.GetLayout(0, -1, ["label"])
    ids = [int(c[0]) for c in children]

    def click(item_id):
        menu.Event(
            ids[ITEMS.index(item_id)], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0)
        )

    return click


def inside(program):
    root = os.path.dirname(os.path.dirname(os.path.abspath(program)))
    os.environ.setdefault("XDG_DATA_HOME", os.path.join(root, "data"))
    os.environ.setdefault("XDG_CONFIG_HOME", os.path.join(root, "config"))
    os.environ["NO_AT_BRIDGE"] = "1"  # no accessibility bus in this session
    opened = fake_browser(root)
    watcher = subprocess.Popen(
        [sys.executable, os.path.join(os.path.dirname(__file__), "sni_watcher.py")],
        stdout=subprocess.PIPE,
        text=True,
    )
    # Its lines through a queue, so that a wait for one can give up.
    lines = queue.Queue()
    threading.Thread(
        target=lambda: [lines.put(json.loads(line)) for line in watcher.stdout], daemon=True
    ).start()
    try:
        if not lines.get(timeout=30).get("ready"):
            raise AssertionError("the tray host did not start")
        # Its stdout is ours, which carries the lines above: whatever it prints goes to stderr.
        child = subprocess.Popen(
            [program, "--browser"], stdin=subprocess.DEVNULL, stdout=sys.stderr
        )
        click = tray_menu(lines.get(timeout=60))  # the program's tray icon
        click("show")
        url = wait_until(lambda: read_lines(opened)[:1], 30, "the panel's address")[0]
        print(json.dumps({"url": url}), flush=True)

        stop = threading.Event()

        def report_openings():
            seen = 1
            while not stop.is_set():
                lines = read_lines(opened)
                for line in lines[seen:]:
                    print(json.dumps({"open": line}), flush=True)
                seen = max(seen, len(lines))
                time.sleep(0.05)

        reporter = threading.Thread(target=report_openings, daemon=True)
        reporter.start()
        for line in sys.stdin:
            words = line.split()
            if len(words) == 2 and words[0] == "tray":
                click(words[1])
        click("quit")
        status = child.wait(60)
        stop.set()
        reporter.join(5)
        return status
    finally:
        watcher.kill()
        watcher.wait()


def main():
    if "--inside" in sys.argv:
        return inside(sys.argv[1])
    # A bus that starts nothing on demand: a keyring the settings form's question would start
    # prints to the stdout that carries this driver's lines (and could prompt).
    bus = os.path.join(os.path.dirname(__file__), "..", "..", "platform", "session_bus.conf")
    return reexec_under_display(sys.argv[1:], bus_config=os.path.abspath(bus))


if __name__ == "__main__":
    sys.exit(main())
