#!/usr/bin/env python3
"""The panel server on loopback against clients that misbehave: the real server in the panel
host, raw sockets writing whatever a hostile local process or web page could send.

    panel_server_test.py build/tests/shell/panel_host
"""

import json
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_client import (
    Attack,
    Host,
    call,
    connect,
    open_stream,
    read_response,  # noqa: E402
    request_bytes,
    send,
    token_of,
    trade,
)

PROGRAM = None


class PanelServerTest(unittest.TestCase):
    def setUp(self):
        self.host = Host(PROGRAM)
        self.addCleanup(self.host.close)
        traded = trade(self.host.host, self.host.url)
        # A server that hands out its secret itself in the address is still tested for the rest.
        self.secret = traded.json()["secret"] if traded.status == 200 else token_of(self.host.url)

    def status(self):
        answer = call(self.host.host, self.secret, "watcher_status")
        self.assertEqual(answer.status, 200, answer.body)
        return answer.json()["value"]

    def test_an_address_opens_one_page_load(self):
        h = self.host.host
        self.assertRegex(self.secret, r"^[0-9a-f]{64}$")
        self.assertNotIn(self.secret, self.host.url, "the session's secret is in the address")
        # Spent: a token read later from a command line or a history file opens nothing.
        again = trade(h, self.host.url)
        self.assertEqual(again.status, 403)
        self.assertNotIn(self.secret, again.body)
        self.assertEqual(call(h, token_of(self.host.url), "stop_watcher").status, 403)

        # Every "Afficher" hands out a new token, each good once, and all lead to one session.
        first, second = self.host.fresh_url(), self.host.fresh_url()
        self.assertRegex(first, rf"^http://127\.0\.0\.1:{self.host.port}/#[0-9a-f]{{64}}$")
        self.assertEqual(len({token_of(self.host.url), token_of(first), token_of(second)}), 3)
        self.assertEqual(call(h, token_of(first), "watcher_status").status, 403)
        for url in (second, first):
            traded = trade(h, url)
            self.assertEqual(traded.status, 200)
            self.assertEqual(traded.json()["secret"], self.secret)
            self.assertEqual(trade(h, url).status, 403)
        for label, headers in [
            ("no token", []),
            ("a made-up token", [("X-Zorvex-Token", "0" * 64)]),
            ("the secret as a token", [("X-Zorvex-Token", self.secret)]),
        ]:
            self.assertEqual(send(h, "POST", "/session", headers).status, 403, label)

    def test_an_address_left_unused_expires(self):
        life = 5.0
        host = Host(PROGRAM, token_life_ms=int(life * 1000))
        self.addCleanup(host.close)
        late = host.fresh_url()
        minted = time.monotonic()  # at the latest
        self.assertEqual(trade(host.host, host.fresh_url()).status, 200)
        time.sleep(max(0.0, minted + life + 0.5 - time.monotonic()))
        self.assertEqual(trade(host.host, late).status, 403)
        # Expired tokens make room: new addresses keep working.
        self.assertEqual(trade(host.host, host.fresh_url()).status, 200)

    def test_a_request_head_must_come_at_once(self):
        for label, sent in [
            ("nothing", b""),
            ("half a head", f"GET / HTTP/1.1\r\nHost: {self.host.host}\r\n".encode()),
        ]:
            with self.subTest(label):
                sock = connect(self.host.port, timeout=15)
                sock.sendall(sent)
                start = time.monotonic()
                try:
                    data = sock.recv(4096)
                except socket.timeout:
                    self.fail(f"still open after {time.monotonic() - start:.0f} s")
                finally:
                    sock.close()
                self.assertEqual(data, b"", "answered a request that never ended")

    def test_a_request_over_a_limit_gets_its_status(self):
        h, secret = self.host.host, self.secret
        small_fields = "".join(f"X-F{i}: v\r\n" for i in range(16000))  # 128 KiB of small fields
        body = json.dumps({"command": "watcher_status", "args": "x" * 70000})
        chunked = body.encode()
        cases = [
            (
                "one field too long",
                431,
                f"GET / HTTP/1.1\r\nHost: {h}\r\nX-Big: {'a' * 9000}\r\n\r\n".encode(),
            ),
            (
                "many small fields",
                431,
                f"GET / HTTP/1.1\r\nHost: {h}\r\n{small_fields}\r\n".encode(),
            ),
            (
                "a long request line",
                431,
                f"GET /{'a' * 9000} HTTP/1.1\r\nHost: {h}\r\n\r\n".encode(),
            ),
            (
                "a body over 64 KiB",
                413,
                request_bytes(h, "POST", "/call", [("X-Zorvex-Secret", secret)], body),
            ),
            (
                "a chunked body over 64 KiB",
                413,
                (
                    f"POST /call HTTP/1.1\r\nHost: {h}\r\nX-Zorvex-Secret: {secret}\r\n"
                    f"Transfer-Encoding: chunked\r\n\r\n{len(chunked):x}\r\n"
                ).encode()
                + chunked
                + b"\r\n0\r\n\r\n",
            ),
        ]
        for label, expected, raw in cases:
            with self.subTest(label):
                sock = connect(self.host.port)
                try:
                    try:
                        sock.sendall(raw)
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # the server may answer and stop reading before the end
                    answer = read_response(sock)
                finally:
                    sock.close()
                self.assertEqual(answer.status, expected)
                self.assertIn("content-security-policy", answer.headers)
        self.assertEqual(self.status(), "stopped")

    def test_a_call_that_gives_a_key_twice_is_refused(self):
        self.assertEqual(call(self.host.host, self.secret, "start_watcher").status, 200)
        cases = [
            ("command twice", '{"command":"watcher_status","command":"stop_watcher"}'),
            ("args twice", '{"command":"stop_watcher","args":null,"args":{}}'),
            (
                "a key twice inside args",
                '{"command":"event_listen","args":{"event":"a","event":"b"}}',
            ),
            ("nested too deeply", '{"command":"stop_watcher","args":' + "[" * 40 + "]" * 40 + "}"),
        ]
        for label, body in cases:
            with self.subTest(label):
                answer = send(
                    self.host.host,
                    "POST",
                    "/call",
                    [("X-Zorvex-Secret", self.secret), ("Content-Type", "application/json")],
                    body,
                )
                self.assertEqual(answer.status, 400, answer.body)
                self.assertFalse(answer.json()["ok"])
        self.assertEqual(self.status(), "running", "a refused call had an effect")
        call(self.host.host, self.secret, "stop_watcher")

    def test_subscriptions_live_with_their_stream(self):
        h, secret = self.host.host, self.secret
        # With no stream, nothing is kept, however many times it is asked (each name 60 KB).
        sock = connect(self.host.port)
        try:
            for i in range(1000):
                answer = call(h, secret, "event_listen", {"event": f"{i}" + "e" * 60000}, sock=sock)
                self.assertEqual(answer.status, 409, answer.body)
                self.assertFalse(answer.json()["ok"])
        finally:
            sock.close()

        quiet, status, _, _ = open_stream(h, secret)
        busy, status2, headers, _ = open_stream(h, secret)
        self.assertEqual((status, status2), (200, 200))
        stream = ("X-Zorvex-Stream", headers["x-zorvex-stream"])
        self.assertEqual(
            call(h, secret, "event_listen", {"event": "x" * 65}, extra=[stream]).status, 400
        )
        self.assertEqual(
            call(
                h,
                secret,
                "event_listen",
                {"event": "watcher-event"},
                extra=[("X-Zorvex-Stream", "999")],
            ).status,
            409,
        )
        answers = [
            call(h, secret, "event_listen", {"event": "watcher-event"}, extra=[stream]).status
            for _ in range(12)
        ]
        self.assertEqual(answers, [200] * 8 + [429] * 4)

        # The busy tab goes; its subscriptions go with it, and the quiet one receives nothing.
        busy.close()
        time.sleep(0.5)
        self.host.command("emit watcher-event after the close")
        quiet.settimeout(1.5)
        try:
            data = quiet.recv(4096)
        except socket.timeout:
            data = b""
        finally:
            quiet.close()
        self.assertNotIn(b"after the close", data)

    def test_a_stream_id_cannot_be_guessed_from_another(self):
        # A page that holds the session and its own stream's id must not be able to name another
        # tab's stream, and so fill that tab's subscription slots: ids are unguessable, never
        # repeat, and name a stream only while the connection that opened it stays open.
        h, secret = self.host.host, self.secret
        opened = [open_stream(h, secret) for _ in range(4)]
        ids = [headers["x-zorvex-stream"] for _, _, headers, _ in opened]
        for sock, status, _, _ in opened:
            self.assertEqual(status, 200)
        self.assertEqual(len(set(ids)), len(ids), ids)
        mine = int(ids[0], 16)
        for label, guess in [("next", mine + 1), ("previous", mine - 1), ("small", 2), ("one", 1)]:
            with self.subTest(label):
                answer = call(
                    h,
                    secret,
                    "event_listen",
                    {"event": "watcher-event"},
                    extra=[("X-Zorvex-Stream", format(guess, "x"))],
                )
                self.assertEqual(answer.status, 409, answer.body)
        for stream_id in ids:
            self.assertRegex(stream_id, r"^[0-9a-f]{32}$")
        # A prefix, a different case or the id with more around it names nothing either.
        for label, guess in [
            ("prefix", ids[1][:-1]),
            ("upper case", ids[1].upper()),
            ("longer", ids[1] + "0"),
        ]:
            with self.subTest(label):
                answer = call(
                    h,
                    secret,
                    "event_listen",
                    {"event": "watcher-event"},
                    extra=[("X-Zorvex-Stream", guess)],
                )
                self.assertEqual(answer.status, 409, answer.body)
        # The id dies with its connection, even while other streams stay open.
        opened[1][0].close()
        time.sleep(0.5)
        answer = call(
            h,
            secret,
            "event_listen",
            {"event": "watcher-event"},
            extra=[("X-Zorvex-Stream", ids[1])],
        )
        self.assertEqual(answer.status, 409, answer.body)
        answer = call(
            h,
            secret,
            "event_listen",
            {"event": "watcher-event"},
            extra=[("X-Zorvex-Stream", ids[2])],
        )
        self.assertEqual(answer.status, 200, answer.body)
        for sock, _, _, _ in opened:
            sock.close()

    def test_only_the_panel_itself_gets_its_files(self):
        h = self.host.host
        cases = [
            ("/bridge.js", [("Sec-Fetch-Site", "same-origin")], 200),
            ("/bridge.js", [], 200),
            ("/bridge.js", [("Sec-Fetch-Site", "cross-site")], 403),
            ("/bridge.js", [("Sec-Fetch-Site", "same-site")], 403),
            ("/bridge.js", [("Sec-Fetch-Site", "none")], 403),
            ("/bridge.js", [("Referer", "https://attacker.example/")], 403),
            ("/bridge.js", [("Referer", f"http://{h}.attacker.example/")], 403),
            ("/bridge.js", [("Origin", "https://attacker.example")], 403),
            ("/", [("Sec-Fetch-Site", "none")], 200),
            ("/", [("Sec-Fetch-Site", "cross-site")], 403),
            ("/assets/style.css", [("Sec-Fetch-Site", "cross-site")], 403),
            ("/", [("Host", h)], 403),  # Host given twice
        ]
        for target, headers, expected in cases:
            with self.subTest(f"{target} {headers}"):
                self.assertEqual(send(h, "GET", target, headers).status, expected)

    def test_an_attack_of_idle_connections_does_not_keep_the_panel_out(self):
        h, secret = self.host.host, self.secret
        # An open panel: its event stream and its subscription, made before the attack.
        stream_sock, status, headers, _ = open_stream(h, secret)
        self.assertEqual(status, 200)
        stream = (
            [("X-Zorvex-Stream", headers["x-zorvex-stream"])]
            if "x-zorvex-stream" in headers
            else []
        )
        self.assertEqual(
            call(h, secret, "event_listen", {"event": "watcher-event"}, extra=stream).status, 200
        )
        # 200 as seen on a user's machine; 300 fill every place, so that the idle ones must give way.
        for count in (200, 300):
            with self.subTest(f"{count} connections"), Attack(self.host.port, count) as attack:
                # Past the time-out of a request head, so that the attack reconnects as it goes.
                until = time.monotonic() + 7
                while time.monotonic() < until:
                    # The open panel's poll, on a new connection as after an idle one closed.
                    self.assertEqual(self.status(), "stopped")
                    # A new tab: its page, its bridge, its address traded.
                    for target in ("/", "/bridge.js"):
                        self.assertEqual(
                            send(h, "GET", target, [("Sec-Fetch-Site", "same-origin")]).status, 200
                        )
                    self.assertEqual(trade(h, self.host.fresh_url()).status, 200)
                self.host.command(f"emit watcher-event during the attack of {count}")
                data = b""
                stream_sock.settimeout(10)
                while f"during the attack of {count}".encode() not in data:
                    chunk = stream_sock.recv(4096)
                    self.assertTrue(chunk, "the open panel's stream was closed")
                    data += chunk
                self.assertGreater(attack.reconnects.value, 0, "the attack never had to reconnect")
        stream_sock.close()


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
