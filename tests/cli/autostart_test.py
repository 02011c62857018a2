#!/usr/bin/env python3
"""zorvex-client --autostart on|off|status on Linux: the XDG autostart entry in the user's
configuration folder, written, read back and removed by the real program."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

CLIENT = os.environ["ZORVEX_CLIENT"]
ENTRY = "zorvex-client.desktop"


def exec_arguments(value):
    """An Exec value split into arguments as the freedesktop desktop-entry rules read it: first the
    string escapes of a value, then quoting, then %% as %."""
    text = value.replace("\\\\", "\0")
    for escaped, plain in (("\\s", " "), ("\\n", "\n"), ("\\t", "\t"), ("\\r", "\r")):
        text = text.replace(escaped, plain)
    text = text.replace("\0", "\\")
    args, current, quoted, escape, started = [], "", False, False, False
    for c in text:
        if escape:
            current += c
            escape = False
        elif quoted and c == "\\":
            escape = True
        elif c == '"':
            quoted = not quoted
            started = True
        elif c == " " and not quoted:
            if started or current:
                args.append(current)
            current, started = "", False
        else:
            current += c
    if started or current:
        args.append(current)
    return [a.replace("%%", "%") for a in args]


def entry_values(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0] == "[Desktop Entry]", lines
    return dict(line.split("=", 1) for line in lines[1:] if "=" in line)


class Autostart(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zorvex-autostart-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        self.config = os.path.join(self.tmp, "config")
        os.makedirs(self.home)

    def run_client(self, *args, program=CLIENT, **env):
        environment = {k: v for k, v in os.environ.items() if k not in ("XDG_CONFIG_HOME", "HOME")}
        environment.update({"HOME": self.home, "XDG_CONFIG_HOME": self.config})
        for name, value in env.items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        return subprocess.run([program, *args], env=environment, capture_output=True, timeout=30)

    def entry(self):
        return os.path.join(self.config, "autostart", ENTRY)

    def assert_on(self, done, program=CLIENT):
        self.assertEqual(done.returncode, 0, done.stderr)
        values = entry_values(self.entry())
        self.assertEqual(exec_arguments(values["Exec"]), [program, "--hidden"])
        self.assertEqual(values["TryExec"].replace("\\\\", "\\"), program)
        self.assertEqual(values["Type"], "Application")
        self.assertEqual(
            done.stdout.decode(),
            "autostart: on\n  where: " + self.entry() + "\n  starts: " + values["Exec"] + "\n",
        )
        if shutil.which("desktop-file-validate"):
            check = subprocess.run(["desktop-file-validate", self.entry()], capture_output=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            self.assertEqual(check.stdout, b"")

    def test_on_status_off(self):
        steps = [
            ("nothing recorded at first", "status", False),
            ("turned on", "on", True),
            ("on again changes nothing", "on", True),
            ("status reads it back", "status", True),
            ("turned off", "off", False),
            ("off again is no fault", "off", False),
            ("status after off", "status", False),
        ]
        for label, action, on in steps:
            with self.subTest(label):
                done = self.run_client("--autostart", action)
                if on:
                    self.assert_on(done)
                else:
                    self.assertEqual(
                        (done.returncode, done.stdout, done.stderr), (0, b"autostart: off\n", b"")
                    )
                    self.assertFalse(os.path.exists(self.entry()))
        self.assertEqual(os.listdir(os.path.join(self.config, "autostart")), [])

    def test_the_folder_follows_the_base_directory_rules(self):
        cases = [
            ("XDG_CONFIG_HOME set", {}, lambda: os.path.join(self.config, "autostart")),
            (
                "XDG_CONFIG_HOME unset: ~/.config",
                {"XDG_CONFIG_HOME": None},
                lambda: os.path.join(self.home, ".config", "autostart"),
            ),
            (
                "a relative XDG_CONFIG_HOME is ignored",
                {"XDG_CONFIG_HOME": "relative"},
                lambda: os.path.join(self.home, ".config", "autostart"),
            ),
        ]
        for label, env, folder in cases:
            with self.subTest(label):
                done = self.run_client("--autostart", "on", **env)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(os.path.isfile(os.path.join(folder(), ENTRY)))
                self.assertEqual(self.run_client("--autostart", "off", **env).returncode, 0)
                self.assertFalse(os.path.exists(os.path.join(folder(), ENTRY)))

    def test_a_program_path_with_reserved_characters_is_quoted(self):
        folder = os.path.join(self.tmp, 'Jeux $HOME `x` "q" \\ ;= #1 \'s')
        os.makedirs(folder)
        program = os.path.join(folder, "zorvex-client")
        shutil.copy(CLIENT, program)
        self.assert_on(self.run_client("--autostart", "on", program=program), program=program)

    def test_a_program_path_the_desktop_cannot_start_is_refused(self):
        cannot_write = "the program's path cannot be written in a desktop entry: "
        cases = [
            # Correct by the rules as %%, but GLib looks the program up before reading %% as %.
            ("a %", "100% Jeux", "the desktop cannot start a program whose path holds %: "),
            ("an escape character", "Jeux\x1b[2J", cannot_write),
            ("a tab", "Jeux\tx", cannot_write),
        ]
        for label, name, message in cases:
            with self.subTest(label):
                folder = os.path.join(self.tmp, name)
                os.makedirs(folder)
                program = os.path.join(folder, "zorvex-client")
                shutil.copy(CLIENT, program)
                done = self.run_client("--autostart", "on", program=program)
                self.assertEqual((done.returncode, done.stdout), (1, b""))
                self.assertTrue(
                    done.stderr.startswith(b"zorvex-client: autostart: " + message.encode()),
                    done.stderr,
                )
                self.assertNotIn(b"\x1b", done.stderr)
                self.assertFalse(os.path.exists(self.entry()))

    def test_an_entry_is_read_as_the_desktop_reads_it(self):
        """Each entry as GNOME's session reads it through GLib's key file reader: the last value
        of a key wins, booleans are true/false/1/0 with blanks after them, lines may end in CR
        LF, TryExec and Exec must name a program that is there."""
        os.makedirs(os.path.dirname(self.entry()))
        with_percent = os.path.join(self.tmp, "100%")
        os.makedirs(with_percent)
        shutil.copy(CLIENT, with_percent)
        exec_line = 'Exec="%s" --hidden\n' % CLIENT
        head = "[Desktop Entry]\nType=Application\n"
        cases = [
            ("a plain entry", head + exec_line, "on", None),
            ("Hidden=1", head + exec_line + "Hidden=1\n", "off", "switched off by Hidden=1"),
            ("Hidden=true and a blank", head + exec_line + "Hidden=true \n", "off", "Hidden=true"),
            (
                "CR LF line ends",
                (head + exec_line + "Hidden=true\n").replace("\n", "\r\n"),
                "off",
                "Hidden=true",
            ),
            ("CR LF, switched on", (head + exec_line).replace("\n", "\r\n"), "on", None),
            ("Hidden=yes is no boolean: not hidden", head + exec_line + "Hidden=yes\n", "on", None),
            (
                "a translated Hidden is another key",
                head + exec_line + "Hidden[fr]=true\n",
                "on",
                None,
            ),
            (
                "GNOME's switch turned off after it was on: the last value wins",
                head
                + exec_line
                + "X-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-enabled=false\n",
                "off",
                "X-GNOME-Autostart-enabled=false",
            ),
            (
                "GNOME's switch as 0",
                head + exec_line + "X-GNOME-Autostart-enabled = 0\n",
                "off",
                "X-GNOME-Autostart-enabled=0",
            ),
            (
                "GNOME's switch as no boolean reads false",
                head + exec_line + "X-GNOME-Autostart-enabled=yes\n",
                "off",
                "X-GNOME-Autostart-enabled=yes",
            ),
            (
                "a group named twice is one group",
                head
                + exec_line
                + "Hidden=true\n[Other]\nHidden=false\n[Desktop Entry]\nHidden=0\n",
                "on",
                None,
            ),
            (
                "TryExec names a missing file",
                head + "TryExec=/nonexistent/zorvex-client\n" + exec_line,
                "broken",
                "TryExec names a program that is not there: /nonexistent/zorvex-client",
            ),
            (
                "Exec names a path with %, written as %%",
                head
                + 'Exec="%s" --hidden\n'
                % os.path.join(with_percent, "zorvex-client").replace("%", "%%"),
                "broken",
                "(the desktop looks it up before reading %% as %)",
            ),
            (
                "Exec with a quote never closed",
                head + 'Exec="%s --hidden\n' % CLIENT,
                "broken",
                "cannot be split into arguments",
            ),
            ("no Exec", head, "broken", "it has no Exec"),
            (
                "an escape GLib does not know",
                head + exec_line + "Exec=a\\qb\n",
                "broken",
                "its Exec cannot be read",
            ),
            (
                "a Type other than Application",
                head + exec_line + "Type=Link\n",
                "broken",
                "its Type is not Application",
            ),
            (
                "another group first",
                "[Other]\n" + head + exec_line,
                "broken",
                "does not begin with",
            ),
            (
                "a line that is no key",
                head + exec_line + "just words\n",
                "broken",
                "the desktop cannot read it: line 4 is neither a group, a key nor a comment",
            ),
        ]
        for label, text, status, why in cases:
            with self.subTest(label):
                with open(self.entry(), "w", newline="") as f:
                    f.write(text)
                done = self.run_client("--autostart", "status")
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                lines = done.stdout.decode().splitlines()
                self.assertEqual(lines[:2], ["autostart: " + status, "  where: " + self.entry()])
                if why is None:
                    self.assertFalse(any(line.startswith("  why: ") for line in lines), lines)
                else:
                    self.assertTrue(lines[-1].startswith("  why: "), lines)
                    self.assertIn(why, lines[-1])
        # Turned on again, the program's own entry replaces whatever was there.
        self.assert_on(self.run_client("--autostart", "on"))

    def test_an_entry_from_outside_is_shown_without_control_characters(self):
        os.makedirs(os.path.dirname(self.entry()))
        with open(self.entry(), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nExec=evil \x1b[2J --x\n")
        done = self.run_client("--autostart", "status")
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"starts: evil \\u001b[2J --x\n", done.stdout)
        self.assertNotIn(b"\x1b", done.stdout)

    def test_refusals(self):
        cases = [
            ("no action", [], {}, 2, "zorvex-client: --autostart needs on, off or status\n"),
            (
                "an unknown action",
                ["maybe"],
                {},
                2,
                "zorvex-client: --autostart needs on, off or status\n",
            ),
            (
                "two actions",
                ["on", "off"],
                {},
                2,
                "zorvex-client: --autostart needs on, off or status\n",
            ),
            (
                "no folder known",
                ["on"],
                {"XDG_CONFIG_HOME": None, "HOME": None},
                1,
                "zorvex-client: autostart: neither XDG_CONFIG_HOME nor HOME names a folder\n",
            ),
        ]
        for label, args, env, status, message in cases:
            with self.subTest(label):
                done = self.run_client("--autostart", *args, **env)
                self.assertEqual(
                    (done.returncode, done.stdout, done.stderr.decode()), (status, b"", message)
                )
        self.assertFalse(os.path.exists(os.path.join(self.config, "autostart")))

    def test_an_entry_that_cannot_be_read_or_written_is_reported(self):
        # A folder where the entry should be: it can be neither read nor replaced.
        os.makedirs(os.path.join(self.entry(), "inside"))
        for action in ("status", "on", "off"):
            with self.subTest(action):
                done = self.run_client("--autostart", action)
                self.assertEqual((done.returncode, done.stdout), (1, b""))
                self.assertTrue(
                    done.stderr.startswith(b"zorvex-client: autostart: cannot "), done.stderr
                )
                self.assertIn(self.entry().encode(), done.stderr)
        self.assertTrue(os.path.isdir(os.path.join(self.entry(), "inside")))

    @unittest.skipIf(os.geteuid() == 0, "root writes into any folder")
    def test_a_folder_that_cannot_be_written_is_reported(self):
        folder = os.path.join(self.config, "autostart")
        os.makedirs(folder)
        os.chmod(folder, stat.S_IRUSR | stat.S_IXUSR)
        self.addCleanup(os.chmod, folder, stat.S_IRWXU)
        done = self.run_client("--autostart", "on")
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"cannot write", done.stderr)
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
