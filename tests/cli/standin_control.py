"""A client of zorvex-standin-control: stand-in backends whose faults a test changes while the
program runs, and whose stored documents it reads back. Standard library only."""

import json
import subprocess
import urllib.request


def _hex(text):
    return text.encode("utf-8").hex()


class StandinControl:
    def __init__(self, program, test):
        self.proc = subprocess.Popen([program], stdout=subprocess.PIPE)
        test.addCleanup(lambda: (self.proc.terminate(), self.proc.wait(10)))
        self.base = f"http://127.0.0.1:{json.loads(self.proc.stdout.readline())['port']}"

    def _post(self, path, value):
        request = urllib.request.Request(
            self.base + path,
            data=json.dumps(value).encode(),
            headers={"Content-Type": "application/json"},
        )
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.loads(reply.read() or b"null")

    def _get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=30) as reply:
            return json.loads(reply.read())

    def backend(self, seasons=(), **options):
        """A new backend with the usual project, key, database and collection; its endpoint."""
        made = self._post(
            "/backends",
            {
                "project": _hex("zorvex-test"),
                "api_key": _hex("test-key"),
                "database": _hex("zorvex"),
                "collection": _hex("races"),
                "seasons": list(seasons),
                "unique_race_key": options.get("unique_race_key", False),
                "expired_key": _hex(options.get("expired_key", "")),
            },
        )
        self.id = made["id"]
        return f"http://127.0.0.1:{made['port']}/v1"

    def fault(
        self,
        status=0,
        body="",
        method="",
        times=0,
        after_handling=False,
        delay_ms=0,
        drop_connection=False,
        never_reply=False,
        body_contains="",
    ):
        self._post(
            f"/backends/{self.id}/fault",
            {
                "status": status,
                "body": _hex(body),
                "delay_ms": delay_ms,
                "body_delay_ms": 0,
                "never_reply": never_reply,
                "drop_connection": drop_connection,
                "truncate_body": False,
                "method": method,
                "body_contains": _hex(body_contains),
                "times": times,
                "after_handling": after_handling,
                "stream": None,
            },
        )

    def clear_fault(self):
        self._post(f"/backends/{self.id}/fault", None)

    def documents(self):
        return self._get(f"/backends/{self.id}/documents")

    def uploads(self):
        """The upload requests received, oldest first."""
        requests = self._get(f"/backends/{self.id}/requests")
        return [r for r in requests if bytes.fromhex(r["method"]).decode() == "POST"]
