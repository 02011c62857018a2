#!/usr/bin/env python3
"""The desktop program as a user meets it, one case per process: the real executable under Xvfb
and a private session bus, driven through WebKitWebDriver, with the stand-in backend.

    gui_test.py CASE --build-dir DIR --logs DIR --website URL --backend URL --font-css URL
                --font-file URL [--out FILE] [--keep]

Exits 77 (skipped) when the X server, the session bus or the WebDriver is missing."""

import argparse
import json
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (
    SKIP,
    TOGGLE_CORNER,
    X11,
    Program,  # noqa: E402
    WebDriver,
    expect_equal,
    missing_tools,
    near,
    page_colours,
    process_age_ms,
    reexec_under_display,
    toggle_face_points,
    wait_until,
)

PAGE_TIMEOUT = 60  # a loaded two-core machine can take a while to start the web process


def host_of(url):
    return url.split("://", 1)[1].split("/", 1)[0].split(":", 1)[0]


def expected_policy(a):
    """The page's content policy, written out independently of the program."""
    return "; ".join(
        [
            f"default-src 'self' {a.website} {a.backend} {a.font_css} {a.font_file}",
            "script-src 'self' 'unsafe-inline' 'unsafe-eval'",
            f"style-src 'self' 'unsafe-inline' {a.font_css}",
            f"frame-src {a.website}",
            f"img-src 'self' {a.website} {a.backend} data: blob:",
            f"connect-src 'self' {a.website} {a.backend} wss://{host_of(a.website)}",
            f"font-src 'self' {a.font_file} data:",
        ]
    )


INVOKE = """
const [command, args, done] = arguments;
window.zorvex.invoke(command, args).then(
  (value) => done({resolved: value}),
  (reason) => done({rejected: reason instanceof Error ? {error: reason.message} : reason}));
"""


def invoke(driver, command, args=None):
    return driver.execute_async(INVOKE, command, args)


def event_lines(driver):
    return driver.execute(
        "return [...document.querySelectorAll('#eventLog .event-item')]"
        ".map(e => e.textContent.replace(/^\\d\\d:\\d\\d:\\d\\d /, ''));"
    )


class Session:
    """The program started by WebKitWebDriver, its page loaded."""

    def __init__(self, args, case):
        self.args = args
        self.program = Program(args, case)
        self.driver = None
        if case == "links":
            self.opened = default_browser_stand_in(self.program)
        self.driver = WebDriver(self.program.env, os.path.join(self.program.root, "webdriver.log"))
        self.driver.start(self.program.launcher, ["--automation"])
        wait_until(
            lambda: self.driver.execute("return document.readyState") == "complete",
            PAGE_TIMEOUT,
            "the page to load",
        )
        wait_until(
            lambda: self.driver.text("#watcherStatus") not in (None, "—"),
            PAGE_TIMEOUT,
            "the page script to run",
        )
        self.title = f"Zorvex Stats — {host_of(args.website)}"

    def window(self):
        return wait_until(lambda: X11().find_window(self.title), 20, "the main window")

    def close(self):
        if self.driver is not None:
            self.driver.close()
        self.program.close(self.args.keep)


