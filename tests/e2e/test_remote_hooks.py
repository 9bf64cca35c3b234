"""The remote hook socket of yelm_desktop, driven as terminal wrappers drive it."""

import os
import socket
import stat
import subprocess
import time
import unittest

import remote_wire as w
from desktop_case import BIN, DesktopCase


class RemoteHookSocket(DesktopCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.runtime, "wevorun")
        self.path = os.path.join(self.folder, "remote.sock")
        self.proc = None
        self.wrappers = []

    def tearDown(self):
        for c in self.wrappers:
            c.close()
        if self.proc is not None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def start(self):
        self.proc = subprocess.Popen(self.command("--no-dashboard"), env=self.env(), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=lambda: os.umask(0))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            self.assertIsNone(self.proc.poll(), "yelm_desktop exited early")
            if os.path.exists(self.path) and stat.S_ISSOCK(os.stat(self.path).st_mode):
                return
            time.sleep(0.05)
        self.fail("remote.sock did not appear")

    def connect(self):
        c = w.Wrapper(self.path)
        self.wrappers.append(c)
        return c

    def test_ping_at_once_then_every_five_seconds(self):
        self.start()
        c = self.connect()
        t0 = time.monotonic()
        first = c.recv()
        self.assertEqual(first.kind, w.PING)
        self.assertEqual(first.tag, w.TAG_PROTOBUF)
        self.assertLess(time.monotonic() - t0, 1.0, "the first ping comes before the wrapper sends anything")
        c.send(w.pong())
        for n in (1, 2):
            self.assertEqual(c.recv().kind, w.PING)
            elapsed = time.monotonic() - t0
            self.assertGreater(elapsed, 5 * n - 0.5)
            self.assertLess(elapsed, 5 * n + 1.5)

    def test_handshake_repeated_handshake_and_hook_before_handshake(self):
        self.start()
        early = self.connect()
        early.send(w.edit_buffer_hook("ls"))
        self.assertFalse(early.recv_non_ping().success(), "a hook before the handshake is refused")
        early.send(w.handshake("wrapper-1", "secret-1"))
        self.assertTrue(early.recv_non_ping().success(), "the connection stayed open and may register")
        early.send(w.handshake("wrapper-1", "secret-1"))
        self.assertFalse(early.recv_non_ping().success(), "a second handshake is refused")
        early.send(w.edit_buffer_hook("ls -l"))
        early.send(w.handshake("again", "x"))
        self.assertFalse(early.recv_non_ping().success(), "the hook got no answer; only the handshake did")

    def test_json_and_messagepack_handshakes_are_answered_in_protobuf(self):
        self.start()
        as_json = self.connect()
        as_json.send_raw(w.json_frame({"handshake": {"id": "j", "secret": "s"}}))
        answer = as_json.recv_non_ping()
        self.assertEqual(answer.tag, w.TAG_PROTOBUF)
        self.assertTrue(answer.success())

        as_msgpack = self.connect()
        as_msgpack.send_raw(w.msgpack_frame({"handshake": {"id": "m", "secret": "s", "parentId": "none"}}))
        answer = as_msgpack.recv()
        while answer.kind == w.PING:
            answer = as_msgpack.recv()
        self.assertEqual(answer.tag, w.TAG_PROTOBUF)
        self.assertEqual(answer.kind, w.NOTIFY_CHILD)
        self.assertEqual(answer.parent_id(), "none")

    def test_child_session_notice_reaches_every_session(self):
        self.start()
        a, b = self.connect(), self.connect()
        for c in (a, b):
            c.send(w.handshake("p", "s"))
            self.assertTrue(c.recv_non_ping().success())
        child = self.connect()
        child.send(w.handshake("child", "s", parent_id="parent-7"))
        notice = child.recv_non_ping()
        self.assertEqual(notice.parent_id(), "parent-7", "the notice comes before the handshake answer")
        self.assertTrue(child.recv_non_ping().success())
        for c in (a, b):
            self.assertEqual(c.recv_non_ping().parent_id(), "parent-7")

    def test_malformed_frame_closes_that_connection_only(self):
        self.start()
        bad, good = self.connect(), self.connect()
        for c in (bad, good):
            c.send(w.handshake("x", "s"))
            self.assertTrue(c.recv_non_ping().success())
        bad.send_raw(b"\x00\x00garbage!" + b"\x00" * 8)
        self.assertTrue(bad.closed_by_peer(), "the desktop ends a connection that sends a bad frame")
        good.send(w.handshake("x", "s"))
        self.assertFalse(good.recv_non_ping().success(), "the other connection is still served")

    def test_socket_folder_is_owner_only_even_when_it_existed_wider(self):
        os.makedirs(self.folder, mode=0o755)
        os.chmod(self.folder, 0o755)
        self.start()
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o700)

    def test_new_socket_folder_is_owner_only(self):
        self.start()
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o700)

    def test_stale_file_in_the_sockets_place_is_replaced(self):
        os.makedirs(self.folder, mode=0o700)
        with open(self.path, "w") as f:
            f.write("left over")
        self.start()
        self.assertTrue(stat.S_ISSOCK(os.stat(self.path).st_mode))
        c = self.connect()
        self.assertEqual(c.recv().kind, w.PING)


if __name__ == "__main__":
    unittest.main()
