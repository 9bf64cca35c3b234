"""The set-up every black-box test of yelm_desktop shares: the binary, and a temporary
HOME and runtime folder (0700) that the desktop runs against.

ctest runs these tests under tests/gui/with_display.sh (Xvfb, openbox, a D-Bus session).
`env()` hands the desktop that display; `env(display=False)` leaves it out, for the start-up
paths that end before any window exists. Telemetry is off unless a test removes
YELM_DISABLE_TELEMETRY from the environment. `command()` adds --allow-multiple, so that a test
never hands its request over to another test's desktop."""

import ctypes
import ctypes.util
import http.server
import os
import re
import signal
import stat
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

BIN = os.environ.get("YELM_DESKTOP_BIN", "")
DISPLAY_VARIABLES = ("DISPLAY", "XAUTHORITY", "GDK_BACKEND", "DBUS_SESSION_BUS_ADDRESS",
                     "WEBKIT_DISABLE_COMPOSITING_MODE")


def indicator_property(pid, name):
    """A property of the status-bar item that process `pid` exports on the session bus (the
    text of a string, the path of an object path), or None while it exports none."""
    def run(*args):
        return subprocess.run(list(args), capture_output=True, text=True, timeout=30).stdout

    names = re.findall(r'"(:1\.\d+)"', run("dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply",
                                            "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"))
    for bus_name in names:
        owner = run("dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + bus_name)
        if "uint32 %d" % pid not in owner:
            continue
        value = run("dbus-send", "--session", "--dest=" + bus_name, "--print-reply", "--reply-timeout=2000",
                    "/org/ayatana/NotificationItem/yelm_desktop", "org.freedesktop.DBus.Properties.Get",
                    "string:org.kde.StatusNotifierItem", "string:" + name)
        match = re.search(r'variant\s+(?:string|object path) "([^"]*)"', value)
        if match:
            return bus_name, match.group(1)
    return None


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def grab_screen():
    """The X screen as (width, height, RGB bytes row by row), or None when it cannot be read
    (32-bit pixels only)."""
    name = ctypes.util.find_library("X11")
    if not name:
        return None
    x11 = ctypes.CDLL(name)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return None
    try:
        width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
        image = x11.XGetImage(display, x11.XDefaultRootWindow(display), 0, 0, width, height, 0xFFFFFFFF, 2)
        if not image or image.contents.bits_per_pixel != 32:
            return None
        pitch = image.contents.bytes_per_line
        raw = ctypes.string_at(image.contents.data, pitch * height)
    finally:
        x11.XCloseDisplay(display)
    rgb = bytearray(3 * width * height)
    for y in range(height):
        row = raw[y * pitch:y * pitch + 4 * width]
        line = rgb[3 * width * y:3 * width * (y + 1)]
        line[0::3], line[1::3], line[2::3] = row[2::4], row[1::4], row[0::4]
        rgb[3 * width * y:3 * width * (y + 1)] = line
    return width, height, bytes(rgb)


def screenshot(path):
    """Writes the X screen as a PNG; False when it cannot."""
    grabbed = grab_screen()
    if not grabbed:
        return False
    width, height, rgb = grabbed
    rows = bytearray()
    for y in range(height):
        rows += b"\x00" + rgb[3 * width * y:3 * width * (y + 1)]

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)
    return True


def wait_for(condition, within=20, step=0.05):
    """Polls `condition` until it returns something true or `within` seconds pass; returns
    its last result."""
    deadline = time.monotonic() + within
    while True:
        result = condition()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(step)