def case_page(s):
    d = s.driver
    expect_equal(d.execute("return location.href"), "zorvex://app/", "page address")
    expect_equal(d.execute("return document.title"), "Zorvex Client", "document title")
    headers = d.execute_async(
        """
        const done = arguments[0];
        Promise.all(['/', '/assets/main.js', '/assets/style.css'].map((p) => fetch(p).then((r) =>
            [p, r.headers.get('content-type'), r.headers.get('content-security-policy')])))
          .then(done, (e) => done(String(e)));"""
    )
    policy = expected_policy(s.args)
    expect_equal(
        headers,
        [
            ["/", "text/html; charset=utf-8", policy],
            ["/assets/main.js", "text/javascript; charset=utf-8", policy],
            ["/assets/style.css", "text/css; charset=utf-8", policy],
        ],
        "response headers",
    )
    # The style sheet and the module both took effect under that policy.
    expect_equal(
        d.execute("return getComputedStyle(document.body).backgroundColor"),
        "rgb(13, 18, 32)",
        "page background from the style sheet",
    )
    expect_equal(event_lines(d)[-1], "🚀 Zorvex Client démarré", "first event line")
    expect_equal(
        d.execute("return document.getElementById('webFrame').getAttribute('src')"),
        s.args.website,
        "frame source",
    )
    # The policy is enforced, not only sent: an image from elsewhere is refused.
    violation = d.execute_async(
        """
        const done = arguments[0];
        document.addEventListener('securitypolicyviolation',
            (e) => done([e.effectiveDirective, e.blockedURI]), {once: true});
        const img = new Image(); img.src = 'https://elsewhere.invalid/x.png';
        document.body.appendChild(img);"""
    )
    expect_equal(violation, ["img-src", "https://elsewhere.invalid/x.png"], "policy violation")
    expect_equal(d.execute("return typeof window.zorvex.invoke"), "function", "bridge in the page")
    # The window: its title names the website's host and it is shown.
    x = X11()
    assert x.is_viewable(s.window()), "the main window is not shown at start"
    # The top-level document cannot be moved off the packaged origin.
    d.execute(
        "setTimeout(() => { location.href = arguments[0] + '/elsewhere'; }, 0);", s.args.website
    )
    time.sleep(3)
    wait_until(
        lambda: d.execute("return location.href") == "zorvex://app/"
        and d.execute("return document.readyState") == "complete",
        PAGE_TIMEOUT,
        "the page to stay on its origin",
    )
    wait_until(
        lambda: invoke(d, "watcher_status").get("resolved") in ("running", "stopped"),
        PAGE_TIMEOUT,
        "the bridge to answer after the navigation attempt",
    )


def case_autostart(s):
    d = s.driver
    wait_until(lambda: d.text("#watcherStatus") == "Actif ✅", PAGE_TIMEOUT, "status Actif ✅")
    uploads = wait_until(s.program.uploads, 60, "a race upload at the stand-in backend")
    keys = [json.loads(u["body"])["data"]["raceKey"] for u in uploads]
    assert len(keys) == 1, f"expected the sample log's one accepted race, got {keys}"
    lines = wait_until(
        lambda: [l for l in event_lines(d) if l.startswith("✅ sent ")],
        30,
        "the upload event on the page",
    )
    expect_equal(lines, [f"✅ sent {keys[0]}"], "upload event line")
    all_lines = event_lines(d)
    for expected in ("🟢 Watcher auto-démarré", f"cfg loaded — log_dir: {s.program.logs}"):
        assert expected in all_lines, f"{expected!r} missing from {all_lines}"
    expect_equal(invoke(d, "get_sent_count"), {"resolved": 1}, "get_sent_count")


def case_acl(s):
    d = s.driver
    for command, args in [
        ("window_hide", None),
        ("window_show", None),
        ("window_set_size", {"width": 400, "height": 300}),
        ("event_emit", {"event": "tray-action", "payload": "stop_watcher"}),
        ("app_name", None),
        ("app_version", None),
        ("no_such_command", None),
    ]:
        expect_equal(
            invoke(d, command, args),
            {"rejected": {"error": f"Command {command} not allowed by ACL"}},
            command,
        )
    # Refused means without effect: the window is still shown, and the granted calls work.
    assert X11().is_viewable(s.window()), "a refused window_hide hid the window"
    expect_equal(d.execute("return document.visibilityState"), "visible", "page visibility")
    status = invoke(d, "watcher_status")
    assert status.get("resolved") in ("running", "stopped"), status
    assert isinstance(invoke(d, "get_sent_count").get("resolved"), int)
    unlisten = d.execute_async(
        """
        const done = arguments[0];
        window.zorvex.listen('watcher-event', () => {}).then((off) => off()).then(
            () => done('ok'), (e) => done(String(e && e.message || e)));"""
    )
    expect_equal(unlisten, "ok", "listen then unlisten")


