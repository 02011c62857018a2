"""What the command-line tests share: a copy of the program in a folder of its own, beside a log
folder, a working folder and a per-user settings folder, none of them the user's."""

import hashlib
import os
import shutil
import tempfile
import threading
import time


def race_id(key):
    """The document id the program gives a race: "r" and 35 hex digits of its key's SHA-256."""
    return "r" + hashlib.sha256(key.encode("utf-8")).hexdigest()[:35]


def set_up_program_folder(test, client, prefix):
    """Gives `test` tmp, prog, logs, work, xdg, client (the copy) and env (the environment the
    copy runs in), all removed when the test ends."""
    test.tmp = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, test.tmp, True)
    test.prog = os.path.join(test.tmp, "prog")
    test.logs = os.path.join(test.tmp, "logs")
    test.work = os.path.join(test.tmp, "work")
    test.xdg = os.path.join(test.tmp, "xdg")
    for d in (test.prog, test.logs, test.work):
        os.makedirs(d)
    test.client = os.path.join(test.prog, "zorvex-client")
    shutil.copy2(client, test.client)
    test.env = {k: v for k, v in os.environ.items() if k != "APPDATA"}
    test.env["XDG_CONFIG_HOME"] = test.xdg
    test.env["HOME"] = test.tmp


class Lines:
    """Collects the lines of a stream on a thread, so the test can wait for one."""

    def __init__(self, stream, parse=None):
        self.parse = parse or (lambda line: line)
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            with self.cond:
                self.lines.append(self.parse(raw.decode("utf-8").rstrip("\n")))
                self.cond.notify_all()

    # Generous: under AddressSanitizer on a loaded two-core machine a start alone can take seconds.
    def wait_for(self, predicate, timeout=60):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate(self.lines):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        "timed out; lines so far:\n" + "\n".join(map(str, self.lines))
                    )
                self.cond.wait(left)

    def snapshot(self):
        with self.cond:
            return list(self.lines)


def numbered_race(n):
    """A finished Offline race on "Course {n}", ending n seconds after 2026-12-14 19:00:00."""
    return (
        "00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: \n"
        "PlayReport log:\n Kind: Normal\n Report: {\n"
        f'    "Mode": "Offline",\n    "Course": "Course {n}",\n    "Rank": 2,\n'
        f'    "FinishReason": "Finish",\n    "EndTime": {20261214190000 + n},\n'
        '    "RunTimeFrame": 90\n}\n\n'
    )


def numbered_key(n):
    """The raceKey of numbered_race(n) for tournament T1 and player P."""
    return f"T1-{20261214190000 + n}-Course {n}-P"
