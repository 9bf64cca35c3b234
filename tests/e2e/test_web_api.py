"""The pages' web API of yelm_desktop from the outside, under Xvfb with openbox and a D-Bus
session.

Both pages come from a loopback server of the test's own (AUTOCOMPLETE_URL, DASHBOARD_URL).
The autocomplete page (tests/gui/api/requests.html) makes the request kinds as a page does, on
the temporary HOME: files (text, bytes, a missing file, a folder, a symbolic link, "../" as the
page names it), settings set, read and removed, local state, history reads and refused
queries, the ping's exact bytes, the platform, and the content types its fetches of an icon
and of the completions index see. The dashboard page (tests/gui/api/listener.html) hears the
settings change through the settings watcher. Each check a page passes or fails is reported
to the server. Afterwards settings.json and the files hold what the requests wrote.

Without DASHBOARD_URL a desktop run from the build tree has no page bundle: the dashboard
shows the built-in page that names the folder looked in (the screenshot is kept in the
artefacts), and the warning is logged once."""

import json
import os
import stat
import subprocess
import threading
import unittest
import urllib.parse

from desktop_case import (DesktopCase, LoopbackHttpServer, QuietHandler, grab_screen, screenshot,
                          threads_waiting_for_a_fifo, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "..", "gui", "api")

# Every check of the two pages (80 to 95, 89 being the dashboard's).
CHECKS = set(range(80, 96))

# Appended to proto.js: every check a page passes or fails is also reported to the server.
REPORTER = b"""
(function () {
  var pass = proto.pass, fail = proto.fail;
  function report(what) { fetch('/report', {method: 'POST', body: JSON.stringify(what)}); }
  proto.pass = function (id) { pass(id); report({pass: id}); };
  proto.fail = function (what) { fail(what); report({fail: String(what)}); };
})();
"""


class Pages(LoopbackHttpServer):
    """The loopback server of both pages; collects what they report."""

    def __init__(self):
        self.passed = set()
        self.failed = []
        self.changed = threading.Condition()
        pages = self

        class Handler(QuietHandler):
            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                if path == "/proto.js":
                    with open(os.path.join(PAGES, "proto.js"), "rb") as f:
                        return self.reply(f.read() + REPORTER, "text/javascript")
                # The signed-out dashboard opens at "/": every address but a page's of the
                # autocomplete window is the listener.
                name = path[1:] if path in ("/requests.html", "/startup_fifo.html") else "listener.html"
                with open(os.path.join(PAGES, name), "rb") as f:
                    self.reply(f.read(), "text/html; charset=utf-8")

            def do_POST(self):
                report = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)) or b"{}")
                with pages.changed:
                    if "pass" in report:
                        pages.passed.add(report["pass"])
                    if "fail" in report:
                        pages.failed.append(report["fail"])
                    pages.changed.notify_all()
                self.reply(b"{}", "application/json")

        super().__init__(Handler)

    def wait(self, wanted, within):
        """Waits until every check in `wanted` passed or one failed; (passed, failed)."""
        with self.changed:
            self.changed.wait_for(lambda: wanted <= self.passed or self.failed, timeout=within)
            return set(self.passed), list(self.failed)


def text_strokes(grabbed):
    """How many pixels of the screen are strokes of dark text on a light page: a dark pixel
    with light ones three pixels to its left and right (the black screen around the windows
    does not count)."""
    width, height, rgb = grabbed
    strokes = 0
    for y in range(height):
        row = rgb[3 * width * y:3 * width * (y + 1)]
        grey = row[1::3]  # green is enough to tell black text from a white page
        for x in range(3, width - 3):
            if grey[x] < 64 and grey[x - 3] > 200 and grey[x + 3] > 200:
                strokes += 1
    return strokes


