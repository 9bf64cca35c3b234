"""Ten open_browser commands on desktop.sock whose URL opener stays in the foreground (as a
browser it became does). The opener runs detached, so every command is answered and other
sessions on both sockets are served while the openers still run."""

import os

import remote_wire as w
import test_desktop_socket as ds
from attack_client import serves_new_session
from desktop_case import DesktopCase, wait_for
from test_hostile_settings import desktop_sock_serves

OPEN_BROWSER = 117


class SlowOpeners(DesktopCase):
    def setUp(self):
        super().setUp()
        self.desktop_sock = os.path.join(self.socket_folder, "desktop.sock")
        # A URL opener that records each start and stays until "hold" goes away.
        self.bin = os.path.join(self._tmp.name, "bin")
        os.makedirs(self.bin)
        self.hold = os.path.join(self._tmp.name, "hold")
        self.started = os.path.join(self._tmp.name, "started")
        os.makedirs(self.started)
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\ntouch "%s/$$"\nwhile [ -e "%s" ]; do sleep 0.05; done\n' % (self.started, self.hold))
        os.chmod(opener, 0o755)
        self.addCleanup(self.release_openers)

    def release_openers(self):
        if os.path.exists(self.hold):
            os.unlink(self.hold)

    def start(self):
        env = self.env()
        env["PATH"] = self.bin + ":" + env["PATH"]
        proc = self.launch(env=env)
        self.socket_served(proc)
        self.assertTrue(desktop_sock_serves(self.desktop_sock))
        return proc

    def test_openers_that_stay_hold_up_nobody(self):
        with open(self.hold, "w"):
            pass
        proc = self.start()
        clients = []
        for n in range(10):
            c = ds.Client(self.desktop_sock)
            self.addCleanup(c.close)
            c.send(ds.command(OPEN_BROWSER, w.field_bytes(1, b"https://example.com/%d" % n), id_=n))
            clients.append(c)
        for n, c in enumerate(clients):
            self.assertEqual(c.recv_frame(), ds.success_reply(n))
        self.assertTrue(wait_for(lambda: len(os.listdir(self.started)) == 10), "not every opener was started")
        # Every opener still runs; both sockets serve new sessions.
        self.assertTrue(serves_new_session(self.socket_path, within=20), "remote.sock no longer serves")
        self.assertTrue(desktop_sock_serves(self.desktop_sock), "desktop.sock no longer serves")
        self.assertTrue(all(os.path.exists("/proc/" + pid) for pid in os.listdir(self.started)))
        self.release_openers()
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    import unittest
    unittest.main()
