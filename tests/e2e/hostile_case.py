"""What the tests of hostile input share: a page of the test's own in the autocomplete window
that runs a script against the web API and reports back, bounded waits that watch the
desktop's memory (and a folder's size) while they wait, and the closing check that the desktop
is still sound: both sockets served, the page's ping answered, and SIGTERM ending it within a
few seconds."""

import json
import os
import threading
import time
import urllib.parse

from attack_client import memory_baseline_kib, memory_growth_mib, serves_new_session
from desktop_case import DesktopCase, LoopbackHttpServer, QuietHandler
from test_hostile_settings import desktop_sock_serves

HERE = os.path.dirname(os.path.abspath(__file__))
PROTO_JS = os.path.join(HERE, "..", "gui", "api", "proto.js")

# Helpers every case script may use: `report(what)` posts a JSON report to the server,
# `errorText(answer)` is the answer's error text or null, `timed(...)` asks and reports the
# answer's error (or what `read` makes of it) and time, `ping()` reports whether the ping was
# answered.
PRELUDE = b"""
var P = proto;
function report(what) { return fetch('/report', {method: 'POST', body: JSON.stringify(what)}); }
function errorText(a) { return a.fields[2] ? P.text(a.fields[2][0]) : null; }
async function timed(name, member, parts, read) {
  var started = performance.now();
  var answer = await P.ask(member, parts);
  var what = {name: name, error: errorText(answer), ms: Math.round(performance.now() - started)};
  if (read && !what.error) what.value = read(answer);
  await report(what);
  return answer;
}
async function ping() {
  var answer = await P.ask(144, []);
  await report({name: 'ping', ok: !!answer.fields[119]});
}
window.addEventListener('load', function () {
  run().catch(function (e) { report({name: 'failed', error: String(e)}); });
});
"""


class ReportingPages(LoopbackHttpServer):
    """A page server whose pages post JSON reports (`{"name": ..., ...}`) to it; gathers them
    by name. `serve(handler, path)` answers a GET, proto.js is served for it."""

    def __init__(self):
        self.reports = {}
        self.changed = threading.Condition()
        pages = self

        class Handler(QuietHandler):
            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                if path == "/proto.js":
                    with open(PROTO_JS, "rb") as f:
                        return self.reply(f.read(), "text/javascript")
                pages.serve(self, path)

            def do_POST(self):
                report = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)) or b"{}")
                with pages.changed:
                    pages.reports.setdefault(report.get("name"), []).append(report)
                    pages.changed.notify_all()
                self.reply(b"{}", "application/json")

        super().__init__(Handler)

    def get(self, name):
        with self.changed:
            return list(self.reports.get(name, []))


class CasePage(ReportingPages):
    """The autocomplete window's page: proto.js, the prelude and the case's `script` (which
    defines `async function run()`)."""

    def __init__(self, script):
        self.script = script
        super().__init__()

    def serve(self, handler, path):
        if path == "/case.js":
            return handler.reply(PRELUDE + self.script.encode(), "text/javascript")
        handler.reply(b'<!doctype html><meta charset="utf-8"><script src="proto.js"></script>'
                      b'<script src="case.js"></script>', "text/html; charset=utf-8")


def folder_mib(path):
    """The bytes of the files under `path`, in MiB."""
    total = 0
    for folder, _, names in os.walk(path):
        for name in names:
            try:
                total += os.lstat(os.path.join(folder, name)).st_size
            except OSError:
                pass
    return total / (1 << 20)


class HostileCase(DesktopCase):
    memory_bound_mib = 300

    def start_watch(self, proc, folder=None, disk_bound_mib=None):
        """Starts measuring the desktop's memory (and `folder`'s size) from now on."""
        self.watched = (proc, memory_baseline_kib(proc.pid), folder, disk_bound_mib)
        self.peak_memory_mib = 0
        self.peak_disk_mib = 0.0

    def check_bounds(self):
        proc, baseline, folder, disk_bound = self.watched
        growth = memory_growth_mib(proc.pid, baseline)
        self.peak_memory_mib = max(self.peak_memory_mib, growth)
        self.assertLess(growth, self.memory_bound_mib, "the desktop's memory grew by %d MiB" % growth)
        if folder:
            size = folder_mib(folder)
            self.peak_disk_mib = max(self.peak_disk_mib, size)
            self.assertLess(size, disk_bound, "%s holds %.0f MiB" % (folder, size))

    def wait_bounded(self, condition, within, what):
        """Waits for `condition` while the bounds hold; fails naming `what` when it does not
        come in time."""
        deadline = time.monotonic() + within
        while True:
            self.check_bounds()
            result = condition()
            if result:
                return result
            if time.monotonic() > deadline:
                self.fail("%s did not come within %s s" % (what, within))
            time.sleep(0.1)

    def assert_sound(self, proc, page=None, quit_within=5):
        """Both sockets still served, the page's ping answered (when a page is given), and the
        desktop ending on SIGTERM within `quit_within` seconds."""
        self.assertIsNone(proc.poll(), "yelm_desktop exited")
        self.assertTrue(serves_new_session(self.socket_path, within=10), "remote.sock no longer serves")
        self.assertTrue(desktop_sock_serves(os.path.join(self.socket_folder, "desktop.sock"), within=10),
                        "desktop.sock no longer serves")
        if page is not None:
            self.wait_bounded(lambda: page.get("ping"), 10, "the page's ping")
            self.assertTrue(all(r["ok"] for r in page.get("ping")), page.get("ping"))
        started = time.monotonic()
        self.assertEqual(self.stop(proc, within=quit_within), 0,
                         "yelm_desktop did not end on SIGTERM within %s s" % quit_within)
        self.quit_seconds = time.monotonic() - started
