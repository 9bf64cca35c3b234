"""A program rewriting a large settings.json in a loop, as fast as it can, while yelm_desktop
runs (under Xvfb with openbox and a D-Bus session; the page is the dashboard's, served from
loopback, and subscribed to settings changes).

The desktop answers the changes that come while it reads the file with one more read, so once
the writer stops it is done within a few seconds: the page holds the last content, and a file
made in the settings folder afterwards is seen at once, behind no queue of reads. Its memory
stays within a bound, and afterwards both sockets and the page are served and SIGTERM ends it
within a few seconds."""

import json
import os
import time
import unittest

from hostile_case import CasePage, HostileCase

WRITES = 500
KEYS = 28000  # about 3.9 MB of settings, under the file's 4 MiB bound

# Subscribes to settings changes and reports each new value of "n" the pages are sent.
SCRIPT = """
var NOTIFICATION = 107, NOTIFICATION_MESSAGE = 1000, SETTINGS_CHANGED = 2, ON_SETTINGS_CHANGE = 2;
var latest = null;
P.onNotification(function (fields) {
  var notification = P.decode(fields[NOTIFICATION_MESSAGE][0]);
  if (!notification[SETTINGS_CHANGED]) return;
  var settings = JSON.parse(P.text(P.decode(notification[SETTINGS_CHANGED][0])[1][0]));
  if (settings.n === latest) return;
  latest = settings.n;
  report({name: 'n', value: latest, keys: Object.keys(settings).length});
});
async function run() {
  await timed('subscribed', NOTIFICATION, [P.num(2, ON_SETTINGS_CHANGE)]);
  await ping();
}
"""


def settings_text(n):
    settings = {"k%05d" % i: "v" * 120 for i in range(KEYS)}
    settings["n"] = n
    return json.dumps(settings)


class SettingsBurst(HostileCase):
    memory_bound_mib = 400

    def setUp(self):
        super().setUp()
        self.data = os.path.join(self.home, "Library", "Application Support", "orvane-yelm")
        os.makedirs(self.data)
        self.settings = os.path.join(self.data, "settings.json")

    def reads(self):
        return self.read_log().count(b"Settings file changed")

    def seen(self, name):
        """True once the watcher has handled an event of the file `name` in the settings folder."""
        return any(name.encode() in line and b"Settings event" in line for line in self.read_log().splitlines())

    def settled(self, name, within):
        """Makes file `name` in the settings folder and waits until the watcher has seen it."""
        with open(os.path.join(self.data, name), "w") as f:
            f.write("x")
        return self.wait_bounded(lambda: self.seen(name), within, "the watcher's event for " + name)

    def test_a_burst_of_large_rewrites_is_read_together(self):
        with open(self.settings, "w") as f:
            f.write(settings_text(0))
        page = self.enterContext(CasePage(SCRIPT))
        # The dashboard: notifications reach only an enabled window.
        proc = self.launch(env=self.env(DASHBOARD_URL=page.url + "/",
                                        YELM_LOG_LEVEL="info,jov_desktop::file_watcher=trace"))
        self.socket_served(proc)
        self.start_watch(proc)
        subscribed = self.wait_bounded(lambda: page.get("subscribed"), 30, "the subscription's answer")
        self.assertIsNone(subscribed[0]["error"], subscribed)
        self.settled("before", 20)

        staged = self.settings + ".staged"
        texts = [settings_text(n) for n in (1, 2)]
        for n in range(1, WRITES + 1):
            # Replaced in one rename, as a save does; the texts alternate so that each write
            # changes the file, and the last one carries its own value.
            with open(staged, "w") as f:
                f.write(texts[n % 2] if n < WRITES else settings_text(WRITES))
            os.rename(staged, self.settings)
            if n % 50 == 0:
                self.check_bounds()

        # Soon after the last write the page holds its content, and nothing is
        # left to read: files made after it are seen at once.
        self.wait_bounded(lambda: any(r["value"] == WRITES for r in page.get("n")), 60,
                          "the last content at the page")
        self.assertEqual(page.get("n")[-1], {"name": "n", "value": WRITES, "keys": KEYS + 1})
        reads = self.reads()
        self.settled("after-1", 10)
        self.settled("after-2", 10)
        self.assertLessEqual(self.reads(), reads + 2, "reads went on after the last content was read")
        self.assertLessEqual(self.reads(), WRITES)
        self.assertNotIn(b"Failed to broadcast settings notification", self.read_log())
        self.assertEqual(page.get("failed"), [])
        self.assert_sound(proc, page)
        print("settings burst: %d reads for %d writes, peak memory growth %d MiB, quit in %.1f s"
              % (self.reads(), WRITES, self.peak_memory_mib, self.quit_seconds))


if __name__ == "__main__":
    unittest.main()
