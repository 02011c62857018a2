#!/usr/bin/env python3
"""zorvex-client --parse-log: the dry run prints exactly the bodies the upload would send."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from program_folder import race_id

CLIENT = os.environ["ZORVEX_CLIENT"]
SAMPLE = os.environ["ZORVEX_SAMPLE_LOG"]
CREATED = re.compile(
    r'"createdAtIso":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00"'
)


class ParseLogTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zorvex-parse-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.env = {k: v for k, v in os.environ.items() if k != "APPDATA"}
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.tmp, "xdg")

    def run_client(self, *args):
        return subprocess.run(
            [CLIENT, "--parse-log", *args],
            cwd=self.tmp,
            env=self.env,
            capture_output=True,
            timeout=60,
        )

    def write_settings(self, **extra):
        settings = {
            "appwrite_endpoint": "https://backend.invalid/v1",
            "appwrite_project": "p",
            "appwrite_api_key": "secret-key",
            "db_id": "d",
            "collection_id": "c",
            "ryujinx_log_dir": self.tmp,
            "player_name": 'Zoé "Z"',
            "tournament_id": "T1",
        }
        settings.update(extra)
        with open(os.path.join(self.tmp, "watcher.config.json"), "w", encoding="utf-8") as f:
            json.dump(settings, f, ensure_ascii=False)

    def test_sample_log_gives_the_exact_body_of_its_one_race(self):
        self.write_settings(season_id="S9")
        result = self.run_client(SAMPLE)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode("utf-8").splitlines()
        self.assertEqual(len(lines), 1)
        self.assertRegex(lines[0], CREATED)
        self.assertEqual(
            CREATED.sub('"createdAtIso":"X"', lines[0]),
            '{"data":{"beginTimeRaw":"20261214190530","body":"Pipe Frame","course":"Sunset Harbor",'
            '"createdAtIso":"X","driver":"Comet","endTimeRaw":"20261214190753","engine":"150cc",'
            '"finishReason":"Finish","mode":"Local","playerName":"Zoé \\"Z\\"","points":10,'
            '"raceKey":"T1-20261214190753-Sunset Harbor-Zoé \\"Z\\"","raceNo":1,"raceTimeMs":143000,'
            '"raceTimeSec":143.0,"rank":3,"rule":"VS","seasonId":"S9","tire":"Roller",'
            '"tournamentId":"T1","wing":"Cloud Glider"},"rowId":"'
            + race_id('T1-20261214190753-Sunset Harbor-Zoé "Z"')
            + '"}',
        )
        stderr = result.stderr.decode("utf-8")
        self.assertIn("report #2 filtered: mode=Online course=Crystal Canyon", stderr)
        self.assertNotIn("secret-key", stderr)

    def test_tricky_log(self):
        self.write_settings()
        log = os.path.join(self.tmp, "tricky.log")
        with open(log, "w", encoding="utf-8", newline="") as f:
            f.write(
                "PlayReport log:PlayReport log:\r\n"
                '"Mode"\u3000:\u00a0"Offline" "Course":"Côte \\"d" "Rank": "4" "Rank":7 '
                '"FinishReason" :"Finish" "EndTime": 20261214190000 "RunTimeFrame": 7 '
                '"RaceNo": 2147483648 "Rule": ""\n'
            )
        result = self.run_client(log)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode("utf-8").splitlines()
        self.assertEqual(len(lines), 1)
        body = json.loads(lines[0])["data"]
        self.assertEqual(body["course"], "Côte \\")
        self.assertEqual(body["rank"], 7)
        self.assertEqual(body["raceNo"], 0)
        self.assertEqual(body["rule"], "Unknown")
        self.assertEqual(body["beginTimeRaw"], "")
        self.assertEqual(body["raceTimeMs"], 116)
        self.assertIn('"raceTimeSec":0.116', lines[0])
        self.assertEqual(body["seasonId"], "season-0")
        self.assertIn("report #0 filtered: mode=Unknown", result.stderr.decode("utf-8"))

    def test_failures_exit_1_with_a_message(self):
        result = self.run_client(SAMPLE)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"watcher.config.json not found. Searched: ", result.stderr)

        self.write_settings()
        bad = os.path.join(self.tmp, "bad.log")
        with open(bad, "wb") as f:
            f.write(b'PlayReport log: "Mode": "Local\xff"')
        # A byte that is not text is read as U+FFFD, as the watcher reads it, not refused.
        result = self.run_client(bad)
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertIn(
            "report #0 filtered: mode=Local\ufffd course=Unknown", result.stderr.decode("utf-8")
        )
        for path, message in (
            (os.path.join(self.tmp, "none.log"), b"No such file"),
            (self.tmp, b"folder"),
        ):
            with self.subTest(path=path):
                result = self.run_client(path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertIn(message, result.stderr)

    def test_empty_log_succeeds_with_nothing(self):
        self.write_settings()
        empty = os.path.join(self.tmp, "empty.log")
        open(empty, "w").close()
        result = self.run_client(empty)
        self.assertEqual((result.returncode, result.stdout), (0, b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
