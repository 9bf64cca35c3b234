"""remote.sock under attack: descriptor exhaustion, peers that never read, huge frames,
sessions that vanish at once, text that would forge log lines, and a few seconds of all of
it together (the attack client of attack_client.py; a longer run is described there)."""

import os
import re
import resource
import subprocess
import unittest

import attack_client as attack
from desktop_case import DesktopCase, wait_for

# How far the desktop's peak memory may rise above its size once it serves, under one attack.
MAX_GROWTH_MIB = 48
# Under the mix, several connections may each hold their 16 MiB of unsent packets.
MAX_GROWTH_MIX_MIB = 192
LOG_LIMIT = 10 * 1024 * 1024


def descriptor_limit(soft, hard):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


class RemoteAttacks(DesktopCase):
    def setUp(self):
        super().setUp()
        # The test itself holds hundreds of connections.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 4096 <= hard or hard == resource.RLIM_INFINITY:
            resource.setrlimit(resource.RLIMIT_NOFILE, (4096, hard))

    def start(self, preexec_fn=None, stderr_to_file=False, **env):
        stderr = subprocess.DEVNULL
        if stderr_to_file:
            self.stderr_path = os.path.join(self.runtime, "stderr.txt")
            stderr = open(self.stderr_path, "wb")
            self.addCleanup(stderr.close)
        proc = self.launch(env=self.env(**env), preexec_fn=preexec_fn, stderr=stderr)
        self.socket_served(proc)
        self.assertTrue(attack.serves_new_session(self.socket_path))
        self.baseline_kib = attack.memory_baseline_kib(proc.pid)
        return proc

    def report(self, proc):
        """What a failure message shows: whether the desktop still runs, the end of its log
        and of its standard error."""
        with open(self.stderr_path, "rb") as f:
            stderr = f.read()[-2000:]
        return "exit status %r\nlog:\n%s\nstderr:\n%s" % (
            proc.poll(), self.read_log()[-3000:].decode(errors="replace"), stderr.decode(errors="replace"))

    def assert_growth_below(self, proc, mib):
        growth = attack.memory_growth_mib(proc.pid, self.baseline_kib)
        self.assertLess(growth, mib, "memory grew by %d MiB" % growth)

    def test_running_out_of_descriptors_does_not_end_the_accept_loop(self):
        # A small table (soft and hard limit alike, so it cannot be raised), and more
        # connections than it has room for, counted from what the desktop holds once it
        # serves: the table runs out whatever the libraries around it opened.
        limit = 256
        proc = self.start(preexec_fn=descriptor_limit(limit, limit), YELM_LOG_LEVEL="warn",
                          stderr_to_file=True)
        in_use = len(os.listdir("/proc/%d/fd" % proc.pid))
        self.assertLess(in_use, limit - 32, "the desktop holds %d descriptors at start" % in_use)
        held = attack.hold_connections(self.socket_path, limit - in_use + 64)
        try:
            self.assertTrue(self.wait_for_log(b"Failed to accept a connection"), self.report(proc))
            # The connections stop short of the limit: the toolkit and the web views keep
            # descriptors of their own (without any, loading an icon aborts the process).
            in_use = len(os.listdir("/proc/%d/fd" % proc.pid))
            self.assertLessEqual(in_use, limit - 64, self.report(proc))
        finally:
            for s in held:
                s.close()
        self.assertTrue(attack.serves_new_session(self.socket_path, within=30),
                        "no new session after the flood\n" + self.report(proc))
        self.assertTrue(self.wait_for_log(b"Accepting connections again"), self.report(proc))
        self.assertIsNone(proc.poll(), self.report(proc))

    def test_soft_descriptor_limit_is_raised_to_the_hard_limit(self):
        self.start(preexec_fn=descriptor_limit(1024, 4096))
        held = attack.hold_connections(self.socket_path, 600)
        try:
            # Every one of them is accepted and pinged.
            for s in held:
                self.assertTrue(s.recv(18))
        finally:
            for s in held:
                s.close()
        self.assertNotIn(b"Failed to accept", self.read_log())

    def test_peer_that_never_reads_is_cut_off(self):
        proc = self.start(YELM_LOG_LEVEL="warn")
        sent, cut = attack.flood_without_reading(self.socket_path, 1 << 30)
        self.assertTrue(cut, "the desktop took %d bytes without cutting the connection off" % sent)
        self.assertTrue(self.wait_for_log(b"the peer does not read"))
        self.assert_growth_below(proc, MAX_GROWTH_MIB)
        self.assertTrue(attack.serves_new_session(self.socket_path))

    def test_child_session_notices_to_peers_that_never_read_stay_bounded(self):
        proc = self.start()
        attack.child_notice_storm(self.socket_path, held=2, registrations=4000)
        # Two connections may hold 16 MiB each; unbounded, each held 128 MiB.
        self.assert_growth_below(proc, 96)
        self.assertTrue(attack.serves_new_session(self.socket_path))

    def test_announced_gigabyte_frame_closes_the_connection_before_its_body_is_read(self):
        proc = self.start(YELM_LOG_LEVEL="warn")
        for _ in range(4):
            self.assertTrue(attack.announce_huge_frame(self.socket_path, attack.ONE_GIB, 64 << 20))
        self.assertTrue(self.wait_for_log(b"exceeds the limit of 67108864 bytes"))
        self.assert_growth_below(proc, MAX_GROWTH_MIB)
        self.assertTrue(attack.serves_new_session(self.socket_path))

    def test_sessions_that_close_at_once_log_no_errors(self):
        # The sign-on cookie folder exists, so that the file watcher's set-up logs no error of
        # its own ("failed to watch durnhold dir" is an error by design).
        os.makedirs(os.path.join(self.home, ".durnhold"), exist_ok=True)
        self.start()
        attack.one_frame_and_close(self.socket_path, 300)
        self.assertTrue(attack.serves_new_session(self.socket_path))
        # At the default level only errors are written; a peer going away is none. Start-up's
        # own steps report errors of theirs here: the install steps in a build tree (the
        # programs they link are not beside the binary) and the launch-time update check
        # (pointed at a closed port); they are not the sessions'.
        log = self.read_log()
        startup = (b" jov_desktop::install:", b" jov_desktop::update:")
        errors = [line for line in log.splitlines()
                  if b"ERROR" in line and not any(target in line for target in startup)]
        self.assertEqual(errors, [], log[:400])

    def test_log_file_starts_afresh_past_ten_mebibytes_while_running(self):
        self.start(YELM_LOG_LEVEL="trace")
        seen = []

        def grown_and_restarted():
            attack.one_frame_and_close(self.socket_path, 50)
            seen.append(os.path.getsize(self.log_file))
            return len(seen) > 2 and seen[-1] < max(seen)

        self.assertTrue(wait_for(grown_and_restarted, within=120, step=0), "the log never started afresh")
        # Checked after every batch: the file never got far past the limit.
        self.assertLess(max(seen), LOG_LIMIT + (4 << 20))
        self.assertGreater(max(seen), LOG_LIMIT // 2)

    def test_peer_text_cannot_forge_a_log_line(self):
        self.start(YELM_LOG_LEVEL="debug")
        forged = "2030-01-01T00:00:00.000000Z ERROR jov_desktop: forged"
        self.assertTrue(attack.forge_log_line(self.socket_path, forged))
        self.assertTrue(self.wait_for_log(b"forged"))
        lines = self.read_log().split(b"\n")
        self.assertFalse(any(line.startswith(b"2030-") for line in lines))
        auth = [line for line in lines if b"Client auth for peer" in line]
        self.assertEqual(len(auth), 1)
        self.assertIn(b'peer\\n2030-01-01T00:00:00.000000Z ERROR jov_desktop: forged\\0\\u{1b}[2J accepted', auth[0])

    def test_attack_mix_for_a_few_seconds(self):
        proc = self.start()
        made = attack.run_mix(self.socket_path, duration=4, threads=4, seed=12)
        self.assertGreater(made, 0)
        self.assertTrue(attack.serves_new_session(self.socket_path))
        self.assert_growth_below(proc, MAX_GROWTH_MIX_MIB)
        self.assertIsNone(proc.poll())
        self.assertIsNone(re.search(rb"\n[^\n]*forged", self.read_log()))


if __name__ == "__main__":
    unittest.main()
