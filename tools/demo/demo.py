#!/usr/bin/env python3
"""Demo of Zorvex Client with nothing to set up: a stand-in backend on loopback with one active
season, an emulator log that gains a finished race every few seconds, and the program itself,
all inside one temporary folder.

Ctrl-C (or "Quitter" in the tray) ends the demo and every process it started. Standard library
only. The program finds the demo settings beside its own copy in the temporary folder, and its
per-user folder is pointed into that folder too, so a real settings file is never touched and
the demo settings never stick.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SEASON = "S1-demo"
PROJECT, API_KEY, DATABASE, COLLECTION = "demo-project", "demo-key", "demo", "races"
PR_SET_PDEATHSIG = 1


class Stop(Exception):
    """Raised in the main thread by the signal handler."""


def die_with_parent():
    # Runs in each child between fork and exec: should the demo itself be killed outright, the
    # kernel ends its helpers too.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        pass


class Helpers:
    """The demo's child processes, all in one process group of their own so that the terminal's
    Ctrl-C reaches only the demo, which then ends them in a known order."""

    def __init__(self, pid_file):
        self.procs = []
        self.pgid = None
        self.pid_file = pid_file

    def start(self, name, argv, **kwargs):
        def setup():
            os.setpgid(0, self.pgid or 0)
            die_with_parent()

        proc = subprocess.Popen(argv, preexec_fn=setup, **kwargs)
        if self.pgid is None:
            self.pgid = proc.pid
        self.procs.append((name, proc))
        with open(self.pid_file, "w") as f:
            json.dump({"pgid": self.pgid, "pids": [p.pid for _, p in self.procs]}, f)
        return proc

    def stop_all(self):
        # The program first, so it can finish an upload while the backend still answers.
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if self.pgid is not None:
            try:
                os.killpg(self.pgid, signal.SIGKILL)  # anything the helpers may have left behind
            except (ProcessLookupError, PermissionError):
                pass


def start_backend(helpers, folder):
    seasons = os.path.join(folder, "seasons.json")
    with open(seasons, "w") as f:
        json.dump(
            [
                {"seasonId": "S0-archived", "status": "archived"},
                {"seasonId": SEASON, "status": "active"},
            ],
            f,
        )
    proc = helpers.start(
        "stand-in backend",
        [
            ARGS.standin,
            "--port",
            str(ARGS.port),
            "--record",
            os.path.join(folder, "requests.jsonl"),
            "--seasons",
            seasons,
            "--project",
            PROJECT,
            "--key",
            API_KEY,
            "--database",
            DATABASE,
            "--collection",
            COLLECTION,
        ],
        stdout=subprocess.PIPE,
        stdin=subprocess.DEVNULL,
    )
    line = proc.stdout.readline()
    try:
        port = json.loads(line)["port"]
    except (ValueError, KeyError, TypeError):
        raise SystemExit("demo: the stand-in backend did not start")
    proc.stdout.close()
    return f"http://127.0.0.1:{port}/v1"


def start_session_bus(helpers, env):
    """Without a session bus, the window would have one started for it that outlives the demo (and,
    through it, the accessibility bus). A bus of the demo's own ends with the demo instead; its
    address, or None where dbus-daemon is missing."""
    if shutil.which("dbus-daemon") is None:
        return None
    # Services the bus starts (dconf's, for one) get its environment, so theirs stays in the
    # demo's folder like the program's.
    proc = helpers.start(
        "session bus",
        ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
        env=env,
        stdout=subprocess.PIPE,
        stdin=subprocess.DEVNULL,
    )
    address = proc.stdout.readline().decode().strip()
    proc.stdout.close()
    return address or None


def write_settings(folder, endpoint, log_dir):
    settings = {
        "appwrite_endpoint": endpoint,
        "appwrite_project": PROJECT,
        "appwrite_api_key": API_KEY,
        "db_id": DATABASE,
        "collection_id": COLLECTION,
        "ryujinx_log_dir": log_dir,
        "player_name": "DemoPlayer",
        "tournament_id": "demo-cup",
        "season_id": "season-0",
    }
    with open(os.path.join(folder, "watcher.config.json"), "w", encoding="utf-8") as f:
        json.dump(settings, f, indent=2)


def relay_events(stream):
    """Headless mode: shows each event's text rather than its JSON line."""
    for raw in stream:
        try:
            text = json.loads(raw)["payload"]
        except (ValueError, KeyError, TypeError):
            text = raw.decode("utf-8", "replace").rstrip("\n")
        print(f"  {text}", flush=True)


