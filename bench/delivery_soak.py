#!/usr/bin/env python3
"""`zorvex-client --headless` as a player runs it for several minutes, against a stand-in backend
that misbehaves at random (refusals with 503 and 429, replies lost after the document was stored,
slow replies, dropped connections), with a new race every few seconds and a kill -9 and a
restart now and then. At the end, with the backend healthy again, it waits for the races still
waiting and prints: races found, documents stored, duplicates, races missing, the longest time
from a race written to its document stored, and the program's peak resident memory.

    bench/delivery_soak.py build/zorvex-client build/tools/zorvex-standin-control [--minutes N] [--seed S]
"""
import argparse
import collections
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "cli"))
from program_folder import numbered_key as key, numbered_race as race_entry  # noqa: E402
from standin_control import StandinControl  # noqa: E402


class Cleanup:
    def __init__(self):
        self.actions = []

    def addCleanup(self, action):  # the interface StandinControl expects of a test
        self.actions.append(action)

    def run(self):
        for action in reversed(self.actions):
            action()


def peak_rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("client")
    parser.add_argument("control")
    parser.add_argument("--minutes", type=float, default=5)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument(
        "--poison",
        action="store_true",
        help="the first race is answered 500 forever; no other fault but the kills",
    )
    args = parser.parse_args()
    rng = random.Random(args.seed)
    cleanup = Cleanup()
    tmp = tempfile.mkdtemp(prefix="zorvex-soak-")
    try:
        standin = StandinControl(os.path.abspath(args.control), cleanup)
        endpoint = standin.backend(seasons=[{"seasonId": "S1", "status": "active"}])
        prog, logs, xdg = (os.path.join(tmp, d) for d in ("prog", "logs", "xdg"))
        for d in (prog, logs, xdg):
            os.makedirs(d)
        client = os.path.join(prog, "zorvex-client")
        shutil.copy(args.client, client)
        with open(os.path.join(prog, "watcher.config.json"), "w") as f:
            json.dump(
                {
                    "appwrite_endpoint": endpoint,
                    "appwrite_project": "zorvex-test",
                    "appwrite_api_key": "test-key",
                    "db_id": "zorvex",
                    "collection_id": "races",
                    "ryujinx_log_dir": logs,
                    "player_name": "P",
                    "tournament_id": "T1",
                },
                f,
            )
        env = dict(os.environ, XDG_CONFIG_HOME=xdg)
        start = lambda: subprocess.Popen(
            [client, "--headless"],
            cwd=tmp,
            env=env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        if args.poison:
            standin.fault(
                status=500,
                method="POST",
                body='{"message":"Server Error","code":500,"type":"general_unknown"}',
                body_contains='"Course 1"',
            )
        proc = start()
        written = {}  # race number -> when it was written
        peak, kills, faults = 0.0, 0, collections.Counter()
        deadline = time.monotonic() + args.minutes * 60
        stored_at = {}

        def note_stored():
            now = time.monotonic()
            for d in standin.documents():
                stored_at.setdefault(int(d["raceKey"].split("-")[1]) - 20261214190000, now)

        n = 0
        while time.monotonic() < deadline:
            n += 1
            with open(os.path.join(logs, "Ryujinx_1.log"), "a", newline="") as f:
                f.write(race_entry(n))
            written[n] = time.monotonic()
            choice = rng.random()
            if args.poison:
                choice = 0.44 + choice * 0.06  # a kill now and then, nothing else
            if choice < 0.15:
                standin.fault(status=503, method="POST", times=rng.randint(1, 6))
                faults["503"] += 1
            elif choice < 0.22:
                standin.fault(status=429, method="POST", times=rng.randint(1, 3))
                faults["429"] += 1
            elif choice < 0.32:
                standin.fault(
                    method="POST",
                    times=rng.randint(1, 2),
                    after_handling=True,
                    drop_connection=True,
                )
                faults["reply lost"] += 1
            elif choice < 0.38:
                standin.fault(method="POST", times=1, drop_connection=True)
                faults["dropped"] += 1
            elif choice < 0.44:
                standin.fault(method="POST", times=2, delay_ms=1500)
                faults["slow"] += 1
            elif choice < 0.47:
                proc.kill()
                proc.wait()
                kills += 1
                proc = start()
            peak = max(peak, peak_rss_mib(proc.pid))
            pause = time.monotonic() + rng.uniform(1, 5)
            while time.monotonic() < pause:
                note_stored()
                time.sleep(0.5)
        if not args.poison:
            standin.clear_fault()
        expected = len(written) - (1 if args.poison else 0)
        settle = time.monotonic() + 360  # the longest back-off is 5 minutes
        while time.monotonic() < settle:
            note_stored()
            peak = max(peak, peak_rss_mib(proc.pid))
            if len(stored_at) == expected:
                break
            time.sleep(0.5)
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
        counts = collections.Counter(d["raceKey"] for d in standin.documents())
        delays = sorted(stored_at[i] - written[i] for i in stored_at)
        longest = delays[-1] if delays else 0
        print(f"minutes {args.minutes}, seed {args.seed}, faults {dict(faults)}, kill -9 {kills}")
        print(f"races found        {len(written)}")
        print(f"documents stored   {sum(counts.values())}")
        print(f"duplicates         {sum(c - 1 for c in counts.values() if c > 1)}")
        print(f"races missing      {expected - len(stored_at)}")
        median = delays[len(delays) // 2] if delays else 0
        print(
            f"race→doc           median {median:.1f} s, longest {longest:.1f} s (sampled every 0.5 s)"
        )
        if args.poison:
            tries = [
                u
                for u in standin.uploads()
                if '"Course 1"' in bytes.fromhex(u["body"]).decode("utf-8", "replace")
            ]
            print(f"poisoned race      {len(tries)} tries in {args.minutes} minutes, never stored")
        print(f"peak memory        {peak:.1f} MiB (VmHWM of the running copy)")
    finally:
        cleanup.run()
        shutil.rmtree(tmp, True)


if __name__ == "__main__":
    main()
