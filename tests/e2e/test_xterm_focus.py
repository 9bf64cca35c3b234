"""The autocomplete window and a terminal that exposes no text caret: a real xterm under
Xvfb with openbox and a D-Bus session. The autocomplete window is enabled (the session's
accessibility switch on) and has been placed at the caret another program reported; then
xterm takes the focus and its shell session types: at once, once the desktop knows xterm
exposes nothing, and once the window is enabled again while xterm keeps the focus (the switch
turned off and on). Only that last edit reaches an enabled window still placed at the other
caret (the first one's Show lasts a moment, until the focus change hides it; the second is
dropped by the disabled window), so it is the one that shows the fault. xterm tells nobody
where its caret is, so the window stays hidden: the position of another window's caret is never
reused."""

import os
import shutil
import struct
import subprocess
import time
import unittest

import remote_wire as w
from desktop_case import DesktopCase, wait_for
from test_desktop_socket import Client, hook

CARET_POSITION = 113
# The main loop's trace of the autocomplete window being enabled, and of a Show reaching it.
ENABLED = b'window_id: WindowId("autocomplete"), window_event: SetEnabled(true) }'
SWITCHED_OFF = b"AccessibilityUpdated { enabled: false }"
PLACED = (b"updated window geometry: first set window_id=autocomplete "
          b"position=Logical(LogicalPosition { x: 300.0, y: 216.0 })")
SHOW = b'window_id: WindowId("autocomplete"), window_event: Show }'


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=30).stdout


def double(field, value):
    return w.key(field, 1) + struct.pack("<d", value)


class XtermFocus(DesktopCase):
    def accessibility(self, value=None):
        """The session's accessibility switch (org.a11y.Status IsEnabled): read, or set."""
        call = ["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply", "/org/a11y/bus",
                "org.freedesktop.DBus.Properties." + ("Get" if value is None else "Set"),
                "string:org.a11y.Status", "string:IsEnabled"]
        if value is not None:
            call.append("variant:boolean:" + ("true" if value else "false"))
        done = subprocess.run(call, capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            self.skipTest("no accessibility bus: " + done.stderr.strip())
        return "boolean true" in done.stdout

    def window(self, title):
        found = wait_for(lambda: run("xdotool", "search", "--name", "^%s$" % title).split(), within=60, step=0.2)
        self.assertTrue(found, "no window named %r" % title)
        return found[0]

    def mapped(self, window):
        return "Map State: IsViewable" in run("xwininfo", "-id", window)

    def test_typing_in_xterm_keeps_the_autocomplete_window_hidden(self):
        if not shutil.which("xterm"):
            self.skipTest("xterm is not installed")
        switch = self.accessibility()
        self.addCleanup(self.accessibility, switch)
        self.accessibility(False)
        proc = self.launch(env=self.env(YELM_LOG_LEVEL="trace"))
        self.socket_served(proc)
        autocomplete = self.window("Jov Autocomplete")
        # The switch turned on while the desktop runs enables the autocomplete window.
        self.accessibility(True)
        self.assertTrue(self.wait_for_log(b"AccessibilityUpdated { enabled: true }", within=30), self.read_log()[-3000:])

        # Another program (an editor companion) reports its caret: the window is placed there.
        desktop = Client(os.path.join(self.socket_folder, "desktop.sock"))
        self.addCleanup(desktop.close)
        desktop.send(hook(CARET_POSITION, double(1, 300) + double(2, 200) + double(3, 2) + double(4, 16)))
        # Placed (still hidden) just below that caret: the stale position the fault reuses.
        self.assertTrue(self.wait_for_log(PLACED, within=30), self.read_log()[-3000:])

        # A shell session in xterm is connected.
        wrapper = w.Wrapper(os.path.join(self.socket_folder, "remote.sock"))
        self.addCleanup(wrapper.close)
        wrapper.send(w.handshake("5c1f0d8e-3a7b-4c2d-9e6f-1a2b3c4d5e6f", "secret"))
        self.assertTrue(wrapper.recv_non_ping().success())

        # xterm takes the focus, and its session types at once: before the desktop has even
        # heard that the new window exposes nothing, the other program's caret is stale.
        term = subprocess.Popen(["xterm", "-T", "xterm under test", "-e", "sleep", "120"], env=self.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (term.kill(), term.wait()))
        xterm = self.window("xterm under test")
        run("xdotool", "windowactivate", "--sync", xterm)
        self.typed(wrapper, "ls", autocomplete)

        # And once it has heard.
        self.assertTrue(self.wait_for_log(b"exposes no accessibility", within=30), self.read_log()[-3000:])
        self.typed(wrapper, "ls -l", autocomplete)

        # The autocomplete window is enabled again while xterm keeps the focus (the session's
        # switch turned off and on): the edit that follows reaches a window still placed at
        # the other program's caret, where it must not show.
        enabled = self.read_log().count(ENABLED)
        off = self.read_log().count(SWITCHED_OFF)
        self.accessibility(False)
        self.assertTrue(wait_for(lambda: self.read_log().count(SWITCHED_OFF) > off, within=30),
                        self.read_log()[-3000:])
        self.accessibility(True)
        self.assertTrue(wait_for(lambda: self.read_log().count(ENABLED) > enabled, within=30),
                        self.read_log()[-3000:])
        self.typed(wrapper, "ls -la", autocomplete)

    def typed(self, wrapper, text, autocomplete):
        """The session's edit buffer becomes `text`; the autocomplete window must stay hidden."""
        before = self.read_log().count(SHOW)
        wrapper.send(w.edit_buffer_hook(text))
        # The Show that follows the edit has reached the autocomplete window's handler.
        self.assertTrue(wait_for(lambda: self.read_log().count(SHOW) > before, within=30), self.read_log()[-3000:])
        shown = wait_for(lambda: self.mapped(autocomplete), within=5)
        self.assertFalse(shown, "the autocomplete window showed while xterm has the focus (%r):\n" % text +
                         self.read_log()[-4000:].decode("utf-8", "replace"))

if __name__ == "__main__":
    unittest.main()
