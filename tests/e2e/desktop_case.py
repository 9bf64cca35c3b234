"""The set-up every black-box test of yelm_desktop shares: the binary, and a temporary
HOME and runtime folder (0700) that the desktop runs against.

ctest runs these tests under tests/gui/with_display.sh (Xvfb, openbox, a D-Bus session).
`env()` hands the desktop that display; `env(display=False)` leaves it out, for the start-up
paths that end before any window exists. `command()` adds --allow-multiple, so that a test
never hands its request over to another test's desktop."""

import os
import tempfile
import unittest

BIN = os.environ.get("YELM_DESKTOP_BIN", "")
DISPLAY_VARIABLES = ("DISPLAY", "XAUTHORITY", "GDK_BACKEND", "DBUS_SESSION_BUS_ADDRESS")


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

    def env(self, display=True, **extra):
        """The desktop's environment: PATH, the temporary HOME and runtime folder, the display
        when asked for, `extra`."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
        }
        if display:
            if not os.environ.get("DISPLAY"):
                self.skipTest("no X display (run under tests/gui/with_display.sh)")
            for name in DISPLAY_VARIABLES:
                if name in os.environ:
                    env[name] = os.environ[name]
        env.update(extra)
        return env

    def command(self, *args):
        return [BIN, "--allow-multiple", *args]
