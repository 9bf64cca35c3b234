"""The status-bar menu of yelm_desktop as the panel sees it: read over the D-Bus session
(the indicator's exported menu), nobody signed in, it is the signed-out menu top to bottom
with its labels, enabled flags and the attention dot; a click on "Quit Orvane Yelm" sent over
the bus ends the application with status 0."""

import re
import subprocess
import unittest

from desktop_case import DesktopCase, indicator_property, wait_for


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


if __name__ == "__main__":
    unittest.main()
