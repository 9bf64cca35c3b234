"""A browser sign-in of yelm_desktop against what a hostile service or local user can do
(under Xvfb with openbox and a D-Bus session; the OIDC service and the pages are the test's
own on loopback, as in test_sign_in.py).

An OIDC service answering the client registration with 8 GB: the start fails at once with a
clear error once the answer passes the body limit, and the desktop's memory stays within a
bound. The loopback listener: a local program that connects first and sends nothing, and one
that sends a callback with a wrong state, hold up nothing: the wrong state gets the error page,
the browser's callback on its own connection finishes the sign-in, and the silent connection
is closed after its read time-out. Afterwards both sockets serve, the dashboard's page answers
its ping, and SIGTERM ends the desktop within a few seconds.

Every sign-in frees its port: 100 starts, each abandoning the one before, leave only the last
one's listener, and a cancel frees that one too. Forty idle local connections to the listener
(more than it serves at once) do not keep the browser's callback out, and no more than 16 of
them are held."""

import http.client
import os
import socket
import threading
import time
import unittest
import urllib.parse

import test_sign_in
from hostile_case import HostileCase

HUGE = 8 << 30


def loopback_sockets(pid, state):
    """The local ports of the process's IPv4 TCP sockets on 127.0.0.1 in `state` ("0A" listening,
    "01" established), one entry per socket."""
    inodes = set()
    folder = "/proc/%d/fd" % pid
    for name in os.listdir(folder):
        try:
            target = os.readlink(os.path.join(folder, name))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = []
    with open("/proc/%d/net/tcp" % pid) as f:
        next(f)
        for line in f:
            fields = line.split()
            address, port = fields[1].split(":")
            if fields[3] == state and address == "0100007F" and fields[9] in inodes:
                ports.append(int(port, 16))
    return ports


def listener_of(url):
    """The redirect address of a sign-in address."""
    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
    return urllib.parse.urlsplit(query["redirect_uri"])


