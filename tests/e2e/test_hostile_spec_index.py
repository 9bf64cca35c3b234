"""The completions index of yelm_desktop against a hostile content network (YELM_SPEC_INDEX_URL)
and a hostile sign-on cookie file, under Xvfb with openbox and a D-Bus session; the page is the
autocomplete window's, served from loopback, and fetches spec://localhost/index.json.

An answer without end, and one of 95 MB of names (with and without its length announced), is
refused past the index's bound with a clear error; a refusal (403) that sends the desktop to the
cookie file finds a FIFO or a link to /dev/zero there and is refused at once. Each time the page
is answered with the folders' names, the desktop's memory stays within a bound, both sockets and
the page are served afterwards and SIGTERM ends it within a few seconds."""

import json
import os
import unittest

from desktop_case import LoopbackHttpServer, QuietHandler
from hostile_case import CasePage, HostileCase

SCRIPT = """
async function run() {
  var text = await (await fetch('spec://localhost/index.json')).text();
  await report({name: 'index', value: text});
  await ping();
}
"""

CHUNK = 1 << 20
NAMES = (95 << 20) // 13  # each name is 13 bytes: ,"n000000001"
NAMES_LENGTH = 13 * NAMES + 1


def names_chunks():
    """A JSON array of NAMES distinct names (NAMES_LENGTH bytes), in chunks of about a MB."""
    per_chunk = CHUNK // 13
    for start in range(0, NAMES, per_chunk):
        chunk = b"".join(b',"n%09d"' % n for n in range(start, min(start + per_chunk, NAMES)))
        if start == 0:
            chunk = b"[" + chunk[1:]
        if start + per_chunk >= NAMES:
            chunk += b"]"
        yield chunk


class ContentNetwork(LoopbackHttpServer):
    """The content network's index on loopback, answering as `mode` says: "endless" (bytes
    until the desktop hangs up), "names" (95 MB of names, its length announced), "names-unannounced"
    (the same, ended by closing the connection), "refuse" (403, which sends the desktop to the
    cookie file)."""

    def __init__(self, mode):
        self.asked = 0
        server = self

        class Handler(QuietHandler):
            def do_GET(self):
                server.asked += 1
                if mode == "refuse":
                    self.send_response(403)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                if mode == "names":
                    self.send_header("Content-Length", str(NAMES_LENGTH))
                self.end_headers()
                chunks = names_chunks() if mode.startswith("names") else iter(lambda: b" " * CHUNK, None)
                try:
                    for sent, chunk in enumerate(chunks):
                        if sent >= 8 << 10:  # 8 GB at most
                            break
                        self.wfile.write(chunk)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the desktop hung up
                self.close_connection = True

        super().__init__(Handler)


def fifo(path):
    os.mkfifo(path, 0o600)


def link_to_dev_zero(path):
    os.symlink("/dev/zero", path)


class HostileSpecIndex(HostileCase):
    memory_bound_mib = 200

    def answered_with_the_folders_names(self, mode, cookie=None):
        """Runs the page against a content network in `mode` (and a cookie file that `cookie`
        makes); returns the desktop's log once the page was answered and the desktop found sound."""
        specs = os.path.join(self.home, "Library", "Application Support", "orvane-yelm", "specs")
        os.makedirs(specs)
        with open(os.path.join(specs, "index.json"), "w") as f:
            f.write('["git"]')
        if cookie:
            os.makedirs(os.path.join(self.home, ".durnhold"), mode=0o700)
            cookie(os.path.join(self.home, ".durnhold", "cookie"))
        network = self.enterContext(ContentNetwork(mode))
        page = self.enterContext(CasePage(SCRIPT))
        proc = self.launch(env=self.env(AUTOCOMPLETE_URL=page.url + "/", YELM_SPEC_INDEX_URL=network.url + "/index.json",
                                        YELM_LOG_LEVEL="info,jov_desktop::protocol=debug"))
        self.socket_served(proc)
        self.start_watch(proc)
        index = self.wait_bounded(lambda: page.get("index"), 60, "the page's index")
        self.assertEqual(json.loads(index[0]["value"]), {"completions": ["git"]})
        self.assertGreaterEqual(network.asked, 1)
        self.assertEqual(page.get("failed"), [])
        self.assert_sound(proc, page)
        print("%s: peak memory growth %d MiB, quit in %.1f s" % (mode, self.peak_memory_mib, self.quit_seconds))
        return self.read_log()

    def assert_refused_past_the_bound(self, log):
        self.assertIn(b"Refused the content network's index", log)
        self.assertIn(b"/index.json is larger than 8388608 bytes", log)

    def test_an_answer_without_end_is_refused_past_the_bound(self):
        self.assert_refused_past_the_bound(self.answered_with_the_folders_names("endless"))

    def test_95_mb_of_names_are_refused_past_the_bound(self):
        self.assert_refused_past_the_bound(self.answered_with_the_folders_names("names"))

    def test_95_mb_of_names_without_their_length_are_refused_past_the_bound(self):
        self.assert_refused_past_the_bound(self.answered_with_the_folders_names("names-unannounced"))

    def test_a_fifo_in_place_of_the_cookie_file_is_refused_at_once(self):
        log = self.answered_with_the_folders_names("refuse", cookie=fifo)
        self.assertIn(b"/.durnhold/cookie is not a regular file", log)

    def test_a_link_to_dev_zero_in_place_of_the_cookie_file_is_refused_at_once(self):
        log = self.answered_with_the_folders_names("refuse", cookie=link_to_dev_zero)
        self.assertIn(b"/.durnhold/cookie is not a regular file", log)


if __name__ == "__main__":
    unittest.main()
