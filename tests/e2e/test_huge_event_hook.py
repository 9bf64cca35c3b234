"""One event hook on desktop.sock that names a window four million times, with a payload of
256 bytes (a copy queued per name would be gigabytes). Each named window gets the event once,
one hook posts at most a few dozen copies, and the UI loop's queue is bounded in bytes: the
desktop's memory stays within a bound and it goes on serving."""

import os

import test_desktop_socket as ds
import remote_wire as w
from attack_client import memory_baseline_kib, memory_growth_mib, serves_new_session
from desktop_case import DesktopCase
from test_hostile_settings import desktop_sock_serves

EVENT_HOOK = 111
HOOK_MEMORY_BOUND_MIB = 512


class HugeEventHook(DesktopCase):
    def test_an_event_hook_naming_a_window_four_million_times_stays_within_a_memory_bound(self):
        desktop_sock = os.path.join(self.socket_folder, "desktop.sock")
        proc = self.launch()
        self.socket_served(proc)
        self.assertTrue(desktop_sock_serves(desktop_sock))
        baseline = memory_baseline_kib(proc.pid)
        apps = w.field_bytes(3, b"autocomplete") * 4_000_000
        hook = w.field_bytes(1, b"probe") + w.field_bytes(2, b"x" * 256) + apps
        c = ds.Client(desktop_sock)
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
        self.assertTrue(desktop_sock_serves(desktop_sock))


if __name__ == "__main__":
    import unittest
    unittest.main()
