#!/usr/bin/env python3
"""The installer under Wine: silent per-user installs with and without the start at logon, an
upgrade that keeps or changes that choice and closes a running copy first, the installed program,
and a silent uninstall that removes everything the installer wrote and leaves the user's
settings alone."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import wine_support
from wine_support import WINE, unix_path

INSTALLER = os.environ["ZORVEX_INSTALLER"]
STANDIN_EXE = os.environ["ZORVEX_TRAY_WINDOW_STANDIN_EXE"]
TRAY_POKER_EXE = os.environ["ZORVEX_TRAY_POKER_EXE"]
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Wine's menu builder would copy every Start-menu shortcut into the Linux desktop's menus: keep
# it out.
WINE_ENV = dict(wine_support.WINE_ENV)
WINE_ENV["WINEDLLOVERRIDES"] = ";".join(
    filter(None, [os.environ.get("WINEDLLOVERRIDES", ""), "winemenubuilder.exe=d"])
)

PRODUCT = "Zorvex Client"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZorvexClient"
JOIN_EXT_KEY = r"HKCU\Software\Classes\.zorvex"
JOIN_PROGID = "ZorvexClient.JoinFile"
JOIN_PROGID_KEY = "HKCU\\Software\\Classes\\" + JOIN_PROGID
# Installed file → its source, compared byte for byte (the program is stripped, so it is not).
INSTALLED = {
    "zorvex-client.exe": None,
    "zorvex-client.com": None,
    "uninstall.exe": None,
    "watcher.config.example.json": "packaging/watcher.config.example.json",
    "README.txt": "packaging/windows/README-windows.txt",
    "icon.ico": "icons/icon.ico",
    "32x32.png": "icons/32x32.png",
    "128x128.png": "icons/128x128.png",
    "128x128@2x.png": "icons/128x128@2x.png",
}
# With the window, the web view's loader and the SDK's licence ship beside the program.
if os.environ.get("ZORVEX_WITH_WEBVIEW2") == "1":
    INSTALLED.update({"WebView2Loader.dll": None, "WebView2-LICENSE.txt": None})
# NSIS ends a silent run that gave up with status 2.
ABORTED = 2
# Where a run that gave up says why, in the install folder.
REFUSAL_LOG = "zorvex-client-setup.log"


def wine(*args, timeout=120):
    """Runs a Windows program to its end. Its output goes to files, not pipes: a Wine service
    that the program starts (the desktop's explorer.exe, on its first window call) inherits
    them, and lives on while another program, such as a console copy of ours, is still
    attached to the desktop. Reading a pipe to its end would wait for that service."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(
            [WINE, *args],
            env=WINE_ENV,
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=err,
            timeout=timeout,
        )
        out.seek(0)
        err.seek(0)
        done.stdout, done.stderr = out.read(), err.read()
    return done


def windows_env(name):
    out = wine("cmd", "/c", f"echo %{name}%").stdout.decode("utf-8").strip()
    assert re.match(r"^[A-Z]:\\", out), f"%{name}% is {out!r}"
    return out


REG_LINE = re.compile(r'^(?:"((?:[^"\\]|\\.)*)"|(@))=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))$')


def reg_values(key):
    """The values of a registry key as {name: data}, or None when the key is not there. Read
    through an export, which is UTF-16: what `reg query` prints is in a code page that cannot
    hold every path."""
    with tempfile.TemporaryDirectory(prefix="zorvex-reg-") as tmp:
        exported = os.path.join(tmp, "key.reg")
        if wine("reg", "export", key, "Z:" + exported.replace("/", "\\"), "/y").returncode != 0:
            return None
        with open(exported, encoding="utf-16") as f:
            lines = f.read().splitlines()

    def unescape(text):
        return re.sub(r"\\(.)", r"\1", text)

    values = {}
    sections = 0
    for line in lines:
        # The key's own values only: an export goes on with each subkey, under its [name].
        if line.startswith("["):
            sections += 1
        m = REG_LINE.match(line)
        if m and sections == 1:
            name, default, text, dword = m.groups()
            # A key's default value is exported as @.
            name = default if name is None else unescape(name)
            values[name] = unescape(text) if dword is None else hex(int(dword, 16))
    return values


