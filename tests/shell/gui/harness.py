"""What the desktop GUI tests share: a W3C WebDriver client on urllib, an X11 client on ctypes, and
a program folder with settings, a log folder and the stand-in backend. Standard library only
(plus python3-dbus in the tray test)."""

import array
import base64
import ctypes
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def wait_until(check, timeout, what, interval=0.2):
    """Polls check() until it returns something true; fails the test with `what` on timeout."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout}s waiting for {what} (last: {last!r})")


def expect_equal(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_age_ms(pid):
    """Milliseconds since process `pid` started, on the clock the programs report their own
    start-up times with."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    start_ticks = int(stat[stat.rindex(")") + 2 :].split()[19])
    now_ms = time.clock_gettime(time.CLOCK_BOOTTIME) * 1000
    return now_ms - start_ticks * 1000 / os.sysconf("SC_CLK_TCK")


def page_colours(source_dir):
    """The page's named colours ("bg-dark", "bg-panel", ...) as 0xRRGGBB, from its style sheet."""
    with open(os.path.join(source_dir, "web", "style.css"), encoding="utf-8") as f:
        return {
            name: int(value, 16)
            for name, value in re.findall(r"--([\w-]+):\s*#([0-9a-fA-F]{6})\b", f.read())
        }


# The closed panel is its round toggle alone: 52 px wide, 16 px from the window's right edge and
# 16 px plus the panel's 8 px gap (the collapsed body below it keeps it) from the bottom, with a
# shadow up to 24 px wide around it.
TOGGLE_RADIUS, TOGGLE_MARGIN, PANEL_GAP, TOGGLE_SHADOW = 26, 16, 8, 24
# The side of the bottom-right square that holds all of it.
TOGGLE_CORNER = TOGGLE_MARGIN + PANEL_GAP + 2 * TOGGLE_RADIUS + TOGGLE_SHADOW


def toggle_centre(width, height):
    return width - TOGGLE_MARGIN - TOGGLE_RADIUS, height - TOGGLE_MARGIN - PANEL_GAP - TOGGLE_RADIUS


def toggle_face_points(width, height):
    """Three points of the toggle's face, clear of its emoji, its badge and its border."""
    x, y = toggle_centre(width, height)
    return [(x - 17, y), (x + 17, y + 4), (x, y + 17)]


def near(colour, expected, tolerance=2):
    return all(
        abs(((colour >> s) & 0xFF) - ((expected >> s) & 0xFF)) <= tolerance for s in (0, 8, 16)
    )


class WebDriverError(Exception):
    pass


class WebDriver:
    """The few W3C WebDriver commands the tests use, against one WebKitWebDriver process."""

    def __init__(self, env, log_path):
        self.port = free_port()
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            env=env,
            stdout=self.log,
            stderr=subprocess.STDOUT,
        )
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        wait_until(self._ready, 30, "WebKitWebDriver to listen")

    def _ready(self):
        try:
            return self._request("GET", "/status", timeout=2) is not None
        except (OSError, WebDriverError):
            return False

    def _request(self, method, path, body=None, timeout=120):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            self.base + path, data=data, method=method, headers={"Content-Type": "application/json"}
        )
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            raise WebDriverError(error.read().decode(errors="replace")) from None

    def start(self, binary, args):
        options = {"binary": binary, "args": args}
        value = self._request(
            "POST",
            "/session",
            {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}},
        )
        self.session = value["sessionId"]

    def _s(self, path):
        return f"/session/{self.session}{path}"

    def execute(self, script, *args):
        return self._request(
            "POST", self._s("/execute/sync"), {"script": script, "args": list(args)}
        )

    def execute_async(self, script, *args):
        """`script` ends by calling arguments[arguments.length - 1] with its result."""
        return self._request(
            "POST", self._s("/execute/async"), {"script": script, "args": list(args)}
        )

    def find(self, css):
        return self._request("POST", self._s("/element"), {"using": "css selector", "value": css})[
            ELEMENT
        ]

    def click(self, element):
        self._request("POST", self._s(f"/element/{element}/click"), {})

    def switch_to_frame(self, element):
        self._request("POST", self._s("/frame"), {"id": {ELEMENT: element}})

    def switch_to_parent(self):
        self._request("POST", self._s("/frame/parent"), {})

    def screenshot(self):
        return base64.b64decode(self._request("GET", self._s("/screenshot")))

    def text(self, css):
        return self.execute(
            "const e = document.querySelector(arguments[0]); return e && e.textContent;", css
        )

    def close(self):
        if self.session is not None:
            try:
                self._request("DELETE", self._s(""), timeout=20)
            except (OSError, WebDriverError):
                pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _XImage(ctypes.Structure):
    # The leading members of Xlib's XImage, as far as the pixel layout.
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# Windows come and go while the tests look at them: an X error (a window destroyed between two
# requests) must not end the test process, as Xlib's default handler would.
_ignore_x_errors = _ERROR_HANDLER(lambda display, event: 0)


