#!/usr/bin/env python3
"""Authenticode signing of a release with a throw-away self-signed certificate made here: the
programs, the uninstaller (signed by makensis before it is packed) and the installer each carry
a signature that osslsigncode verifies and that names the publisher; the signed installer still
installs and uninstalls under Wine; without a certificate nothing is signed or changed."""

import glob
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import wine_support
from wine_support import WINE, unix_path

MAKENSIS = os.environ["ZORVEX_MAKENSIS"]
SOURCE_DIR = os.environ["ZORVEX_SOURCE_DIR"]
EXE = os.environ["ZORVEX_RELEASE_EXE"]
CONSOLE_EXE = os.environ["ZORVEX_RELEASE_CONSOLE_EXE"]
INSTALLER = os.environ["ZORVEX_INSTALLER"]
BUILD_DIR = os.environ["ZORVEX_BUILD_DIR"]
CMAKE = os.environ["ZORVEX_CMAKE"]
# As many jobs as the CI's build (tools/test.sh builds with one per core), and never fewer than
# two, so that the targets that use the published programs do run at once.
JOBS = max(2, len(os.sched_getaffinity(0)))
STRIPPING = b"Stripping (and signing, with a certificate) the published programs"
SIGN = os.path.join(SOURCE_DIR, "packaging", "windows", "sign.sh")
PUBLISHER = "/CN=Zorvex Test Publisher/O=Zorvex"
PASSWORD = "pa$$ word"
EPOCH = "1797465600"

WINE_ENV = dict(wine_support.WINE_ENV)
WINE_ENV["WINEDLLOVERRIDES"] = ";".join(
    filter(None, [os.environ.get("WINEDLLOVERRIDES", ""), "winemenubuilder.exe=d"])
)


def run(*args, env=None, check=True):
    done = subprocess.run(args, env=env, capture_output=True, timeout=300)
    if check and done.returncode != 0:
        raise AssertionError(f"{args}: {done.stdout!r} {done.stderr!r}")
    return done


def wine(*args):
    with tempfile.TemporaryFile() as out:
        done = subprocess.run(
            [WINE, *args],
            env=WINE_ENV,
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=subprocess.DEVNULL,
            timeout=180,
        )
        out.seek(0)
        done.stdout = out.read()
    return done


