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

    def test_killed_writers_never_leave_an_empty_or_partial_file(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home}
        rng = random.Random(7)
        keys_seen = 0
        for round_ in range(KILLS):
            writer = subprocess.Popen([CHILD, "settings-writer", "k%d" % round_, "1000000"], env=env,
                                      stderr=subprocess.PIPE)
            # Kill at a random moment of its work (the randomness is the point, not a wait).
            time.sleep(rng.uniform(0.002, 0.08))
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
        # The writers did write: later rounds add to what earlier ones left.
        self.assertGreater(keys_seen, KILLS // 4)


if __name__ == "__main__":
    unittest.main()