class Frame:
    """Pixels read from the screen: `width` x `height` values 0xRRGGBB, row by row."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def at(self, x, y):
        return self.pixels[y * self.width + x]

    def only(self, colour, x0, y0, x1, y1):
        """True when every pixel of the rectangle [x0, x1) x [y0, y1) is `colour`."""
        row = array.array("I", [colour]).tobytes() * (x1 - x0)
        return all(
            self.pixels[y * self.width + x0 : y * self.width + x1].tobytes() == row
            for y in range(y0, y1)
        )

    def colours(self, x0, y0, x1, y1):
        """The set of colours in the rectangle [x0, x1) x [y0, y1)."""
        out = set()
        for y in range(max(y0, 0), min(y1, self.height)):
            row = y * self.width
            out.update(self.pixels[row + max(x0, 0) : row + min(x1, self.width)])
        return out


class X11:
    """Finds the program's top-level window, reads whether it is mapped, and asks it to close the
    way a window manager does (WM_DELETE_WINDOW)."""

    class Attributes(ctypes.Structure):
        _fields_ = [
            ("x", ctypes.c_int),
            ("y", ctypes.c_int),
            ("width", ctypes.c_int),
            ("height", ctypes.c_int),
            ("border_width", ctypes.c_int),
            ("depth", ctypes.c_int),
            ("visual", ctypes.c_void_p),
            ("root", ctypes.c_ulong),
            ("class_", ctypes.c_int),
            ("bit_gravity", ctypes.c_int),
            ("win_gravity", ctypes.c_int),
            ("backing_store", ctypes.c_int),
            ("backing_planes", ctypes.c_ulong),
            ("backing_pixel", ctypes.c_ulong),
            ("save_under", ctypes.c_int),
            ("colormap", ctypes.c_ulong),
            ("map_installed", ctypes.c_int),
            ("map_state", ctypes.c_int),
            ("all_event_masks", ctypes.c_long),
            ("your_event_mask", ctypes.c_long),
            ("do_not_propagate_mask", ctypes.c_long),
            ("override_redirect", ctypes.c_int),
            ("screen", ctypes.c_void_p),
        ]

    IS_VIEWABLE = 2

    def __init__(self):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XQueryTree.argtypes = [
            ctypes.c_void_p,
            ctypes.c_ulong,
            ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
            ctypes.POINTER(ctypes.c_uint),
        ]
        self.lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p,
            ctypes.c_ulong,
            ctypes.c_ulong,
            ctypes.c_long,
            ctypes.c_long,
            ctypes.c_int,
            ctypes.c_ulong,
            ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)),
        ]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [
            ctypes.c_void_p,
            ctypes.c_ulong,
            ctypes.c_int,
            ctypes.c_long,
            ctypes.c_void_p,
        ]
        self.lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.lib.XGetImage.restype = ctypes.POINTER(_XImage)
        self.lib.XGetImage.argtypes = [
            ctypes.c_void_p,
            ctypes.c_ulong,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_uint,
            ctypes.c_uint,
            ctypes.c_ulong,
            ctypes.c_int,
        ]
        self.lib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        self.lib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
        self.lib.XSetErrorHandler.restype = ctypes.c_void_p
        self.lib.XSetErrorHandler(_ignore_x_errors)
        self.display = self.lib.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("cannot open the X display")

    def find_window(self, title):
        root = self.lib.XDefaultRootWindow(self.display)
        parent, root_out = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.lib.XQueryTree(
            self.display,
            root,
            ctypes.byref(root_out),
            ctypes.byref(parent),
            ctypes.byref(children),
            ctypes.byref(count),
        )
        found = None
        for i in range(count.value):
            if self.title_of(children[i]) == title:
                found = children[i]
        if children:
            self.lib.XFree(children)
        return found

    def title_of(self, window):
        """The window's _NET_WM_NAME (UTF-8), or None."""
        name_atom = self.lib.XInternAtom(self.display, b"_NET_WM_NAME", 0)
        utf8 = self.lib.XInternAtom(self.display, b"UTF8_STRING", 0)
        actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        status = self.lib.XGetWindowProperty(
            self.display,
            window,
            name_atom,
            0,
            1024,
            0,
            utf8,
            ctypes.byref(actual_type),
            ctypes.byref(actual_format),
            ctypes.byref(count),
            ctypes.byref(after),
            ctypes.byref(data),
        )
        if status != 0 or not data:
            return None
        title = bytes(data[: count.value]).decode("utf-8", "replace")
        self.lib.XFree(data)
        return title

    def window_of_pid(self, pid):
        """The shown top-level window whose _NET_WM_PID is `pid`, or None."""
        root = self.lib.XDefaultRootWindow(self.display)
        parent, root_out = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.lib.XQueryTree(
            self.display,
            root,
            ctypes.byref(root_out),
            ctypes.byref(parent),
            ctypes.byref(children),
            ctypes.byref(count),
        ):
            return None
        atom = self.lib.XInternAtom(self.display, b"_NET_WM_PID", 0)
        found = None
        for i in range(count.value):
            actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
            items, after = ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.POINTER(ctypes.c_ubyte)()
            status = self.lib.XGetWindowProperty(
                self.display,
                children[i],
                atom,
                0,
                1,
                0,
                6,
                ctypes.byref(actual_type),
                ctypes.byref(actual_format),
                ctypes.byref(items),
                ctypes.byref(after),
                ctypes.byref(data),
            )  # 6: XA_CARDINAL
            if status == 0 and data:
                if (
                    items.value == 1
                    and ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] == pid
                    and self.is_viewable(children[i])
                ):
                    found = children[i]
                self.lib.XFree(data)
        if children:
            self.lib.XFree(children)
        return found

    def grab(self, window, x=0, y=0, width=None, height=None):
        """What the screen shows of `window` (a Frame), or None while it is not shown."""
        attributes = self.Attributes()
        if not self.lib.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return None
        if attributes.map_state != self.IS_VIEWABLE or attributes.depth != 24:
            return None
        width = attributes.width - x if width is None else width
        height = attributes.height - y if height is None else height
        image = self.lib.XGetImage(
            self.display, window, x, y, width, height, 0xFFFFFFFF, 2
        )  # ZPixmap
        if not image:
            return None
        try:
            info = image.contents
            # 32 bits a pixel, least significant byte first: blue, green, red, unused.
            if info.bits_per_pixel != 32 or info.byte_order != 0:
                return None
            width, height, stride = info.width, info.height, info.bytes_per_line
            raw = ctypes.string_at(info.data, stride * height)
        finally:
            self.lib.XDestroyImage(image)
        if stride != width * 4:
            raw = b"".join(raw[row * stride : row * stride + width * 4] for row in range(height))
        pixels = bytearray(raw)
        pixels[3::4] = bytes(len(pixels) // 4)
        return Frame(width, height, memoryview(pixels).cast("I"))

    def shows_page(self, window, colours):
        """True once `window` shows the page itself, not only a background: the face of the
        closed panel's toggle is painted."""
        attributes = self.Attributes()
        if not self.lib.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return False
        width, height = attributes.width, attributes.height
        x0, y0 = width - TOGGLE_CORNER, height - TOGGLE_CORNER
        box = self.grab(window, x0, y0, TOGGLE_CORNER, TOGGLE_CORNER)
        return box is not None and all(
            near(box.at(x - x0, y - y0), colours["bg-panel"])
            for x, y in toggle_face_points(width, height)
        )

    def is_viewable(self, window):
        attributes = self.Attributes()
        self.lib.XGetWindowAttributes(self.display, window, ctypes.byref(attributes))
        return attributes.map_state == self.IS_VIEWABLE

    def click(self, x, y):
        """A real left click at a screen position, through the XTEST extension."""
        xtst = ctypes.CDLL("libXtst.so.6")
        xtst.XTestFakeMotionEvent.argtypes = [
            ctypes.c_void_p,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_ulong,
        ]
        xtst.XTestFakeButtonEvent.argtypes = [
            ctypes.c_void_p,
            ctypes.c_uint,
            ctypes.c_int,
            ctypes.c_ulong,
        ]
        xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.lib.XFlush(self.display)
        time.sleep(0.3)
        xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.lib.XFlush(self.display)
        time.sleep(0.1)
        xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.lib.XFlush(self.display)

    def request_close(self, window):
        event = _XEvent()
        event.message.type = 33  # ClientMessage
        event.message.window = window
        event.message.message_type = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.message.format = 32
        event.message.data[0] = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.message.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)


