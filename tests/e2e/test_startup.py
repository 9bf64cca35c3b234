"""yelm_desktop's start-up paths that end before any window exists, run without a display:
the command line, deep links, launch at login, the data-folder move and the hand-over to a
running instance over desktop.sock."""

import ctypes
import os
import socket
import struct
import subprocess
import time
import unittest

from desktop_case import BIN, DesktopCase

SUPPORT = os.path.join("Library", "Application Support")


def read_varint(data, i):
    value, shift = 0, 0
    while True:
        b = data[i]
        i += 1
        value |= (b & 0x7F) << shift
        if not b & 0x80:
            return value, i
        shift += 7


def fields(data):
    """The (field number, wire type, value) triples of a protobuf message."""
    out, i = [], 0
    while i < len(data):
        key, i = read_varint(data, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, i = read_varint(data, i)
        elif wire == 2:
            n, i = read_varint(data, i)
            value, i = data[i:i + n], i + n
        else:
            raise AssertionError("unexpected wire type %d" % wire)
        out.append((number, wire, value))
    return out


class FakeRunningDesktop:
    """A process named yelm_desktop that serves desktop.sock and keeps the bytes it receives:
    the running instance a second launch hands its request to."""

    def __init__(self, socket_path, serve=True):
        os.makedirs(os.path.dirname(socket_path), mode=0o700, exist_ok=True)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(socket_path):
            os.unlink(socket_path)
        if serve:
            self.listener.bind(socket_path)
            os.chmod(socket_path, 0o600)
            self.listener.listen(1)
        # The process name the single-instance rule looks for.
        child_r, child_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            os.close(child_r)
            libc = ctypes.CDLL(None)
            libc.prctl(15, b"yelm_desktop", 0, 0, 0)  # PR_SET_NAME
            os.write(child_w, b"x")
            try:
                conn, _ = self.listener.accept() if serve else (None, None)
                data = b""
                while conn is not None:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                os.write(child_w, data)
            finally:
                os._exit(0)
        os.close(child_w)
        self.listener.close()  # the child serves
        self.pipe = child_r
        assert os.read(self.pipe, 1) == b"x"

    def frame(self, timeout=20):
        """The bytes the one connection sent, once it closed."""
        data = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            chunk = os.read(self.pipe, 65536)
            if not chunk:
                break
            data += chunk
        return data

    def stop(self):
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.pipe)


