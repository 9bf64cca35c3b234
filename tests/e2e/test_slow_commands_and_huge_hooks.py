"""desktop.sock peers that ask much: ten open_browser commands whose URL opener stays in the
foreground (as a browser it became does), and one event hook addressed to ten million app
names. The opener runs detached, so every command is answered and other sessions are
served while the openers still run; the hook's posts to the UI loop are bounded, so the
desktop's memory stays within a bound."""

import os
import stat

import remote_wire as w
import test_desktop_socket as ds
from attack_client import memory_baseline_kib, memory_growth_mib, serves_new_session
from desktop_case import DesktopCase, wait_for
from test_hostile_settings import desktop_sock_serves

OPEN_BROWSER = 117
EVENT_HOOK = 111
HOOK_MEMORY_BOUND_MIB = 1024  # the decoded hook alone holds ten million strings


class SlowCommandsAndHugeHooks(DesktopCase):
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

    def test_an_event_hook_for_ten_million_apps_stays_within_a_memory_bound(self):
        proc = self.start()
        baseline = memory_baseline_kib(proc.pid)
        apps = w.field_bytes(3, b"a") * 10_000_000
        hook = w.field_bytes(1, b"probe") + w.field_bytes(2, b"x" * 64) + apps
        c = ds.Client(self.desktop_sock)
        self.addCleanup(c.close)
        c.send(ds.hook(EVENT_HOOK, hook))
        # Hooks are never answered: a command behind it on the same connection shows that the
        # hook was handled.
        c.sock.settimeout(120)
        c.send(ds.command(ds.RESTART, id_=1))
        self.assertEqual(c.recv_frame(), ds.error_reply(1, "Unknown command"))
        self.assertTrue(serves_new_session(self.socket_path, within=20))
        self.assertLess(memory_growth_mib(proc.pid, baseline), HOOK_MEMORY_BOUND_MIB)
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    import unittest
    unittest.main()