class WebApi(DesktopCase):
    def setUp(self):
        super().setUp()
        self.data = os.path.join(self.home, "Library", "Application Support", "orvane-yelm")
        self.artefacts = os.environ.get("JOV_ARTEFACTS_DIR")

    def start(self, **extra):
        proc = subprocess.Popen(self.command(), env=self.env(**dict({"YELM_LOG_LEVEL": "info"}, **extra)),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, proc)
        return proc

    def test_a_pages_requests_reach_files_settings_state_and_history(self):
        pages = self.enterContext(Pages())
        # What requests.html expects of the home folder: no notes.txt, a link "link" to it.
        os.symlink("notes.txt", os.path.join(self.home, "link"))
        os.makedirs(self.data)
        with open(os.path.join(self.data, "settings.json"), "w") as f:
            json.dump({"app.theme": "dark"}, f)
        proc = self.start(AUTOCOMPLETE_URL=pages.url + "/requests.html", DASHBOARD_URL=pages.url + "/listener.html")

        passed, failed = pages.wait(CHECKS, within=180)
        if self.artefacts:
            screenshot(os.path.join(self.artefacts, "web_api_requests.png"))
        self.assertEqual(failed, [])
        self.assertEqual(passed, CHECKS, self.read_log()[-4000:].decode("utf-8", "replace"))

        # What the requests left behind, read by the test itself.
        with open(os.path.join(self.home, "notes.txt")) as f:
            self.assertEqual(f.read(), "hello\nmore")
        with open(os.path.join(self.home, "bin.dat"), "rb") as f:
            self.assertEqual(f.read(), b"\x00\xff\x80")
        self.assertTrue(os.path.isdir(os.path.join(self.home, "folder", "sub")))
        with open(os.path.join(self.data, "settings.json")) as f:
            settings = json.load(f)
        self.assertEqual(settings.get("page.setting"), {"a": [1, "x"]})
        self.assertNotIn("page.removed", settings)
        self.assertEqual(settings.get("app.theme"), "dark")
        self.assertEqual(self.stop(proc), 0)

    def test_a_fifo_startup_file_is_refused_at_once_and_holds_no_thread(self):
        # ~/.bashrc is a FIFO nobody writes: every dotfiles request must end with an error
        # naming it, and no thread of the desktop may be left waiting to open it.
        pages = self.enterContext(Pages())
        bashrc = os.path.join(self.home, ".bashrc")
        os.mkfifo(bashrc, 0o644)
        proc = self.start(AUTOCOMPLETE_URL=pages.url + "/startup_fifo.html", DASHBOARD_URL=pages.url + "/listener.html")
        passed, failed = pages.wait({96, 97, 98}, within=180)
        self.assertEqual(failed, [])
        self.assertEqual(passed & {96, 97, 98}, {96, 97, 98}, self.read_log()[-4000:].decode("utf-8", "replace"))
        self.assertEqual(threads_waiting_for_a_fifo(proc.pid), [])
        self.assertTrue(stat.S_ISFIFO(os.lstat(bashrc).st_mode))
        self.assertEqual(self.stop(proc), 0)

    def test_a_dashboard_without_its_bundle_names_the_folder(self):
        proc = self.start()
        self.assertTrue(self.wait_for_log(b"Page bundle is not installed", within=60), self.read_log()[-3000:])
        # The page is drawn once its heading's dark text is on the screen.
        drawn = wait_for(lambda: (grabbed := grab_screen()) and text_strokes(grabbed) > 200, within=60, step=0.5)
        if self.artefacts:
            screenshot(os.path.join(self.artefacts, "missing_page_bundle_desktop.png"))
        self.assertTrue(drawn, "no text on the screen")
        self.assertEqual(self.stop(proc), 0)
        warnings = [line for line in self.read_log().splitlines()
                    if b"Page bundle is not installed" in line and b"window=dashboard" in line]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn(b" WARN ", warnings[0])
        self.assertRegex(warnings[0], rb'folder="/[^"]*/dashboard"')


if __name__ == "__main__":
    unittest.main()