def parse_args():
    parser = argparse.ArgumentParser(description="Runs Zorvex Client against a local demo backend.")
    parser.add_argument("--client", required=True, help="the zorvex-client executable")
    parser.add_argument("--standin", required=True, help="the zorvex-standin executable")
    parser.add_argument("--headless", action="store_true", help="run without window or tray")
    parser.add_argument("--folder", help="use this (new or empty) folder and keep it afterwards")
    parser.add_argument("--interval", type=float, default=4.0, help="seconds between races")
    parser.add_argument("--port", type=int, default=0, help="backend port (0: any free one)")
    parser.add_argument("--seconds", type=float, default=0, help="end the demo after this long")
    return parser.parse_args()


def run(folder):
    prog = os.path.join(folder, "program")
    logs = os.path.join(folder, "emulator-logs")
    work = os.path.join(folder, "work")
    xdg = os.path.join(folder, "config")
    for d in (prog, logs, work, xdg):
        os.makedirs(d, exist_ok=True)

    helpers = Helpers(os.path.join(folder, "pids.json"))
    relay = None
    try:
        endpoint = start_backend(helpers, folder)
        # The copy lets the settings and the debug log sit beside the executable.
        client = os.path.join(prog, "zorvex-client")
        shutil.copy2(ARGS.client, client)
        # The window lives in a module that the program loads from its own folder.
        module = os.path.join(os.path.dirname(ARGS.client), "libzorvex-desktop.so")
        if os.path.exists(module):
            shutil.copy2(module, prog)
        write_settings(prog, endpoint, logs)

        helpers.start(
            "race generator",
            [
                sys.executable,
                os.path.join(HERE, "race_generator.py"),
                "--log-dir",
                logs,
                "--interval",
                str(ARGS.interval),
            ],
            stdout=subprocess.DEVNULL,
            stdin=subprocess.DEVNULL,
        )

        env = {k: v for k, v in os.environ.items() if k != "APPDATA"}
        env["XDG_CONFIG_HOME"] = xdg
        # The web view's cache and data stay in the demo's folder too.
        env["XDG_CACHE_HOME"] = os.path.join(folder, "cache")
        env["XDG_DATA_HOME"] = os.path.join(folder, "data")
        if not ARGS.headless and not env.get("DBUS_SESSION_BUS_ADDRESS"):
            bus = start_session_bus(helpers, env)
            if bus is not None:
                env["DBUS_SESSION_BUS_ADDRESS"] = bus
                # No accessibility stack listens on a bus made for the demo; without this the
                # toolkit would start one there.
                env["NO_AT_BRIDGE"] = "1"
        print(
            f"Zorvex Client demo in {folder}\n"
            f"  backend      {endpoint} (active season {SEASON})\n"
            f"  emulator log {logs} (a race every {ARGS.interval:g} s)\n"
            f"  debug log    {os.path.join(prog, 'watcher_debug.log')}\n"
            + (
                ""
                if ARGS.headless
                else "  window       the panel starts closed: click 🏁 at the window's bottom-right "
                "corner to open it\n"
            )
            + "Ctrl-C ends the demo"
            + ("." if ARGS.headless else ' (or "Quitter" in the tray).'),
            flush=True,
        )
        argv = [client] + (["--headless"] if ARGS.headless else [])
        with open(os.path.join(folder, "client.stderr"), "wb") as stderr:
            proc = helpers.start(
                "zorvex-client",
                argv,
                cwd=work,
                env=env,
                stdin=subprocess.DEVNULL,
                stderr=stderr,
                stdout=subprocess.PIPE if ARGS.headless else None,
            )
        if ARGS.headless:
            relay = threading.Thread(target=relay_events, args=(proc.stdout,), daemon=True)
            relay.start()

        deadline = time.monotonic() + ARGS.seconds if ARGS.seconds else None
        while proc.poll() is None:
            if deadline is not None and time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        code = proc.poll()
        if code not in (None, 0):
            with open(os.path.join(folder, "client.stderr"), "rb") as f:
                tail = f.read().decode("utf-8", "replace").splitlines()[-10:]
            print(
                f"demo: zorvex-client ended with status {code}:", *tail, sep="\n  ", file=sys.stderr
            )
            return 1
        return 0
    except Stop:
        return 0
    finally:
        helpers.stop_all()
        if relay is not None:
            relay.join(5)
        print("demo ended; every helper has stopped.", flush=True)


def main():
    global ARGS
    ARGS = parse_args()

    def on_signal(*_):
        # Only the first signal stops the demo; cleanup itself is not interrupted.
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)
        raise Stop()

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)

    try:
        if ARGS.folder:
            os.makedirs(ARGS.folder, exist_ok=True)
            return run(os.path.abspath(ARGS.folder))
        folder = tempfile.mkdtemp(prefix="zorvex-demo-")
        try:
            return run(folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    except Stop:
        return 0


if __name__ == "__main__":
    sys.exit(main())
