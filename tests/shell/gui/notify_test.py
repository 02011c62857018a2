#!/usr/bin/env python3
"""Notifications on Linux: the real program inside a fresh X server and private session bus whose
org.freedesktop.Notifications is a stand-in that records what it gets, a stand-in tray host,
a stand-in browser and the stand-in backend refusing every upload.

    notify_test.py --build-dir DIR --logs DIR

The browser edition (--browser) announces itself, reports the upload failure, and a click on a
notification opens the panel as "Afficher" does; --headless shows none; without a notification
service the program runs on. Exits 77 (skipped) when the X server or the session bus is missing."""

import argparse
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from browser_host import fake_browser, read_lines, tray_menu  # noqa: E402
from harness import SKIP, reexec_under_display, wait_until  # noqa: E402

TRAY_NOTICE = {
    "summary": "Zorvex Client tourne en arrière-plan",
    "body": "Son icône est dans la zone de notification : « Afficher » ouvre le panneau.",
}
UPLOAD_FAILED = {"summary": "Course non envoyée", "body": "❌ push error: the backend is down"}
# A server's message with characters that mean something in markup.
MARKUP_MESSAGE = "the <b>backend</b> & its proxy are down"


def lines_of(stream):
    """A stream's JSON lines through a queue, so that a wait for one can give up."""
    q = queue.Queue()
    threading.Thread(
        target=lambda: [q.put(json.loads(line)) for line in stream], daemon=True
    ).start()
    return q


