"""The corporate sign-on cookie file of yelm_desktop from the outside, under Xvfb with openbox and
a D-Bus session.

The file ~/.durnhold/cookie is empty when the desktop starts; the desktop watches it, and each
edit while it runs (a cookie written, then the file emptied again) is noticed and clears the
autocomplete window's completion index once, half a second after the edit. Neither the empty
file at start-up nor the one emptied later is an error: the log holds none about the cookie
file, and the desktop serves its sockets and ends with status 0.

With a content network (YELM_SPEC_INDEX_URL) that refuses requests without the sign-on
cookie, the autocomplete page's spec index holds the network's names: the refused request is
sent again with the cookie from the file."""

import json
import os
import unittest
import urllib.parse

import test_desktop_socket as ds
from desktop_case import DesktopCase, LoopbackHttpServer, QuietHandler, wait_for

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


PAGE = b"""<!doctype html><script>
fetch("spec://localhost/index.json").then(r => r.text()).catch(e => "error")
  .then(text => fetch("/report/" + encodeURIComponent(text)));
</script>"""


class ContentNetwork(LoopbackHttpServer):
    """The content network's index on loopback: 403 unless the request carries the cookie
    sid=signed-on; the cookies of each request are recorded."""

    def __init__(self):
        self.cookies = []
        server = self

        class Handler(QuietHandler):
            def do_GET(self):
                cookie = self.headers.get("Cookie", "")
                server.cookies.append(cookie)
                if "sid=signed-on" not in cookie:
                    self.send_response(403)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.reply(json.dumps(["from-the-network"]).encode(), "application/json")

        super().__init__(Handler)


class ContentNetworkIndex(DesktopCase):
    def test_a_refused_index_is_fetched_again_with_the_sign_on_cookie(self):
        cookie = os.path.join(self.home, ".durnhold", "cookie")
        os.makedirs(os.path.dirname(cookie), mode=0o700)
        with open(cookie, "w") as f:
            f.write("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tsigned-on\n")
        network = ContentNetwork()
        self.addCleanup(network.close)
        page = ds.ReleaseServer()
        self.addCleanup(page.close)
        page.files["/"] = PAGE
        proc = self.launch(env=self.env(AUTOCOMPLETE_URL=page.url + "/",
                                        YELM_SPEC_INDEX_URL=network.url + "/index.json"))
        self.socket_served(proc)

        def reports():
            return [urllib.parse.unquote(p[len("/report/"):]) for p in page.asked if p.startswith("/report/")]
        self.assertTrue(wait_for(lambda: reports(), within=60), "the page's index fetch was not answered")
        self.assertIn("from-the-network", json.loads(reports()[0])["completions"])
        self.assertEqual(len(network.cookies), 2, network.cookies)
        self.assertNotIn("sid=", network.cookies[0])
        self.assertIn("sid=signed-on", network.cookies[1])
        self.assertIsNone(proc.poll(), "yelm_desktop ended")
        self.assertEqual(self.stop(proc, within=60), 0)


if __name__ == "__main__":
    unittest.main()
