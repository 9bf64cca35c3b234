"""The corporate sign-on cookie file of yelm_desktop from the outside, under Xvfb with openbox and
a D-Bus session.

The file ~/.durnhold/cookie is empty when the desktop starts; the desktop watches it, and each
edit while it runs (a cookie written, then the file emptied again) is noticed and clears the
autocomplete window's completion index once, half a second after the edit. Neither the empty
file at start-up nor the one emptied later is an error: the log holds none about the cookie
file, and the desktop serves its sockets and ends with status 0."""

import os
import unittest

from desktop_case import DesktopCase, wait_for

LEVEL = "info,jov_desktop::file_watcher=trace"


class SignOnCookieFile(DesktopCase):
    def setUp(self):
        super().setUp()
        self.cookie = os.path.join(self.home, ".durnhold", "cookie")
        os.makedirs(os.path.dirname(self.cookie), mode=0o700)
        open(self.cookie, "w").close()

    def clearings(self):
        return self.read_log().count(b"clearing autocomplete cache")

    def write(self, text):
        with open(self.cookie, "w") as f:
            f.write(text)

    def test_an_empty_cookie_file_at_start_and_emptied_while_running(self):
        proc = self.launch(env=self.env(YELM_LOG_LEVEL=LEVEL))
        self.socket_served(proc)
        self.assertTrue(self.wait_for_log(b"watching durnhold file at", within=60),
                        "the cookie file is not watched")
        # Quiet first: the empty file at start-up clears nothing and is no error.
        self.assertEqual(self.clearings(), 0)

        self.write(".sso.example.invalid\tTRUE\t/\tTRUE\t0\tsid\tv1\n")
        self.assertTrue(wait_for(lambda: self.clearings() == 1, within=30), "the cookie written was not noticed")
        self.write("")
        self.assertTrue(wait_for(lambda: self.clearings() == 2, within=30), "the emptied file was not noticed")
        self.assertEqual(os.path.getsize(self.cookie), 0)

        self.assertIsNone(proc.poll(), "yelm_desktop ended")
        self.socket_served(proc)
        log = self.read_log()
        for line in log.splitlines():
            if b"ERROR" in line:
                self.assertNotIn(b"durnhold", line.lower(), line)
                self.assertNotIn(b"cookie", line.lower(), line)
        self.assertEqual(self.stop(proc, within=60), 0)


if __name__ == "__main__":
    unittest.main()
