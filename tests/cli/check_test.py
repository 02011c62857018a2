#!/usr/bin/env python3
"""zorvex-client --check, the real program against the stand-in backend on loopback."""

import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest
import urllib.parse
import urllib.request

from program_folder import set_up_program_folder

CLIENT = os.environ["ZORVEX_CLIENT"]
STANDIN = os.environ["ZORVEX_STANDIN"]
SAMPLE = os.environ["ZORVEX_SAMPLE_LOG"]
# The schema organisers deploy: the stand-in checks what is written against it.
SCHEMA = os.path.join(
    os.path.dirname(os.path.abspath(__file__)),
    "..",
    "..",
    "packaging",
    "appwrite",
    "appwrite.config.json",
)
KEY = "k3y-that-must-never-show"
# Another key of the project, past its expiry date.
EXPIRED_KEY = "old-k3y-past-its-date"
# Every 8-byte piece of the key: none may show, even where a cut falls inside the key.
KEY_PIECES = [KEY[i : i + 8] for i in range(len(KEY) - 7)]


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class CheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp_class = tempfile.mkdtemp(prefix="zorvex-check-standin-")
        seasons = os.path.join(cls.tmp_class, "seasons.json")
        with open(seasons, "w") as f:
            json.dump(
                [{"seasonId": "S0", "status": "archived"}, {"seasonId": "S1", "status": "active"}],
                f,
            )
        cls.seasons = seasons
        cls.record = os.path.join(cls.tmp_class, "requests.jsonl")
        cls.standins = []
        cls.endpoint = cls.start_standin("--record", cls.record, "--expired-key", EXPIRED_KEY)

    @classmethod
    def start_standin(cls, *options):
        proc = subprocess.Popen(
            [
                STANDIN,
                "--port",
                "0",
                "--key",
                KEY,
                "--seasons",
                cls.seasons,
                "--schema",
                SCHEMA,
                *options,
            ],
            stdout=subprocess.PIPE,
        )
        cls.standins.append(proc)
        port = json.loads(proc.stdout.readline())["port"]
        return f"http://127.0.0.1:{port}/v1"

    @classmethod
    def tearDownClass(cls):
        for proc in cls.standins:
            proc.terminate()
            proc.wait(10)
        shutil.rmtree(cls.tmp_class, True)

    def start_replying(self, status, body):
        """A server that answers every request with `status` and `body`; its endpoint."""

        class Replying(http.server.BaseHTTPRequestHandler):
            def reply(self):
                length = int(self.headers.get("Content-Length", 0))
                self.rfile.read(length)
                data = body.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = reply

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Replying)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return f"http://127.0.0.1:{server.server_port}/v1"

    def setUp(self):
        set_up_program_folder(self, CLIENT, "zorvex-check-")
        shutil.copy(SAMPLE, os.path.join(self.logs, "Ryujinx_1.log"))
        with open(os.path.join(self.logs, "notes.txt"), "w") as f:
            f.write("not a log\n")

    def settings(self, **changes):
        s = {
            "appwrite_endpoint": self.endpoint,
            "appwrite_project": "zorvex-test",
            "appwrite_api_key": KEY,
            "db_id": "zorvex",
            "collection_id": "races",
            "ryujinx_log_dir": self.logs,
            "player_name": "P",
            "tournament_id": "T1",
        }
        s.update(changes)
        return {k: v for k, v in s.items() if v is not None}

    def write(self, settings):
        path = os.path.join(self.prog, "watcher.config.json")
        with open(path, "w") as f:
            f.write(settings if isinstance(settings, str) else json.dumps(settings))
        return path

    def check(self, key=KEY):
        proc = subprocess.run(
            [self.client, "--check"], cwd=self.work, env=self.env, capture_output=True, timeout=90
        )
        out = proc.stdout.decode("utf-8")
        err = proc.stderr.decode("utf-8")
        for piece in [key] + [key[i : i + 8] for i in range(len(key) - 7)]:
            self.assertNotIn(piece, out + err)
        self.assertEqual(err, "")
        return proc.returncode, out.splitlines()

    def race_documents(self):
        request = urllib.request.Request(
            self.endpoint + "/databases/zorvex/collections/races/documents",
            headers={"X-Appwrite-Project": "zorvex-test", "X-Appwrite-Key": KEY},
        )
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.load(reply)["documents"]

    def test_good_settings_pass_every_check_and_change_nothing(self):
        path = self.write(self.settings())
        status, lines = self.check()
        copy = os.path.join(self.xdg, "zorvex-client", "watcher.config.json")
        self.assertEqual(
            lines,
            [
                f"✅ settings: {path} (the watcher copies it to {copy} at its next start; edit that "
                "copy from then on)",
                "✅ settings: all nine present and well formed (season_id season-0)",
                f"✅ log folder {self.logs}: 1 .log file, 1 finished race",
                "✅ backend: season lookup answered; races would be stamped with season S1",
                "✅ backend: the key may create documents in collection races (checked without "
                "creating one)",
            ],
        )
        self.assertEqual(status, 0)
        # Nothing made anywhere: no per-user copy, no debug log, no document.
        self.assertFalse(os.path.exists(copy))
        self.assertEqual(sorted(os.listdir(self.prog)), ["watcher.config.json", "zorvex-client"])
        self.assertEqual(os.listdir(self.work), [])
        self.assertEqual(self.race_documents(), [])

    def test_an_empty_log_folder_is_the_emulators_own_and_its_switches_are_read(self):
        emulator = os.path.join(self.xdg, "Ryujinx")
        logs = os.path.join(emulator, "Logs")
        flatpak = os.path.join(self.tmp, ".var", "app", "org.ryujinx.Ryujinx", "config", "Ryujinx")
        config = os.path.join(emulator, "Config.json")
        hint = (
            "— set ryujinx_log_dir to the emulator's Logs folder (in JSON a backslash is written "
            "twice)"
        )
        self.write(self.settings(ryujinx_log_dir=None))
        status, lines = self.check()
        self.assertEqual(
            lines[2],
            "❌ log folder: ryujinx_log_dir is empty and no emulator log folder was found "
            f"(searched: {logs}, {os.path.join(flatpak, 'Logs')}) {hint}",
        )
        self.assertEqual(status, 1)

        os.makedirs(logs)
        shutil.copy(SAMPLE, os.path.join(logs, "Ryujinx_1.log"))
        # The emulator's own file, with the comments and trailing commas it accepts.
        with open(config, "w") as f:
            f.write(
                '{\n  "version": 68,\n  // off\n  "enable_file_log": false,\n'
                '  "logging_enable_info": true,\n}\n'
            )
        for label, settings in [
            ("absent", self.settings(ryujinx_log_dir=None)),
            ("empty", self.settings(ryujinx_log_dir="")),
        ]:
            with self.subTest(label):
                self.write(settings)
                status, lines = self.check()
                self.assertEqual(
                    lines[1:4],
                    [
                        "✅ settings: all present and well formed, ryujinx_log_dir left to be "
                        "found (season_id season-0)",
                        f"✅ log folder {logs} (found): 1 .log file, 1 finished race",
                        '⚠ emulator: no log file is written: "enable_file_log" is false in '
                        f"{config}; turn on Options > Settings > Logging > "
                        '"Enable Logging to File" (or set it to true while the emulator is '
                        "closed)",
                    ],
                )
                self.assertTrue(lines[4].startswith("✅ backend: season lookup answered"), lines)
                self.assertEqual(status, 0, lines)

    def test_each_failing_setting_is_named_with_a_hint(self):
        missing_dir = os.path.join(self.tmp, "no-such-folder")
        cases = [
            ("missing file", None, 1, ["❌ settings: watcher.config.json not found (searched: "]),
            (
                "missing key",
                self.settings(appwrite_api_key=None),
                1,
                ["❌ settings: bad watcher.config.json at ", "missing field `appwrite_api_key`"],
            ),
            (
                "key as a number",
                json.dumps(self.settings(appwrite_api_key=None))[:-1]
                + ', "appwrite_api_key": 987654321}',
                1,
                [
                    "❌ settings: bad watcher.config.json at ",
                    "invalid type: integer, expected a string",
                ],
            ),
            (
                "values no request can use",
                self.settings(
                    appwrite_endpoint="cloud.example/v1", db_id="", collection_id="_races"
                ),
                5,
                [
                    "❌ settings: appwrite_endpoint is not an http:// or https:// address; db_id is not an "
                    "Appwrite id",
                    "collection_id is not an Appwrite id",
                ],
            ),
            (
                "a key too short to be hidden",
                self.settings(appwrite_api_key="k3y"),
                4,
                [
                    "❌ settings: appwrite_api_key is too short to be hidden in messages (3 bytes, "
                    "at least 4): copy the whole key from the Appwrite console — fix these values "
                    "in ",
                    "❌ backend: not asked, the API key is too short to be hidden in its replies",
                ],
            ),
            (
                "bad log dir",
                self.settings(ryujinx_log_dir=missing_dir),
                5,
                [
                    f"❌ log folder {missing_dir}: cannot be listed: No such file or directory — set "
                    "ryujinx_log_dir"
                ],
            ),
            (
                "wrong key 401",
                self.settings(appwrite_api_key="wrong-key"),
                5,
                [
                    "❌ backend: season lookup failed (HTTP 401 Unauthorized user_unauthorized); races "
                    "would be stamped with season_id season-0 — check appwrite_api_key and "
                    "appwrite_project: the project knows no such key",
                    "❌ backend: the key may not create documents in collection races (HTTP 401 "
                    "user_unauthorized: ",
                ],
            ),
            (
                "expired key 401",
                self.settings(appwrite_api_key=EXPIRED_KEY),
                5,
                [
                    "❌ backend: season lookup failed (HTTP 401 Unauthorized project_key_expired); "
                    "races would be stamped with season_id season-0 — the API key has expired: ask "
                    "the organiser for a new one",
                    "❌ backend: the key may not create documents in collection races (HTTP 401 "
                    "project_key_expired: The project key has expired. Please generate a new key "
                    "using the Appwrite console.) — the API key has expired: ask the organiser for "
                    "a new one",
                ],
            ),
            (
                "a DocumentsDB database on Appwrite 1.9.5 and later",
                self.settings(appwrite_endpoint=self.start_standin("--documentsdb")),
                5,
                [
                    "❌ backend: season lookup failed (HTTP 404 Not Found database_not_found)",
                    "❌ backend: collection races not found (HTTP 404 database_not_found: ",
                    "— check db_id (from Appwrite 1.9.5 a DocumentsDB database is not found on "
                    "these routes: use a TablesDB database)",
                ],
            ),
            (
                "wrong collection 404",
                self.settings(collection_id="laps"),
                5,
                [
                    "✅ backend: season lookup answered",
                    "❌ backend: collection laps not found (HTTP 404 table_not_found: ",
                    "— check collection_id",
                ],
            ),
            (
                "wrong database 404",
                self.settings(db_id="other"),
                5,
                [
                    "❌ backend: season lookup failed (HTTP 404 Not Found database_not_found)",
                    "(HTTP 404 database_not_found: ",
                    "— check db_id",
                ],
            ),
            (
                "ids past 255 characters",
                self.settings(db_id="d" * 256),
                5,
                ["db_id is not an Appwrite id (1 to 255 of"],
            ),
            (
                "backend down",
                self.settings(appwrite_endpoint=f"http://127.0.0.1:{closed_port()}/v1"),
                5,
                [
                    "❌ backend: season lookup failed (",
                    "❌ backend: no answer (",
                    "— check appwrite_endpoint and the network",
                ],
            ),
        ]
        for label, settings, count, expected in cases:
            with self.subTest(label):
                target = os.path.join(self.prog, "watcher.config.json")
                if settings is None:
                    if os.path.exists(target):
                        os.remove(target)
                else:
                    self.write(settings)
                status, lines = self.check()
                self.assertEqual(status, 1, lines)
                self.assertEqual(len(lines), count, lines)
                text = "\n".join(lines)
                for piece in expected:
                    self.assertIn(piece, text)
                self.assertTrue(all(line[:1] in "✅❌" for line in lines), lines)
                self.assertNotIn("987654321", text)
        self.assertEqual(self.race_documents(), [])

    def test_settings_are_found_and_read_as_the_watcher_does(self):
        # The per-user copy comes first in the watcher's search, in whatever encoding the user's
        # editor or shell wrote it; a file beside the program is then not the one in use.
        beside = self.write(self.settings(season_id="beside"))
        folder = os.path.join(self.xdg, "zorvex-client")
        os.makedirs(folder)
        copy = os.path.join(folder, "watcher.config.json")
        text = json.dumps(self.settings(season_id="per-user"))
        cases = [
            (
                "UTF-16 LE with its mark (PowerShell 5.1's >)",
                b"\xff\xfe" + text.encode("utf-16-le"),
                0,
                [f"✅ settings: {copy}", "(season_id per-user)"],
            ),
            (
                "UTF-16 BE with its mark",
                b"\xfe\xff" + text.encode("utf-16-be"),
                0,
                [f"✅ settings: {copy}", "(season_id per-user)"],
            ),
            (
                "UTF-8 with its mark (Notepad)",
                b"\xef\xbb\xbf" + text.encode(),
                0,
                [f"✅ settings: {copy}", "(season_id per-user)"],
            ),
            (
                "there but not text",
                b"\xff\xfe" + text.encode("utf-16-le")[:-1],
                1,
                [
                    f"❌ settings: {copy} cannot be read: not valid UTF-16 text (an odd number of bytes) "
                    "— replace it with the settings file, or remove it"
                ],
            ),
        ]
        for label, data, status_expected, expected in cases:
            with self.subTest(label):
                with open(copy, "wb") as f:
                    f.write(data)
                status, lines = self.check()
                self.assertEqual(status, status_expected, lines)
                text_out = "\n".join(lines)
                for piece in expected:
                    self.assertIn(piece, text_out)
                self.assertNotIn(beside, text_out)
                self.assertNotIn("not found", text_out)

    def test_a_long_id_is_left_for_the_server_to_judge(self):
        self.write(self.settings(collection_id="r" * 40))
        status, lines = self.check()
        self.assertEqual(status, 1, lines)
        self.assertIn("✅ settings: all nine present and well formed (season_id season-0)", lines)
        self.assertIn(
            f"❌ backend: collection {'r' * 40} not found (HTTP 404 table_not_found: ",
            "\n".join(lines),
        )

    def test_a_key_without_the_scope_the_server_takes_is_told_which_to_give(self):
        cases = [
            (
                "1.9, read only",
                ["--scopes", "rows.read"],
                "✅ backend: season lookup answered",
                "❌ backend: the key may not create documents in collection races (HTTP 401 "
                "general_unauthorized_scope: app.zorvex-test@service.localhost (role: applications) "
                'missing scopes (["rows.write","documents.write"])) — give the key the scopes '
                "rows.read and rows.write (Appwrite 1.8 and later; documents.read and documents.write "
                "also serve)",
            ),
            (
                "1.6, new scopes only",
                ["--generation", "1.6", "--scopes", "rows.read,rows.write"],
                "❌ backend: season lookup failed (HTTP 401 Unauthorized general_unauthorized_scope); "
                "races would be stamped with season_id season-0 — give the key the scopes "
                "documents.read and documents.write (this server is older than Appwrite 1.8)",
                "❌ backend: the key may not create documents in collection races (HTTP 401 "
                "general_unauthorized_scope: app.zorvex-test@service.localhost (role: applications) "
                'missing scopes (["documents.write"])) — give the key the scopes documents.read '
                "and documents.write (this server is older than Appwrite 1.8)",
            ),
        ]
        for label, options, season, write in cases:
            with self.subTest(label):
                self.write(self.settings(appwrite_endpoint=self.start_standin(*options)))
                status, lines = self.check()
                self.assertEqual(status, 1, lines)
                self.assertTrue(lines[3].startswith(season), lines)
                self.assertEqual(lines[4], write)
                self.assertNotIn("permission", "\n".join(lines))

    def test_both_generations_pass_with_a_key_that_has_their_scopes(self):
        for label, options in [
            ("1.9, new scopes only", ["--scopes", "rows.read,rows.write"]),
            (
                "1.6, old scopes",
                ["--generation", "1.6", "--scopes", "documents.read,documents.write"],
            ),
        ]:
            with self.subTest(label):
                self.write(self.settings(appwrite_endpoint=self.start_standin(*options)))
                status, lines = self.check()
                self.assertEqual(status, 0, lines)
                self.assertEqual(
                    lines[3:],
                    [
                        "✅ backend: season lookup answered; races would be stamped with season S1",
                        "✅ backend: the key may create documents in collection races (checked "
                        "without creating one)",
                    ],
                )

    def test_a_database_without_a_schema_is_a_pass_that_says_so(self):
        self.write(self.settings(appwrite_endpoint=self.start_replying(201, '{"$id":"probe-1"}')))
        status, lines = self.check()
        self.assertEqual(status, 0, lines)
        # This server answers no DELETE (501), so the test document stays and is named.
        self.assertEqual(
            lines[4],
            "✅ backend: the key may create documents in collection races, "
            "and the database keeps no schema: the check stored a test document "
            "(HTTP 201: probe-1) and could not delete it (HTTP 501); delete probe-1",
        )

    def test_a_key_echoed_by_the_server_never_shows(self):
        # Across the 2 KiB cut of the message, whole in a page that is no Appwrite error, and in
        # the forms a JSON writer or an address gives it.
        odd = 'k3y/"that"\\must-never-show-\u00e9'
        php = json.dumps(odd).replace("/", "\\/")  # \/ \" \\ \u00e9, as PHP writes them
        for label, key, body in [
            (
                "in Appwrite's message, across its cut",
                KEY,
                json.dumps(
                    {
                        "message": "p" * 2040 + KEY + "q" * 100,
                        "code": 401,
                        "type": "user_unauthorized",
                    }
                ),
            ),
            ("in an HTML page", KEY, f"<html>bad key {KEY}</html>"),
            (
                "JSON-escaped as Appwrite's PHP writes it",
                odd,
                '{"message":"Invalid key ' + php[1:-1] + '","code":401,"type":"user_unauthorized"}',
            ),
            (
                "percent-encoded in an address",
                odd,
                "<a href='/login?key=" + urllib.parse.quote(odd, safe="") + "'>again</a>",
            ),
        ]:
            with self.subTest(label):
                endpoint = self.start_replying(401, body)
                self.write(self.settings(appwrite_endpoint=endpoint, appwrite_api_key=key))
                status, lines = self.check(key)  # which greps every piece of the key
                self.assertEqual(status, 1, lines)
                self.assertIn("*", lines[4])


if __name__ == "__main__":
    unittest.main()
