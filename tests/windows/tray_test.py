#!/usr/bin/env python3
"""The Windows desktop program under Wine, through its tray window: tray_poker.exe posts the
notification area's messages and the menu's commands, as Explorer does, and the test checks what
they cause: the panel's address handed to the browser (a script that writes it down), the watcher
starting and stopping, a second start handing over, and "Quitter" or WM_CLOSE ending with 0."""

import http.client
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from urllib.parse import urlsplit

from wine_support import WINE, clear_per_user_copies, desktop_env, race_entry, win_path

CLIENT_EXE = os.environ["ZORVEX_CLIENT_EXE"]
CONSOLE_EXE = os.environ["ZORVEX_CONSOLE_EXE"]  # zorvex-client.com
POKER_EXE = os.environ["ZORVEX_TRAY_POKER_EXE"]
STANDIN = os.environ["ZORVEX_STANDIN"]
FIXTURE_LOGS = os.environ["ZORVEX_FIXTURE_LOGS"]
WEBSITE = os.environ["ZORVEX_WEBSITE_URL"]
SAMPLE = os.path.join(FIXTURE_LOGS, "Ryujinx_1.3.2_2026-12-14_19-00-00.log")
SAMPLE_KEY = "T1-20261214190753-Sunset Harbor-P"
PANEL_URL = re.compile(r"^http://127\.0\.0\.1:(\d+)/#([0-9a-f]{64})$")
# The menu's items by position, top to bottom.
SHOW, START, STOP, WEBSITE_ITEM, QUIT = range(5)


