#!/usr/bin/env python3
"""Start-up time and memory of the desktop program against a bare WebKitGTK window showing the
same page, under Xvfb. Not a test: it prints figures.

    measure.py --build-dir DIR --source-dir DIR --logs DIR [--runs N]

Time: from process start to the page's load event, as each program reports it. Memory: the sum of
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
from harness import Program, missing_tools, reexec_under_display, wait_until  # noqa: E402

SETTLE_S = 8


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
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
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


def run_once(command, env, log_path, ready=None):
    with open(log_path, "wb") as log:
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:
        def loaded():
            with open(log_path, errors="replace") as f:
                m = re.search(r"page loaded (\d+) ms after process start", f.read())
            return m and int(m.group(1))
        load_ms = wait_until(loaded, 120, f"{command[0]} to load its page")
        if ready is not None:
            wait_until(ready, 60, "the watcher's first upload")
        time.sleep(SETTLE_S)
        tree = process_tree(process.pid)
        if os.environ.get("ZORVEX_BENCH_DETAIL"):
            print(command[0], [(n, pss_kib(p) // 1024) for n, p in zip(names(tree), tree)], flush=True)
        return load_ms, sum(pss_kib(p) for p in tree), names(tree)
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
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        if missing_tools():
            print(f"missing {', '.join(missing_tools())}")
            return 77
        return reexec_under_display(sys.argv[1:])

    shell, bare = [], []
    for run in range(args.runs):
        program = Program(args, f"bench{run}")
        try:
            shell.append(run_once([program.binary], program.env,
                                  os.path.join(program.root, "shell.log"), program.uploads))
            bare.append(run_once([os.path.join(args.build_dir, "tests", "shell", "shell_bare_view")],
                                 program.env, os.path.join(program.root, "bare.log")))
        finally:
            program.close(args.keep)
    for label, runs in (("zorvex-client", shell), ("bare WebKitGTK view", bare)):
        load = statistics.median(r[0] for r in runs)
        pss = statistics.median(r[1] for r in runs)
        print(f"{label:22} page loaded {load:6.0f} ms  PSS {pss / 1024:7.1f} MiB  "
              f"(runs: {[r[0] for r in runs]} ms, {[round(r[1] / 1024, 1) for r in runs]} MiB; "
              f"processes {runs[-1][2]})")
    ratio = statistics.median(r[1] for r in shell) / statistics.median(r[1] for r in bare)
    print(f"PSS ratio shell / bare: {ratio:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
