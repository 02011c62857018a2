"""Raw clients of the panel server, for its tests and its bench: the panel host started in a
temp folder, requests written byte by byte on plain sockets, and a local process that holds
connections open without ever sending a request, reconnecting as each is closed."""

import json
import multiprocessing
import os
import queue
import selectors
import socket
import subprocess
import tempfile
import threading
import time


class Host:
    """tests/shell/panel_host in a temp folder. `url` is its first address; `fresh_url()` picks
    "Afficher" and returns the address handed to the browser."""

    def __init__(self, program, token_life_ms=None):
        self.tmp = tempfile.TemporaryDirectory()
        # Settings in its working folder, so that the watcher can start; its backend answers no one.
        logs = os.path.join(self.tmp.name, "logs")
        os.mkdir(logs)
        with open(os.path.join(self.tmp.name, "watcher.config.json"), "w") as f:
            json.dump(
                {
                    "appwrite_endpoint": "http://127.0.0.1:9/v1",
                    "appwrite_project": "p",
                    "appwrite_api_key": "test-key",
                    "db_id": "d",
                    "collection_id": "c",
                    "ryujinx_log_dir": logs,
                    "player_name": "P",
                    "tournament_id": "T",
                },
                f,
            )
        env = dict(os.environ, XDG_CONFIG_HOME=self.tmp.name, XDG_DATA_HOME=self.tmp.name)
        args = [os.path.abspath(program)] + ([str(token_life_ms)] if token_life_ms else [])
        # The Windows edition's host runs under Wine.
        if os.environ.get("ZORVEX_WINE"):
            args.insert(0, os.environ["ZORVEX_WINE"])
        self.proc = subprocess.Popen(
            args,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env=env,
            cwd=self.tmp.name,
            text=True,
        )
        self.lines = queue.Queue()
        threading.Thread(
            target=lambda: [self.lines.put(json.loads(l)) for l in self.proc.stdout], daemon=True
        ).start()
        self.url = self.lines.get(timeout=30)["url"]
        self.port = int(self.url.split(":")[2].split("/")[0])
        self.host = f"127.0.0.1:{self.port}"
        self.origin = f"http://{self.host}"

    def fresh_url(self):
        self.command("tray show")
        return self.lines.get(timeout=10)["open"]

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(15)
            self.proc.stdout.close()
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
            self.tmp.cleanup()


def token_of(url):
    return url.split("#", 1)[1] if "#" in url else ""


class Response:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body)


def read_response(sock):
    """One HTTP/1.1 response with a Content-Length (every answer but an event stream's)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError(f"closed without an answer (got {data[:80]!r})")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return Response(status, headers, rest[:length].decode("utf-8", "replace"))


def connect(port, timeout=10):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.settimeout(timeout)
    return sock


def request_bytes(host, method, target, headers=(), body=b""):
    if isinstance(body, str):
        body = body.encode()
    head = f"{method} {target} HTTP/1.1\r\nHost: {host}\r\n"
    for name, value in headers:
        head += f"{name}: {value}\r\n"
    if body or method == "POST":
        head += f"Content-Length: {len(body)}\r\n"
    return (head + "\r\n").encode() + body


def send(host, method, target, headers=(), body=b"", sock=None, timeout=10):
    """One request on `sock` (kept open) or on a new connection (closed after)."""
    own = sock is None
    if own:
        sock = connect(int(host.split(":")[1]), timeout)
    try:
        sock.sendall(request_bytes(host, method, target, headers, body))
        return read_response(sock)
    finally:
        if own:
            sock.close()


def trade(host, url):
    """Trades an address's token for the session's secret, as the page does."""
    return send(host, "POST", "/session", [("X-Zorvex-Token", token_of(url))])


def call(host, secret, command, args=None, sock=None, extra=()):
    return send(
        host,
        "POST",
        "/call",
        [("X-Zorvex-Secret", secret), ("Content-Type", "application/json"), *extra],
        json.dumps({"command": command, "args": args}),
        sock=sock,
    )


def open_stream(host, secret):
    """An event stream: the socket, positioned after the answer's head, and the head's fields."""
    sock = connect(int(host.split(":")[1]))
    sock.sendall(request_bytes(host, "GET", "/events", [("X-Zorvex-Secret", secret)]))
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("the event stream closed")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {
        l.split(":", 1)[0].strip().lower(): l.split(":", 1)[1].strip()
        for l in lines[1:]
        if ":" in l
    }
    return sock, int(lines[0].split()[1]), headers, rest


def _hold_open(port, count, partial, stop, reconnects):
    """The attacker: `count` connections that never finish a request head (half of them send
    its first line), each opened again as soon as the server closes it."""
    sel = selectors.DefaultSelector()

    def open_one(n):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2)
            if partial and n % 2:
                s.sendall(b"GET / HTTP/1.1\r\n")
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ, n)
        except OSError:
            pass

    for n in range(count):
        open_one(n)
    while not stop.is_set():
        for key, _ in sel.select(0.05):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                s.close()
                with reconnects.get_lock():
                    reconnects.value += 1
                open_one(key.data)
        # Connections that the selector lost (a failed reconnect) are made up for.
        missing = count - len(sel.get_map())
        for n in range(missing):
            open_one(n)


class Attack:
    """200 idle connections from another local process, kept up for as long as it runs."""

    def __init__(self, port, count=200, partial=True):
        self.stop = multiprocessing.Event()
        self.reconnects = multiprocessing.Value("l", 0)
        self.proc = multiprocessing.Process(
            target=_hold_open, args=(port, count, partial, self.stop, self.reconnects), daemon=True
        )

    def __enter__(self):
        self.proc.start()
        time.sleep(1.0)  # every connection made at least once
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.proc.join(10)
        if self.proc.is_alive():
            self.proc.kill()
