#!/usr/bin/env python3
"""Start-up time and memory of the desktop program against a bare WebKitGTK window showing the
same page with the same web view settings, under Xvfb. Not a test: it prints figures.

    measure.py --build-dir DIR --source-dir DIR --logs DIR [--runs N]

Time to the first page frame: from process start to the first look at the screen (every 10 ms)
that shows the page itself, the face of the closed panel's toggle, not only a background. The
time to the page's load event, as each program reports it, is shown beside it. Memory: the sum of
the proportional set size (PSS, /proc/PID/smaps_rollup) of the program and every process under it
(the WebKit web and network processes), with the watcher running, 8 s after the page loaded.
With ZORVEX_BENCH_DETAIL set it also prints each process's share."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from harness import (
    X11,
    Program,
    missing_tools,
    page_colours,
    process_age_ms,  # noqa: E402
    reexec_under_display,
    wait_until,
)

SETTLE_S = 8
POLL_S = 0.01
START_TIMEOUT_S = 120


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def names(pids):
    out = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def run_once(command, env, log_path, colours, ready=None):
    """(ms to the first page frame, ms to the load event, PSS KiB, process names)"""
    with open(log_path, "wb") as log:
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:

        def loaded():
            with open(log_path, errors="replace") as f:
                m = re.search(r"page loaded (\d+) ms after process start", f.read())
            return m and int(m.group(1))

        x11 = X11()
        frame_ms = load_ms = None
        deadline = time.monotonic() + START_TIMEOUT_S
        while frame_ms is None or load_ms is None:
            if time.monotonic() > deadline or process.poll() is not None:
                raise AssertionError(
                    f"{command[0]}: no page frame ({frame_ms}) or load ({load_ms})"
                )
            if frame_ms is None:
                window = x11.window_of_pid(process.pid)
                if window and x11.shows_page(window, colours):
                    frame_ms = process_age_ms(process.pid)
            if load_ms is None:
                load_ms = loaded()
            time.sleep(POLL_S)
        if ready is not None:
            wait_until(ready, 60, "the watcher's first upload")
        time.sleep(SETTLE_S)
        tree = process_tree(process.pid)
        if os.environ.get("ZORVEX_BENCH_DETAIL"):
            print(
                command[0], [(n, pss_kib(p) // 1024) for n, p in zip(names(tree), tree)], flush=True
            )
        return frame_ms, load_ms, sum(pss_kib(p) for p in tree), names(tree)
    finally:
        process.terminate()
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            process.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--logs", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        if missing_tools():
            print(f"missing {', '.join(missing_tools())}")
            return 77
        return reexec_under_display(sys.argv[1:])

    colours = page_colours(args.source_dir)
    shell, bare = [], []
    for run in range(args.runs):
        program = Program(args, f"bench{run}")
        try:
            shell.append(
                run_once(
                    [program.binary],
                    program.env,
                    os.path.join(program.root, "shell.log"),
                    colours,
                    program.uploads,
                )
            )
            bare.append(
                run_once(
                    [os.path.join(args.build_dir, "tests", "shell", "shell_bare_view")],
                    program.env,
                    os.path.join(program.root, "bare.log"),
                    colours,
                )
            )
        finally:
            program.close(args.keep)
    print(f"medians of {args.runs} runs")
    for label, runs in (("zorvex-client", shell), ("bare WebKitGTK view", bare)):
        frame, load, pss = (statistics.median(r[i] for r in runs) for i in range(3))
        print(
            f"{label:20} first page frame {frame:5.0f} ms  load event {load:5.0f} ms  "
            f"PSS {pss / 1024:6.1f} MiB"
        )
        print(
            f"{'':20} runs: frame {[round(r[0]) for r in runs]} ms, load {[r[1] for r in runs]} ms, "
            f"PSS {[round(r[2] / 1024, 1) for r in runs]} MiB; processes {runs[-1][3]}"
        )
    ratio = statistics.median(r[2] for r in shell) / statistics.median(r[2] for r in bare)
    print(f"PSS ratio program / bare: {ratio:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
