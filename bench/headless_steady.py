#!/usr/bin/env python3
"""The whole `zorvex-client --headless` as a user runs it, against the stand-in backend, with one
large log that gains a line every 2 seconds: CPU share of one core and resident memory in the
steady state (after the first read of the log).

    bench/headless_steady.py build/zorvex-client build/tools/zorvex-standin [MiB ...] [--seconds N]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

NOISE = b"00:00:40.243 |S| HLE.OsThread.43 ServiceAm ISelfController SetScreenShotPermission: Stubbed.\r\n"


def race(n):
    return (
        "00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: \r\nPlayReport log:\r\n"
        ' Report: {\r\n    "Mode": "Local",\r\n    "Course": "Course %d",\r\n'
        '    "Rank": 3,\r\n    "FinishReason": "Finish",\r\n    "EndTime": %d,\r\n'
        '    "RunTimeFrame": 8580\r\n}\r\n' % (n, 20261214190753 + n)
    ).encode()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return -1


def measure(client, standin, mib, seconds):
    tmp = tempfile.mkdtemp(prefix="zorvex-headless-bench-")
    try:
        prog, logs = os.path.join(tmp, "prog"), os.path.join(tmp, "logs")
        os.makedirs(prog)
        os.makedirs(logs)
        log = os.path.join(logs, "Ryujinx_big.log")
        block = NOISE * ((4 << 20) // len(NOISE))
        races = 0
        with open(log, "wb") as f:
            written = 0
            while written < (mib << 20):
                f.write(race(races) + block)
                written += len(block) + 300
                races += 1
        shutil.copy2(client, os.path.join(prog, "zorvex-client"))
        seasons = os.path.join(tmp, "seasons.json")
        with open(seasons, "w") as f:
            json.dump([{"seasonId": "S1", "status": "active"}], f)
        server = subprocess.Popen(
            [standin, "--port", "0", "--seasons", seasons], stdout=subprocess.PIPE
        )
        port = json.loads(server.stdout.readline())["port"]
        with open(os.path.join(prog, "watcher.config.json"), "w") as f:
            json.dump(
                {
                    "appwrite_endpoint": f"http://127.0.0.1:{port}/v1",
                    "appwrite_project": "zorvex-test",
                    "appwrite_api_key": "test-key",
                    "db_id": "zorvex",
                    "collection_id": "races",
                    "ryujinx_log_dir": logs,
                    "player_name": "P",
                    "tournament_id": "T1",
                },
                f,
            )
        env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=os.path.join(tmp, "xdg"))
        env.pop("APPDATA", None)
        proc = subprocess.Popen(
            [os.path.join(prog, "zorvex-client"), "--headless"],
            cwd=tmp,
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        started = time.monotonic()
        sent = 0
        while sent < races:  # the first read is over once every race is uploaded
            line = proc.stdout.readline()
            if not line:
                raise SystemExit("the client ended")
            sent += b"\\u2705 sent" in line or "✅ sent".encode() in line
        first = time.monotonic() - started
        # Events are not read from here on; they are few (none in the steady state).
        time.sleep(4)
        cpu0, t0 = cpu_seconds(proc.pid), time.monotonic()
        while time.monotonic() - t0 < seconds:
            with open(log, "ab") as f:
                f.write(NOISE)
            time.sleep(2)
        share = (cpu_seconds(proc.pid) - cpu0) / (time.monotonic() - t0) * 100
        rss = rss_mib(proc.pid)
        proc.terminate()
        proc.wait(10)
        server.terminate()
        server.wait(10)
        print(
            f"| {mib} MiB, {races} races | {first:.1f} s | {share:.3f} % | {rss:.1f} MiB |",
            flush=True,
        )
    finally:
        shutil.rmtree(tmp, True)


def main():
    args = sys.argv[1:]
    seconds = 60
    if "--seconds" in args:
        i = args.index("--seconds")
        seconds = float(args[i + 1])
        del args[i : i + 2]
    client, standin, sizes = args[0], args[1], [int(a) for a in args[2:]] or [128, 1024]
    print("| log | first read and uploads | CPU, share of one core | resident |")
    print("|---|---|---|---|")
    for mib in sizes:
        measure(os.path.abspath(client), os.path.abspath(standin), mib, seconds)


if __name__ == "__main__":
    main()