class StartUp(DesktopCase):
    def run_desktop(self, *args, timeout=30, **env):
        return subprocess.run([BIN, *args], env=self.env(display=False, **env), capture_output=True,
                              timeout=timeout)

    def log(self):
        path = os.path.join(self.runtime, "yelmlog", "jov_desktop.log")
        with open(path, "rb") as f:
            return f.read()

    def test_bad_deep_links_end_with_status_one_and_their_error(self):
        cases = [
            ("https://example.com/x", b"ERROR jov_desktop: Invalid scheme scheme=https url=https://example.com/x"),
            ("/settings/general", b"ERROR jov_desktop: Failed to parse url err=relative URL without a base "
                                  b"url=/settings/general"),
            ("not a url", b"ERROR jov_desktop: Failed to parse url"),
        ]
        for link, line in cases:
            with self.subTest(link=link):
                proc = self.run_desktop("--allow-multiple", link)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertIn(line, self.log())
                self.assertFalse(os.path.exists(os.path.join(self.runtime, "wevorun", "desktop.sock")))

    def test_version_and_bad_command_lines(self):
        proc = self.run_desktop("--version")
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b"1.12.7", proc.stdout)
        for args in (["a", "b"], ["--kill-old=yes"], ["--frobnicate"]):
            with self.subTest(args=args):
                proc = self.run_desktop(*args)
                self.assertNotEqual(proc.returncode, 0)
                self.assertTrue(proc.stderr, "the parser says what is wrong")

    def test_no_display_ends_the_start_up_with_status_one_while_the_client_is_built(self):
        # The shared HTTP client is still being built beside the windowing toolkit when the
        # toolkit finds no display: the process ends there (within run_desktop's time-out),
        # without a crash or a sanitizer report, and says why on standard error and in the log.
        proc = self.run_desktop("--allow-multiple")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(b"Failed to open the display", proc.stderr)
        self.assertIn(b"ERROR jov_desktop: Failed to open the display", self.log())

    def test_launch_at_login_turned_off_exits_zero_without_a_socket(self):
        folder = os.path.join(self.home, SUPPORT, "orvane-yelm")
        os.makedirs(folder)
        with open(os.path.join(folder, "settings.json"), "w") as f:
            f.write('{"app.launchOnStartup": false}')
        proc = self.run_desktop("--is-startup", YELM_LOG_LEVEL="info")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.runtime, "wevorun")))
        self.assertIn(b"Starting", self.log())  # logging had started

    def test_the_old_data_folder_is_moved_and_linked(self):
        old = os.path.join(self.home, SUPPORT, "lanternscribe")
        new = os.path.join(self.home, SUPPORT, "orvane-yelm")
        os.makedirs(old)
        with open(os.path.join(old, "settings.json"), "w") as f:
            f.write('{"app.launchOnStartup": false}')
        proc = self.run_desktop("--is-startup")
        # The moved settings were read: launch at login is off.
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTrue(os.path.islink(old))
        self.assertEqual(os.readlink(old), new)
        self.assertTrue(os.path.isfile(os.path.join(new, "settings.json")))

    def hand_over(self, *args, serve=True):
        socket_path = os.path.join(self.runtime, "wevorun", "desktop.sock")
        running = FakeRunningDesktop(socket_path, serve=serve)
        self.addCleanup(running.stop)
        proc = self.run_desktop(*args)
        return proc, running

    def assert_frame(self, data, route):
        # 0x1B 0x40, the kind tag, the body length as a big-endian 64-bit number, the body.
        self.assertEqual(data[:10], b"\x1b@jov-pbuf")
        (length,) = struct.unpack(">Q", data[10:18])
        body = data[18:]
        self.assertEqual(len(body), length)
        # local.LocalMessage { command: Command { no_response: true, open_ui_element: { element: 2, route } } }
        (number, _, command), = fields(body)
        command_fields = fields(command)
        self.assertNotIn(1, [n for n, _, _ in command_fields], "the command carries no id")
        by_number = {n: v for n, _, v in command_fields}
        self.assertEqual(by_number.get(2), 1, "no_response is true")
        open_ui = [v for n, w, v in command_fields if w == 2]
        self.assertEqual(len(open_ui), 1)
        expected = [(1, 0, 2)] + ([(2, 2, route.encode())] if route is not None else [])
        self.assertEqual(fields(open_ui[0]), expected)

    def test_hand_over_to_the_running_instance(self):
        for link, route, opening in ((None, None, b"Opening Orvane Yelm Window..."),
                                     ("yelm://dashboard/settings", "/settings", b"Opening //settings...")):
            with self.subTest(link=link):
                proc, running = self.hand_over(*([link] if link else []))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                lines = proc.stderr.splitlines()
                self.assertRegex(lines[0], rb"^Orvane Yelm is already running: .* \(pid=\d+ uid=\d+ gid=\d+\)$")
                self.assertEqual(lines[1], opening)
                self.assertEqual(len(lines), 2, proc.stderr)
                self.assert_frame(running.frame(), route)

    def test_a_running_instance_without_its_socket_fails_the_hand_over_with_status_one(self):
        proc, _ = self.hand_over(serve=False)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        lines = proc.stderr.splitlines()
        self.assertEqual(lines[1], b"Opening Orvane Yelm Window...")
        self.assertTrue(lines[2].startswith(b"Failed to open Jov: "), proc.stderr)


if __name__ == "__main__":
    unittest.main()
