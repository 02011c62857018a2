#!/usr/bin/env python3
"""The real program in --headless mode with its API key in a real Secret Service rather than in
its settings file (run on a private session bus with gnome-keyring: with_session_bus.sh)."""

import json
import os
import shutil
import signal
import subprocess
import unittest

from program_folder import Lines, set_up_program_folder

CLIENT = os.environ["ZORVEX_CLIENT"]
STANDIN = os.environ["ZORVEX_STANDIN"]
SAMPLE = os.environ["ZORVEX_SAMPLE_LOG"]
TOOL = os.environ["ZORVEX_CREDENTIAL_TOOL"]
SAMPLE_KEY = "T1-20261214190753-Sunset Harbor-P"
KEY = "stored-key-0f3a9c"


class KeyInTheStoreTest(unittest.TestCase):
    def setUp(self):
        set_up_program_folder(self, CLIENT, "zorvex-keystore-")
        self.record = os.path.join(self.tmp, "requests.jsonl")
        standin = subprocess.Popen(
            [STANDIN, "--port", "0", "--record", self.record, "--key", KEY],
            stdout=subprocess.PIPE,
        )
        self.addCleanup(lambda: (standin.terminate(), standin.wait(10)))
        port = json.loads(standin.stdout.readline())["port"]
        self.endpoint = f"http://127.0.0.1:{port}/v1"
        # The name the program keeps the key under: its project at its endpoint.
        self.target = f"zorvex-client:zorvex-test@{self.endpoint}"
        self.addCleanup(lambda: subprocess.run([TOOL, "erase", self.target], check=False))
        settings = {
            "appwrite_endpoint": self.endpoint,
            "appwrite_project": "zorvex-test",
            "db_id": "zorvex",
            "collection_id": "races",
            "ryujinx_log_dir": self.logs,
            "player_name": "P",
            "tournament_id": "T1",
        }
        with open(os.path.join(self.prog, "watcher.config.json"), "w") as f:
            json.dump(settings, f)
        shutil.copy(SAMPLE, os.path.join(self.logs, "Ryujinx_1.log"))

    def store_key(self, key):
        subprocess.run([TOOL, "write", self.target, "test"], input=key.encode(), check=True)

    def run_client(self, env):
        proc = subprocess.Popen(
            [self.client, "--headless"],
            cwd=self.work,
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, Lines(proc.stdout), Lines(proc.stderr)

    def debug_log(self):
        with open(os.path.join(self.prog, "watcher_debug.log"), encoding="utf-8") as f:
            return f.read()

    def test_a_file_without_key_uploads_with_the_stored_one_and_never_shows_it(self):
        self.store_key(KEY)
        proc, out, err = self.run_client(self.env)
        out.wait_for(lambda lines: any(f"✅ sent {SAMPLE_KEY}" in line for line in lines))
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=40), 0)
        out.thread.join(5)
        err.thread.join(5)

        posts = [
            json.loads(line)
            for line in open(self.record, encoding="utf-8")
            if json.loads(line)["method"] == "POST"
        ]
        self.assertEqual(len(posts), 1)
        sent = {name.lower(): value for name, value in posts[0]["headers"]}
        self.assertEqual(sent["x-appwrite-key"], KEY)
        log = self.debug_log()
        self.assertIn("API key taken from the credential store", log)
        for where, text in [
            ("stdout", "\n".join(out.snapshot())),
            ("stderr", "\n".join(err.snapshot())),
            ("debug log", log),
        ]:
            self.assertNotIn(KEY, text, where)

    def test_a_key_in_the_file_wins_over_the_stored_one(self):
        self.store_key("an-older-key-in-the-store")
        path = os.path.join(self.prog, "watcher.config.json")
        with open(path) as f:
            settings = json.load(f)
        settings["appwrite_api_key"] = KEY
        with open(path, "w") as f:
            json.dump(settings, f)
        proc, out, err = self.run_client(self.env)
        out.wait_for(lambda lines: any(f"✅ sent {SAMPLE_KEY}" in line for line in lines))
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=40), 0)
        self.assertNotIn("credential store", self.debug_log())

    def test_without_a_store_a_file_without_key_is_refused_with_the_reason(self):
        self.store_key(KEY)
        env = dict(self.env, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        proc, out, err = self.run_client(env)
        self.assertNotEqual(proc.wait(timeout=60), 0)
        err.thread.join(5)
        stderr = "\n".join(err.snapshot())
        self.assertIn("missing field `appwrite_api_key` at line 1 column ", stderr)
        self.assertIn(", and no credential store answers here", stderr)
        self.assertNotIn(KEY, stderr)


if __name__ == "__main__":
    unittest.main()
