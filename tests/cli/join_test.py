#!/usr/bin/env python3
"""zorvex-client --join FILE --player NAME: the organiser's join file, then --check against the
stand-in backend on loopback."""

import json
import os
import stat
import subprocess
import unittest

from program_folder import set_up_program_folder

CLIENT = os.environ["ZORVEX_CLIENT"]
STANDIN = os.environ["ZORVEX_STANDIN"]
KEY = "k3y-that-must-never-show"
KEY_PIECES = [KEY[i : i + 8] for i in range(len(KEY) - 7)]


class JoinTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = subprocess.Popen(
            [STANDIN, "--port", "0", "--key", KEY], stdout=subprocess.PIPE
        )
        port = json.loads(cls.standin.stdout.readline())["port"]
        cls.endpoint = f"http://127.0.0.1:{port}/v1"

    @classmethod
    def tearDownClass(cls):
        cls.standin.terminate()
        cls.standin.wait(10)

    def setUp(self):
        set_up_program_folder(self, CLIENT, "zorvex-join-")
        # No credential store answers on a test's own session: the key stays in the file.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.tmp, "no-bus")
        self.settings_file = os.path.join(self.xdg, "zorvex-client", "watcher.config.json")

    def join_file(self, **changes):
        content = {
            "_comment": "from the organiser of the winter cup",
            "tournament_name": "Coupe d'hiver 🏁",
            "appwrite_endpoint": self.endpoint,
            "appwrite_project": "zorvex-test",
            "appwrite_api_key": KEY,
            "db_id": "zorvex",
            "collection_id": "races",
            "tournament_id": "T1",
        }
        content.update(changes)
        return {k: v for k, v in content.items() if v is not None}

    def write(self, content, name="cup.zorvex"):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            if isinstance(content, bytes):
                f.write(content)
            else:
                f.write((content if isinstance(content, str) else json.dumps(content)).encode())
        return path

    def run_client(self, *args):
        proc = subprocess.run(
            [self.client, *args], cwd=self.work, env=self.env, capture_output=True, timeout=90
        )
        out = proc.stdout.decode("utf-8")
        err = proc.stderr.decode("utf-8")
        for piece in KEY_PIECES:
            self.assertNotIn(piece, out + err)
        return proc.returncode, out, err

    def test_a_join_file_and_a_name_make_settings_that_pass_the_check(self):
        status, out, _ = self.run_client("--join", self.write(self.join_file()), "--player", "Ana")
        self.assertEqual(status, 0, out)
        self.assertEqual(
            out.splitlines(),
            [
                "✅ joined Coupe d'hiver 🏁 on 127.0.0.1 as Ana",
                f"✅ settings saved to {self.settings_file}; the API key is in that file (no "
                "credential store answers here)",
                "zorvex-client --check checks them against the backend",
            ],
        )
        self.assertEqual(stat.S_IMODE(os.stat(self.settings_file).st_mode), 0o600)
        with open(self.settings_file, encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual(saved["player_name"], "Ana")
        self.assertEqual(saved["ryujinx_log_dir"], "")
        self.assertNotIn("_comment", saved)
        self.assertNotIn("tournament_name", saved)
        # The emulator's own folder is found: the whole check passes without editing anything.
        emulator_logs = os.path.join(self.xdg, "Ryujinx", "Logs")
        os.makedirs(emulator_logs)
        proc = subprocess.run(
            [self.client, "--check"], cwd=self.work, env=self.env, capture_output=True, timeout=90
        )
        lines = proc.stdout.decode("utf-8").splitlines()
        self.assertEqual(proc.returncode, 0, lines)
        self.assertEqual(
            lines[:3],
            [
                f"✅ settings: {self.settings_file}",
                "✅ settings: all present and well formed, ryujinx_log_dir left to be found "
                "(season_id season-0)",
                f"✅ log folder {emulator_logs} (found): 0 .log files, 0 finished races (the "
                "emulator has written no log here yet: is it its Logs folder?)",
            ],
        )

    def test_joining_again_keeps_the_players_folder_and_notes(self):
        os.makedirs(os.path.dirname(self.settings_file))
        with open(self.settings_file, "w", encoding="utf-8") as f:
            json.dump(
                {
                    "_comment_mine": "my own note",
                    "appwrite_endpoint": "https://old.example/v1",
                    "appwrite_project": "old",
                    "appwrite_api_key": "an-old-key-of-mine",
                    "db_id": "old",
                    "collection_id": "old",
                    "ryujinx_log_dir": self.logs,
                    "player_name": "Old",
                    "tournament_id": "T0",
                },
                f,
            )
        status, out, _ = self.run_client("--join", self.write(self.join_file()), "--player", "Ana")
        self.assertEqual(status, 0, out)
        with open(self.settings_file, encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual(saved["_comment_mine"], "my own note")
        self.assertEqual(saved["ryujinx_log_dir"], self.logs)
        self.assertEqual(saved["appwrite_project"], "zorvex-test")
        self.assertEqual(saved["player_name"], "Ana")

    def test_a_bad_file_or_name_changes_nothing(self):
        cases = [
            ("huge", b"{" + b" " * (70 * 1024) + b"}", "Ana", "larger than 64 KiB"),
            ("not JSON", f'{{"appwrite_api_key": "{KEY}",}}', "Ana", "not JSON (line 1)"),
            ("wrong type", self.join_file(db_id=12), "Ana", "db_id must be text"),
            (
                "escape in the name shown",
                self.join_file(tournament_name="Cup\u001b]0;pwned\u0007"),
                "Ana",
                "tournament_name holds a control character",
            ),
            (
                "the key over plain http",
                self.join_file(appwrite_endpoint="http://cloud.example.com/v1"),
                "Ana",
                "over http://",
            ),
            ("sets the player", self.join_file(player_name="Bob"), "Ana", "never sets player_name"),
            ("empty name", self.join_file(), " ", "player_name is empty"),
            ("control in the name", self.join_file(), "A\u001b[2Jna", "control character"),
        ]
        for label, content, player, reason in cases:
            with self.subTest(label):
                status, out, err = self.run_client(
                    "--join", self.write(content), "--player", player
                )
                self.assertEqual(status, 1)
                self.assertEqual(out, "")
                self.assertIn(reason, err)
                self.assertNotIn("\u001b", err)
                self.assertFalse(os.path.exists(self.settings_file))

    def test_usage_errors(self):
        for args in (["--join"], ["--join", "f", "--name", "x"], ["--join", "f", "--player"]):
            with self.subTest(args=args):
                proc = subprocess.run(
                    [self.client, *args], cwd=self.work, env=self.env, capture_output=True
                )
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(
                    proc.stderr.decode(), "zorvex-client: --join needs a FILE and --player NAME\n"
                )


if __name__ == "__main__":
    unittest.main()
