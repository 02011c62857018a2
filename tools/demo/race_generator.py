#!/usr/bin/env python3
"""Plays the emulator for the demo: writes one log file in the emulator's layout and appends a
finished race to it every few seconds, until SIGINT or SIGTERM.

Each entry is appended with a single write and flushed, as the emulator does, so the watcher
never sees half an entry from us. Standard library only.
"""

import argparse
import datetime
import os
import random
import signal
import sys
import time

# The PlayReport layout is shared with the tests (tests/support/race_log.py).
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from race_log import play_report  # noqa: E402

COURSES = [
    "Sunset Harbor",
    "Crystal Canyon",
    "Neon Boulevard",
    "Moon Road",
    "Star Cup",
    "Coral Reef Run",
    "Volcano Pass",
]
DRIVERS = ["Comet", "Nova", "Blaze", "Pixel", "Orbit"]
BODIES = ["Pipe Frame", "Sprinter", "Badwagon", "Mach 8"]
TIRES = ["Roller", "Slick", "Monster", "Cushion"]
WINGS = ["Cloud Glider", "Paraglider", "Wario Wing", "Flower Glider"]
ENGINES = ["100cc", "150cc", "200cc"]
POINTS = [15, 12, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1]
FRAMES_PER_SECOND = 60


def stamp(moment):
    return int(moment.strftime("%Y%m%d%H%M%S"))


class EmulatorLog:
    """One emulator log file; line times count from the emulator's start, like the real one."""

    def __init__(self, folder, version="1.3.2"):
        self.started = time.monotonic()
        name = datetime.datetime.now().strftime(f"Ryujinx_{version}_%Y-%m-%d_%H-%M-%S.log")
        self.path = os.path.join(folder, name)
        self.race_no = 0
        self.last_end = 0
        self.rng = random.Random()
        self.append(
            self.line("I", "Application Print", f"Ryujinx Version: {version}")
            + self.line("I", "Application Print", "Operating System: Linux (X64)")
            + self.line("I", "Application Load", "Loading as NSP.")
        )

    def clock(self):
        elapsed = time.monotonic() - self.started
        hours, rest = divmod(elapsed, 3600)
        minutes, seconds = divmod(rest, 60)
        return f"{int(hours):02d}:{int(minutes):02d}:{seconds:06.3f}"

    def line(self, level, source, text):
        return f"{self.clock()} |{level}| {source}: {text}\n"

    def append(self, text):
        with open(self.path, "a", encoding="utf-8", newline="") as f:
            f.write(text)
            f.flush()

    def race_entry(self):
        """A finished offline race ending now; its end time is never repeated within the file,
        so every race gets its own key."""
        rng = self.rng
        self.race_no += 1
        seconds = rng.randint(95, 170)
        end = datetime.datetime.now().replace(microsecond=0)
        end_stamp = max(stamp(end), self.last_end + 1)
        while stamp(end) < end_stamp:
            end += datetime.timedelta(seconds=1)
        self.last_end = stamp(end)
        begin = end - datetime.timedelta(seconds=seconds)
        rank = rng.randint(1, 12)
        fields = [
            ("Mode", '"Local"'),
            ("Rule", '"VS"'),
            ("Engine", f'"{rng.choice(ENGINES)}"'),
            ("Course", f'"{rng.choice(COURSES)}"'),
            ("RaceNo", str(self.race_no)),
            ("Rank", str(rank)),
            ("Points", str(POINTS[rank - 1])),
            ("Driver", f'"{rng.choice(DRIVERS)}"'),
            ("Body", f'"{rng.choice(BODIES)}"'),
            ("Tire", f'"{rng.choice(TIRES)}"'),
            ("Wing", f'"{rng.choice(WINGS)}"'),
            ("FinishReason", '"Finish"'),
            ("BeginTime", str(stamp(begin))),
            ("EndTime", str(stamp(end))),
            ("RunTimeFrame", str(seconds * FRAMES_PER_SECOND)),
            ("is_online", "False"),
            ("Ghosts", "[ 0x01, 0x02 ]"),
        ]
        return play_report(
            fields,
            header=(
                " Kind: Normal",
                " Pid: 127",
                " ApplicationVersion: 0",
                " UserId: 815021554af04580be14c0066c49277e",
                " Room: race_result ",
            ),
            first_line=self.line("I", "HLE.OsThread.22 ServicePrepo ProcessPlayReport", ""),
        )

    def add_race(self):
        noise = self.line(
            "W",
            "GPU.MainThread Gpu Compile",
            f"Shader cache miss 0x{self.rng.getrandbits(32):08x}.",
        )
        self.append(noise + self.race_entry())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log-dir", required=True, help="folder to write the emulator log in")
    parser.add_argument("--interval", type=float, default=4.0, help="seconds between races")
    parser.add_argument("--races", type=int, default=0, help="stop adding after N races (0: never)")
    args = parser.parse_args()

    stopping = False

    def stop(*_):
        nonlocal stopping
        stopping = True

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)

    log = EmulatorLog(args.log_dir)
    print(f"race generator: writing {log.path}", flush=True)
    while not stopping:
        # Sleep in short steps so that a stop is noticed quickly.
        deadline = time.monotonic() + args.interval
        while not stopping and time.monotonic() < deadline:
            time.sleep(min(0.1, max(0.0, deadline - time.monotonic())))
        if stopping:
            break
        if args.races and log.race_no >= args.races:
            continue
        log.add_race()
    return 0


if __name__ == "__main__":
    sys.exit(main())
