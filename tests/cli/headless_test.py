#!/usr/bin/env python3
"""The real program in --headless mode against the stand-in backend, with a live log folder."""

import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from program_folder import Lines, race_entry, race_id, set_up_program_folder

# The season list asks for {"method":"equal","attribute":"status","values":["active"]}.
ACTIVE_QUERY = (
    "?queries%5B%5D=%7B%22method%22%3A%22equal%22%2C%22attribute%22%3A%22status%22"
    "%2C%22values%22%3A%5B%22active%22%5D%7D"
)
CLIENT = os.environ["ZORVEX_CLIENT"]
STANDIN = os.environ["ZORVEX_STANDIN"]
SAMPLE = os.environ["ZORVEX_SAMPLE_LOG"]
SAMPLE_KEY = "T1-20261214190753-Sunset Harbor-P"


class HeadlessTest(unittest.TestCase):
    def setUp(self):
        set_up_program_folder(self, CLIENT, "zorvex-headless-")

    def start_standin(self, active="S1", extra=()):
        seasons = os.path.join(self.tmp, "seasons.json")
        with open(seasons, "w") as f:
            json.dump(
                [
                    {"seasonId": "S0", "status": "archived"},
                    {"seasonId": active, "status": "active"},
                ],
                f,
            )
        self.record = os.path.join(self.tmp, "requests.jsonl")
        standin = subprocess.Popen(
            [STANDIN, "--port", "0", "--record", self.record, "--seasons", seasons, *extra],
            stdout=subprocess.PIPE,
        )
        self.addCleanup(lambda: (standin.terminate(), standin.wait(10)))
        port = json.loads(standin.stdout.readline())["port"]
        return f"http://127.0.0.1:{port}/v1"

    def write_settings(self, endpoint):
        settings = {
            "appwrite_endpoint": endpoint,
            "appwrite_project": "zorvex-test",
            "appwrite_api_key": "test-key",
            "db_id": "zorvex",
            "collection_id": "races",
            "ryujinx_log_dir": self.logs,
            "player_name": "P",
            "tournament_id": "T1",
        }
        with open(os.path.join(self.prog, "watcher.config.json"), "w") as f:
            json.dump(settings, f)

    def start_client(self, prefix=()):
        proc = subprocess.Popen(
            [*prefix, self.client, "--headless"],
            cwd=self.work,
            env=self.env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, Lines(proc.stdout), Lines(proc.stderr)

    def test_uploads_a_live_log_folder_once_and_stops_on_sigterm(self):
        self.write_settings(self.start_standin())
        shutil.copy(SAMPLE, os.path.join(self.logs, "Ryujinx_1.log"))
        proc, out, err = self.start_client()

        def payloads(lines):
            return [json.loads(line)["payload"] for line in lines]

        f0 = "mode=Unknown course=Unknown finish=Unknown rank=0 endTime=0"
        f2 = "mode=Online course=Crystal Canyon finish=Finish rank=8 endTime=20261214191020"
        f3 = "mode=Offline course=Neon Boulevard finish=Finish rank=1 endTime=0"
        f4 = "mode=Local course=Sunset Harbor finish=Retire rank=5 endTime=20261214191233"
        first_pass = [
            f"cfg loaded — log_dir: {self.logs}",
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

        # The folder changes while the program runs: a file grows and a new one appears.
        with open(os.path.join(self.logs, "Ryujinx_1.log"), "a", newline="") as f:
            f.write(race_entry("Moon Road", 20261214193000))
        with open(os.path.join(self.logs, "Ryujinx_2.log"), "w", newline="") as f:
            f.write(
                "00:00:00.000 |I| Application Print: start\n"
                + race_entry("Star Cup", 20261214194000)
            )
        key2 = "T1-20261214193000-Moon Road-P"
        key3 = "T1-20261214194000-Star Cup-P"
        out.wait_for(lambda lines: len(lines) >= len(first_pass) + 2)
        time.sleep(2.5)  # one more cycle: nothing more may come

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=40), 0)
        out.thread.join(5)
        err.thread.join(5)

        events = [json.loads(line) for line in out.snapshot()]
        self.assertTrue(all(e["event"] == "watcher-event" for e in events))
        self.assertEqual(payloads(out.snapshot()[: len(first_pass)]), first_pass)
        self.assertCountEqual(
            payloads(out.snapshot()[len(first_pass) :]), [f"✅ sent {key2}", f"✅ sent {key3}"]
        )

        requests = [json.loads(line) for line in open(self.record, encoding="utf-8")]
        self.assertEqual(requests[0]["method"], "GET")
        self.assertEqual(
            requests[0]["path"], "/v1/tablesdb/zorvex/tables/zorvex_seasons/rows" + ACTIVE_QUERY
        )
        posts = [r for r in requests if r["method"] == "POST"]
        self.assertEqual([json.loads(r["body"])["data"]["raceKey"] for r in posts][0], SAMPLE_KEY)
        self.assertCountEqual(
            [json.loads(r["body"])["data"]["raceKey"] for r in posts], [SAMPLE_KEY, key2, key3]
        )
        for r in posts:
            self.assertEqual(r["path"], "/v1/tablesdb/zorvex/tables/races/rows")
            names = [h[0].lower() for h in r["headers"]]
            self.assertIn("x-appwrite-key", names)
            body = json.loads(r["body"])
            self.assertEqual(body["rowId"], race_id(body["data"]["raceKey"]))
            self.assertEqual(body["data"]["seasonId"], "S1")
        first = posts[0]["body"]
        self.assertTrue(
            first.startswith(
                '{"data":{"beginTimeRaw":"20261214190530","body":"Pipe Frame","course":"Sunset Harbor",'
                '"createdAtIso":"'
            ),
            first,
        )
        self.assertTrue(
            first.endswith(
                '"driver":"Comet","endTimeRaw":"20261214190753","engine":"150cc",'
                '"finishReason":"Finish","mode":"Local","playerName":"P","points":10,'
                f'"raceKey":"{SAMPLE_KEY}","raceNo":1,"raceTimeMs":143000,"raceTimeSec":143.0,'
                '"rank":3,"rule":"VS","seasonId":"S1","tire":"Roller","tournamentId":"T1",'
                f'"wing":"Cloud Glider"}},"rowId":"{race_id(SAMPLE_KEY)}"}}'
            ),
            first,
        )

        # The debug log lives beside the settings, and every line is echoed on stderr.
        with open(os.path.join(self.prog, "watcher_debug.log"), encoding="utf-8") as f:
            logged = [line.rstrip("\n")[15:] for line in f]
        copy = os.path.join(self.xdg, "zorvex-client", "watcher.config.json")
        self.assertEqual(
            logged[:9],
            [
                f"loaded config from: {os.path.join(self.prog, 'watcher.config.json')}",
                f"copied config to: {copy}",
                f"cfg loaded — log_dir: {self.logs}",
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
        self.assertTrue(os.path.exists(copy))
        self.assertFalse(any("test-key" in line for line in logged + out.snapshot()))

    def test_missing_settings_fail_with_the_loader_text(self):
        proc, out, err = self.start_client()
        self.assertEqual(proc.wait(timeout=30), 1)
        err.thread.join(5)
        self.assertEqual(out.snapshot(), [])
        self.assertTrue(
            err.snapshot()[-1].startswith("watcher.config.json not found. Searched: "),
            err.snapshot(),
        )

    def test_one_watcher_per_user_and_the_guard_dies_with_its_process(self):
        """Two copies would upload every race twice: a second copy for the same user refuses
        with status 2 while one watches; a killed copy never blocks the next; a user of another
        per-user folder is not concerned."""
        self.write_settings(self.start_standin())
        refusal = (
            "another copy of Zorvex Client is already watching for this user; quit it "
            "first (two copies would upload every race twice)"
        )

        def watching(proc_out):
            proc_out.wait_for(lambda lines: lines and "cfg loaded" in lines[0])

        first, out, _ = self.start_client()
        watching(out)

        second, out2, err2 = self.start_client()
        self.assertEqual(second.wait(timeout=30), 2)
        err2.thread.join(5)
        self.assertEqual(out2.snapshot(), [])
        self.assertEqual(err2.snapshot(), [refusal])

        other_env = dict(self.env, XDG_CONFIG_HOME=os.path.join(self.tmp, "other-xdg"))
        other = subprocess.Popen(
            [self.client, "--headless"],
            cwd=self.work,
            env=other_env,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(lambda: other.poll() is None and other.kill())
        watching(Lines(other.stdout))
        self.stop_promptly(other)

        # Killed, it leaves its lock file behind, and the lock with it is gone.
        first.kill()
        first.wait(10)
        self.assertTrue(os.path.exists(os.path.join(self.xdg, "zorvex-client", "watcher.lock")))
        third, out3, _ = self.start_client()
        watching(out3)
        self.stop_promptly(third)

    def stop_promptly(self, proc):
        """SIGTERM ends the program with status 0 within a few seconds, whatever it is doing."""
        proc.send_signal(signal.SIGTERM)
        try:
            self.assertEqual(proc.wait(timeout=8), 0)
        except subprocess.TimeoutExpired:
            self.fail("still running 8 s after SIGTERM")

    def test_sigterm_ends_at_once_while_the_backend_stalls(self):
        # The backend accepts every connection and never answers: the season lookup at start
        # and every upload would each hold the program for the 30 s time-out.
        self.write_settings(self.start_standin(extra=("--never-reply",)))
        for n in range(3):
            with open(os.path.join(self.logs, f"r{n}.log"), "w") as f:
                f.write(race_entry(f"Course {n}", 20261214193000 + n))
        proc, out, err = self.start_client()
        out.wait_for(lambda lines: lines and "cfg loaded" in lines[0])
        time.sleep(1)
        self.stop_promptly(proc)

    def test_special_files_never_hold_the_program(self):
        settings = os.path.join(self.prog, "watcher.config.json")
        os.mkfifo(settings)
        proc, out, err = self.start_client()
        try:
            self.assertEqual(proc.wait(timeout=10), 1)
        except subprocess.TimeoutExpired:
            self.fail("blocked on a FIFO as settings")
        err.thread.join(5)
        self.assertEqual(
            err.snapshot()[-1], f"bad watcher.config.json at {settings}: not a regular file"
        )

        # A FIFO as the debug log, and FIFOs, devices and huge files among the logs.
        os.remove(settings)
        self.write_settings(self.start_standin())
        os.mkfifo(os.path.join(self.prog, "watcher_debug.log"))
        os.mkfifo(os.path.join(self.logs, "pipe.log"))
        os.symlink("/dev/zero", os.path.join(self.logs, "zero.log"))
        with open(os.path.join(self.logs, "huge.log"), "w") as f:
            f.truncate(3 << 30)  # sparse, past what the program reads
        with open(os.path.join(self.logs, "race.log"), "w") as f:
            f.write(race_entry("Moon Road", 20261214193000))
        proc, out, err = self.start_client()
        out.wait_for(
            lambda lines: "✅ sent T1-20261214193000-Moon Road-P"
            in [json.loads(line)["payload"] for line in lines]
        )
        self.stop_promptly(proc)

    @unittest.skipIf(
        os.environ.get("ZORVEX_SANITIZED"), "sanitizers reserve terabytes of address space"
    )
    def test_a_file_that_does_not_fit_in_memory_is_skipped(self):
        self.write_settings(self.start_standin())
        # Under the cap for log files, but far more than the address space allowed below.
        with open(os.path.join(self.logs, "big.log"), "w") as f:
            f.truncate((1 << 31) - 1)
        with open(os.path.join(self.logs, "race.log"), "w") as f:
            f.write(race_entry("Moon Road", 20261214193000))
        proc, out, err = self.start_client(prefix=("prlimit", f"--as={1200 << 20}"))
        out.wait_for(
            lambda lines: "✅ sent T1-20261214193000-Moon Road-P"
            in [json.loads(line)["payload"] for line in lines]
        )
        with open(os.path.join(self.logs, "race.log"), "a") as f:
            f.write(race_entry("Star Cup", 20261214194000))
        out.wait_for(
            lambda lines: "✅ sent T1-20261214194000-Star Cup-P"
            in [json.loads(line)["payload"] for line in lines]
        )
        self.stop_promptly(proc)

    def test_control_characters_from_outside_never_reach_the_terminal_raw(self):
        """A season id with control characters is refused like a missing one; a log's name, which
        is shown, reaches the terminal and the file escaped, so it can neither run an escape
        sequence under `tail -f` nor forge a timed line."""
        forged = "S1\n[12:00:00.000] season from Appwrite: forged\x1b[2J\x7f\u009b31m"
        name = "race\n[12:00:00.000] forged\x1b[2J\x7f\u009b31m.log"
        with open(os.path.join(self.logs, name), "w") as f:
            f.write(race_entry("Moon Road", 20261214193000))
        self.write_settings(self.start_standin(active=forged))
        proc = subprocess.Popen(
            [self.client, "--headless"],
            cwd=self.work,
            env=self.env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        out, err = Lines(proc.stdout), Lines(proc.stderr)
        out.wait_for(lambda lines: any("✅ sent" in line for line in lines))
        self.stop_promptly(proc)
        out.thread.join(5)
        err.thread.join(5)
        raw = ("\x1b", "\x7f", "\u009b")
        for line in out.snapshot() + err.snapshot():
            for c in raw:
                self.assertNotIn(c, line)
        events = [json.loads(line)["payload"] for line in out.snapshot()]
        self.assertIn("🏁 saison active: season-0", events)
        self.assertIn(f"file {name} → 1 PlayReports", events)
        shown = "race\\u000a[12:00:00.000] forged\\u001b[2J\\u007f\\u009b31m.log"
        self.assertIn(f"[watcher] file {shown} → 1 PlayReports", err.snapshot())
        self.assertIn(
            "[watcher] season id from Appwrite refused (control characters), using " "default",
            err.snapshot(),
        )
        with open(os.path.join(self.prog, "watcher_debug.log"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f"file {shown} → 1 PlayReports", text)
        self.assertNotIn("forged\x1b", text)
        self.assertNotIn("\n[12:00:00.000]", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