class Run:
    def __init__(self, args, message="the backend is down"):
        self.root = tempfile.mkdtemp(prefix="zorvex-notify-")
        os.environ["XDG_DATA_HOME"] = os.path.join(self.root, "data")
        os.environ["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        os.environ["NO_AT_BRIDGE"] = "1"
        os.environ.pop("APPDATA", None)
        self.opened = fake_browser(self.root)
        self.prog = os.path.join(self.root, "prog")
        os.makedirs(self.prog)
        self.binary = os.path.join(self.prog, "zorvex-client")
        shutil.copy2(os.path.join(args.build_dir, "zorvex-client"), self.binary)
        shutil.copy2(os.path.join(args.build_dir, "libzorvex-desktop.so"), self.prog)
        self.logs = os.path.join(self.root, "logs")
        shutil.copytree(args.logs, self.logs)
        self.children = []
        # Refused for good (a 403 is never retried), so every upload fails at once.
        backend = self.start(
            [
                os.path.join(args.build_dir, "tools", "zorvex-standin"),
                "--fault-status",
                "403",
                "--fault-body",
                json.dumps({"message": message, "code": 403}),
            ],
            stdout=subprocess.PIPE,
        )
        port = json.loads(backend.stdout.readline())["port"]
        with open(os.path.join(self.prog, "watcher.config.json"), "w") as f:
            json.dump(
                {
                    "appwrite_endpoint": f"http://127.0.0.1:{port}/v1",
                    "appwrite_project": "zorvex-test",
                    "appwrite_api_key": "test-key",
                    "db_id": "zorvex",
                    "collection_id": "races",
                    "ryujinx_log_dir": self.logs,
                    "player_name": "P",
                    "tournament_id": "T1",
                },
                f,
            )

    def start(self, command, **kw):
        child = subprocess.Popen(command, **kw)
        self.children.append(child)
        return child

    def close(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.kill()
            child.wait()
        shutil.rmtree(self.root, True)

    def notification_server(self, *options):
        server = self.start(
            [sys.executable, os.path.join(HERE, "notification_standin.py"), *options],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        got = lines_of(server.stdout)
        assert got.get(timeout=30).get("ready"), "the notification stand-in did not start"
        return server, got

    def tray_host(self):
        watcher = self.start(
            [sys.executable, os.path.join(HERE, "sni_watcher.py")],
            stdout=subprocess.PIPE,
            text=True,
        )
        got = lines_of(watcher.stdout)
        assert got.get(timeout=30).get("ready"), "the tray host did not start"
        return got

    def debug_lines(self):
        return [line[15:] for line in read_lines(os.path.join(self.prog, "watcher_debug.log"))]


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def browser_edition(run):
    server, got = run.notification_server()
    tray = run.tray_host()
    child = run.start([run.binary, "--browser"], stdin=subprocess.DEVNULL, stdout=sys.stderr)
    click = tray_menu(tray.get(timeout=60))
    first = got.get(timeout=60)
    expect({k: first[k] for k in ("summary", "body")} == TRAY_NOTICE, f"first notification {first}")
    expect(first["app_name"] != "", "the notification names no application")
    expect("default" in first["actions"], f"no default action in {first['actions']}")
    second = got.get(timeout=60)
    expect(
        {k: second[k] for k in ("summary", "body")} == UPLOAD_FAILED,
        f"second notification {second}",
    )
    expect(read_lines(run.opened) == [], "the panel opened by itself")
    # The player clicks the notification: the panel opens, as "Afficher" opens it.
    server.stdin.write(f"invoke {second['id']} default\n")
    server.stdin.flush()
    url = wait_until(lambda: read_lines(run.opened)[:1], 30, "the panel's address")[0]
    expect(url.startswith("http://127.0.0.1:"), f"opened {url}")
    logged = [line for line in run.debug_lines() if line.startswith("notification: ")]
    expect(
        logged[:2]
        == [
            f"notification: {TRAY_NOTICE['summary']} — {TRAY_NOTICE['body']}",
            f"notification: {UPLOAD_FAILED['summary']} — {UPLOAD_FAILED['body']}",
        ],
        f"debug log {logged}",
    )
    click("quit")
    expect(child.wait(60) == 0, "exit status after Quitter")
    server.stdin.close()
    server.wait(10)


def headless_shows_none(run):
    server, got = run.notification_server()
    child = run.start(
        [run.binary, "--headless"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
    )
    events = lines_of(child.stdout)
    while "push error" not in events.get(timeout=60)["payload"]:
        pass
    time.sleep(1)
    child.terminate()
    expect(child.wait(30) == 0, "exit status of --headless")
    if not got.empty():
        raise AssertionError(f"--headless showed {got.get()}")
    server.stdin.close()
    server.wait(10)


def without_a_service(run):
    """No notification service on the bus: nothing shows, and the tray and the panel work."""
    tray = run.tray_host()
    child = run.start(
        [run.binary, "--browser"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    click = tray_menu(tray.get(timeout=60))
    wait_until(
        lambda: any(
            line.startswith("notification: Course non envoyée") for line in run.debug_lines()
        ),
        60,
        "the upload failure",
    )
    click("show")
    wait_until(lambda: read_lines(run.opened)[:1], 30, "the panel's address")
    click("quit")
    expect(child.wait(60) == 0, "exit status after Quitter")


def markup_server(run):
    """A service that reads bodies as markup gets the message escaped, so it shows as written."""
    server, got = run.notification_server("--body-markup")
    tray = run.tray_host()
    child = run.start([run.binary, "--browser"], stdin=subprocess.DEVNULL, stdout=sys.stderr)
    click = tray_menu(tray.get(timeout=60))
    first = got.get(timeout=60)
    expect(first["summary"] == TRAY_NOTICE["summary"], f"first notification {first}")
    second = got.get(timeout=60)
    expect(second["summary"] == UPLOAD_FAILED["summary"], f"second notification {second}")
    expect(
        second["body"] == "❌ push error: the &lt;b&gt;backend&lt;/b&gt; &amp; its proxy are down",
        f"body {second['body']!r}",
    )
    # The debug log keeps the message as it came.
    expect(
        f"notification: Course non envoyée — ❌ push error: {MARKUP_MESSAGE}" in run.debug_lines(),
        "the debug log's line",
    )
    click("quit")
    expect(child.wait(60) == 0, "exit status after Quitter")
    server.stdin.close()
    server.wait(10)


CASES = {
    "browser": browser_edition,
    "headless": headless_shows_none,
    "none": without_a_service,
    "markup": markup_server,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--logs", required=True)
    parser.add_argument("--inside", action="store_true")
    args, _ = parser.parse_known_args()
    if not args.inside:
        if any(shutil.which(tool) is None for tool in ("xvfb-run", "xauth", "dbus-run-session")):
            return SKIP
        return reexec_under_display(sys.argv[1:])
    run = Run(args, MARKUP_MESSAGE if args.case == "markup" else "the backend is down")
    try:
        CASES[args.case](run)
    finally:
        run.close()
    print(f"PASS: notify {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
