"""The status-bar menu of yelm_desktop as the panel sees it: read over the D-Bus session
(the indicator's exported menu), nobody signed in, it is the signed-out menu top to bottom
with its labels, enabled flags and the attention dot; a click on "Quit Orvane Yelm" sent over
the bus ends the application with status 0.

In a system tray of the XEmbed kind (trayer, where no status-notifier host runs) the icon
sits in the tray: a click on it opens the menu on screen (kept as the screenshot
artefacts/tray_menu_open.png), and a click on its last item quits with status 0."""

import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import time
import unittest

from desktop_case import DesktopCase, indicator_property, screenshot, wait_for


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=30).stdout


class TrayMenu(DesktopCase):
    def setUp(self):
        super().setUp()
        self.proc = subprocess.Popen(self.command("--no-dashboard"), env=self.env(), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self.addCleanup(self.stop)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()

    def menu_owner(self):
        """The bus name and menu path of this process's indicator, once it is exported."""
        return indicator_property(self.proc.pid, "Menu")

    def layout(self, owner):
        """The menu's items in order: (id, label, enabled, has_icon, is_separator)."""
        text = run("gdbus", "call", "--session", "--dest", owner[0], "--object-path", owner[1],
                   "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
        items = []
        for match in re.finditer(r"<\((\d+), \{(.*?)\}, (?:@av )?\[\]\)>", text):
            props = match.group(2)
            # A text with an apostrophe is printed between double quotes.
            label = re.search(r"""'label': <(?:'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)")>""", props)
            items.append((int(match.group(1)), (label.group(1) or label.group(2)) if label else None,
                          "'enabled': <false>" not in props, "'icon-data'" in props,
                          "'type': <'separator'>" in props))
        return items

    def test_signed_out_menu_and_quit(self):
        owner = wait_for(self.menu_owner, within=60, step=0.2)
        self.assertTrue(owner, "the indicator is not on the session bus")
        items = wait_for(lambda: self.layout(owner), within=60, step=0.2)
        shown = [("---" if sep else label, enabled, icon) for _, label, enabled, icon, sep in items]
        self.assertEqual(shown, [
            ("Orvane Yelm hasn't been set up yet...", False, True),
            ("Get Started", True, False),
            ("---", True, False),
            ("User Guide", True, False),
            ("Orvane Yelm not working?", True, False),
            ("---", True, False),
            ("Version: 1.12.7", False, False),
            ("Check for updates...", True, False),
            ("---", True, False),
            ("Quit Orvane Yelm", True, False),
        ])
        quit_id = [i for i, label, _, _, _ in items if label == "Quit Orvane Yelm"][0]
        run("gdbus", "call", "--session", "--dest", owner[0], "--object-path", owner[1],
            "--method", "com.canonical.dbusmenu.Event", "--", str(quit_id), "clicked", "<0>", "0")
        self.assertEqual(self.proc.wait(timeout=60), 0, self.proc.stderr.read())


def tray_host_ready():
    """Whether a system tray host owns the tray selection of the X screen."""
    name = ctypes.util.find_library("X11")
    if not name:
        return False
    x11 = ctypes.CDLL(name)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)) != 0
    finally:
        x11.XCloseDisplay(display)


# The tray's place on the screen: a dock in the top left corner, one icon high.
TRAY_SIZE = 36


class TrayMenuInXEmbedTray(DesktopCase):
    def setUp(self):
        super().setUp()
        if not shutil.which("trayer"):
            self.skipTest("trayer is not installed (scripts/install-deps installs it)")
        if not os.environ.get("DISPLAY"):
            self.skipTest("no X display (run under tests/gui/with_display.sh)")
        self.tray = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", str(TRAY_SIZE + 12),
             "--heighttype", "pixel", "--height", str(TRAY_SIZE), "--SetDockType", "true", "--transparent", "false"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.tray)
        self.assertTrue(wait_for(tray_host_ready, within=60, step=0.05), "the tray host did not start")
        self.proc = subprocess.Popen(self.command("--no-dashboard"), env=self.env(), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self.addCleanup(self.stop, self.proc)

    def menu_window(self):
        """The geometry (x, y, width, height) of the desktop's menu while it is on screen."""
        for window in run("xdotool", "search", "--onlyvisible", "--class", "yelm_desktop").split():
            text = run("xdotool", "getwindowgeometry", window)
            position = re.search(r"Position: (-?\d+),(-?\d+)", text)
            size = re.search(r"Geometry: (\d+)x(\d+)", text)
            # The icon in the tray is a small window of the desktop's too; the menu is tall.
            if position and size and int(size.group(2)) > 3 * TRAY_SIZE:
                return tuple(int(v) for v in position.groups() + size.groups())
        return None

    def test_a_click_on_the_icon_opens_the_menu_and_quit_ends_the_app(self):
        clicked = [0.0]

        def opened():
            found = self.menu_window()
            # The icon reaches the tray a moment after the desktop starts; until the menu
            # shows, click it again now and then (never twice in quick succession, which
            # would close a menu on its way).
            if not found and time.monotonic() - clicked[0] > 2:
                run("xdotool", "mousemove", str(TRAY_SIZE // 2), str(TRAY_SIZE // 2), "click", "1")
                clicked[0] = time.monotonic()
            return found

        menu = wait_for(opened, within=60, step=0.1)
        self.assertTrue(menu, "the menu did not open")
        x, y, width, height = menu
        # Below the tray, with room for the ten items of the signed-out menu.
        self.assertGreaterEqual(y, TRAY_SIZE - 2)
        self.assertGreater(width, 100)
        artefacts = os.environ.get("JOV_ARTEFACTS_DIR")
        if artefacts:
            self.assertTrue(screenshot(os.path.join(artefacts, "tray_menu_open.png")), "no screenshot")
        # The last item is "Quit Orvane Yelm".
        run("xdotool", "mousemove", str(x + width // 4), str(y + height - 14), "click", "1")
        self.assertEqual(self.proc.wait(timeout=60), 0, self.proc.stderr.read())


if __name__ == "__main__":
    unittest.main()
