#!/usr/bin/env python3
"""The Windows edition end to end under Wine: --headless against the Linux stand-in backend on
127.0.0.1, with a log folder whose name is not ASCII and a log file that another Windows process
holds open for writing while it appends a race; and the command-line modes byte for byte
against the Linux edition."""

import glob
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from wine_support import (
    WINE,
    WINE_ENV,
    Lines,
    clear_per_user_copies,
    race_entry,
    unix_path,
    win_path,
)

# The season list asks for {"method":"equal","attribute":"status","values":["active"]}.
ACTIVE_QUERY = (
    "?queries%5B%5D=%7B%22method%22%3A%22equal%22%2C%22attribute%22%3A%22status%22"
    "%2C%22values%22%3A%5B%22active%22%5D%7D"
)
CLIENT_EXE = os.environ["ZORVEX_CLIENT_EXE"]  # zorvex-client.com, the console program
GUI_CLIENT_EXE = os.environ["ZORVEX_GUI_CLIENT_EXE"]  # zorvex-client.exe, the tray program
HOLDER_EXE = os.environ["ZORVEX_LOG_HOLDER_EXE"]
STANDIN = os.environ["ZORVEX_STANDIN"]
LINUX_CLIENT = os.environ["ZORVEX_LINUX_CLIENT"]
FIXTURE_LOGS = os.environ["ZORVEX_FIXTURE_LOGS"]
SAMPLE = os.path.join(FIXTURE_LOGS, "Ryujinx_1.3.2_2026-12-14_19-00-00.log")
SAMPLE_KEY = "T1-20261214190753-Sunset Harbor-P"
CREATED = re.compile(rb'"createdAtIso":"[^"]*"')