def wait_for_uninstaller(timeout=120):
    deadline = time.monotonic() + timeout
    while any(
        b"~nsu" in open(f"/proc/{pid}/cmdline", "rb").read()
        for pid in filter(str.isdigit, os.listdir("/proc"))
        if os.path.exists(f"/proc/{pid}/cmdline")
    ):
        if time.monotonic() > deadline:
            raise AssertionError("the uninstaller did not end")
        time.sleep(0.1)


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zorvex-signing-")
        cls.cert = os.path.join(cls.tmp, "cert.pem")
        key = os.path.join(cls.tmp, "key.pem")
        cls.p12 = os.path.join(cls.tmp, "publisher.p12")
        run(
            "openssl",
            "req",
            "-x509",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-keyout",
            key,
            "-out",
            cls.cert,
            "-days",
            "2",
            "-subj",
            PUBLISHER,
            "-addext",
            "extendedKeyUsage=codeSigning",
        )
        run(
            "openssl",
            "pkcs12",
            "-export",
            "-inkey",
            key,
            "-in",
            cls.cert,
            "-out",
            cls.p12,
            "-passout",
            "pass:" + PASSWORD,
        )
        cls.password_file = os.path.join(cls.tmp, "password")
        with open(cls.password_file, "w") as f:
            f.write(PASSWORD)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, True)

    def signing_env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZORVEX_SIGN_")}
        env.update({"ZORVEX_SIGN_PKCS12": self.p12, "SOURCE_DATE_EPOCH": EPOCH})
        env.update(extra)
        return env

    def copy(self, source, name):
        folder = tempfile.mkdtemp(dir=self.tmp)
        path = os.path.join(folder, name)
        shutil.copyfile(source, path)
        return path

    def assert_signed(self, path):
        done = run("osslsigncode", "verify", "-CAfile", self.cert, "-in", path, check=False)
        text = done.stdout.decode("utf-8", "replace")
        self.assertEqual(done.returncode, 0, text)
        self.assertIn("Signature verification: ok", text)
        self.assertIn("Subject: " + PUBLISHER, text)

    def build_installer(self, env):
        folder = tempfile.mkdtemp(dir=self.tmp)
        exe = self.copy(EXE, "zorvex-client.exe")
        console = self.copy(CONSOLE_EXE, "zorvex-client.com")
        run(SIGN, exe, console, env=env)
        setup = os.path.join(folder, "zorvex-client-0.2.0-setup.exe")
        run(
            MAKENSIS,
            "-V2",
            "-NOCD",
            "-DZORVEX_VERSION=0.2.0",
            "-DZORVEX_EXE=" + exe,
            "-DZORVEX_CONSOLE_EXE=" + console,
            "-DZORVEX_SOURCE_DIR=" + SOURCE_DIR,
            "-DZORVEX_OUTFILE=" + setup,
            "-DZORVEX_SIGN=" + SIGN,
            os.path.join(SOURCE_DIR, "packaging", "windows", "installer.nsi"),
            env=env,
        )
        return exe, console, setup

    def build_release(self, env):
        """The build's own programs and installer, made again under `env` by the whole build at
        the CI's parallelism, as tools/build-windows.sh runs it (one make, where every target
        that is due runs side by side; naming targets on the command line would build them one
        after the other); the output of the build."""
        for path in (EXE, CONSOLE_EXE, INSTALLER):
            if os.path.exists(path):
                os.remove(path)
        done = run(CMAKE, "--build", BUILD_DIR, "-j", str(JOBS), env=env, check=False)
        self.assertEqual(done.returncode, 0, done.stdout.decode("utf-8", "replace"))
        return done.stdout

    def test_the_published_programs_are_made_once_in_a_parallel_signed_build(self):
        # One target owns the command; the others wait for that target. Two owners may run it at
        # once (signing then fails on the other's half-written file), or not, as make's timing
        # goes: the Makefiles say which it can be.
        owners = [
            os.path.relpath(path, BUILD_DIR)
            for path in glob.glob(os.path.join(BUILD_DIR, "**", "build.make"), recursive=True)
            if STRIPPING in pathlib.Path(path).read_bytes()
        ]
        if owners:
            self.assertEqual(len(owners), 1, owners)
        # Put back what a build without a certificate makes, for the tests that come after.
        unsigned = {k: v for k, v in os.environ.items() if not k.startswith("ZORVEX_SIGN_")}
        self.addCleanup(self.build_release, unsigned)
        env = self.signing_env(ZORVEX_SIGN_PASSWORD_FILE=self.password_file)
        output = self.build_release(env)
        # Two targets running the one command at once overwrite each other's files.
        self.assertEqual(output.count(STRIPPING), 1, output.decode("utf-8", "replace"))
        for path in (EXE, CONSOLE_EXE, INSTALLER):
            with self.subTest(os.path.basename(path)):
                self.assert_signed(path)

    def test_the_password_comes_from_a_file_or_the_environment(self):
        cases = [
            ("a password file", {"ZORVEX_SIGN_PASSWORD_FILE": self.password_file}),
            ("the password in a variable", {"ZORVEX_SIGN_PASSWORD": PASSWORD}),
        ]
        signed = []
        for label, extra in cases:
            with self.subTest(label):
                for source, name in (
                    (EXE, "zorvex-client.exe"),
                    (CONSOLE_EXE, "zorvex-client.com"),
                ):
                    path = self.copy(source, name)
                    run(SIGN, path, env=self.signing_env(**extra))
                    self.assert_signed(path)
                    with open(path, "rb") as f:
                        signed.append(f.read())
        # One commit, one date: signing again gives the same bytes.
        self.assertEqual(signed[0], signed[2])
        self.assertEqual(signed[1], signed[3])

    def test_a_wrong_password_stops_the_build(self):
        path = self.copy(EXE, "zorvex-client.exe")
        with open(path, "rb") as f:
            before = f.read()
        done = run(SIGN, path, env=self.signing_env(ZORVEX_SIGN_PASSWORD="wrong"), check=False)
        self.assertNotEqual(done.returncode, 0)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_without_a_certificate_nothing_is_signed(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZORVEX_SIGN_")}
        exe, console, setup = self.build_installer(env)
        for path, source in ((exe, EXE), (console, CONSOLE_EXE)):
            with open(path, "rb") as a, open(source, "rb") as b:
                self.assertEqual(a.read(), b.read())
        for path in (exe, setup):
            done = run("osslsigncode", "verify", "-CAfile", self.cert, "-in", path, check=False)
            self.assertNotEqual(done.returncode, 0)

    def test_a_signed_release_installs_and_uninstalls(self):
        env = self.signing_env(ZORVEX_SIGN_PASSWORD_FILE=self.password_file)
        exe, console, setup = self.build_installer(env)
        for path in (exe, console, setup):
            with self.subTest(os.path.basename(path)):
                self.assert_signed(path)

        folder = "C:\\Signe"
        self.addCleanup(shutil.rmtree, unix_path(folder), True)
        self.assertEqual(wine(setup, "/S", "/D=" + folder).returncode, 0)
        installed = unix_path(folder)
        # The uninstaller was written by the setup program: makensis signed it before packing.
        for name in ("uninstall.exe", "zorvex-client.exe", "zorvex-client.com"):
            with self.subTest("installed " + name):
                self.assert_signed(os.path.join(installed, name))
        version = wine(folder + "\\zorvex-client.com", "--version")
        self.assertEqual((version.returncode, version.stdout), (0, b"zorvex-client 0.2.0\n"))
        self.assertEqual(wine(folder + "\\uninstall.exe", "/S").returncode, 0)
        wait_for_uninstaller()
        self.assertFalse(os.path.exists(installed))


if __name__ == "__main__":
    unittest.main(verbosity=2)
