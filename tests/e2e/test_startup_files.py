"""The integrations driver against hostile or protected shell start-up files in a private
HOME: a FIFO in the place of ~/.bashrc, a ~/.bashrc the user made read-only, a ~/.bashrc that
links to another user's file in a folder everyone may write, and temporary files that a
killed rewrite left beside it. The driver ends promptly; what it may not write stays as it
was and the failure is the permission message with the repair command."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

BIN = os.environ.get("YELM_INTEGRATIONS_BIN", "")
OTHER_UID = 65534  # nobody
USER_TEXT = b"export MINE=1\n"


class StartupFiles(unittest.TestCase):
    def setUp(self):
        if not BIN:
            self.skipTest("YELM_INTEGRATIONS_BIN is not set")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.bashrc = os.path.join(self.home, ".bashrc")
        # .profile exists, so bash's list is .bashrc then .profile.
        with open(os.path.join(self.home, ".profile"), "wb") as f:
            f.write(b"")

    def driver(self, *args):
        """Runs the driver; a driver that does not end within the deadline fails the test."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home}
        try:
            return subprocess.run([BIN, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=30, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            self.fail("the driver did not end: it waits on " + self.bashrc)

    def assert_permission_failure(self, out):
        self.assertEqual(out.returncode, 1, out.stdout)
        self.assertIn(b"Permissions denied for \x1b[1m" + self.bashrc.encode() + b"\x1b[0m", out.stdout)
        self.assertIn(b"debug fix-permissions", out.stdout)

    def test_fifo_startup_file_fails_promptly_naming_it(self):
        os.mkfifo(self.bashrc, 0o600)
        for action in ("status", "install", "uninstall", "migrate"):
            with self.subTest(action):
                out = self.driver("bash", action)
                self.assertEqual(out.returncode, 1, out.stdout)
                self.assertIn(self.bashrc.encode() + b" is not a regular file", out.stdout)
                self.assertTrue(stat.S_ISFIFO(os.lstat(self.bashrc).st_mode))

    def test_read_only_startup_file_is_left_unchanged(self):
        with open(self.bashrc, "wb") as f:
            f.write(USER_TEXT)
        os.chmod(self.bashrc, 0o444)
        before = os.stat(self.bashrc)
        for action in ("install", "uninstall"):
            with self.subTest(action):
                self.assert_permission_failure(self.driver("bash", action))
                after = os.stat(self.bashrc)
                self.assertEqual((after.st_ino, stat.S_IMODE(after.st_mode)), (before.st_ino, 0o444))
                with open(self.bashrc, "rb") as f:
                    self.assertEqual(f.read(), USER_TEXT)
        self.assertNotEqual(self.driver("bash", "status").returncode, 0)

    def test_link_to_another_users_file_in_a_shared_folder_is_left_unchanged(self):
        if os.geteuid() != 0:
            self.skipTest("a file of another user needs root to make")
        shared = os.path.join(self.tmp, "shared")
        os.makedirs(shared)
        os.chmod(self.tmp, 0o755)
        os.chmod(shared, 0o1777)  # like /tmp
        theirs = os.path.join(shared, "bashrc")
        with open(theirs, "wb") as f:
            f.write(USER_TEXT)
        os.chmod(theirs, 0o666)
        os.chown(theirs, OTHER_UID, OTHER_UID)
        os.symlink(theirs, self.bashrc)
        self.assert_permission_failure(self.driver("bash", "install"))
        st = os.stat(theirs)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (OTHER_UID, 0o666))
        with open(theirs, "rb") as f:
            self.assertEqual(f.read(), USER_TEXT)
        self.assertEqual(os.listdir(shared), ["bashrc"])
        self.assertTrue(os.path.islink(self.bashrc))

    def test_leftover_temporary_files_are_removed_by_the_next_rewrite(self):
        with open(self.bashrc, "wb") as f:
            f.write(USER_TEXT)
        # A rewrite of .bashrc writes "." + ".bashrc" + ".tmp-" and six letters or digits.
        leftovers = ["..bashrc.tmp-a1b2c3", "..bashrc.tmp-zz0099"]
        others = ["..bashrc.tmp-mine", "..bashrc.tmp-ABCDEF", ".bashrc.tmp-a1b2c3", ".profile.bak"]
        for name in leftovers + others:
            with open(os.path.join(self.home, name), "wb") as f:
                f.write(b"half a rewrite")
        out = self.driver("bash", "install")
        self.assertEqual(out.returncode, 0, out.stdout)
        names = os.listdir(self.home)
        for name in leftovers:
            self.assertNotIn(name, names)
        for name in others:
            self.assertIn(name, names)
        with open(self.bashrc, "rb") as f:
            self.assertIn(USER_TEXT, f.read())
        self.assertEqual(self.driver("bash", "status").returncode, 0)


if __name__ == "__main__":
    unittest.main()