def huge_registration(handler):
    """Answers 8 GB of JSON whitespace, for as long as the desktop reads it."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(HUGE))
    handler.end_headers()
    chunk = b" " * (1 << 20)
    try:
        for _ in range(HUGE // len(chunk)):
            handler.wfile.write(chunk)
    except OSError:
        pass  # the desktop stopped reading


class HostileSignIn(test_sign_in.SignInCase, HostileCase):
    def start_signed_out(self):
        proc = self.start_desktop()
        self.socket_served(proc)
        self.assertFalse(self.service.ask("status")["authed"])
        self.start_watch(proc)
        return proc

    def assert_sound(self, proc, page=None, quit_within=5):
        """As for every hostile case, with the dashboard's page answering its ping first."""
        self.assertEqual(self.service.ask("ping", within=10), {"ok": True}, "the page's ping")
        super().assert_sound(proc, page, quit_within)

    def test_a_huge_registration_answer_is_cut_at_the_body_limit(self):
        self.service.register_reply = huge_registration
        proc = self.start_signed_out()
        result = {}
        asking = threading.Thread(target=lambda: result.update(self.service.ask("start", within=60)))
        started = time.monotonic()
        asking.start()
        self.wait_bounded(lambda: not asking.is_alive(), 30, "the start's answer")
        seconds = time.monotonic() - started
        self.assertRegex(result.get("error", ""), r"^Failed to init auth: ", result)
        self.assertIn(b"response body is larger than 16777216 bytes", self.read_log())
        self.assertEqual(self.service.ask("status"), {"authed": False, "kind": None, "start_url": None})
        self.assert_sound(proc)
        print("huge registration answer: failed in %.1f s, peak memory growth %d MiB, quit in %.1f s"
              % (seconds, self.peak_memory_mib, self.quit_seconds))

    def test_the_listener_serves_the_callback_beside_silent_and_wrong_connections(self):
        proc = self.start_signed_out()
        started = self.service.ask("start")
        self.assertNotIn("error", started)
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(started["url"]).query))
        redirect = urllib.parse.urlsplit(query["redirect_uri"])
        finished = {}
        waiting = threading.Thread(target=lambda: finished.update(self.service.ask("finish", auth_id=started["id"])))
        waiting.start()

        # A local program connects first and sends nothing.
        silent = socket.create_connection((redirect.hostname, redirect.port), timeout=30)
        self.addCleanup(silent.close)
        time.sleep(0.3)
        # Another sends a callback with a wrong state: the error page, and the flow waits on.
        status, location = self.callback(redirect, {"code": "stolen", "state": "wrong" + query["state"]})
        self.assertEqual(status, 302)
        self.assertIn("/index.html?error=", location)
        time.sleep(0.5)
        self.assertEqual(finished, {})
        # The browser's callback, on a connection of its own.
        status, location = self.callback(redirect, {"code": test_sign_in.AUTH_CODE, "state": query["state"]})
        self.assertEqual((status, location), (302, "http://%s/index.html" % redirect.netloc))
        self.wait_bounded(lambda: not waiting.is_alive(), 20, "the finish's answer")
        self.assertEqual(finished, {"ok": True})
        self.assertEqual(self.service.posted("/token")[-1]["code"], test_sign_in.AUTH_CODE)
        self.assertTrue(self.service.ask("status")["authed"])
        # The silent connection is closed after its read time-out.
        opened = time.monotonic()
        self.assertEqual(silent.recv(1), b"")
        self.assertLess(time.monotonic() - opened, 10)
        self.assert_sound(proc)
        print("listener: peak memory growth %d MiB, quit in %.1f s" % (self.peak_memory_mib, self.quit_seconds))

    def test_every_sign_in_frees_its_port(self):
        proc = self.start_signed_out()
        before = loopback_sockets(proc.pid, "0A")
        started = time.monotonic()
        last = self.service.ask("startMany", within=120, count=100)
        self.assertNotIn("error", last)
        port = listener_of(last["url"]).port
        # Only the last start still listens.
        self.wait_bounded(lambda: sorted(loopback_sockets(proc.pid, "0A")) == sorted(before + [port]), 10,
                          "the abandoned sign-ins' ports to be freed (listening: %s)"
                          % loopback_sockets(proc.pid, "0A"))
        seconds = time.monotonic() - started
        # A cancel frees the last one.
        self.assertEqual(self.service.ask("cancel"), {"ok": True})
        self.wait_bounded(lambda: sorted(loopback_sockets(proc.pid, "0A")) == sorted(before), 10,
                          "the cancelled sign-in's port to be freed")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        self.assert_sound(proc)
        print("100 starts: listeners freed in %.1f s, peak memory growth %d MiB, quit in %.1f s"
              % (seconds, self.peak_memory_mib, self.quit_seconds))

    def test_idle_connections_do_not_keep_the_browser_out(self):
        proc = self.start_signed_out()
        started = self.service.ask("start")
        self.assertNotIn("error", started)
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(started["url"]).query))
        redirect = listener_of(started["url"])
        finished = {}
        waiting = threading.Thread(target=lambda: finished.update(self.service.ask("finish", auth_id=started["id"])))
        waiting.start()
        # Forty local connections that send nothing, more than the listener serves at once.
        idle = [socket.create_connection((redirect.hostname, redirect.port), timeout=30) for _ in range(40)]
        for connection in idle:
            self.addCleanup(connection.close)
        def held():
            return loopback_sockets(proc.pid, "01").count(redirect.port)

        self.wait_bounded(lambda: held() <= 16, 10, "at most 16 connections held")
        holding = held()
        # The browser's callback still gets its answer and signs in.
        status, location = self.callback(redirect, {"code": test_sign_in.AUTH_CODE, "state": query["state"]})
        self.assertEqual((status, location), (302, "http://%s/index.html" % redirect.netloc))
        self.wait_bounded(lambda: not waiting.is_alive(), 20, "the finish's answer")
        self.assertEqual(finished, {"ok": True})
        self.assertTrue(self.service.ask("status")["authed"])
        self.assertLessEqual(held(), 16)
        self.assert_sound(proc)
        print("40 idle connections: %d held, peak memory growth %d MiB, quit in %.1f s"
              % (holding, self.peak_memory_mib, self.quit_seconds))

    def callback(self, redirect, values):
        """A callback request on a new connection: (status, Location)."""
        connection = http.client.HTTPConnection(redirect.hostname, redirect.port, timeout=10)
        try:
            connection.request("GET", redirect.path + "?" + urllib.parse.urlencode(values))
            answer = connection.getresponse()
            answer.read()
            return answer.status, answer.getheader("Location") or ""
        finally:
            connection.close()


if __name__ == "__main__":
    unittest.main()