class Program:
    """A program folder in a temp dir: a copy of the executable with watcher.config.json beside
    it, a log folder with the sample race log, the stand-in backend, and a per-user folder of its
    own. The program is started through a wrapper that records its exit code."""

    def __init__(self, args, case):
        self.args = args
        self.root = tempfile.mkdtemp(prefix=f"zorvex-gui-{case}-")
        self.prog = os.path.join(self.root, "prog")
        self.logs = os.path.join(self.root, "logs")
        os.makedirs(self.prog)
        shutil.copytree(args.logs, self.logs)
        self.binary = os.path.join(self.prog, "zorvex-client")
        shutil.copy2(os.path.join(args.build_dir, "zorvex-client"), self.binary)
        # The window lives in a module the program loads from its own folder.
        shutil.copy2(os.path.join(args.build_dir, "libzorvex-desktop.so"), self.prog)
        self.exit_file = os.path.join(self.root, "exit-code")
        self.launcher = os.path.join(self.prog, "launch.sh")
        with open(self.launcher, "w") as f:
            f.write(f'#!/bin/sh\n"{self.binary}" "$@"\necho $? > "{self.exit_file}"\n')
        os.chmod(self.launcher, 0o755)

        self.requests = os.path.join(self.root, "requests.jsonl")
        standin = os.path.join(args.build_dir, "tools", "zorvex-standin")
        self.standin = subprocess.Popen(
            [standin, "--record", self.requests],
            stdout=subprocess.PIPE,
            stderr=open(os.path.join(self.root, "standin.log"), "wb"),
        )
        port = json.loads(self.standin.stdout.readline())["port"]
        settings = {
            "appwrite_endpoint": f"http://127.0.0.1:{port}/v1",
            "appwrite_project": "zorvex-test",
            "appwrite_api_key": "test-key",
            "db_id": "zorvex",
            "collection_id": "races",
            "ryujinx_log_dir": self.logs,
            "player_name": "Tester",
            "tournament_id": "cup-1",
            "season_id": "season-1",
        }
        with open(os.path.join(self.prog, "watcher.config.json"), "w") as f:
            json.dump(settings, f)

        self.env = dict(os.environ)
        self.env.pop("APPDATA", None)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            self.env[name] = os.path.join(self.root, name.lower())
        self.env["ZORVEX_TRACE_STARTUP"] = "1"

    def uploads(self):
        """The race documents the stand-in backend received."""
        if not os.path.exists(self.requests):
            return []
        out = []
        with open(self.requests) as f:
            for line in f:
                request = json.loads(line)
                if request.get("method") == "POST":
                    out.append(request)
        return out

    def exit_code(self):
        if not os.path.exists(self.exit_file):
            return None
        with open(self.exit_file) as f:
            text = f.read().strip()
        return int(text) if text else None

    def close(self, keep):
        self.standin.terminate()
        try:
            self.standin.wait(10)
        except subprocess.TimeoutExpired:
            self.standin.kill()
        if keep:
            print(f"kept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def missing_tools():
    return [
        tool
        for tool in ("xvfb-run", "xauth", "dbus-run-session", "WebKitWebDriver")
        if shutil.which(tool) is None
    ]


def reexec_under_display(argv, bus_config=None):
    """Runs this same script again inside a fresh X server and session bus; returns its exit code.
    `bus_config`: the bus's configuration file, for a bus that starts nothing on demand."""
    bus = ["dbus-run-session"] + ([f"--config-file={bus_config}"] if bus_config else [])
    command = (
        [
            "xvfb-run",
            "-a",
            "-s",
            "-screen 0 1600x1000x24",
            *bus,
            "--",
            sys.executable,
            os.path.abspath(sys.argv[0]),
        ]
        + argv
        + ["--inside"]
    )
    return subprocess.call(command)