def until(what, probe, timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


class TrayWindow(unittest.TestCase):
    def setUp(self):
        self.secrets = {}
        self.tmp = tempfile.mkdtemp(prefix="zorvex-tray-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        clear_per_user_copies()
        self.addCleanup(clear_per_user_copies)
        # Wine's browser launcher runs xdg-open from PATH: this one writes the address down.
        bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(bin_dir)
        self.opened_file = os.path.join(self.tmp, "opened.txt")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened_file}'\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.env = desktop_env(bin_dir)

    def opened(self):
        try:
            with open(self.opened_file, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def poke(self, *steps):
        # No pipes: a wineserver this start may launch would inherit them and hold them open.
        result = subprocess.run(
            [WINE, POKER_EXE, *steps], env=self.env, stdout=subprocess.DEVNULL, timeout=120
        )
        self.assertEqual(result.returncode, 0, f"tray_poker {' '.join(steps)}")

    def uploads(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                requests = [json.loads(line) for line in f]
        except FileNotFoundError:
            return []
        return [json.loads(r["body"])["data"]["raceKey"] for r in requests if r["method"] == "POST"]

    def start_program(self, standin_args=(), args=()):
        seasons = os.path.join(self.tmp, "seasons.json")
        with open(seasons, "w") as f:
            json.dump([{"seasonId": "S1", "status": "active"}], f)
        self.record = os.path.join(self.tmp, "requests.jsonl")
        standin = subprocess.Popen(
            [STANDIN, "--port", "0", "--record", self.record, "--seasons", seasons, *standin_args],
            stdout=subprocess.PIPE,
        )
        self.addCleanup(lambda: (standin.terminate(), standin.wait(10), standin.stdout.close()))
        port = json.loads(standin.stdout.readline())["port"]

        prog, self.logs = os.path.join(self.tmp, "prog"), os.path.join(self.tmp, "logs")
        self.prog = prog
        os.makedirs(prog)
        os.makedirs(self.logs)
        shutil.copy(SAMPLE, os.path.join(self.logs, "Ryujinx_1.log"))
        self.client = os.path.join(prog, "zorvex-client.exe")
        shutil.copy2(CLIENT_EXE, self.client)
        settings = {
            "appwrite_endpoint": f"http://127.0.0.1:{port}/v1",
            "appwrite_project": "zorvex-test",
            "appwrite_api_key": "test-key",
            "db_id": "zorvex",
            "collection_id": "races",
            "ryujinx_log_dir": win_path(self.logs),
            "player_name": "P",
            "tournament_id": "T1",
        }
        with open(os.path.join(prog, "watcher.config.json"), "w", encoding="utf-8") as f:
            json.dump(settings, f)
        # Its debug log echoes on stderr: kept beside the test's files, out of the report.
        with open(os.path.join(self.tmp, "stderr.txt"), "wb") as err:
            proc = subprocess.Popen(
                [WINE, self.client, *args],
                cwd=self.tmp,
                env=self.env,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=err,
            )
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.poke("wait-window", "60")
        return proc

    def secret_of(self, url):
        """Trades the address's one-time token for the session's secret, as the page does once
        per load; the answer is kept per address, since a token is good only once."""
        if url not in self.secrets:
            port, token = PANEL_URL.match(url).groups()
            conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
            conn.request("POST", "/session", b"", {"X-Zorvex-Token": token})
            reply = conn.getresponse()
            self.assertEqual(reply.status, 200)
            self.secrets[url] = json.loads(reply.read())["secret"]
            conn.close()
        return int(PANEL_URL.match(url).group(1)), self.secrets[url]

    def call(self, url, command):
        """A call over the panel's bridge, as the page makes it."""
        port, secret = self.secret_of(url)
        conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
        body = json.dumps({"command": command, "args": None})
        conn.request(
            "POST", "/call", body, {"X-Zorvex-Secret": secret, "Content-Type": "application/json"}
        )
        reply = json.loads(conn.getresponse().read())
        conn.close()
        self.assertTrue(reply["ok"], reply)
        return reply["value"]

    def test_tray_messages_open_the_panel_drive_the_watcher_and_quit(self):
        proc = self.start_program()
        # The watcher runs from the launch on, before any panel is opened.
        until("the first upload", lambda: SAMPLE_KEY in self.uploads())
        self.assertEqual(self.opened(), [])

        # Only the release of the left button opens the panel: the window handles the messages
        # in order, so "Afficher" after them is the second opening only if one of them opened it.
        # A double click (down, up, double, up) opens it once.
        self.poke(
            "mouse",
            "left-down",
            "mouse",
            "move",
            "mouse",
            "right-down",
            "mouse",
            "middle-up",
            "mouse",
            "left-down",
            "mouse",
            "left-up",
            "mouse",
            "left-double",
            "mouse",
            "left-up",
            "command",
            str(SHOW),
        )
        until("the panel, twice", lambda: len(self.opened()) >= 2)
        url = self.opened()[0]
        self.assertIsNotNone(
            PANEL_URL.match(url), url
        )  # a one-time token rides in the fragment only
        self.poke("command", str(WEBSITE_ITEM))
        until("the website", lambda: len(self.opened()) >= 3)
        self.assertEqual(len(self.opened()), 3)
        # Each opening hands out an address of its own, good for one load.
        self.assertEqual(len(set(self.opened()[:2])), 2)
        self.assertTrue(all(PANEL_URL.match(u) for u in self.opened()[:2]), self.opened())
        self.assertEqual(self.opened()[2].rstrip("/"), WEBSITE.rstrip("/"))

        # With no panel open, the tray's start and stop act on the watcher themselves.
        self.assertEqual(self.call(url, "watcher_status"), "running")
        self.poke("command", str(STOP))
        until("the watcher stopping", lambda: self.call(url, "watcher_status") == "stopped")
        with open(os.path.join(self.logs, "Ryujinx_2.log"), "w", newline="") as f:
            f.write(race_entry("Moon Road", 20261214193000))
        time.sleep(3)  # more than a scan cycle: a stopped watcher uploads nothing
        self.assertEqual(self.uploads(), [SAMPLE_KEY])
        self.poke("command", str(START))
        until(
            "the race written meanwhile", lambda: "T1-20261214193000-Moon Road-P" in self.uploads()
        )

        # A right click opens the menu; an Explorer restart leaves the program running.
        self.poke("mouse", "right-up", "wait-menu", "30", "taskbar-created")
        self.poke("wait-window", "5")

        self.poke("command", str(QUIT))
        self.assertEqual(proc.wait(timeout=60), 0)
        self.poke("wait-gone", "10")

    def log_lines(self):
        """The debug log beside the settings, without the times."""
        try:
            with open(os.path.join(self.prog, "watcher_debug.log"), encoding="utf-8") as f:
                return [line.rstrip("\n")[15:] for line in f]
        except FileNotFoundError:
            return []

    def notifications(self):
        """The notifications shown, from the debug log beside the settings."""
        return [
            line[len("notification: ") :]
            for line in self.log_lines()
            if line.startswith("notification: ")
        ]

    def test_without_a_notification_area_the_log_says_why_nothing_shows(self):
        """Wine's null display has no notification area, as a start at logon before Explorer or
        a replaced shell has none: the program uploads all the same, its log says once that the
        icon could not be added (an Explorer announcing itself is tried again), and each
        notification it could not show is logged as not shown."""
        proc = self.start_program()
        until("the first upload", lambda: SAMPLE_KEY in self.uploads())
        self.poke("taskbar-created")
        self.poke("command", str(QUIT))
        self.assertEqual(proc.wait(timeout=60), 0)
        lines = self.log_lines()
        self.assertEqual(
            [line for line in lines if line.startswith("the tray icon")],
            [
                "the tray icon could not be added: there is no notification area yet (it is added "
                "when the taskbar appears)"
            ],
        )
        shown = self.notifications()
        not_shown = [line for line in lines if line.startswith("notification not shown")]
        self.assertTrue(shown)
        self.assertEqual(
            not_shown,
            [
                "notification not shown (no tray icon in the notification area): "
                + note.split(" — ")[0]
                for note in shown
            ],
        )

    def test_failures_show_a_balloon_whose_click_opens_the_panel(self):
        # A refusal for good: a 403 is not retried, so it is told at once.
        self.start_program(["--fault-status", "403", "--fault-body", '{"message":"down"}'])
        shown = until(
            "the upload failure's notification",
            lambda: len(self.notifications()) >= 2 and self.notifications(),
        )
        self.assertEqual(
            shown[:2],
            [
                "Zorvex Client tourne en arrière-plan — Son icône est dans la zone de notification : "
                "« Afficher » ouvre le panneau.",
                "Course non envoyée — ❌ push error: down",
            ],
        )
        self.assertEqual(self.opened(), [])
        self.poke("balloon-click")
        url = until("the panel's address", self.opened)[0]
        self.assertRegex(url, PANEL_URL)
        self.poke("command", str(QUIT), "wait-gone", "30")

    def test_a_second_start_hands_over_and_never_starts_a_second_watcher(self):
        proc = self.start_program()
        until("the first upload", lambda: SAMPLE_KEY in self.uploads())
        second = subprocess.run(
            [WINE, self.client],
            cwd=self.tmp,
            env=self.env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=120,
        )
        self.assertEqual(second.returncode, 0)
        url = until("the running copy's panel", lambda: self.opened()[:1])[0]
        self.assertIsNotNone(PANEL_URL.match(url), url)
        self.assertIsNone(proc.poll())
        # One watcher: the race is uploaded once, and another appended race once.
        with open(os.path.join(self.logs, "Ryujinx_1.log"), "a", newline="") as f:
            f.write(race_entry("Moon Road", 20261214193000))
        until("the appended race", lambda: "T1-20261214193000-Moon Road-P" in self.uploads())
        time.sleep(3)
        self.assertEqual(
            sorted(self.uploads()), sorted([SAMPLE_KEY, "T1-20261214193000-Moon Road-P"])
        )

        # WM_CLOSE, as the uninstaller sends it, ends the program as "Quitter" does.
        self.poke("close")
        self.assertEqual(proc.wait(timeout=60), 0)

    def test_the_console_program_hands_the_tray_to_the_gui_program(self):
        proc = self.start_program()
        self.poke("command", str(QUIT))
        self.assertEqual(proc.wait(timeout=60), 0)
        # zorvex-client.com with no option starts zorvex-client.exe beside it and ends at once.
        console = os.path.join(os.path.dirname(self.client), "zorvex-client.com")
        shutil.copy2(CONSOLE_EXE, console)
        done = subprocess.run(
            [WINE, console],
            cwd=self.tmp,
            env=self.env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=120,
        )
        self.assertEqual(done.returncode, 0)
        self.poke("wait-window", "60", "command", str(SHOW))
        until("the panel of the program it started", lambda: self.opened()[:1])
        self.poke("command", str(QUIT), "wait-gone", "30")

    def test_one_watcher_per_user_between_the_tray_and_a_console_copy(self):
        """The tray program and a --headless copy (a console, a scheduled task) side by side
        posted every race twice; whichever watches first, the other says so."""
        refusal = (
            "another copy of Zorvex Client is already watching for this user; quit it "
            "first (two copies would upload every race twice)"
        )
        proc = self.start_program()
        until("the first upload", lambda: SAMPLE_KEY in self.uploads())
        console = os.path.join(os.path.dirname(self.client), "zorvex-client.com")
        shutil.copy2(CONSOLE_EXE, console)
        refused = subprocess.run(
            [WINE, console, "--headless"],
            cwd=self.tmp,
            env=self.env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=120,
        )
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertEqual(refused.stdout, b"")
        self.assertEqual(refused.stderr.decode("utf-8"), refusal + "\n")
        self.poke("command", str(QUIT))
        self.assertEqual(proc.wait(timeout=60), 0)

        # Now the console copy watches, and the tray program's watcher is refused: the panel
        # shows the reply as "⚡ Watcher: {message}".
        headless = subprocess.Popen(
            [WINE, console, "--headless"],
            cwd=self.tmp,
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(lambda: headless.poll() is None and (headless.kill(), headless.wait()))
        self.assertIn(b"cfg loaded", headless.stdout.readline())
        with open(os.path.join(self.tmp, "stderr2.txt"), "wb") as err:
            tray = subprocess.Popen(
                [WINE, self.client],
                cwd=self.tmp,
                env=self.env,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=err,
            )
        self.addCleanup(lambda: tray.poll() is None and (tray.kill(), tray.wait()))
        self.poke("wait-window", "60", "command", str(SHOW))
        url = until("the panel", lambda: self.opened()[:1])[0]
        port, secret = self.secret_of(url)
        conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
        conn.request(
            "POST",
            "/call",
            json.dumps({"command": "start_watcher", "args": None}),
            {"X-Zorvex-Secret": secret, "Content-Type": "application/json"},
        )
        reply = json.loads(conn.getresponse().read())
        conn.close()
        self.assertFalse(reply["ok"], reply)
        self.assertIn(refusal, json.dumps(reply, ensure_ascii=False))
        self.assertEqual(self.call(url, "watcher_status"), "stopped")
        self.poke("command", str(QUIT))
        self.assertEqual(tray.wait(timeout=60), 0)
        headless.kill()
        headless.wait(30)
        headless.stdout.close()

    def test_a_file_on_the_command_line_starts_the_program_as_without_it(self):
        """ "Open with", or a file dropped on the program, hands it a path: a tray program has
        nothing to open, so it starts as it does without one, or shows the running copy's
        panel, rather than end with a usage text nobody sees."""
        log = win_path(SAMPLE)
        proc = self.start_program(args=[log])
        until("the first upload", lambda: SAMPLE_KEY in self.uploads())
        second = subprocess.run(
            [WINE, self.client, log],
            cwd=self.tmp,
            env=self.env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=120,
        )
        self.assertEqual(second.returncode, 0)
        url = until("the running copy's panel", lambda: self.opened()[:1])[0]
        self.assertIsNotNone(PANEL_URL.match(url), url)
        self.poke("command", str(QUIT))
        self.assertEqual(proc.wait(timeout=60), 0)

    def test_options_the_windows_edition_cannot_honour_are_refused(self):
        # --dev is honoured: the window loads the development server (webview2_page_view_test).
        for args in (["--automation"], ["--browser", "--bogus"]):
            with self.subTest(args=args):
                result = subprocess.run(
                    [WINE, CLIENT_EXE, *args],
                    cwd=self.tmp,
                    env=self.env,
                    capture_output=True,
                    timeout=120,
                )
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith(b"zorvex-client: "), result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
