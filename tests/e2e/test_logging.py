"""yelm_desktop's log file: location, permissions, level and size limit."""

import os
import signal
import stat
import subprocess
import time
import unittest

from desktop_case import BIN, DesktopCase

MAX_LOG_SIZE = 10 * 1024 * 1024
# A stop signal that comes during start-up is handled once the windows are built, which on a
# loaded machine takes well over the usual few seconds; the deadline only matters when the
# stop never comes.
STOP_DEADLINE = 90


class DesktopLogging(DesktopCase):
    def run_until_started(self, env, started_marker=None):
        """Starts the desktop, waits until it has set up logging, stops it with SIGTERM."""
        # A permissive umask: the log file must be 0600 regardless.
        proc = subprocess.Popen(
            self.command("--no-dashboard"),
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            preexec_fn=lambda: os.umask(0),
        )
        try:
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                if proc.poll() is not None:
                    break
                if os.path.exists(self.log_file):
                    if started_marker is None:
                        break
                    with open(self.log_file, "rb") as f:
                        if started_marker in f.read():
                            break
                time.sleep(0.05)
            if proc.poll() is not None:
                self.fail("yelm_desktop ended early: %r" % (proc.communicate(),))
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=STOP_DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        return proc.returncode, out, err

    def read_log(self):
        with open(self.log_file, "rb") as f:
            return f.read()

    def test_log_file_is_private_and_default_level_keeps_errors_only(self):
        code, _, err = self.run_until_started(self.env())
        self.assertEqual(code, 0, err)
        mode = stat.S_IMODE(os.stat(self.log_file).st_mode)
        self.assertEqual(mode, 0o600, oct(mode))
        log = self.read_log()
        self.assertNotIn(b" INFO ", log)

    def test_log_level_from_environment(self):
        code, out, err = self.run_until_started(
            self.env(YELM_LOG_LEVEL="info"), started_marker=b"Starting")
        self.assertEqual(code, 0, err)
        log = self.read_log()
        self.assertIn(b" INFO jov_desktop: Starting", log)
        # The loop logs the stop; a stop that comes while the install steps still run is
        # logged by the start-up, which ends the process at once.
        self.assertRegex(log, rb" INFO jov_desktop(::webview)?: Stop signal received signal=SIGTERM\n")
        # Written out whole before the process ends; an install step still running on another
        # thread may log a line of its own after it (seen on a loaded machine).
        self.assertRegex(log, rb"\n[^\n]* INFO jov_desktop: Stopping code=0\n", log[-300:])
        # The same events go to standard output.
        self.assertIn(b"jov_desktop: Starting", out)

    def test_target_directive_can_silence_a_module(self):
        code, _, err = self.run_until_started(self.env(YELM_LOG_LEVEL="info,jov_desktop=error"))
        self.assertEqual(code, 0, err)
        self.assertNotIn(b"Starting", self.read_log())

    def test_oversized_log_is_deleted_at_start(self):
        os.makedirs(self.log_dir)
        with open(self.log_file, "wb") as f:
            f.write(b"old-content\n")
            f.truncate(MAX_LOG_SIZE + 1)
        code, _, err = self.run_until_started(
            self.env(YELM_LOG_LEVEL="info"), started_marker=b"Starting")
        self.assertEqual(code, 0, err)
        log = self.read_log()
        self.assertLess(len(log), 4096)
        self.assertNotIn(b"old-content", log)

    def test_log_at_the_limit_is_appended_to_and_narrowed_then_starts_afresh_once_past_it(self):
        os.makedirs(self.log_dir)
        with open(self.log_file, "wb") as f:
            f.write(b"old-content\n")
            f.truncate(MAX_LOG_SIZE)
        os.chmod(self.log_file, 0o644)
        inode = os.stat(self.log_file).st_ino
        proc = self.launch(env=self.env(YELM_LOG_LEVEL="info"))
        # At start a file of exactly the limit stays (the same file, made private) and the
        # first lines go on after the old ones. Once past the limit it starts afresh before
        # the next lines, which may come at once: so the test waits for a line written after
        # the start instead of catching the old content beside the first one (the unit tests
        # of the log file and its writer pin both steps).
        self.assertTrue(self.wait_for_log(b"jov_desktop: Showing onboarding"))
        self.assertEqual(os.stat(self.log_file).st_ino, inode)
        self.assertEqual(stat.S_IMODE(os.stat(self.log_file).st_mode), 0o600)
        self.assertEqual(self.stop(proc), 0)
        log = self.read_log()
        self.assertNotIn(b"old-content", log)
        self.assertIn(b" INFO jov_desktop: Stopping code=0", log)
        self.assertLess(len(log), 4096)

    def test_a_run_whose_only_lines_pass_the_limit_keeps_them_at_exit(self):
        # Exactly at the limit, and a run that writes one line (the settings file does not
        # load): that line takes the file past the limit, and nothing more comes before the
        # writer stops.
        os.makedirs(self.log_dir)
        with open(self.log_file, "wb") as f:
            f.write(b"old-content\n")
            f.truncate(MAX_LOG_SIZE)
        data = os.path.join(self.home, "Library", "Application Support", "orvane-yelm")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            f.write("{ not json")
        proc = self.launch(env=self.env(YELM_LOG_LEVEL="off,jov_settings=error"))
        self.socket_served(proc)
        self.assertEqual(self.stop(proc), 0)
        log = self.read_log()
        self.assertIn(b"Failed to load json file into global backend", log[-4096:],
                      "the run's line is gone; the file holds %d bytes" % len(log))

    def test_no_runtime_folder_stops_start_up(self):
        env = self.env(display=False)
        del env["XDG_RUNTIME_DIR"]
        proc = subprocess.run([BIN], env=env, capture_output=True, timeout=20)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b"home dir must be set", proc.stderr)

    def test_sigint_also_stops_cleanly(self):
        proc = subprocess.Popen(self.command(), env=self.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 20
            while not os.path.exists(self.log_file) and time.monotonic() < deadline:
                time.sleep(0.05)
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=STOP_DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, err)


if __name__ == "__main__":
    unittest.main()