def case_frames(s):
    d = s.driver
    # The website's frame gets no bridge.
    d.switch_to_frame(d.find("#webFrame"))
    expect_equal(
        d.execute("return typeof window.zorvex"), "undefined", "bridge in the website frame"
    )
    d.switch_to_parent()
    # A document of another origin in a frame (sandboxed: an opaque origin) cannot reach the
    # bridge: no API, no handler in its world, no access to the top document and its events.
    d.execute(
        """
        const f = document.createElement('iframe');
        f.id = 'probe'; f.sandbox = 'allow-scripts';
        f.srcdoc = '<p>probe</p>';
        document.body.appendChild(f);"""
    )
    wait_until(
        lambda: d.execute(
            "const f = document.getElementById('probe');" "return !!f && !!f.contentWindow;"
        ),
        20,
        "the probe frame",
    )
    time.sleep(1)
    d.switch_to_frame(d.find("#probe"))
    report = d.execute_async(
        """
        const done = arguments[0];
        const out = {};
        out.api = typeof window.zorvex;
        out.handler = typeof (window.webkit && window.webkit.messageHandlers &&
                              window.webkit.messageHandlers.zorvex);
        try { out.parentApi = typeof parent.zorvex.invoke; } catch (e) { out.parentApi = e.name; }
        try { parent.document.dispatchEvent(new CustomEvent('zorvex:call')); out.parentDoc = 'reached'; }
        catch (e) { out.parentDoc = e.name; }
        let replied = false;
        document.addEventListener('zorvex:reply', () => { replied = true; });
        document.dispatchEvent(new CustomEvent('zorvex:call',
            {detail: JSON.stringify({id: 1, command: 'watcher_status', args: null})}));
        setTimeout(() => { out.replied = replied; done(out); }, 1500);"""
    )
    d.switch_to_parent()
    expect_equal(
        report,
        {
            "api": "undefined",
            "handler": "undefined",
            "parentApi": "SecurityError",
            "parentDoc": "SecurityError",
            "replied": False,
        },
        "what the frame reached",
    )
    assert invoke(d, "watcher_status").get("resolved") in ("running", "stopped")


def default_browser_stand_in(program):
    """The user's default browser for http and https, in the program's own XDG folders: a script
    that writes each address it is given to a file, whose path this returns."""
    opened = os.path.join(program.root, "opened.txt")
    data, config = program.env["XDG_DATA_HOME"], program.env["XDG_CONFIG_HOME"]
    os.makedirs(os.path.join(data, "applications"), exist_ok=True)
    os.makedirs(config, exist_ok=True)
    script = os.path.join(program.root, "browser.sh")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
    os.chmod(script, 0o755)
    with open(os.path.join(data, "applications", "zorvex-test-browser.desktop"), "w") as f:
        f.write(
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
        )
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write(
            "[Default Applications]\nx-scheme-handler/http=zorvex-test-browser.desktop\n"
            "x-scheme-handler/https=zorvex-test-browser.desktop\n"
        )
    return opened


def case_links(s):
    """A link the user opens in a new window opens in the user's browser; a window opened by
    script opens nothing, and the page never moves."""
    d = s.driver

    def opened():
        try:
            with open(s.opened) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    page = d.execute("return location.href")
    d.execute(
        """
        const a = document.createElement('a');
        a.id = 'away'; a.href = 'https://example.org/rules'; a.target = '_blank';
        a.textContent = 'rules';
        a.style = 'position:fixed;left:20px;top:20px;z-index:99999;background:#fff;padding:8px';
        document.body.appendChild(a);"""
    )
    d.click(d.find("#away"))
    wait_until(lambda: opened() == ["https://example.org/rules"], 20, "the new window's link")
    d.execute("window.open('https://example.com/popup')")
    time.sleep(2)
    expect_equal(opened(), ["https://example.org/rules"], "what went to the browser")
    expect_equal(d.execute("return location.href"), page, "the page moved")


def case_close(s):
    d = s.driver
    x = X11()
    window = s.window()
    x.request_close(window)
    wait_until(lambda: not x.is_viewable(window), 20, "the window to hide on close")
    wait_until(
        lambda: d.execute("return document.visibilityState") == "hidden",
        20,
        "the page to be hidden",
    )
    # Still the same window and page, alive behind the hidden window.
    assert x.find_window(s.title) == window, "the window was destroyed, not hidden"
    expect_equal(s.program.exit_code(), None, "the program ended on close")
    assert invoke(d, "watcher_status").get("resolved") in ("running", "stopped")


