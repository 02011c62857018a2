"""What the command-line tests share: a copy of the program in a folder of its own, beside a log
folder, a working folder and a per-user settings folder, none of them the user's."""

import hashlib
import os
import shutil
import sys
import tempfile

# The race entries and the line reader are shared with the Windows tests and the demo.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from race_log import Lines, numbered_race, race_entry  # noqa: E402,F401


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


def numbered_key(n):
    """The raceKey of numbered_race(n) for tournament T1 and player P."""
    return f"T1-{20261214190000 + n}-Course {n}-P"