class LogHolder:
    """log_holder.exe: holds a log open for writing with FILE_SHARE_READ only, as the emulator
    does, and appends what it is given."""

    def __init__(self, path):
        self.proc = subprocess.Popen(
            [WINE, HOLDER_EXE, win_path(path)],
            env=WINE_ENV,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
        )
        self.first = self.proc.stdout.readline().decode().strip()

    def append(self, text):
        self.proc.stdin.write(text.encode("utf-8").hex().encode() + b"\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().decode().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(30)


class WindowsEdition(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zorvex-windows-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        clear_per_user_copies()
        self.addCleanup(clear_per_user_copies)

    def start_standin(self):
        seasons = os.path.join(self.tmp, "seasons.json")
        with open(seasons, "w") as f:
            json.dump(
                [{"seasonId": "S0", "status": "archived"}, {"seasonId": "S1", "status": "active"}],
                f,
            )
        self.record = os.path.join(self.tmp, "requests.jsonl")
        standin = subprocess.Popen(
            [STANDIN, "--port", "0", "--record", self.record, "--seasons", seasons],
            stdout=subprocess.PIPE,
        )
        self.addCleanup(lambda: (standin.terminate(), standin.wait(10), standin.stdout.close()))
        port = json.loads(standin.stdout.readline())["port"]
        return f"http://127.0.0.1:{port}/v1"

    def test_headless_uploads_from_a_held_log_in_a_non_ascii_folder_and_ends_on_ctrl_c(self):
        prog = os.path.join(self.tmp, "prog")
        logs = os.path.join(self.tmp, "Journaux de course – Zoé 🏁")
        work = os.path.join(self.tmp, "work")
        for d in (prog, logs, work):
            os.makedirs(d)
        client = os.path.join(prog, "zorvex-client.exe")
        shutil.copy2(CLIENT_EXE, client)  # a folder that holds only the program and its settings
        settings = {
            "appwrite_endpoint": self.start_standin(),
            "appwrite_project": "zorvex-test",
            "appwrite_api_key": "test-key",
            "db_id": "zorvex",
            "collection_id": "races",
            "ryujinx_log_dir": win_path(logs),
            "player_name": "P",
            "tournament_id": "T1",
        }
        with open(os.path.join(prog, "watcher.config.json"), "w", encoding="utf-8") as f:
            json.dump(settings, f, ensure_ascii=False)

        holder = LogHolder(os.path.join(logs, "Ryujinx_1.log"))
        self.addCleanup(holder.close)
        self.assertEqual(holder.first, "sharing enforced")
        with open(SAMPLE, encoding="utf-8") as f:
            self.assertEqual(holder.append(f.read()), "ok")

        proc = subprocess.Popen(
            [WINE, client, "--headless"],
            cwd=work,
            env=WINE_ENV,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        out, err = Lines(proc.stdout), Lines(proc.stderr)

        f0 = "mode=Unknown course=Unknown finish=Unknown rank=0 endTime=0"
        f2 = "mode=Online course=Crystal Canyon finish=Finish rank=8 endTime=20261214191020"
        f3 = "mode=Offline course=Neon Boulevard finish=Finish rank=1 endTime=0"
        f4 = "mode=Local course=Sunset Harbor finish=Retire rank=5 endTime=20261214191233"
        first_pass = [
            f"cfg loaded — log_dir: {win_path(logs)}",
            "🏁 saison active: S1",
            "scan: 1 entries in log dir",
            "file Ryujinx_1.log → 5 PlayReports",
            f"⚠ report #0 filtered: {f0}",
            f"✅ sent {SAMPLE_KEY}",
            f"⚠ report #2 filtered: {f2}",
            f"⚠ report #3 filtered: {f3}",
            f"⚠ report #4 filtered: {f4}",
        ]
        out.wait_for(lambda lines: len(lines) >= len(first_pass))

        # The emulator appends a race to the file it holds; a second log appears meanwhile.
        self.assertEqual(holder.append(race_entry("Moon Road", 20261214193000)), "ok")
        with open(os.path.join(logs, "Ryujinx_2 – été.log"), "w", newline="") as f:
            f.write(
                "00:00:00.000 |I| Application Print: start\n"
                + race_entry("Star Cup", 20261214194000)
            )
        key2 = "T1-20261214193000-Moon Road-P"
        key3 = "T1-20261214194000-Star Cup-P"
        out.wait_for(lambda lines: len(lines) >= len(first_pass) + 2)
        time.sleep(2.5)  # one more cycle: nothing more may come

        # Wine hands SIGINT to the program as Ctrl-C.
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=40), 0)
        out.thread.join(5)
        err.thread.join(5)
        holder.close()

        # The same bytes as the Linux edition: no carriage return anywhere.
        self.assertNotIn(b"\r", b"".join(out.raw))
        self.assertNotIn(b"\r", b"".join(err.raw))
        events = [json.loads(line) for line in out.snapshot()]
        self.assertTrue(all(e["event"] == "watcher-event" for e in events))
        payloads = [e["payload"] for e in events]
        self.assertEqual(payloads[: len(first_pass)], first_pass)
        self.assertCountEqual(payloads[len(first_pass) :], [f"✅ sent {key2}", f"✅ sent {key3}"])

        with open(self.record, encoding="utf-8") as f:
            requests = [json.loads(line) for line in f]
        self.assertEqual(requests[0]["method"], "GET")
        self.assertEqual(
            requests[0]["path"], "/v1/tablesdb/zorvex/tables/zorvex_seasons/rows" + ACTIVE_QUERY
        )
        posts = [r for r in requests if r["method"] == "POST"]
        self.assertCountEqual(
            [json.loads(r["body"])["data"]["raceKey"] for r in posts], [SAMPLE_KEY, key2, key3]
        )
        for r in posts:
            self.assertEqual(r["path"], "/v1/tablesdb/zorvex/tables/races/rows")
            headers = {h[0].lower(): h[1] for h in r["headers"]}
            self.assertEqual(headers["x-appwrite-project"], "zorvex-test")
            self.assertEqual(headers["x-appwrite-key"], "test-key")
            self.assertEqual(headers["content-type"], "application/json")
            self.assertEqual(json.loads(r["body"])["data"]["seasonId"], "S1")

        # The debug log lives beside the settings; every line is echoed on stderr as UTF-8.
        with open(os.path.join(prog, "watcher_debug.log"), encoding="utf-8", newline="") as f:
            logged = [line.rstrip("\n")[15:] for line in f]
        self.assertEqual(logged[0], f"loaded config from: {win_path(prog)}\\watcher.config.json")
        copied = logged[1]
        self.assertTrue(copied.startswith("copied config to: C:\\"), copied)
        self.assertTrue(
            copied.endswith("\\AppData\\Roaming\\zorvex-client\\watcher.config.json"), copied
        )
        self.assertTrue(os.path.isfile(unix_path(copied[len("copied config to: ") :])))
        self.assertEqual(
            logged[2:9],
            [
                f"cfg loaded — log_dir: {win_path(logs)}",
                "backend API: TablesDB rows",
                "season from Appwrite: S1",
                "active season: S1",
                "scan: 1 entries in log dir",
                "file Ryujinx_1.log → 5 PlayReports",
                f"  report #0: {f0}",
            ],
        )
        self.assertIn(f"  → pushing: {key2}", logged)
        self.assertIn("  → 1 already sent", logged)
        self.assertEqual(err.snapshot(), ["[watcher] " + m for m in logged])
        self.assertFalse(any("test-key" in line for line in logged + out.snapshot()))

    def start_headless(self, endpoint, logs=None):
        """--headless from a folder holding the program and settings naming `endpoint` and
        `logs` (the temp folder by default); its stdout and stderr as Lines."""
        prog = os.path.join(self.tmp, "prog")
        os.makedirs(prog)
        settings = {
            "appwrite_endpoint": endpoint,
            "appwrite_project": "zorvex-test",
            "appwrite_api_key": "test-key",
            "db_id": "zorvex",
            "collection_id": "races",
            "ryujinx_log_dir": win_path(logs or self.tmp),
            "player_name": "P",
            "tournament_id": "T1",
        }
        with open(os.path.join(prog, "watcher.config.json"), "w", encoding="utf-8") as f:
            json.dump(settings, f)
        client = os.path.join(prog, "zorvex-client.exe")
        shutil.copy2(CLIENT_EXE, client)
        proc = subprocess.Popen(
            [WINE, client, "--headless"],
            cwd=self.tmp,
            env=WINE_ENV,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, Lines(proc.stdout), Lines(proc.stderr)

    def test_ctrl_c_ends_headless_at_once_while_a_request_hangs(self):
        standin = subprocess.Popen(
            [STANDIN, "--port", "0", "--never-reply"], stdout=subprocess.PIPE
        )
        self.addCleanup(lambda: (standin.terminate(), standin.wait(10), standin.stdout.close()))
        port = json.loads(standin.stdout.readline())["port"]
        proc, out, err = self.start_headless(f"http://127.0.0.1:{port}/v1")
        # The season lookup is under way and the server will never answer it.
        out.wait_for(
            lambda lines: any(
                line.startswith('{"event":"watcher-event","payload":"cfg loaded') for line in lines
            )
        )
        time.sleep(1)
        proc.send_signal(signal.SIGINT)
        start = time.monotonic()
        self.assertEqual(proc.wait(timeout=30), 0)
        # Well before the request's own 30-second time-out.
        self.assertLess(time.monotonic() - start, 10)
        err.thread.join(5)

    def test_an_outage_is_waited_out_and_a_restart_sends_nothing_again(self):
        record = os.path.join(self.tmp, "requests.jsonl")
        down = subprocess.Popen(
            [STANDIN, "--port", "0", "--fault-status", "503"], stdout=subprocess.PIPE
        )
        self.addCleanup(lambda: down.poll() is None and (down.terminate(), down.wait(10)))
        port = json.loads(down.stdout.readline())["port"]
        logs = os.path.join(self.tmp, "logs")
        os.makedirs(logs)
        shutil.copy(SAMPLE, os.path.join(logs, "Ryujinx_1.log"))
        proc, out, err = self.start_headless(f"http://127.0.0.1:{port}/v1", logs)
        out.wait_for(lambda lines: any(f"⏳ envoi différé {SAMPLE_KEY}: " in line for line in lines))
        # The backend comes back on the same address.
        down.terminate()
        down.wait(10)
        down.stdout.close()
        up = subprocess.Popen(
            [STANDIN, "--port", str(port), "--record", record], stdout=subprocess.PIPE
        )
        self.addCleanup(lambda: (up.terminate(), up.wait(10), up.stdout.close()))
        up.stdout.readline()
        out.wait_for(lambda lines: any(f"✅ sent {SAMPLE_KEY}" in line for line in lines), 90)
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=40), 0)
        err.thread.join(5)

        # A restart: the record of races sent says the backend holds it.
        again = subprocess.Popen(
            [WINE, os.path.join(self.tmp, "prog", "zorvex-client.exe"), "--headless"],
            cwd=self.tmp,
            env=WINE_ENV,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.addCleanup(lambda: again.poll() is None and again.kill())
        out2, err2 = Lines(again.stdout), Lines(again.stderr)
        out2.wait_for(lambda lines: any("file Ryujinx_1.log" in line for line in lines))
        time.sleep(2.5)
        again.send_signal(signal.SIGINT)
        self.assertEqual(again.wait(timeout=40), 0)
        err2.thread.join(5)
        self.assertIn(f"[watcher]   → already in the backend: {SAMPLE_KEY}", err2.snapshot())
        self.assertFalse(
            [line for line in out2.snapshot() if "✅" in line or "❌" in line or "⏳" in line]
        )
        with open(record, encoding="utf-8") as f:
            posts = [json.loads(line) for line in f if json.loads(line)["method"] == "POST"]
        self.assertEqual(len(posts), 1)

    def test_a_redirect_is_not_followed(self):
        seen = []

        class Redirecting(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.path)
                self.send_response(302)
                self.send_header(
                    "Location", f"http://127.0.0.1:{self.server.server_port}/elsewhere"
                )
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Redirecting)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        proc, out, err = self.start_headless(f"http://127.0.0.1:{server.server_port}/v1")
        out.wait_for(lambda lines: any("saison active: season-0" in line for line in lines))
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=30), 0)
        err.thread.join(5)
        self.assertIn(
            "[watcher] season fetch failed (HTTP 302 Found), using default", err.snapshot()
        )
        # Neither Location is followed; a redirect sends the lookup to the collection routes once.
        self.assertEqual(
            seen,
            [
                "/v1/tablesdb/zorvex/tables/zorvex_seasons/rows" + ACTIVE_QUERY,
                "/v1/databases/zorvex/collections/zorvex_seasons/documents" + ACTIVE_QUERY,
            ],
        )

    def test_a_log_folder_deeper_than_260_characters_is_read(self):
        """From about 260 characters the size query failed and counted as 0, so the log was
        never read. A log named like a device (CON.log) is the file it names."""
        endpoint = self.start_standin()
        logs = os.path.join(self.tmp, "logs")
        while len(win_path(logs)) <= 300:
            logs = os.path.join(logs, "Ryujinx – course logs")
        os.makedirs(logs)
        self.assertGreater(len(win_path(os.path.join(logs, "Ryujinx_1.log"))), 300)
        shutil.copy(SAMPLE, os.path.join(logs, "Ryujinx_1.log"))
        with open(os.path.join(logs, "CON.log"), "w", newline="") as f:
            f.write(race_entry("Console Cup", 20261214195000))
        proc, out, err = self.start_headless(endpoint, logs)
        keys = [SAMPLE_KEY, "T1-20261214195000-Console Cup-P"]
        out.wait_for(lambda lines: all(any(f"✅ sent {k}" in line for line in lines) for k in keys))
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=40), 0)
        err.thread.join(5)
        with open(self.record, encoding="utf-8") as f:
            posts = [json.loads(line) for line in f]
        self.assertCountEqual(
            [json.loads(r["body"])["data"]["raceKey"] for r in posts if r["method"] == "POST"], keys
        )

    def test_a_second_copy_for_the_same_user_refuses_and_a_killed_one_never_blocks(self):
        refusal = (
            "another copy of Zorvex Client is already watching for this user; quit it "
            "first (two copies would upload every race twice)"
        )
        endpoint = self.start_standin()
        first, out, _ = self.start_headless(endpoint)
        out.wait_for(lambda lines: any("cfg loaded" in line for line in lines))
        for program in (CLIENT_EXE, GUI_CLIENT_EXE):
            with self.subTest(program=os.path.basename(program)):
                second = subprocess.run(
                    [WINE, program, "--headless"],
                    cwd=self.tmp,
                    env=WINE_ENV,
                    stdin=subprocess.DEVNULL,
                    capture_output=True,
                    timeout=120,
                )
                self.assertEqual(second.returncode, 2, second.stderr)
                self.assertEqual(second.stdout, b"")
                self.assertEqual(second.stderr, (refusal + "\n").encode("utf-8"))
        first.kill()
        first.wait(30)
        third = subprocess.Popen(
            [WINE, CLIENT_EXE, "--headless"],
            cwd=self.tmp,
            env=WINE_ENV,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(lambda: third.poll() is None and third.kill())
        out3 = Lines(third.stdout)
        out3.wait_for(lambda lines: any("cfg loaded" in line for line in lines))
        third.send_signal(signal.SIGINT)
        self.assertEqual(third.wait(timeout=40), 0)

    def test_help_describes_this_edition_and_automation_is_refused_with_2(self):
        for program in (CLIENT_EXE, GUI_CLIENT_EXE):
            with self.subTest(program=os.path.basename(program)):
                shown = subprocess.run(
                    [WINE, program, "--help"],
                    cwd=self.tmp,
                    env=WINE_ENV,
                    stdin=subprocess.DEVNULL,
                    capture_output=True,
                    timeout=120,
                )
                self.assertEqual(shown.returncode, 0)
                text = shown.stdout.decode("utf-8")
                self.assertIn("Ctrl-C, Ctrl-Break or closing the console stops it", text)
                self.assertIn(
                    "without\n                     the WebView2 runtime the panel opens "
                    "in the default web browser\n",
                    text,
                )
                self.assertIn("while one does, --headless ends with status 2", text)
                for wrong in ("SIGTERM", "SIGINT", "--automation"):
                    self.assertNotIn(wrong, text)
                # zorvex-client.com handed it to the tray program, which refused it where nobody
                # saw it, and ended with 0.
                done = subprocess.run(
                    [WINE, program, "--automation"],
                    cwd=self.tmp,
                    env=WINE_ENV,
                    stdin=subprocess.DEVNULL,
                    capture_output=True,
                    timeout=120,
                )
                self.assertEqual(done.returncode, 2)
                self.assertEqual(
                    done.stderr,
                    b"zorvex-client: --automation needs a WebDriver "
                    b"for the window's web view, which this edition does not have\n",
                )

    def test_both_programs_say_they_take_long_paths(self):
        for program in (CLIENT_EXE, GUI_CLIENT_EXE):
            with self.subTest(program=os.path.basename(program)):
                with open(program, "rb") as f:
                    image = f.read()
                self.assertRegex(image, rb"<longPathAware [^>]*>true</longPathAware>")
                self.assertIn(b'level="asInvoker"', image)
                # Drawn at each monitor's DPI, not stretched from 96 DPI by the system.
                self.assertRegex(
                    image, rb"<dpiAwareness [^>]*>PerMonitorV2, PerMonitor</dpiAwareness>"
                )
                self.assertRegex(image, rb"<dpiAware [^>]*>true/pm</dpiAware>")

    def test_check_from_the_console_twin_passes_and_names_a_wrong_key(self):
        prog = os.path.join(self.tmp, "prog")
        logs = os.path.join(self.tmp, "Journaux – Zoé")
        for d in (prog, logs):
            os.makedirs(d)
        client = os.path.join(prog, "zorvex-client.com")
        shutil.copy2(CLIENT_EXE, client)
        shutil.copy(SAMPLE, os.path.join(logs, "Ryujinx_1.log"))
        endpoint = self.start_standin()

        def check(key):
            settings = {
                "appwrite_endpoint": endpoint,
                "appwrite_project": "zorvex-test",
                "appwrite_api_key": key,
                "db_id": "zorvex",
                "collection_id": "races",
                "ryujinx_log_dir": win_path(logs),
                "player_name": "P",
                "tournament_id": "T1",
            }
            with open(os.path.join(prog, "watcher.config.json"), "w", encoding="utf-8") as f:
                json.dump(settings, f, ensure_ascii=False)
            proc = subprocess.run(
                [WINE, client, "--check"],
                cwd=self.tmp,
                env=WINE_ENV,
                stdin=subprocess.DEVNULL,
                capture_output=True,
                timeout=120,
            )
            out = proc.stdout.decode("utf-8")
            self.assertNotIn(key, out)
            # First the window's runtime, which never fails the check (test below).
            lines = out.split("\n")[:-1]
            self.assertTrue(
                lines[0].startswith("⚠ window: WebView2Loader.dll could not be loaded "), lines
            )
            return proc.returncode, lines[1:]

        status, lines = check("test-key")
        self.assertEqual(status, 0, lines)
        settings_path = win_path(os.path.join(prog, "watcher.config.json"))
        self.assertTrue(
            lines[0].startswith(f"✅ settings: {settings_path} (the watcher copies it to "), lines
        )
        self.assertIn("\\zorvex-client\\watcher.config.json at its next start", lines[0])
        self.assertEqual(
            lines[1:],
            [
                "✅ settings: all nine present and well formed (season_id season-0)",
                f"✅ log folder {win_path(logs)}: 1 .log file, 1 finished race",
                "✅ backend: season lookup answered; races would be stamped with season S1",
                "✅ backend: the key may create documents in collection races (checked without "
                "creating one)",
            ],
        )
        status, lines = check("wrong-key")
        self.assertEqual(status, 1, lines)
        self.assertTrue(
            lines[3].startswith(
                "❌ backend: season lookup failed (HTTP 401 Unauthorized user_unauthorized)"
            ),
            lines,
        )
        self.assertTrue(
            lines[4].startswith(
                "❌ backend: the key may not create documents in collection races (HTTP 401 "
                "user_unauthorized: "
            ),
            lines,
        )
        # Nothing was created: every request to the race collection was refused.
        posts = [
            json.loads(line)
            for line in open(self.record, encoding="utf-8")
            if json.loads(line)["method"] == "POST"
        ]
        self.assertEqual(len(posts), 2)
        clear_per_user_copies()

    def test_check_names_the_windows_web_view_runtime_or_where_to_get_it(self):
        prog = os.path.join(self.tmp, "prog")
        os.makedirs(prog)
        client = os.path.join(prog, "zorvex-client.com")
        shutil.copy2(CLIENT_EXE, client)
        where = (
            "the panel opens in the browser instead; the WebView2 Runtime comes from "
            "https://developer.microsoft.com/microsoft-edge/webview2/"
        )
        loader = os.path.join(os.path.dirname(CLIENT_EXE), "WebView2Loader.dll")
        cases = [
            (
                "no loader beside the program",
                None,
                f"⚠ window: WebView2Loader.dll could not be loaded from {win_path(prog)} "
                "(0x8007007e) — the panel opens in the browser instead; install the program "
                "again",
            )
        ]
        if os.path.exists(loader):
            # Wine has no WebView2 Runtime: the loader says so, and where to get one is named.
            cases.append(
                (
                    "the loader, no runtime",
                    loader,
                    "⚠ window: no WebView2 Runtime found (0x80070002) — " + where,
                )
            )
        for name, dll, expected in cases:
            with self.subTest(name):
                if dll:
                    shutil.copy2(dll, os.path.join(prog, "WebView2Loader.dll"))
                proc = subprocess.run(
                    [WINE, client, "--check"],
                    cwd=self.tmp,
                    env=WINE_ENV,
                    stdin=subprocess.DEVNULL,
                    capture_output=True,
                    timeout=120,
                )
                lines = proc.stdout.decode("utf-8").split("\n")
                self.assertEqual(lines[0], expected)
                # The settings are missing here: that, not the window, fails the check.
                self.assertTrue(lines[1].startswith("❌ settings: "), lines)
                self.assertEqual(proc.returncode, 1)
        clear_per_user_copies()

    def run_both(self, args, cwd, program=CLIENT_EXE):
        """Runs the Linux and the Windows edition with the same arguments and settings."""
        linux_env = {k: v for k, v in os.environ.items() if k != "APPDATA"}
        linux_env["XDG_CONFIG_HOME"] = os.path.join(self.tmp, "xdg")
        linux = subprocess.run(
            [LINUX_CLIENT, *args], cwd=cwd, env=linux_env, capture_output=True, timeout=60
        )
        windows_args = [win_path(a) if os.path.isabs(a) else a for a in args]
        windows = subprocess.run(
            [WINE, program, *windows_args],
            cwd=cwd,
            env=WINE_ENV,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=120,
        )
        return linux, windows

    def test_command_line_modes_give_the_linux_editions_bytes(self):
        settings = {
            "appwrite_endpoint": "https://backend.invalid/v1",
            "appwrite_project": "p",
            "appwrite_api_key": "secret-key",
            "db_id": "d",
            "collection_id": "c",
            "ryujinx_log_dir": self.tmp,
            "player_name": 'Zoé "Z" 🏁',
            "tournament_id": "T1",
            "season_id": "S9",
        }
        with open(os.path.join(self.tmp, "watcher.config.json"), "w", encoding="utf-8") as f:
            json.dump(settings, f, ensure_ascii=False)
        tricky = os.path.join(self.tmp, "Côte d’Azur – 🏁.log")
        with open(tricky, "w", encoding="utf-8", newline="") as f:
            f.write(
                "PlayReport log:PlayReport log:\r\n"
                '"Mode"\u3000:\u00a0"Offline" "Course":"Côte \\"d" "Rank": "4" "Rank":7 '
                '"FinishReason" :"Finish" "EndTime": 20261214190000 "RunTimeFrame": 7 '
                '"RaceNo": 2147483648 "Rule": ""\r\n' + race_entry("Éclair → ✅", 20261214190001)
            )
        # --help differs by design: each edition describes itself (see the test below).
        cases = [
            ("--version",),
            ("--parse-log", tricky),
            ("--parse-log", os.path.join(self.tmp, "missing.log")),
            # Usage errors, to the line ends.
            ("--parse-log",),
            ("--check", "extra"),
            ("--autostart",),
            ("--headless", "extra"),
        ]
        cases += [
            ("--parse-log", log) for log in sorted(glob.glob(os.path.join(FIXTURE_LOGS, "*.log")))
        ]
        # The tray program writes the same where its output is redirected.
        runs = [(args, CLIENT_EXE) for args in cases] + [(args, GUI_CLIENT_EXE) for args in cases]
        for args, program in runs:
            with self.subTest(args=args, program=os.path.basename(program)):
                clear_per_user_copies()
                shutil.rmtree(os.path.join(self.tmp, "xdg"), True)
                linux, windows = self.run_both(list(args), self.tmp, program)
                self.assertEqual(windows.returncode, linux.returncode, windows.stderr)
                # The reading time differs between two runs, and nothing else may.
                self.assertEqual(
                    CREATED.sub(b'"createdAtIso":"X"', windows.stdout),
                    CREATED.sub(b'"createdAtIso":"X"', linux.stdout),
                )
                if args[-1].endswith("missing.log"):
                    # The system's own words for a missing file differ; the rest does not.
                    last = windows.stderr.rstrip(b"\n").split(b"\n")[-1]
                    self.assertTrue(
                        last.startswith(b"cannot read " + win_path(args[-1]).encode() + b": "),
                        windows.stderr,
                    )
                else:
                    # Where the per-user copy goes is the one line that names the platform.
                    def same(stderr):
                        return [
                            line
                            for line in stderr.split(b"\n")
                            if not line.startswith(b"[watcher] copied config to: ")
                        ]

                    self.assertEqual(same(windows.stderr), same(linux.stderr))
                if args[0] == "--parse-log" and linux.returncode == 0:
                    self.assertTrue(linux.stdout, "the case must print something to compare")


if __name__ == "__main__":
    unittest.main(verbosity=2)
