#!/usr/bin/env python3
"""The browser panel's cost, measured on the Linux panel host (the same server the Windows edition
runs): resident memory at rest and with open event streams, the round trip of one call over a
kept-alive connection, and the time from an event's emission to its line on a stream. Then the
same server under attack from another local process (200 connections that never send a request
and reconnect as soon as they are closed): how long an honest call and a new tab take meanwhile,
and what 1,000 subscriptions asked without an event stream cost in memory.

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

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "shell", "panel")
)
import panel_client  # noqa: E402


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
        proc = subprocess.Popen(
            [os.path.abspath(host)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env=env,
            cwd=tmp,
            text=True,
        )
        try:
            url = json.loads(proc.stdout.readline())["url"]
            port = int(url.split(":")[2].split("/")[0])
            secret = session_secret(f"127.0.0.1:{port}", url)
            headers = {
                "Host": f"127.0.0.1:{port}",
                "X-Zorvex-Secret": secret,
                "Content-Type": "application/json",
            }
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
            print(
                f"call round trip: median {statistics.median(times) * 1e6:.0f} µs, "
                f"p99 {times[int(len(times) * 0.99)] * 1e6:.0f} µs (2000 calls, one connection)"
            )

            streams = []
            for _ in range(16):
                s, _, fields, _ = panel_client.open_stream(f"127.0.0.1:{port}", secret)
                streams.append((s, fields))
            # The page subscribes on its own stream, which the subscription names.
            named = (
                [("X-Zorvex-Stream", streams[-1][1]["x-zorvex-stream"])]
                if "x-zorvex-stream" in streams[-1][1]
                else []
            )
            conn.request(
                "POST",
                "/call",
                json.dumps({"command": "event_listen", "args": {"event": "watcher-event"}}),
                dict(headers, **dict(named)),
            )
            conn.getresponse().read()
            streams = [s for s, _ in streams]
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
            print(
                f"event to stream: median {statistics.median(latencies) * 1e6:.0f} µs "
                f"(200 events, 16 streams)"
            )
            for s in streams:
                s.close()
        finally:
            proc.stdin.close()
            proc.wait(10)
    attack(host)


def session_secret(host, url):
    traded = panel_client.trade(host, url)
    # A server that puts its secret in the address itself, for figures from before the token.
    return traded.json()["secret"] if traded.status == 200 else panel_client.token_of(url)


def timed(what):
    start = time.perf_counter()
    try:
        ok = what()
    except OSError:
        ok = False
    return time.perf_counter() - start, ok


def summary(label, results):
    times = sorted(t for t, ok in results if ok)
    failed = sum(1 for _, ok in results if not ok)
    if not times:
        print(f"{label}: all {failed} failed")
        return
    print(
        f"{label}: median {statistics.median(times) * 1e3:.1f} ms, "
        f"max {times[-1] * 1e3:.1f} ms, {failed} of {len(results)} failed"
    )


def attack(program):
    host = panel_client.Host(program)
    try:
        h, secret = host.host, session_secret(host.host, host.url)

        def honest_call():
            return panel_client.call(h, secret, "watcher_status").status == 200

        def new_tab():
            ok = all(
                panel_client.send(h, "GET", target, [("Sec-Fetch-Site", "same-origin")]).status
                == 200
                for target in ("/", "/bridge.js", "/assets/main.js", "/assets/style.css")
            )
            traded = panel_client.trade(h, host.fresh_url())
            tab_secret = traded.json()["secret"] if traded.status == 200 else secret
            sock, status, _, _ = panel_client.open_stream(h, tab_secret)
            sock.close()
            return ok and status == 200

        summary("call on a new connection, no attack", [timed(honest_call) for _ in range(200)])
        for count in (200, 300):
            with panel_client.Attack(host.port, count) as running:
                # Past the time-out of a request head, so that the attack reconnects meanwhile.
                calls, until = [], time.monotonic() + 7
                while time.monotonic() < until:
                    calls.append(timed(honest_call))
                tabs = [timed(new_tab) for _ in range(20)]
                reconnects = running.reconnects.value
            summary(f"call on a new connection, during an attack of {count}", calls)
            summary(
                f"new tab (page, bridge, script, style sheet, address traded, event stream), "
                f"during an attack of {count}",
                tabs,
            )
            print(f"attacking connections closed by the server and made again: {reconnects}")

        before = rss_kib(host.proc.pid)
        sock = panel_client.connect(host.port)
        refused = sum(
            panel_client.call(
                h, secret, "event_listen", {"event": f"{i}" + "e" * 60000}, sock=sock
            ).status
            != 200
            for i in range(1000)
        )
        sock.close()
        time.sleep(0.3)
        print(
            f"1000 event_listen calls (60 KB names) without an event stream: {refused} refused, "
            f"resident memory {before / 1024:.1f} -> {rss_kib(host.proc.pid) / 1024:.1f} MiB"
        )
    finally:
        host.close()


if __name__ == "__main__":
    main()
