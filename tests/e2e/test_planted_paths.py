"""Things another local user (or a stale run) can leave where yelm_desktop writes: links,
FIFOs and folders of another owner in the place of the log folder, the log file and the
socket folder, and a second instance in the place of the first one's socket. The desktop
changes nothing outside its own folders, says why it refused, and keeps running.

The plants of another user are made by that user (setpriv, as root); without root those
tests are skipped."""

import os
import shutil
import socket
import stat
import subprocess
import unittest

import remote_wire as w
from attack_client import serves_new_session
from desktop_case import DesktopCase, wait_for

OTHER_UID = 65534  # nobody
VICTIM_TEXT = b"# the user's own file\n"


class PlantedPaths(DesktopCase):
    def setUp(self):
        super().setUp()
        # A file and a folder of the user's that a plant points at.
        self.victim_dir = os.path.join(self.home, "victim")
        os.makedirs(self.victim_dir)
        os.chmod(self.victim_dir, 0o755)
        self.victim_file = os.path.join(self.home, ".bashrc")
        with open(self.victim_file, "wb") as f:
            f.write(VICTIM_TEXT)
        os.chmod(self.victim_file, 0o644)

    def assert_victims_untouched(self):
        with open(self.victim_file, "rb") as f:
            self.assertEqual(f.read(), VICTIM_TEXT)
        self.assertEqual(stat.S_IMODE(os.stat(self.victim_file).st_mode), 0o644)
        self.assertEqual(stat.S_IMODE(os.stat(self.victim_dir).st_mode), 0o755)

    def as_other_user(self, *command):
        """Runs `command` as another user, in a runtime folder that user may write (like
        /tmp: world-writable and sticky)."""
        if os.geteuid() != 0:
            self.skipTest("planting as another user needs root")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is not installed")
        os.chmod(self._tmp.name, 0o755)
        os.chmod(self.runtime, 0o1777)
        subprocess.run(["setpriv", "--reuid=%d" % OTHER_UID, "--regid=%d" % OTHER_UID, "--clear-groups", "--",
                        *command], check=True)

    def start_and_read_stdout(self):
        """Starts the desktop with standard output captured, waits until remote.sock serves
        (start-up went past the log file), stops it and returns its output."""
        proc = self.launch(capture=True)
        self.socket_served(proc)
        self.assertTrue(serves_new_session(self.socket_path))
        self.assertEqual(self.stop(proc), 0)
        return proc.output.text()

    # ---- the log folder and file ----

    def test_log_plants_are_refused_and_logging_goes_on_to_standard_output(self):
        def folder_links_to_a_folder_of_ours():
            os.symlink(self.victim_dir, self.log_dir)

        def file_links_to_a_file_of_ours():
            os.makedirs(self.log_dir, mode=0o700)
            os.symlink(self.victim_file, self.log_file)

        def file_is_a_fifo():
            os.makedirs(self.log_dir, mode=0o700)
            os.mkfifo(self.log_file)

        def folder_is_writable_by_others():
            os.makedirs(self.log_dir)
            os.chmod(self.log_dir, 0o777)

        for plant, reason in [
            (folder_links_to_a_folder_of_ours, b"the log folder is not a real folder"),
            (file_links_to_a_file_of_ours, b"the log file is a link"),
            (file_is_a_fifo, b"the log file is not a regular file"),
            (folder_is_writable_by_others, b"the log folder is writable by others"),
        ]:
            with self.subTest(plant.__name__):
                for p in (self.log_dir, self.socket_folder):
                    if os.path.islink(p):
                        os.unlink(p)
                    elif os.path.exists(p):
                        shutil.rmtree(p)
                plant()
                out = self.start_and_read_stdout()
                self.assertIn(b"Not writing the log file", out)
                self.assertIn(reason, out)
                self.assert_victims_untouched()
                self.assertEqual(os.listdir(self.victim_dir), [])

    def test_log_folder_of_another_user_is_refused(self):
        self.as_other_user("mkdir", "-m", "0755", self.log_dir)
        self.as_other_user("ln", "-s", self.victim_file, self.log_file)
        out = self.start_and_read_stdout()
        self.assertIn(b"the log folder belongs to another user", out)
        self.assert_victims_untouched()

    # ---- the socket folder ----

    def test_socket_folder_linked_elsewhere_is_refused_and_logged(self):
        precious = os.path.join(self.victim_dir, "remote.sock")
        with open(precious, "wb") as f:
            f.write(VICTIM_TEXT)
        os.symlink(self.victim_dir, self.socket_folder)
        proc = self.launch()
        self.assertTrue(self.wait_for_log(b"Failed to start the remote hook server"))
        self.assertIn(b"the socket folder is not a real folder", self.read_log())
        self.assertIsNone(proc.poll())
        self.assert_victims_untouched()
        with open(precious, "rb") as f:
            self.assertEqual(f.read(), VICTIM_TEXT)

    def test_socket_folder_of_another_user_is_refused_and_logged(self):
        self.as_other_user("mkdir", "-m", "0777", self.socket_folder)
        proc = self.launch()
        self.assertTrue(self.wait_for_log(b"Failed to start the remote hook server"))
        self.assertIn(b"the socket folder belongs to another user", self.read_log())
        self.assertIsNone(proc.poll())
        st = os.stat(self.socket_folder)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (OTHER_UID, 0o777))
        self.assertEqual(os.listdir(self.socket_folder), [])

    # ---- a second instance ----

    def test_second_instance_leaves_the_first_ones_socket_serving(self):
        first = self.launch()
        self.socket_served(first)
        second = self.launch()
        self.assertTrue(self.wait_for_log(b"another process is serving"))
        self.assertEqual(self.stop(second), 0)
        self.assertIsNone(first.poll())
        self.assertTrue(serves_new_session(self.socket_path), "the first instance's socket stopped serving")

    def test_socket_of_a_process_that_is_gone_is_replaced(self):
        os.makedirs(self.socket_folder, mode=0o700)
        dead = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        dead.bind(self.socket_path)
        dead.close()  # the file stays; nobody listens
        proc = self.launch()
        self.assertTrue(wait_for(lambda: serves_new_session(self.socket_path, within=1)))
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    unittest.main()
