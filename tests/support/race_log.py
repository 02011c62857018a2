"""What the Python tests and the demo share: PlayReport entries in the emulator's log layout, and a
reader that collects a program's output lines on a thread. Standard library only."""

import threading
import time

# The line the emulator writes before each PlayReport, with the time since its start.
REPORT_LINE = "00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: \n"


def play_report(fields, header=(" Kind: Normal",), first_line=REPORT_LINE):
    """A PlayReport entry: `first_line`, the `header` lines, then a Report holding `fields`, pairs
    of a name and its value as written in the log (strings with their quotes)."""
    report = ",\n".join(f'    "{name}": {value}' for name, value in fields)
    return (
        first_line
        + "PlayReport log:\n"
        + "".join(line + "\n" for line in header)
        + " Report: {\n"
        + report
        + "\n}\n\n"
    )


def race_entry(course, end_time):
    """A finished Offline race on `course`, ranked 2, ending at `end_time` (YYYYMMDDhhmmss)."""
    return play_report(
        [
            ("Mode", '"Offline"'),
            ("Course", f'"{course}"'),
            ("Rank", "2"),
            ("FinishReason", '"Finish"'),
            ("EndTime", str(end_time)),
            ("RunTimeFrame", "90"),
        ]
    )


def numbered_race(n):
    """A finished Offline race on "Course {n}", ending n seconds after 2026-12-14 19:00:00."""
    return race_entry(f"Course {n}", 20261214190000 + n)


class Lines:
    """Collects the lines of a stream on a thread, so the test can wait for one. A line is
    decoded as UTF-8 without its newline and given to `parse` when the test looks at it."""

    def __init__(self, stream, parse=None):
        self.parse = parse or (lambda line: line)
        self.raw = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            with self.cond:
                self.raw.append(raw)
                self.cond.notify_all()

    def _lines(self):
        return [self.parse(r.decode("utf-8").rstrip("\n")) for r in self.raw]

    # Generous: under AddressSanitizer or Wine on a loaded two-core machine a start alone can take
    # seconds.
    def wait_for(self, predicate, timeout=60):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate(self._lines()):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        "timed out; lines so far:\n" + b"".join(self.raw).decode("utf-8", "replace")
                    )
                self.cond.wait(left)

    def snapshot(self):
        with self.cond:
            return self._lines()