def case_tray(s, watcher):
    import dbus

    d = s.driver
    registration = json.loads(wait_until(watcher.stdout.readline, 60, "the tray icon to register"))
    bus = dbus.SessionBus()
    item = bus.get_object(registration["service"], registration["path"])
    props = dbus.Interface(item, dbus.PROPERTIES_IFACE).GetAll("org.kde.StatusNotifierItem")
    # The title, then the uploads' counts once a race has gone out ("— 1 envoyée").
    title = str(props["Title"])
    base = "Zorvex Client — Watcher"
    assert title in (base, base + " — 1 envoyée"), f"tray title: {title!r}"

    expect_equal(str(props["Status"]), "Active", "tray status")
    icon = os.path.join(str(props["IconThemePath"]), str(props["IconName"]) + ".png")
    with open(icon, "rb") as f, open(
        os.path.join(s.args.source_dir, "icons", "32x32.png"), "rb"
    ) as g:
        assert f.read() == g.read(), "the tray icon is not the application icon"

    menu = dbus.Interface(
        bus.get_object(registration["service"], str(props["Menu"])), "com.canonical.dbusmenu"
    )
    _, (_, _, children) = menu.GetLayout(0, -1, ["label"])
    items = {str(c[1]["label"]): int(c[0]) for c in children}
    labels = [str(c[1]["label"]) for c in children]
    expect_equal(
        labels,
        [
            "Afficher",
            "▶ Démarrer Watcher",
            "■ Arrêter Watcher",
            f"🌐 {host_of(s.args.website)}",
            "Quitter",
        ],
        "tray menu",
    )

    def click(label):
        menu.Event(items[label], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))

    wait_until(lambda: d.text("#watcherStatus") == "Actif ✅", PAGE_TIMEOUT, "the auto-start")
    click("■ Arrêter Watcher")
    wait_until(lambda: "🔴 Watcher arrêté (via tray)" in event_lines(d), 20, "the tray stop")
    expect_equal(d.text("#watcherStatus"), "Arrêté", "status after the tray stop")
    expect_equal(
        invoke(d, "watcher_status"), {"resolved": "stopped"}, "watcher after the tray stop"
    )
    click("▶ Démarrer Watcher")
    wait_until(lambda: "🟢 Watcher démarré (via tray)" in event_lines(d), 20, "the tray start")
    expect_equal(d.text("#watcherStatus"), "Actif ✅", "status after the tray start")

    x = X11()
    window = s.window()
    for show in (
        lambda: click("Afficher"),
        lambda: dbus.Interface(item, "org.kde.StatusNotifierItem").SecondaryActivate(0, 0),
    ):
        x.request_close(window)
        wait_until(lambda: not x.is_viewable(window), 20, "the window to hide")
        show()
        wait_until(lambda: x.is_viewable(window), 20, "the tray to show the window")
    wait_until(
        lambda: d.execute("return document.visibilityState") == "visible",
        20,
        "the page to be visible again",
    )
    # The same page, in the same state: the tray lines are still listed.
    assert "🟢 Watcher démarré (via tray)" in event_lines(d)

    click("Quitter")
    code = wait_until(
        lambda: s.program.exit_code() is not None and [s.program.exit_code()],
        30,
        "the program to quit",
    )
    expect_equal(code, [0], "exit code after Quitter")


def take_screenshot(args):
    """The window as a user sees it, panel open, after the first upload. The program runs
    undriven here: a driven view may hold back its paints, so the page is clicked through X."""
    program = Program(args, "screenshot")
    process = subprocess.Popen(
        [program.binary], env=program.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
    )
    try:
        wait_until(program.uploads, 120, "the first upload")
        x = X11()
        wait_until(
            lambda: x.find_window(f"Zorvex Stats — {host_of(args.website)}"), 20, "the window"
        )
        time.sleep(2)
        x.click(1400 - 16 - 26, 900 - 16 - 26)  # the round toggle at the bottom-right corner
        x.click(700, 300)  # away from the toggle, so no tooltip covers the panel
        time.sleep(3)
        subprocess.check_call(
            [
                sys.executable,
                "-c",
                """
import sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, 1400, 900).savev(sys.argv[1], 'png', [], [])
""",
                args.out,
            ]
        )
    finally:
        process.terminate()
        process.wait(20)
        program.close(args.keep)
    print("PASS: screenshot")
    return 0