def threads_waiting_for_a_fifo(pid):
    """The threads of process `pid` that wait to open a FIFO (for its other end)."""
    waiting = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/wchan" % (pid, task)) as f:
                if f.read().strip() in ("fifo_open", "wait_for_partner"):
                    waiting.append(task)
        except FileNotFoundError:
            pass  # a thread that ended after the listing waits on nothing
    return waiting


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A request handler that logs nothing and answers with `reply`."""

    def log_message(self, *args):
        pass

    def reply(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class LoopbackHttpServer:
    """An HTTP server on 127.0.0.1 at a free port, serving `handler` (each request on a thread
    of its own) from a daemon thread from the start; `url` is "http://127.0.0.1:<port>".
    `close()`, or leaving a `with` block, stops it and closes its socket. The test servers
    derive from it: they set up what their handler reads, then start it."""

    def __init__(self, handler):
        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d" % self._httpd.server_address[1]
        threading.Thread(target=self._httpd.serve_forever, daemon=True).start()

    def close(self):
        self._httpd.shutdown()
        self._httpd.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Output:
    """A process's standard output, read as it comes so that the process never blocks on it."""

    def __init__(self, stream):
        self._chunks = []
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for chunk in iter(lambda: stream.read1(1 << 16), b""):
            self._chunks.append(chunk)

    def text(self):
        """What was read so far (all of it once the process has ended and been stopped)."""
        return b"".join(self._chunks)


class DesktopCase(unittest.TestCase):
    def setUp(self):
        if not BIN:
            self.skipTest("YELM_DESKTOP_BIN is not set")
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._remove_tmp)
        self.home = os.path.join(self._tmp.name, "home")
        self.runtime = os.path.join(self._tmp.name, "run")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.socket_folder = os.path.join(self.runtime, "wevorun")
        self.socket_path = os.path.join(self.socket_folder, "remote.sock")
        self.log_dir = os.path.join(self.runtime, "yelmlog")
        self.log_file = os.path.join(self.log_dir, "jov_desktop.log")

    def _remove_tmp(self):
        """Removes the temporary folders once nothing writes there any more: WebKit's helper
        processes of a desktop that has just ended may still write their last files."""
        def removed():
            try:
                self._tmp.cleanup()
                return True
            except OSError:
                return False
        self.assertTrue(wait_for(removed, within=30, step=0.1), "the temporary folder could not be removed")

    def env(self, display=True, **extra):
        """The desktop's environment: PATH, the temporary HOME and runtime folder, the display
        when asked for, `extra`."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            # The launch-time update check asks a closed port on this machine: every request
            # stays on loopback, and the refusal comes at once.
            "YELM_DESKTOP_RELEASE_URL": "http://127.0.0.1:9",
            # No metric leaves for the metrics service (test_telemetry.py points it at loopback).
            "YELM_DISABLE_TELEMETRY": "1",
        }
        if display:
            if not os.environ.get("DISPLAY"):
                self.skipTest("no X display (run under tests/gui/with_display.sh)")
            for name in DISPLAY_VARIABLES:
                if name in os.environ:
                    env[name] = os.environ[name]
        env.update(extra)
        return env

    # Whether the desktop checks for an update at launch; tests of the update command turn it
    # off, so that their release server sees only the requests they make.
    immediate_update_check = True

    def command(self, *args):
        extra = [] if self.immediate_update_check else ["--ignore-immediate-update"]
        return [BIN, "--allow-multiple", *extra, *args]

    def launch(self, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=None,
               capture=False):
        """Starts a desktop that is stopped (and, if need be, killed) when the test ends. With
        `capture`, its standard output is collected in `proc.output` (an `Output`)."""
        proc = subprocess.Popen(self.command("--no-dashboard"), env=env or self.env(),
                                stdout=subprocess.PIPE if capture else stdout, stderr=stderr, preexec_fn=preexec_fn)
        if capture:
            proc.output = Output(proc.stdout)
        self.addCleanup(self.stop, proc)
        return proc

    def stop(self, proc, within=10):
        """SIGTERM, then the exit status; kills a process that does not end within `within`
        seconds and returns None for it."""
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=within)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            return None
        finally:
            if hasattr(proc, "output"):
                proc.output.thread.join(10)
            for stream in (proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        return proc.returncode

    def socket_served(self, proc):
        """Waits until `proc` has bound remote.sock; fails the test when it exits first."""
        def ready():
            self.assertIsNone(proc.poll(), "yelm_desktop exited early")
            try:
                return stat.S_ISSOCK(os.lstat(self.socket_path).st_mode)
            except FileNotFoundError:
                return False
        self.assertTrue(wait_for(ready), "remote.sock did not appear")

    def read_log(self):
        try:
            with open(self.log_file, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def wait_for_log(self, text, within=20):
        """Waits until the log file holds `text` (bytes)."""
        return wait_for(lambda: text in self.read_log(), within)