def wait_for_uninstaller(timeout=120):
    """Waits for the uninstaller's copy of itself to end. An NSIS uninstaller hands its work to
    that copy, in a "~nsu" folder of %TEMP%, so that it can delete itself, and returns at once.
    (Not `wineserver -w`: tools/test-windows.sh keeps one wineserver for the whole run.)"""
    deadline = time.monotonic() + timeout
    while True:
        running = False
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    running = running or b"~nsu" in f.read()
            except OSError:
                pass
        if not running:
            return
        if time.monotonic() > deadline:
            raise AssertionError("the uninstaller did not end")
        time.sleep(0.1)


class Running:
    """A Windows program started under Wine, with the lines it printed so far. Its output goes
    to a file for the reason given at wine(): the window it makes starts the desktop's
    explorer.exe, which would hold a pipe open after the program has ended."""

    def __init__(self, exe, *args):
        # The program appends through a handle of its own, so that reading here, through
        # another, never moves where it writes.
        handle, self.path = tempfile.mkstemp(prefix="zorvex-running-")
        os.close(handle)
        self.out = open(self.path, "rb")
        with open(self.path, "ab") as appended:
            self.proc = subprocess.Popen(
                [WINE, exe, *args],
                env=WINE_ENV,
                stdin=subprocess.DEVNULL,
                stdout=appended,
                stderr=subprocess.DEVNULL,
            )
        deadline = time.monotonic() + 60
        while not self._read() and self.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        # Its first line, or nothing if it never came.
        self.lines = self._read()[:1]

    def _read(self, ended=False):
        """The lines written so far: whole ones only while the program runs."""
        self.out.seek(0)
        return [
            line.decode().strip()
            for line in self.out.read().splitlines(keepends=True)
            if ended or line.endswith(b"\n")
        ]

    def wait(self, timeout=30):
        status = self.proc.wait(timeout)
        self.lines = self._read(ended=True)
        return status

    def kill(self):
        if self.out.closed:
            return
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(30)
        self.lines = self._read(ended=True)
        self.out.close()
        os.remove(self.path)


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Without a display Wine creates no window at all, not even a hidden one; its null
        # driver gives the tray windows somewhere to live.
        wine("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f")
        cls.default_dir = windows_env("LOCALAPPDATA") + "\\Programs\\" + PRODUCT
        cls.appdata = windows_env("APPDATA")
        cls.shortcut = unix_path(
            cls.appdata + "\\Microsoft\\Windows\\Start Menu\\Programs\\" + PRODUCT + ".lnk"
        )
        cls.settings_dir = unix_path(cls.appdata + "\\zorvex-client")

    def setUp(self):
        self.scrub()
        self.addCleanup(self.scrub)

    def scrub(self):
        """Takes away whatever an install left, so every case starts from a user who never had
        the program."""
        for folder in (self.default_dir, "C:\\Jeux"):
            shutil.rmtree(unix_path(folder), True)
        shutil.rmtree(self.settings_dir, True)
        if os.path.exists(self.shortcut):
            os.remove(self.shortcut)
        wine("reg", "delete", RUN_KEY, "/v", PRODUCT, "/f")
        wine("reg", "delete", UNINSTALL_KEY, "/f")

    def install(self, *args, status=0):
        done = wine(INSTALLER, "/S", *args)
        self.assertEqual(done.returncode, status, done.stderr.decode("utf-8", "replace"))

    def uninstall(self, folder):
        done = wine(folder + "\\uninstall.exe", "/S")
        self.assertEqual(done.returncode, 0)
        wait_for_uninstaller()

    def put_settings(self):
        """A user's settings, which no uninstall may touch."""
        os.makedirs(self.settings_dir, exist_ok=True)
        settings = os.path.join(self.settings_dir, "watcher.config.json")
        with open(settings, "w", encoding="utf-8") as f:
            json.dump(
                {
                    "appwrite_endpoint": "http://127.0.0.1:9/v1",
                    "appwrite_project": "p",
                    "appwrite_api_key": "test-key",
                    "db_id": "d",
                    "collection_id": "c",
                    "ryujinx_log_dir": "C:\\",
                    "player_name": "P",
                    "tournament_id": "T1",
                },
                f,
            )
        return settings

    def assert_installed(self, folder, logon):
        where = unix_path(folder)
        self.assertCountEqual(os.listdir(where), INSTALLED)
        for name, source in INSTALLED.items():
            if source:
                with open(os.path.join(where, name), "rb") as a, open(
                    os.path.join(SOURCE_DIR, source), "rb"
                ) as b:
                    self.assertEqual(a.read(), b.read(), name)
        exe = folder + "\\zorvex-client.exe"
        # The tray program and the console one; the former writes where its output is redirected.
        for program in (exe, folder + "\\zorvex-client.com"):
            version = wine(program, "--version")
            self.assertEqual((version.returncode, version.stdout), (0, b"zorvex-client 0.2.0\n"))

        # The shortcut names the program and the installed icon.
        with open(self.shortcut, "rb") as f:
            link = f.read()
        for target in (exe, folder + "\\icon.ico"):
            # Wine writes the path both as UTF-16 and in the ANSI code page.
            self.assertTrue(
                target.encode("utf-16-le") in link or target.encode("cp1252") in link,
                f"{target} not in the shortcut",
            )

        run = reg_values(RUN_KEY) or {}
        # At logon the tray only, as zorvex-client --autostart on writes it.
        self.assertEqual(run.get(PRODUCT), f'"{exe}" --hidden' if logon else None)
        self.assertEqual(
            reg_values(UNINSTALL_KEY) | {"EstimatedSize": "-"},
            {
                "DisplayName": PRODUCT,
                "DisplayVersion": "0.2.0",
                "Publisher": "Zorvex",
                "DisplayIcon": folder + "\\icon.ico",
                "InstallLocation": folder,
                "UninstallString": f'"{folder}\\uninstall.exe"',
                "QuietUninstallString": f'"{folder}\\uninstall.exe" /S',
                "NoModify": "0x1",
                "NoRepair": "0x1",
                "EstimatedSize": "-",
            },
        )

        # An organiser's join file opens with the program, which shows it in the settings form.
        self.assertEqual(reg_values(JOIN_EXT_KEY), {"@": JOIN_PROGID})
        self.assertEqual(reg_values(JOIN_EXT_KEY + r"\OpenWithProgids"), {JOIN_PROGID: ""})
        self.assertEqual(
            reg_values(JOIN_PROGID_KEY + r"\shell\open\command"), {"@": f'"{exe}" --join "%1"'}
        )
        self.assertEqual(
            reg_values(JOIN_PROGID_KEY + r"\DefaultIcon"), {"@": folder + "\\icon.ico,0"}
        )

    def assert_uninstalled(self, folder):
        self.assertFalse(os.path.exists(unix_path(folder)))
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertNotIn(PRODUCT, reg_values(RUN_KEY) or {})
        self.assertIsNone(reg_values(UNINSTALL_KEY))
        self.assertIsNone(reg_values(JOIN_PROGID_KEY))
        self.assertIsNone(reg_values(JOIN_EXT_KEY))

    def test_silent_install_then_silent_uninstall(self):
        cases = [
            ("the default folder, no start at logon", [], self.default_dir, False),
            # /D= takes the rest of the command line unquoted, so no space here: Wine would quote it.
            (
                "a folder of one's own, started at logon",
                ["/LOGON"],
                "C:\\Jeux\\Zorvéx-Clïent",
                True,
            ),
        ]
        for label, args, folder, logon in cases:
            with self.subTest(label):
                self.scrub()
                destination = [] if folder == self.default_dir else ["/D=" + folder]
                self.install(*args, *destination)
                self.assert_installed(folder, logon)

                settings = self.put_settings()
                self.uninstall(folder)
                self.assert_uninstalled(folder)
                self.assertTrue(os.path.isfile(settings))

    def test_uninstall_leaves_what_the_user_put_in_the_folder(self):
        folder = self.default_dir
        self.install()
        log = os.path.join(unix_path(folder), "watcher_debug.log")
        with open(log, "w") as f:
            f.write("a line\n")
        self.uninstall(folder)
        self.assertEqual(os.listdir(unix_path(folder)), ["watcher_debug.log"])
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertIsNone(reg_values(UNINSTALL_KEY))

    def test_an_upgrade_goes_where_the_program_is_and_keeps_or_changes_the_start_at_logon(self):
        folder = "C:\\Jeux\\Zorvex"
        cases = [
            ("off stays off", [], [], False),
            ("on stays on", ["/LOGON"], [], True),
            ("/NOLOGON turns it off", ["/LOGON"], ["/NOLOGON"], False),
            ("/LOGON turns it on", [], ["/LOGON"], True),
        ]
        for label, first, second, logon in cases:
            with self.subTest(label):
                self.scrub()
                self.install(*first, "/D=" + folder)
                self.install(*second)
                self.assert_installed(folder, logon)
                self.assertFalse(os.path.exists(unix_path(self.default_dir)))

    def start_standin_as_installed_program(self, folder, *args):
        """The stand-in's tray window, run from where the program is installed."""
        shutil.copyfile(STANDIN_EXE, unix_path(folder + "\\zorvex-client.exe"))
        running = Running(folder + "\\zorvex-client.exe", *args)
        self.addCleanup(running.kill)
        self.assertEqual(running.lines, ["ready"])
        return running

    def test_a_running_copy_is_closed_before_an_upgrade_and_before_the_uninstall(self):
        folder = self.default_dir
        self.install()
        for step in ("upgrade", "uninstall"):
            with self.subTest(step):
                running = self.start_standin_as_installed_program(folder)
                if step == "upgrade":
                    self.install()
                else:
                    self.uninstall(folder)
                self.assertEqual(running.wait(), 0)
                self.assertEqual(running.lines, ["ready", "closing"])
                if step == "upgrade":
                    self.assert_installed(folder, False)
                else:
                    self.assert_uninstalled(folder)

    def test_a_copy_that_will_not_close_stops_a_silent_upgrade_and_uninstall(self):
        folder = "C:\\Jeux\\Zorvex"  # _?= too must not be quoted
        self.install("/D=" + folder)
        running = self.start_standin_as_installed_program(folder, "--ignore-close")
        with open(STANDIN_EXE, "rb") as f:
            standin = f.read()
        self.install(status=ABORTED)
        # Run in place (_?=) the uninstaller gives its own status instead of handing over to
        # a copy of itself.
        done = wine(folder + "\\uninstall.exe", "/S", "_?=" + folder)
        self.assertEqual(done.returncode, ABORTED)

        self.assertIsNone(running.proc.poll())
        with open(unix_path(folder + "\\zorvex-client.exe"), "rb") as f:
            self.assertEqual(f.read(), standin)
        self.assertCountEqual(os.listdir(unix_path(folder)), [*INSTALLED, REFUSAL_LOG])
        self.assert_refusals_logged(folder, folder + "\\zorvex-client.exe", ["", "un"])
        self.assertTrue(os.path.exists(self.shortcut))
        self.assertIsNotNone(reg_values(UNINSTALL_KEY))
        running.kill()
        self.assertIn("close ignored", running.lines)

    def test_a_console_copy_without_a_tray_stops_a_silent_upgrade_and_uninstall(self):
        """zorvex-client.com --headless (a console or a scheduled task) has no tray window to
        close; an upgrade that reported success next to it would leave it running the old
        program."""
        folder = "C:\\Jeux\\Zorvex"
        self.install("/D=" + folder)
        self.put_settings()
        console = folder + "\\zorvex-client.com"
        with open(unix_path(console), "rb") as f:
            before = f.read()
        # Its output goes to a file: a pipe of ours in its hands would be inherited by whatever
        # Wine starts meanwhile and keep the setup program's own output open.
        events = os.path.join(unix_path(folder), "..", "events.txt")
        with open(events, "wb") as out:
            headless = subprocess.Popen(
                [WINE, console, "--headless"],
                env=WINE_ENV,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=subprocess.DEVNULL,
            )
        self.addCleanup(lambda: headless.poll() is None and (headless.kill(), headless.wait(30)))
        deadline = time.monotonic() + 60
        while True:
            with open(events, "rb") as f:
                if b"cfg loaded" in f.read():
                    break
            self.assertLess(time.monotonic(), deadline, "the console copy did not start")
            time.sleep(0.2)

        self.install(status=ABORTED)
        done = wine(folder + "\\uninstall.exe", "/S", "_?=" + folder)
        self.assertEqual(done.returncode, ABORTED)

        self.assertIsNone(headless.poll(), "the console copy is left alone")
        with open(unix_path(console), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertCountEqual(os.listdir(unix_path(folder)), [*INSTALLED, REFUSAL_LOG])
        self.assert_refusals_logged(folder, console, ["", "un"])
        self.assertIsNotNone(reg_values(UNINSTALL_KEY))

        # Once it has stopped, the same upgrade goes through, and the stale reason goes.
        headless.kill()
        headless.wait(30)
        self.install()
        self.assert_installed(folder, False)

    def test_a_copy_running_from_another_folder_is_named_where_it_runs(self):
        """A copy unpacked from the zip elsewhere holds the user's watcher lock: the refusal
        names that copy, not the install folder it does not run from."""
        folder = self.default_dir
        self.install()
        self.put_settings()
        elsewhere = "C:\\Outils\\Zorvex zip"
        os.makedirs(unix_path(elsewhere))
        self.addCleanup(shutil.rmtree, unix_path("C:\\Outils"), True)
        console = elsewhere + "\\zorvex-client.com"
        shutil.copyfile(unix_path(folder + "\\zorvex-client.com"), unix_path(console))
        events = os.path.join(unix_path(elsewhere), "events.txt")
        with open(events, "wb") as out:
            headless = subprocess.Popen(
                [WINE, console, "--headless"],
                env=WINE_ENV,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=subprocess.DEVNULL,
            )
        self.addCleanup(lambda: headless.poll() is None and (headless.kill(), headless.wait(30)))
        deadline = time.monotonic() + 60
        while True:
            with open(events, "rb") as f:
                if b"cfg loaded" in f.read():
                    break
            self.assertLess(time.monotonic(), deadline, "the copy elsewhere did not start")
            time.sleep(0.2)

        self.install(status=ABORTED)
        self.assert_refusals_logged(folder, console, [""])
        headless.kill()
        headless.wait(30)

    def assert_refusals_logged(self, folder, running_from, runs):
        """The refusal log holds one line per run that gave up, in order ("" the installer,
        "un" the uninstaller), each naming the program file of the copy that held it up."""
        with open(os.path.join(unix_path(folder), REFUSAL_LOG), encoding="utf-16") as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), len(runs), lines)
        for line in lines:
            self.assertRegex(line, r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z Zorvex Client 0\.2\.0: ")
            self.assertTrue(
                line.endswith(
                    f": gave up: {PRODUCT} is still running from {running_from}; nothing was changed"
                ),
                line,
            )

    def test_autostart_from_the_program_and_from_the_installer_agree(self):
        folder = self.default_dir
        exe = folder + "\\zorvex-client.exe"
        console = folder + "\\zorvex-client.com"
        self.install("/LOGON")
        on = f'autostart: on\n  where: {RUN_KEY}, value "{PRODUCT}"\n  starts: "{exe}" --hidden\n'
        steps = [
            ("the installer's choice reads on", console, "status", on),
            ("the program turns it off", console, "off", "autostart: off\n"),
            ("and on again, from the tray program too", exe, "on", on),
            ("the console program records the tray program", console, "on", on),
        ]
        for label, program, action, printed in steps:
            with self.subTest(label):
                done = wine(program, "--autostart", action)
                self.assertEqual(
                    (done.returncode, done.stdout.decode("utf-8")), (0, printed), done.stderr
                )
                expected = f'"{exe}" --hidden' if printed != "autostart: off\n" else None
                self.assertEqual((reg_values(RUN_KEY) or {}).get(PRODUCT), expected)
        # An upgrade without /LOGON or /NOLOGON keeps what the program set.
        wine(console, "--autostart", "off")
        self.install()
        self.assert_installed(folder, False)
        wine(console, "--autostart", "on")
        self.install()
        self.assert_installed(folder, True)

    def run_in_the_tray_and_quit(self, exe, poker):
        """Starts the installed program as the Start-menu shortcut does, waits for its tray
        window and quits it from the tray menu's "Quitter"."""
        program = subprocess.Popen(
            [WINE, exe],
            env=WINE_ENV,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        try:
            self.assertEqual(wine(poker, "wait-window", "30", timeout=60).returncode, 0)
            self.assertEqual(wine(poker, "command", "4").returncode, 0)
            self.assertEqual(program.wait(30), 0)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait(30)

    def test_the_installed_program_runs_in_the_tray_and_the_uninstaller_ends_it(self):
        folder = self.default_dir
        self.install()
        self.put_settings()
        exe = folder + "\\zorvex-client.exe"
        self.run_in_the_tray_and_quit(exe, TRAY_POKER_EXE)

        program = subprocess.Popen(
            [WINE, exe],
            env=WINE_ENV,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(lambda: program.poll() is None and (program.kill(), program.wait(30)))
        self.assertEqual(wine(TRAY_POKER_EXE, "wait-window", "30", timeout=60).returncode, 0)
        self.uninstall(folder)
        self.assertEqual(program.wait(30), 0)
        self.assert_uninstalled(folder)


if __name__ == "__main__":
    unittest.main(verbosity=2)