def first_frames(args):
    """From the window's first appearance until its page shows, every look at the window finds
    the page's background, and the closed panel's toggle once the page paints: never the
    toolkit's window colour nor the screen behind the window. Then the toggle stays; the rest is
    the website's frame, which may paint anything. The program runs undriven, as a user starts
    it."""
    program = Program(args, "paint")
    colours = page_colours(args.source_dir)
    background = colours["bg-dark"]
    process = subprocess.Popen(
        [program.binary], env=program.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
    )
    try:
        x = X11()
        before, after, shown_at = 0, 0, None
        deadline = time.monotonic() + PAGE_TIMEOUT
        while shown_at is None or time.monotonic() < shown_at + 2:
            assert time.monotonic() < deadline, f"the page did not show in {PAGE_TIMEOUT} s"
            assert process.poll() is None, f"the program ended with {process.returncode}"
            window = x.window_of_pid(process.pid)
            frame = window and x.grab(window)
            if not frame:
                time.sleep(0.005)
                continue
            age = round(process_age_ms(process.pid))
            w, h, corner = frame.width, frame.height, TOGGLE_CORNER
            face = [frame.at(px, py) for px, py in toggle_face_points(w, h)]
            if all(near(c, colours["bg-panel"]) for c in face):
                shown_at = shown_at or time.monotonic()
                after += 1
                continue
            assert shown_at is None, f"{age} ms after start the toggle went away again"
            before += 1
            # Before the page's first frame, the whole window is the page's background.
            if not (
                frame.only(background, 0, 0, w, h - corner)
                and frame.only(background, 0, h - corner, w - corner, h)
                and all(c == background for c in face)
            ):
                seen = (
                    frame.colours(0, 0, w, h - corner)
                    | frame.colours(0, h - corner, w - corner, h)
                    | set(face)
                ) - {background}
                raise AssertionError(
                    f"{age} ms after start the window shows "
                    f"{sorted(f'#{c:06x}' for c in seen)[:8]} beside the page's "
                    f"background #{background:06x}"
                )
        # Start-up was seen, not only its end: the window was looked at before the page showed.
        assert before > 0, "the page was already shown at the first look at the window"
    finally:
        process.terminate()
        process.wait(20)
        program.close(args.keep)
    print(f"PASS: paint ({before} looks at the window before the page showed, {after} after)")
    return 0


def second_copy(args):
    """A second start hands over to the running copy: it shows and focuses the hidden window and
    ends with 0, and the first copy goes on."""
    program = Program(args, "second")
    title = f"Zorvex Stats — {host_of(args.website)}"
    first = subprocess.Popen(
        [program.binary], env=program.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
    )
    try:
        x = X11()
        window = wait_until(lambda: x.find_window(title), PAGE_TIMEOUT, "the first copy's window")
        wait_until(lambda: x.is_viewable(window), 20, "the window to show")
        x.request_close(window)
        wait_until(lambda: not x.is_viewable(window), 20, "the window to hide")
        second = subprocess.run(
            [program.binary],
            env=program.env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=60,
        )
        expect_equal(second.returncode, 0, "the second copy's exit code")
        wait_until(lambda: x.is_viewable(window), 20, "the first copy's window to show again")
        expect_equal(first.poll(), None, "the first copy ended")
        # A logout or `kill` ends it as "Quitter" does: through its teardown, with 0.
        first.send_signal(signal.SIGTERM)
        expect_equal(first.wait(20), 0, "the exit code after SIGTERM")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait(20)
        program.close(args.keep)
    print("PASS: second")
    return 0


