"""A release server that sends more than the package it declares: the update command of the
desktop socket ends with the size-mismatch error as soon as the download passes the declared
size, the partial file is removed, and the temporary folder (TMPDIR, often in memory) never
holds much more than the declared size. Afterwards both sockets serve, a page (the
autocomplete window's, pinging the desktop every half second) is still answered, and SIGTERM
ends the desktop within a few seconds."""

import hashlib
import http.server
import json
import os
import unittest

import test_desktop_socket as ds
from desktop_case import LoopbackHttpServer
from hostile_case import CasePage, HostileCase, folder_mib

DECLARED = 1 << 20
ENDLESS = 1536 << 20  # what the server is ready to send: 1.5 GB

PING_SCRIPT = """
async function run() {
  for (;;) {
    await ping();
    await new Promise(function (r) { setTimeout(r, 500); });
  }
}
"""


class EndlessRelease(LoopbackHttpServer):
    """An index declaring a 1 MiB package, and the package's address answering 1.5 GB."""

    def __init__(self):
        self.sent = 0
        server = self
        package = {"architecture": "x86_64", "variant": "full", "targetTriple": "universal-apple-darwin",
                   "os": "linux", "fileType": "appImage", "download": "/releases/p",
                   "sha256": hashlib.sha256(b"").hexdigest(), "size": DECLARED}
        index = json.dumps({"supported": [{"architecture": "x86_64", "variant": "full",
                                           "targetTriple": "universal-apple-darwin", "fileType": "appImage"}],
                            "versions": [{"version": "99.0.0", "packages": [package]}]}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path == "/index.json":
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(index)))
                    self.end_headers()
                    self.wfile.write(index)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(ENDLESS))
                self.end_headers()
                chunk = b"\0" * (1 << 20)
                try:
                    while server.sent < ENDLESS:
                        self.wfile.write(chunk)
                        server.sent += len(chunk)
                except OSError:
                    pass  # the desktop stopped reading

        super().__init__(Handler)


class HostileReleaseServer(HostileCase):
    immediate_update_check = False

    def test_a_package_larger_than_declared_is_stopped_at_its_size(self):
        server = self.enterContext(EndlessRelease())
        metadata = os.path.join(self.home, "metadata.json")
        with open(metadata, "w") as f:
            f.write('{"packaged_as":"appImage"}')
        tmp = os.path.join(self._tmp.name, "tmp")
        os.makedirs(tmp)
        page = self.enterContext(CasePage(PING_SCRIPT))
        proc = self.launch(env=self.env(YELM_DESKTOP_RELEASE_URL=server.url, YELM_BUNDLE_METADATA_PATH=metadata,
                                        TMPDIR=tmp, AUTOCOMPLETE_URL=page.url + "/"))
        self.socket_served(proc)
        self.start_watch(proc, folder=tmp, disk_bound_mib=4)
        client = self.wait_bounded(lambda: self.connect_desktop(), 20, "desktop.sock")
        self.addCleanup(client.close)
        client.sock.settimeout(0.2)
        client.send(ds.command(ds.UPDATE, id_=1))
        reply = self.wait_bounded(lambda: self.frame(client), 30, "the update's answer")
        self.assertEqual(reply, ds.error_reply(
            1, "Failed to update: failed to update: `dmg size mismatch. Expected: %d bytes, received more`"
            % DECLARED))
        self.assertEqual(os.listdir(tmp), [])
        self.assertLess(server.sent, 64 << 20)
        pings = len(page.get("ping"))
        self.wait_bounded(lambda: len(page.get("ping")) > pings, 10, "a ping of the page after the download")
        self.assert_sound(proc, page)
        print("update download: peak TMPDIR %.1f MiB, peak memory growth %d MiB, %d MiB sent, quit in %.1f s"
              % (self.peak_disk_mib, self.peak_memory_mib, server.sent >> 20, self.quit_seconds))

    def connect_desktop(self):
        try:
            return ds.Client(os.path.join(self.socket_folder, "desktop.sock"))
        except OSError:
            return None

    @staticmethod
    def frame(client):
        try:
            return client.recv_frame()
        except TimeoutError:
            return None


if __name__ == "__main__":
    unittest.main()
