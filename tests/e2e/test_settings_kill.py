"""settings.json survives writers killed at any moment: a process that keeps writing settings
is killed with SIGKILL 200 times, and after every kill the file is one whole JSON object."""

import json
import os
import random
import signal
import subprocess
import tempfile
import time
import unittest

from desktop_case import wait_for

CHILD = os.environ.get("JOV_SETTINGS_TEST_CHILD", "")
KILLS = 200


def settings_files(home):
    return [os.path.join(folder, "settings.json")
            for folder, _, names in os.walk(home) if "settings.json" in names]


class SettingsKill(unittest.TestCase):
    def setUp(self):
        if not CHILD:
            self.skipTest("JOV_SETTINGS_TEST_CHILD is not set")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.home = tmp.name

    def settings_file_identity(self):
        """The (device, inode) of settings.json, which every save replaces; None before the
        first one."""
        found = settings_files(self.home)
        if not found:
            return None
        st = os.stat(found[0])
        return st.st_dev, st.st_ino

    def test_killed_writers_never_leave_an_empty_or_partial_file(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home}
        rng = random.Random(7)
        keys_seen = 0
        for round_ in range(KILLS):
            before = self.settings_file_identity()
            writer = subprocess.Popen([CHILD, "settings-writer", "k%d" % round_, "1000000"], env=env,
                                      stderr=subprocess.PIPE)
            # Once the writer has saved at least once it is saving in a loop; it is killed at
            # a random moment of that (the random delay picks the moment, it waits for nothing).
            saved = wait_for(lambda: self.settings_file_identity() != before or writer.poll() is not None,
                             within=30, step=0.001)
            self.assertTrue(saved, "the writer never saved")
            time.sleep(rng.uniform(0, 0.03))
            writer.send_signal(signal.SIGKILL)
            _, err = writer.communicate()
            self.assertEqual(writer.returncode, -signal.SIGKILL, err)
            for path in settings_files(self.home):
                with open(path, "rb") as f:
                    text = f.read()
                try:
                    value = json.loads(text)
                except ValueError:
                    self.fail("kill %d left %r" % (round_, text[:200]))
                self.assertIsInstance(value, dict)
                keys_seen = max(keys_seen, len(value))
        # Every round saved at least one key of its own.
        self.assertGreaterEqual(keys_seen, KILLS)


if __name__ == "__main__":
    unittest.main()
