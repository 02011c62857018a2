#!/usr/bin/env python3
"""The one-command demo: races reach the stand-in backend exactly once each, and the demo leaves
no process behind whichever way it ends, headless or with its window on a display that has no
session bus."""

import collections
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CLIENT = os.environ["ZORVEX_CLIENT"]
STANDIN = os.environ["ZORVEX_STANDIN"]
DEMO = os.environ["ZORVEX_DEMO"]


def alive(pid):
    """True while `pid` exists and is not a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def descendants(root):
    """Every living process below `root`, as (pid, name)."""
    children = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if entry.isdigit() and alive(int(entry)):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    name, rest = f.read().rsplit(")", 1)
            except FileNotFoundError:
                continue
            children[int(rest.split()[1])].append((int(entry), name.split("(", 1)[1]))
    out, todo = [], [root]
    while todo:
        for child in children[todo.pop()]:
            out.append(child)
            todo.append(child[0])
    return out


def group_exists(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False


class DemoCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zorvex-demo-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.folder = os.path.join(self.tmp, "demo")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.record = os.path.join(self.folder, "requests.jsonl")

    def start_demo(self, display=None):
        env = {
            k: v
            for k, v in os.environ.items()
            if k
            not in (
                "APPDATA",
                "XDG_CONFIG_HOME",
                "DISPLAY",
                "WAYLAND_DISPLAY",
                "DBUS_SESSION_BUS_ADDRESS",
            )
        }
        env["HOME"] = self.home  # anything the demo wrote to the user's folders would show here
        mode = ["--headless"] if display is None else []
        if display is not None:
            env["DISPLAY"] = display
        proc = subprocess.Popen(
            [
                sys.executable,
                DEMO,
                "--client",
                CLIENT,
                "--standin",
                STANDIN,
                *mode,
                "--interval",
                "1",
                "--folder",
                self.folder,
            ],
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )

        def last_resort():
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            proc.stdout.close()

        self.addCleanup(last_resort)
        return proc

    def posted_keys(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            requests = [json.loads(line) for line in f if line.endswith("\n")]
        return [json.loads(r["body"])["data"] for r in requests if r["method"] == "POST"]

    def wait_for_races(self, proc, count, timeout=60):
        deadline = time.monotonic() + timeout
        while len(self.posted_keys()) < count:
            if proc.poll() is not None:
                self.fail("the demo ended early:\n" + proc.stdout.read().decode())
            if time.monotonic() > deadline:
                self.fail(f"fewer than {count} races arrived in {timeout} s")
            time.sleep(0.2)

    def helpers(self):
        with open(os.path.join(self.folder, "pids.json")) as f:
            return json.load(f)

    def check_races_and_cleanup(self, proc):
        output = proc.communicate(timeout=60)[0].decode()
        self.assertEqual(proc.returncode, 0, output)

        races = self.posted_keys()
        counts = collections.Counter(r["raceKey"] for r in races)
        self.assertGreaterEqual(len(counts), 2, output)
        self.assertEqual([k for k, n in counts.items() if n != 1], [], "a race arrived twice")
        for race in races:
            self.assertEqual(race["seasonId"], "S1-demo")
            self.assertEqual(race["playerName"], "DemoPlayer")
        self.assertIn("🏁 saison active: S1-demo", output)
        # The program ends without waiting for an upload in flight, so the last race the backend
        # stored may have no event; every earlier one must.
        unreported = [r["raceKey"] for r in races if f"✅ sent {r['raceKey']}" not in output]
        self.assertIn(unreported, ([], [races[-1]["raceKey"]]), output)

        helpers = self.helpers()
        self.assertEqual(len(helpers["pids"]), 3)  # backend, race generator, program
        self.assertEqual([pid for pid in helpers["pids"] if alive(pid)], [])
        self.assertFalse(group_exists(helpers["pgid"]))

        # The per-user copy of the demo settings stays inside the demo's folder.
        self.assertTrue(
            os.path.exists(
                os.path.join(self.folder, "config", "zorvex-client", "watcher.config.json")
            )
        )
        self.assertEqual(os.listdir(self.home), [])


class HeadlessDemoTest(DemoCase):
    def test_ctrl_c_ends_the_demo_and_every_helper(self):
        proc = self.start_demo()
        self.wait_for_races(proc, 2)
        os.kill(proc.pid, signal.SIGINT)
        self.check_races_and_cleanup(proc)

    def test_the_program_ending_ends_the_demo(self):
        # What "Quitter" does in the window: the program exits on its own with status 0.
        proc = self.start_demo()
        self.wait_for_races(proc, 2)
        os.kill(self.helpers()["pids"][-1], signal.SIGTERM)
        self.check_races_and_cleanup(proc)


PR_SET_CHILD_SUBREAPER = 36


@unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is missing")
class DesktopDemoTest(DemoCase):
    """The demo with its window, on a display without a session bus: a bus, and what the program
    starts through it, would outlive the demo unless the demo ends them."""

    def setUp(self):
        super().setUp()
        # Whatever the demo starts, even a daemon that leaves its parent, stays below this
        # process, where it can be found.
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.addCleanup(libc.prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            [
                "Xvfb",
                "-displayfd",
                str(write_end),
                "-screen",
                "0",
                "1600x1000x24",
                "-nolisten",
                "tcp",
            ],
            pass_fds=(write_end,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.display = ":" + f.readline().strip()
        self.addCleanup(self.stop_xvfb)

    def stop_xvfb(self):
        self.xvfb.terminate()
        self.xvfb.wait(10)

    def test_ctrl_c_ends_the_demo_and_all_it_started(self):
        demo = self.start_demo(self.display)
        banner = []
        while not banner or not banner[-1].startswith("Ctrl-C"):
            line = demo.stdout.readline().decode()
            self.assertTrue(line, "the demo ended early:\n" + "".join(banner))
            banner.append(line)
        # A first start shows a dark window with the closed panel's button alone.
        self.assertIn("click 🏁", "".join(banner))
        self.wait_for_races(demo, 2, timeout=120)
        os.kill(demo.pid, signal.SIGINT)
        output = demo.communicate(timeout=60)[0].decode()
        self.assertEqual(demo.returncode, 0, output)
        self.assertGreaterEqual(len(set(r["raceKey"] for r in self.posted_keys())), 2)
        # Daemons may take a moment to notice that their bus has gone.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            left = [p for p in descendants(os.getpid()) if p[0] != self.xvfb.pid]
            if not left:
                break
            time.sleep(0.2)
        self.assertEqual(left, [], "processes the demo started outlived it")
        self.assertEqual(os.listdir(self.home), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
