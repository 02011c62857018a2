"""What the Windows edition's tests under Wine share: the environment Wine runs in, Windows and
Linux names of a path, the per-user folder; and, from tests/support/race_log.py, a race entry for a
log and a stream's lines."""

import glob
import os
import shutil
import sys

# The race entries and the line reader are shared with the Linux tests and the demo.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from race_log import Lines, race_entry  # noqa: E402,F401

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


def desktop_env(extra_path=None):
    """Wine's environment for the desktop program, with the folder of a stand-in browser first
    in PATH if given. Its windows need no display: tools/test-windows.sh gives the prefix Wine's
    null driver."""
    env = dict(WINE_ENV)
    if extra_path:
        env["PATH"] = extra_path + os.pathsep + env.get("PATH", "")
    return env
