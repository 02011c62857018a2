"""What the Windows edition's tests under Wine share: the environment Wine runs in, Windows and
Linux names of a path, the per-user folder, a race entry for a log, and a stream's lines."""

import glob
import os
import shutil
import threading
import time

WINE = os.environ.get("ZORVEX_WINE", "wine")

# Wine turns the command line into UTF-16 with the locale's character set.
WINE_ENV = {k: v for k, v in os.environ.items() if k not in ("APPDATA", "DISPLAY")}
WINE_ENV.update({"WINEDEBUG": "-all", "LC_ALL": "C.UTF-8", "DISPLAY": ""})


def win_path(unix):
    """The Windows name of a Linux path: Wine's drive Z: is the Linux root."""
    return "Z:" + os.path.abspath(unix).replace("/", "\\")


def unix_path(windows):
    drive, rest = windows[0].lower(), windows[3:].replace("\\", "/")
    if drive == "z":
        return "/" + rest
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    return os.path.join(prefix, f"drive_{drive}", rest)


def clear_per_user_copies():
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    for folder in glob.glob(os.path.join(prefix, "drive_c/users/*/AppData/Roaming/zorvex-client")):
        shutil.rmtree(folder, True)


def race_entry(course, end_time):
    return (
        "00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: \n"
        "PlayReport log:\n Kind: Normal\n Report: {\n"
        f'    "Mode": "Offline",\n    "Course": "{course}",\n    "Rank": 2,\n'
        f'    "FinishReason": "Finish",\n    "EndTime": {end_time},\n    "RunTimeFrame": 90\n}}\n\n'
    )


class Lines:
    """Collects the raw lines of a stream on a thread, so the test can wait for one."""

    def __init__(self, stream):
        self.raw = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            with self.cond:
                self.raw.append(raw)
                self.cond.notify_all()

    def lines(self):
        with self.cond:
            return [r.decode("utf-8").rstrip("\n") for r in self.raw]

    def wait_for(self, predicate, timeout=60):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate([r.decode("utf-8").rstrip("\n") for r in self.raw]):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        "timed out; lines so far:\n" + b"".join(self.raw).decode("utf-8", "replace")
                    )
                self.cond.wait(left)


def desktop_env(extra_path=None):
    """Wine's environment for the desktop program, with the folder of a stand-in browser first
    in PATH if given. Its windows need no display: tools/test-windows.sh gives the prefix Wine's
    null driver."""
    env = dict(WINE_ENV)
    if extra_path:
        env["PATH"] = extra_path + os.pathsep + env.get("PATH", "")
    return env
