"""yelm_desktop's standard output: a reader that goes away or stops reading must neither end
the process nor grow it, and must not keep SIGTERM from stopping it."""

import os
import subprocess
import threading
import unittest

import remote_wire as w
from attack_client import memory_baseline_kib, memory_growth_mib
from desktop_case import DesktopCase, wait_for

# How far the process's peak memory may rise while standard output is blocked; the unbounded
# queue went far beyond it with the same load.
MAX_GROWTH_MIB = 32
# Lines of log the blocked-output test makes: about 230 bytes per pong at trace level.
PONGS_PER_CONNECTION = 80_000
CONNECTIONS = 4


class StandardOutput(DesktopCase):
    def session_comes_and_goes(self):
        c = w.Wrapper(self.socket_path)
        try:
            self.assertEqual(c.recv().kind, w.PING)
        finally:
            c.close()

    def test_closed_standard_output_does_not_end_the_process(self):
        # `yelm_desktop | head -1`: the reader takes one line and exits.
        proc = self.launch(env=self.env(YELM_LOG_LEVEL="info"), stdout=subprocess.PIPE)
        self.assertIn(b"jov_desktop: Starting", proc.stdout.readline())
        proc.stdout.close()
        self.socket_served(proc)
        # Every session logs "Disconnect from" at INFO to the closed pipe.
        for _ in range(5):
            self.session_comes_and_goes()
        self.assertTrue(wait_for(lambda: self.read_log().count(b"Disconnect from") >= 5))
        self.assertIsNone(proc.poll(), "the process ended after its standard output closed")
        self.assertEqual(self.stop(proc), 0)

    def test_blocked_standard_output_keeps_memory_bounded_and_sigterm_stops(self):
        # Standard output is a pipe that nobody reads; every pong logs two trace lines.
        proc = self.launch(env=self.env(YELM_LOG_LEVEL="trace"), stdout=subprocess.PIPE)
        self.socket_served(proc)
        self.session_comes_and_goes()
        baseline = memory_baseline_kib(proc.pid)
        errors = []

        def pong_storm(n):
            try:
                c = w.Wrapper(self.socket_path, timeout=60)
                c.send_raw(w.frame(w.pong()) * PONGS_PER_CONNECTION)
                # Packets are handled in order: the answer comes after every pong was logged.
                c.send(w.handshake("storm-%d" % n, "s"))
                self.assertTrue(c.recv_non_ping().success())
                c.close()
            except Exception as e:  # noqa: BLE001 - reported by the main thread
                errors.append(e)

        storms = [threading.Thread(target=pong_storm, args=(n,)) for n in range(CONNECTIONS)]
        for t in storms:
            t.start()
        for t in storms:
            t.join()
        self.assertEqual(errors, [])
        growth = memory_growth_mib(proc.pid, baseline)
        self.assertLess(growth, MAX_GROWTH_MIB, "memory grew by %d MiB with standard output blocked" % growth)
        self.assertEqual(self.stop(proc, within=10), 0, "SIGTERM did not stop the process in time")


if __name__ == "__main__":
    unittest.main()