def join_handed_over(args):
    """An organiser's join file given to a second start (`--join FILE`, as "Open with" and a
    double click give it) goes to the running copy, which shows its window and offers the file
    in the settings form; the second copy ends with 0."""
    program = Program(args, "join")
    title = f"Zorvex Stats — {host_of(args.website)}"
    join = os.path.join(program.root, "cup é.zorvex")
    with open(join, "w") as f:
        json.dump({"appwrite_endpoint": "https://org.example.net/v1", "tournament_id": "t"}, f)
    log = os.path.join(program.prog, "watcher_debug.log")

    def offered():
        if not os.path.exists(log):
            return False
        with open(log, encoding="utf-8", errors="replace") as f:
            return f"join file offered: {join}" in f.read()

    first = subprocess.Popen(
        [program.binary], env=program.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
    )
    try:
        x = X11()
        window = wait_until(lambda: x.find_window(title), PAGE_TIMEOUT, "the first copy's window")
        x.request_close(window)
        wait_until(lambda: not x.is_viewable(window), 20, "the window to hide")
        second = subprocess.run(
            [program.binary, "--join", join],
            env=program.env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=60,
        )
        expect_equal(second.returncode, 0, "the second copy's exit code")
        wait_until(offered, 20, "the running copy to offer the join file")
        wait_until(lambda: x.is_viewable(window), 20, "the window to show again")
        expect_equal(first.poll(), None, "the first copy ended")
    finally:
        first.terminate()
        first.wait(20)
        program.close(args.keep)
    print("PASS: join")
    return 0


def hidden_start(args):
    """Started at logon (--hidden, as the autostart entry starts it): the page loads and its
    watcher uploads while the window stays hidden; a second start shows the window, as the
    tray's "Afficher" does."""
    program = Program(args, "hidden")
    title = f"Zorvex Stats — {host_of(args.website)}"
    first = subprocess.Popen(
        [program.binary, "--hidden"],
        env=program.env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    try:
        wait_until(program.uploads, 120, "the first upload with the window hidden")
        x = X11()
        window = x.find_window(title)
        assert window is None or not x.is_viewable(window), "the window showed at a hidden start"
        second = subprocess.run(
            [program.binary],
            env=program.env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=60,
        )
        expect_equal(second.returncode, 0, "the second copy's exit code")
        window = wait_until(lambda: x.find_window(title), 20, "the window")
        wait_until(lambda: x.is_viewable(window), 20, "the window to show")
        expect_equal(first.poll(), None, "the first copy ended")
    finally:
        first.terminate()
        first.wait(20)
        program.close(args.keep)
    print("PASS: hidden")
    return 0


def run_inside(args):
    watcher = None
    if args.case == "tray":
        try:
            import dbus  # noqa: F401
        except ImportError:
            print("SKIP: python3-dbus is missing")
            return SKIP
        watcher = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(__file__), "sni_watcher.py")],
            stdout=subprocess.PIPE,
            text=True,
        )
        expect_equal(json.loads(watcher.stdout.readline()), {"ready": True}, "tray watcher")
    if args.case == "screenshot":
        return take_screenshot(args)
    if args.case == "second":
        return second_copy(args)
    if args.case == "hidden":
        return hidden_start(args)
    if args.case == "join":
        return join_handed_over(args)
    if args.case == "paint":
        return first_frames(args)
    session = Session(args, args.case)
    try:
        if watcher is not None:
            case_tray(session, watcher)
        else:
            globals()[f"case_{args.case}"](session)
        print(f"PASS: {args.case}")
        return 0
    finally:
        session.close()
        if watcher is not None:
            watcher.kill()
            watcher.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument(
        "case",
        choices=[
            "page",
            "autostart",
            "acl",
            "frames",
            "links",
            "close",
            "tray",
            "second",
            "paint",
            "screenshot",
            "hidden",
            "join",
        ],
    )
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--logs", required=True)
    parser.add_argument("--website", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--font-css", required=True)
    parser.add_argument("--font-file", required=True)
    parser.add_argument("--out", default="screenshot.png")
    parser.add_argument("--keep", action="store_true", help="keep the temp folder")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        missing = missing_tools()
        if missing:
            print(f"SKIP: missing {', '.join(missing)}")
            return SKIP
        return reexec_under_display(sys.argv[1:])
    try:
        return run_inside(args)
    except AssertionError as failure:
        print(f"FAIL: {args.case}: {failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
