"""The set-up every black-box test of yelm_desktop shares: the binary, and a temporary
HOME and runtime folder (0700) that the desktop runs against."""

import os
import tempfile
import unittest

BIN = os.environ.get("YELM_DESKTOP_BIN", "")


class DesktopCase(unittest.TestCase):
    def setUp(self):
        if not BIN:
            self.skipTest("YELM_DESKTOP_BIN is not set")
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.home = os.path.join(self._tmp.name, "home")
        self.runtime = os.path.join(self._tmp.name, "run")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)

    def env(self, **extra):
        """The desktop's environment: PATH, the temporary HOME and runtime folder, `extra`."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
        }
        env.update(extra)
        return env
