#!/usr/bin/env python3
"""The browser panel's cost, measured on the Linux panel host (the same server the Windows edition
runs): resident memory at rest and with open event streams, the round trip of one call over a
kept-alive connection, and the time from an event's emission to its line on a stream.

    bench/panel_bench.py build/tests/shell/panel_host
"""

import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    host = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_CONFIG_HOME=tmp)
        proc = subprocess.Popen([os.path.abspath(host)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                cwd=tmp, text=True)
        try:
            url = json.loads(proc.stdout.readline())["url"]
            port = int(url.split(":")[2].split("/")[0])
            secret = url.split("#")[1]
            headers = {"Host": f"127.0.0.1:{port}", "X-Zorvex-Secret": secret,
                       "Content-Type": "application/json"}
            time.sleep(0.5)
            print(f"resident memory at rest: {rss_kib(proc.pid) / 1024:.1f} MiB")

            conn = http.client.HTTPConnection("127.0.0.1", port)
            body = json.dumps({"command": "watcher_status", "args": None})
            times = []
            for _ in range(2000):
                start = time.perf_counter()
                conn.request("POST", "/call", body, headers)
                conn.getresponse().read()
                times.append(time.perf_counter() - start)
            times.sort()
            print(f"call round trip: median {statistics.median(times) * 1e6:.0f} µs, "
                  f"p99 {times[int(len(times) * 0.99)] * 1e6:.0f} µs (2000 calls, one connection)")

            conn.request("POST", "/call", json.dumps({"command": "event_listen",
                                                      "args": {"event": "watcher-event"}}), headers)
            conn.getresponse().read()
            streams = []
            for _ in range(16):
                s = socket.create_connection(("127.0.0.1", port))
                s.sendall((f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           f"X-Zorvex-Secret: {secret}\r\n\r\n").encode())
                s.recv(4096)  # the header
                streams.append(s)
            time.sleep(0.3)
            print(f"resident memory with 16 open event streams: {rss_kib(proc.pid) / 1024:.1f} MiB")

            latencies = []
            for i in range(200):
                start = time.perf_counter()
                proc.stdin.write(f"emit watcher-event line {i}\n")
                proc.stdin.flush()
                data = b""
                while b"line %d" % i not in data:
                    data += streams[-1].recv(65536)
                latencies.append(time.perf_counter() - start)
            print(f"event to stream: median {statistics.median(latencies) * 1e6:.0f} µs "
                  f"(200 events, 16 streams)")
            for s in streams:
                s.close()
        finally:
            proc.stdin.close()
            proc.wait(10)


if __name__ == "__main__":
    main()
