#!/usr/bin/env python3
"""Every race reaches the backend exactly once: the real program (--headless) against a stand-in
backend whose faults change while it runs, through outages, lost replies, restarts and kills.
Each case counts the documents stored per race at the stand-in."""

import collections
import json
import os
import signal
import subprocess
import time
import unittest
import urllib.request

from program_folder import (
    Lines,
    numbered_key as key,
    numbered_race as race_entry,
    race_id,
    set_up_program_folder,
)
from standin_control import StandinControl

CLIENT = os.environ["ZORVEX_CLIENT"]
CONTROL = os.environ["ZORVEX_STANDIN_CONTROL"]
# Under AddressSanitizer on a loaded two-core machine a start alone can take seconds.
PATIENCE = 90


class DeliveryTest(unittest.TestCase):
    def setUp(self):
        set_up_program_folder(self, CLIENT, "zorvex-delivery-")
        self.standin = StandinControl(CONTROL, self)
        endpoint = self.standin.backend(seasons=[{"seasonId": "S1", "status": "active"}])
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
        self.log = os.path.join(self.logs, "Ryujinx_1.log")

    def add_races(self, numbers):
        with open(self.log, "a", newline="") as f:
            f.write("".join(race_entry(n) for n in numbers))

    def start(self):
        proc = subprocess.Popen(
            [self.client, "--headless"],
            cwd=self.work,
            env=self.env,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, Lines(proc.stdout, parse=lambda line: json.loads(line)["payload"])

    def stop(self, proc):
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=40), 0)

    def wait_stored(self, numbers, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while not {key(n) for n in numbers} <= {d["raceKey"] for d in self.standin.documents()}:
            if time.monotonic() > deadline:
                self.fail(f"not all of {numbers} stored: {self.standin.documents()}")
            time.sleep(0.2)

    def assert_each_stored_once(self, numbers):
        counts = collections.Counter(d["raceKey"] for d in self.standin.documents())
        self.assertEqual(counts, collections.Counter(key(n) for n in numbers))
        for d in self.standin.documents():
            self.assertEqual(d["$id"], race_id(d["raceKey"]))

    def test_an_outage_during_which_races_arrive_ends_with_each_race_once(self):
        self.standin.fault(
            status=503,
            body='{"message":"maintenance","code":503,"type":"general_server_error"}',
            method="POST",
        )
        self.add_races([1])
        proc, events = self.start()
        events.wait_for(
            lambda e: any(
                x.startswith(f"⏳ envoi différé {key(1)}: maintenance (nouvel essai dans ")
                for x in e
            )
        )
        self.add_races([2, 3])
        events.wait_for(lambda e: sum(x.startswith("⏳ envoi différé") for x in e) >= 3)
        self.assertEqual(self.standin.documents(), [])
        self.standin.clear_fault()
        self.wait_stored([1, 2, 3])
        events.wait_for(lambda e: sum(x.startswith("✅ sent") for x in e) == 3)
        self.stop(proc)
        sent = [x for x in events.snapshot() if x.startswith("✅ sent")]
        # Each race waits on its own: the one that failed lately goes after those that did not.
        self.assertEqual(sorted(sent), [f"✅ sent {key(n)}" for n in (1, 2, 3)])
        self.assertFalse([x for x in events.snapshot() if x.startswith("❌")])
        self.assert_each_stored_once([1, 2, 3])

    def test_replies_lost_after_the_backend_stored_are_not_stored_twice(self):
        # The first two uploads are stored, then their connections dropped without a reply.
        self.standin.fault(method="POST", times=2, after_handling=True, drop_connection=True)
        self.add_races([1, 2])
        proc, events = self.start()
        events.wait_for(lambda e: sum(x.startswith("✅ sent") for x in e) == 2)
        self.stop(proc)
        self.assert_each_stored_once([1, 2])
        self.assertFalse([x for x in events.snapshot() if x.startswith("❌")])

    def test_a_restart_sends_and_shows_nothing_for_races_already_held(self):
        self.add_races([1, 2, 3])
        proc, events = self.start()
        self.wait_stored([1, 2, 3])
        events.wait_for(lambda e: sum(x.startswith("✅ sent") for x in e) == 3)
        self.stop(proc)
        uploads = len(self.standin.uploads())

        proc, events = self.start()
        events.wait_for(lambda e: any(x.startswith("file Ryujinx_1.log") for x in e))
        time.sleep(2.5)  # one more cycle: nothing more may come
        self.stop(proc)
        self.assertEqual(len(self.standin.uploads()), uploads)
        shown = [x for x in events.snapshot() if x[:1] in ("✅", "❌", "⏳")]
        self.assertEqual(shown, [])
        self.assert_each_stored_once([1, 2, 3])

    def test_a_kill_in_the_middle_of_uploads_then_a_start_stores_each_race_once(self):
        self.standin.fault(method="POST", delay_ms=400)
        self.add_races(range(1, 11))
        proc, events = self.start()
        events.wait_for(lambda e: sum(x.startswith("✅ sent") for x in e) >= 3)
        proc.kill()
        proc.wait(10)
        self.standin.clear_fault()
        proc, events = self.start()
        self.wait_stored(range(1, 11))
        time.sleep(2.5)
        self.stop(proc)
        self.assert_each_stored_once(range(1, 11))

    def test_kills_while_the_history_is_written_leave_it_readable_and_whole(self):
        # Uploads slow enough that kills land while races wait, are sent and are written down.
        self.standin.fault(method="POST", delay_ms=30)
        numbers = range(1, 121)
        self.add_races(numbers)
        random = __import__("random").Random(20261218)
        for _ in range(8):
            proc, _events = self.start()
            time.sleep(random.uniform(0.3, 1.2))
            proc.kill()
            proc.wait(10)
        self.standin.clear_fault()
        proc, events = self.start()
        self.wait_stored(numbers)
        time.sleep(2.5)
        self.stop(proc)
        self.assert_each_stored_once(numbers)

        folder = os.path.join(self.xdg, "zorvex-client")
        [name] = [n for n in os.listdir(folder) if n.startswith("history-")]
        with open(os.path.join(folder, name), "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines[-1], b"", "the file ends with a whole line")
        latest = {}
        for line in lines[:-1]:
            fate = json.loads(line)  # a torn line was written away at the last start
            latest[fate["key"]] = fate["state"]
        self.assertEqual(set(latest), {key(n) for n in numbers})
        self.assertEqual(set(latest.values()) - {"sent", "already_stored"}, set())

    def test_a_refused_key_is_not_hammered(self):
        self.standin.fault(
            status=401,
            method="POST",
            body='{"message":"Invalid API key","code":401,"type":"user_unauthorized"}',
        )
        self.add_races([1, 2])
        proc, events = self.start()
        events.wait_for(lambda e: sum(x.startswith("❌ push error") for x in e) == 2)
        time.sleep(6.5)  # three more cycles
        self.stop(proc)
        self.assertEqual(len(self.standin.uploads()), 2)
        self.assertFalse([x for x in events.snapshot() if x.startswith("⏳")])

    def uploads_of(self, n):
        return [
            u
            for u in self.standin.uploads()
            if f'"Course {n}"' in bytes.fromhex(u["body"]).decode("utf-8", "replace")
        ]

    def test_a_race_the_backend_never_takes_holds_back_no_other(self):
        # The stand-in answers 500 to every upload of race 3, first in the log in one run and in
        # the middle in the other; a restart finds it first again.
        for order in ([3, 1, 2], [1, 3, 2]):
            with self.subTest(order=order):
                self.setUp()
                self.standin.fault(
                    status=500,
                    method="POST",
                    body='{"message":"Server Error","code":500,"type":"general_unknown"}',
                    body_contains='"Course 3"',
                )
                self.add_races(order)
                proc, events = self.start()
                self.wait_stored([1, 2], timeout=20)
                self.add_races([4, 5])
                self.wait_stored([4, 5], timeout=20)
                self.stop(proc)
                # Tried alone once, then once after each race that went through: no hammering.
                self.assertLessEqual(len(self.uploads_of(3)), 4)

                self.add_races([6])
                proc, events = self.start()
                self.wait_stored([6], timeout=20)
                self.stop(proc)
                self.assert_each_stored_once([1, 2, 4, 5, 6])
                delayed = [
                    x for x in events.snapshot() if x.startswith(f"⏳ envoi différé {key(3)}")
                ]
                self.assertEqual(len(delayed), 1, events.snapshot())

    def test_an_outage_while_a_failing_race_waits_sends_one_try_at_a_time(self):
        self.standin.fault(status=503, method="POST")
        self.add_races([3, 1, 2])
        proc, events = self.start()
        events.wait_for(lambda e: sum(x.startswith("⏳") for x in e) == 3)
        time.sleep(12)  # the line waits about 5, then about 10 s: two more tries at most
        self.assertLessEqual(len(self.standin.uploads()), 3)
        self.standin.fault(status=500, method="POST", body_contains='"Course 3"')
        self.wait_stored([1, 2], timeout=PATIENCE)
        self.stop(proc)
        self.assert_each_stored_once([1, 2])

    def test_a_race_stored_under_another_id_counts_as_delivered(self):
        # An earlier version let the server pick the id; the unique index on raceKey answers.
        endpoint = self.standin.backend(unique_race_key=True)
        path = os.path.join(self.prog, "watcher.config.json")
        with open(path) as f:
            settings = json.load(f)
        settings["appwrite_endpoint"] = endpoint
        with open(path, "w") as f:
            json.dump(settings, f)
        self.add_races([1])
        printed = subprocess.run(
            [self.client, "--parse-log", self.log],
            cwd=self.work,
            env=self.env,
            capture_output=True,
            check=True,
        )
        body = json.loads(printed.stdout.decode().splitlines()[0])
        body["rowId"] = "earlier-version-id"
        request = urllib.request.Request(
            endpoint + "/tablesdb/zorvex/tables/races/rows",
            data=json.dumps(body).encode(),
            headers={
                "Content-Type": "application/json",
                "X-Appwrite-Project": "zorvex-test",
                "X-Appwrite-Key": "test-key",
            },
        )
        urllib.request.urlopen(request, timeout=30).close()

        proc, events = self.start()
        events.wait_for(lambda e: any(x.startswith(f"✅ sent {key(1)}") for x in e))
        self.stop(proc)
        self.assertEqual([d["$id"] for d in self.standin.documents()], ["earlier-version-id"])
        self.assertFalse([x for x in events.snapshot() if x.startswith("❌")])

    def test_an_expired_key_is_named_as_such(self):
        endpoint = self.standin.backend(expired_key="old-key-past-its-date")
        path = os.path.join(self.prog, "watcher.config.json")
        with open(path) as f:
            settings = json.load(f)
        settings.update(appwrite_endpoint=endpoint, appwrite_api_key="old-key-past-its-date")
        with open(path, "w") as f:
            json.dump(settings, f)
        self.add_races([1])
        proc, events = self.start()
        events.wait_for(lambda e: any(x.startswith("❌ push error: ") for x in e))
        self.stop(proc)
        refused = [x for x in events.snapshot() if x.startswith("❌ push error: ")]
        self.assertEqual(len(refused), 1)
        self.assertIn("the API key has expired: ask the organiser for a new one", refused[0])
        self.assertNotIn("old-key-past-its-date", "\n".join(events.snapshot()))


if __name__ == "__main__":
    unittest.main()
