"""Browser sign-in of yelm_desktop from the outside, under Xvfb with openbox and a D-Bus session.

A small OIDC service of the test's own runs on loopback (YELM_OIDC_ENDPOINT_URL points the
desktop at it); the same server hands the dashboard its page (DASHBOARD_URL), which runs the
web API requests the test sends it one by one, and the autocomplete window its page
(AUTOCOMPLETE_URL), which reports the settings changes it hears of. The desktop opens the
sign-in address with the first "xdg-open" in PATH: a stand-in that hands the address to the
test, which then plays the browser on the desktop's loopback listener. Afterwards: the status
says signed in, the token is a 0600 file, the tray menu on the session bus is the signed-in
one; a desktop restarted (with the session's accessibility switch on) skips onboarding and its
autocomplete window is enabled: it hears of a settings change; signing out removes both stored
items. The trace log never shows a token,
the client secret, the authorization code or the verifier."""

import base64
import hashlib
import http.client
import http.server
import json
import os
import queue
import stat
import subprocess
import threading
import time
import unittest
import urllib.parse

from desktop_case import DesktopCase, LoopbackHttpServer, indicator_property, screenshot, wait_for
import test_tray_menu

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "..", "gui")

ACCESS_TOKEN = "at-3f9c2e71b0d84a56"
REFRESH_TOKEN = "rt-8d1e5a0c7b294f63"
CLIENT_SECRET = "cs-51b7e09a2c6d4f18"
AUTH_CODE = "code-0a9f3c27e6b14d85"
TOKEN_KEY = "egbcslcbekqly:bruu:aeouy"
REGISTRATION_KEY = "lanternscribe:odic:device-registration"


class Service(LoopbackHttpServer):
    """The OIDC service and the dashboard's page server, on one loopback port. Records every
    request; hands the page the commands of `ask` and returns what the page reports."""

    def __init__(self):
        self.requests = []
        self.page_paths = []
        # What the autocomplete page reported, in order.
        self.autocomplete = []
        self.commands = queue.Queue()
        self.reports = {}
        self.reported = threading.Condition()
        self.next_id = 1
        # When set, answers the client registration in place of the usual answer: it is
        # called with the request handler.
        self.register_reply = None
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, status, body, content_type="application/json"):
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("x-olvex-requestid", "req-%d" % len(service.requests))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                if path == "/command":
                    # Answered at once (the page asks again shortly), so that no page of a
                    # desktop that has ended holds on to a command.
                    try:
                        command = service.commands.get_nowait()
                    except queue.Empty:
                        command = {"op": "none"}
                    return self.reply(200, json.dumps(command))
                files = {"/proto.js": os.path.join(PAGES, "api", "proto.js"),
                         "/autocomplete.html": os.path.join(PAGES, "signin", "autocomplete.html")}
                if path not in files:
                    service.page_paths.append(self.path)
                name = files.get(path, os.path.join(PAGES, "signin", "index.html"))
                with open(name, "rb") as f:
                    body = f.read()
                self.reply(200, body, "text/javascript" if name.endswith(".js") else "text/html; charset=utf-8")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                path = urllib.parse.urlsplit(self.path).path
                if path == "/report":
                    report = json.loads(body)
                    with service.reported:
                        service.reports[report["id"]] = report["result"]
                        service.reported.notify_all()
                    return self.reply(200, "{}")
                if path == "/autocomplete":
                    with service.reported:
                        service.autocomplete.append(json.loads(body))
                        service.reported.notify_all()
                    return self.reply(200, "{}")
                service.requests.append((path, json.loads(body or b"{}")))
                now = int(time.time())
                if path == "/client/register" and service.register_reply:
                    return service.register_reply(self)
                if path == "/client/register":
                    return self.reply(200, json.dumps({"clientId": "cid-pkce", "clientSecret": CLIENT_SECRET,
                                                       "clientIdIssuedAt": now,
                                                       "clientSecretExpiresAt": now + 90 * 86400}))
                if path == "/token":
                    return self.reply(200, json.dumps({"accessToken": ACCESS_TOKEN, "tokenType": "Bearer",
                                                       "expiresIn": 28800, "refreshToken": REFRESH_TOKEN}))
                self.reply(404, json.dumps({"error": "not_found"}))

        super().__init__(Handler)

    def ask(self, op, within=90, **args):
        """Has the page run `op` as web API requests; what it reported."""
        command_id = self.next_id
        self.next_id += 1
        self.commands.put(dict(args, op=op, id=command_id))
        with self.reported:
            self.reported.wait_for(lambda: command_id in self.reports, timeout=within)
            if command_id not in self.reports:
                raise AssertionError("the page did not run %r" % op)
            return self.reports[command_id]

    def autocomplete_reported(self, condition, within=90):
        """Waits until a report of the autocomplete page satisfies `condition`."""
        with self.reported:
            return self.reported.wait_for(lambda: any(condition(r) for r in self.autocomplete), timeout=within)

    def posted(self, path):
        return [body for p, body in self.requests if p == path]


class SignInCase(DesktopCase):
    """The set-up of a browser sign-in: the service, the stand-in opener, the desktop."""

    def setUp(self):
        super().setUp()
        self.service = self.enterContext(Service())
        # The stand-in opener, first in PATH: it hands the address to the test.
        self.bin = os.path.join(self._tmp.name, "bin")
        os.makedirs(self.bin)
        self.opened = os.path.join(self._tmp.name, "opened.txt")
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        os.chmod(opener, 0o755)
        self.keychain = os.path.join(self.home, "Library", "Application Support", "orvane-yelm", "keychain")

    def start_desktop(self):
        env = self.env(YELM_OIDC_ENDPOINT_URL=self.service.url, DASHBOARD_URL=self.service.url + "/signin.html",
                       AUTOCOMPLETE_URL=self.service.url + "/autocomplete.html",
                       YELM_LOG_LEVEL="trace", PATH=self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        proc = subprocess.Popen(self.command(), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, proc)
        return proc

    def menu(self, proc):
        """The labels of the tray menu, once the indicator exports it."""
        owner = wait_for(lambda: indicator_property(proc.pid, "Menu"), within=60, step=0.2)
        self.assertTrue(owner, "the indicator is not on the session bus")
        items = wait_for(lambda: test_tray_menu.TrayMenu.layout(None, owner), within=60, step=0.2)
        return [label for _, label, _, _, separator in items if not separator]

    def accessibility(self, value=None):
        """The session's accessibility switch (org.a11y.Status IsEnabled): read, or set to
        `value`."""
        call = ["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply", "/org/a11y/bus",
                "org.freedesktop.DBus.Properties." + ("Get" if value is None else "Set"),
                "string:org.a11y.Status", "string:IsEnabled"]
        if value is not None:
            call.append("variant:boolean:" + ("true" if value else "false"))
        done = subprocess.run(call, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return "boolean true" in done.stdout

    def change_settings(self, values):
        """Replaces settings.json in one rename, as a save does."""
        folder = os.path.join(self.home, "Library", "Application Support", "orvane-yelm")
        with open(os.path.join(folder, "settings.json.staged"), "w") as f:
            json.dump(values, f)
        os.rename(os.path.join(folder, "settings.json.staged"), os.path.join(folder, "settings.json"))

    def item(self, key):
        return os.path.join(self.keychain, key)

    def play_browser(self, url):
        """Follows the sign-in address as a browser would after the user approved: the
        redirect to the desktop's listener with a code and the address's state."""
        address = urllib.parse.urlsplit(url)
        query = dict(urllib.parse.parse_qsl(address.query))
        self.assertEqual(address.scheme + "://" + address.netloc + address.path, self.service.url + "/authorize")
        self.assertEqual((query["response_type"], query["client_id"], query["code_challenge_method"]),
                         ("code", "cid-pkce", "S256"))
        redirect = urllib.parse.urlsplit(query["redirect_uri"])
        self.assertEqual((redirect.hostname, redirect.path), ("127.0.0.1", "/oauth/callback"))
        connection = http.client.HTTPConnection(redirect.hostname, redirect.port, timeout=30)
        connection.request("GET", redirect.path + "?" + urllib.parse.urlencode({"code": AUTH_CODE,
                                                                               "state": query["state"]}))
        answer = connection.getresponse()
        answer.read()
        connection.close()
        return query, answer.status, answer.getheader("Location") or ""


class BrowserSignIn(SignInCase):
    def test_browser_sign_in_restart_and_sign_out(self):
        first = self.start_desktop()
        self.assertFalse(self.service.ask("status")["authed"])
        # Signed out, the dashboard opens at its start (onboarding).
        self.assertIn("/", self.service.page_paths)

        started = self.service.ask("start")
        self.assertNotIn("error", started, self.read_log()[-6000:].decode("utf-8", "replace"))
        self.assertEqual(self.service.ask("open", url=started["url"]), {"ok": True})
        launched = wait_for(lambda: os.path.exists(self.opened) and open(self.opened).read().strip())
        self.assertEqual(launched, started["url"])

        finished = {}
        waiting = threading.Thread(target=lambda: finished.update(self.service.ask("finish", auth_id=started["id"])))
        waiting.start()
        query, status, location = self.play_browser(launched)
        waiting.join(120)
        self.assertEqual(finished, {"ok": True})
        self.assertEqual(status, 302)
        self.assertIn("/index.html", location)
        self.assertNotIn("error=", location)

        # The code went to the service with the verifier of the address's challenge.
        exchange = self.service.posted("/token")[-1]
        self.assertEqual((exchange["grantType"], exchange["code"], exchange["clientSecret"]),
                         ("authorization_code", AUTH_CODE, CLIENT_SECRET))
        verifier = exchange["codeVerifier"]
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        self.assertEqual(challenge, query["code_challenge"])

        status_now = self.service.ask("status")
        self.assertTrue(status_now["authed"], status_now)
        for key in (TOKEN_KEY, REGISTRATION_KEY):
            self.assertEqual(stat.S_IMODE(os.stat(self.item(key)).st_mode), 0o600, key)
        self.assertEqual(stat.S_IMODE(os.stat(self.keychain).st_mode), 0o700)
        with open(self.item(TOKEN_KEY)) as f:
            self.assertEqual(json.loads(f.read())["access_token"], ACCESS_TOKEN)
        self.assertEqual(wait_for(lambda: self.menu(first)[0] == "Settings" and self.menu(first)[0], within=60),
                         "Settings")
        artefacts = os.environ.get("JOV_ARTEFACTS_DIR")
        if artefacts:
            screenshot(os.path.join(artefacts, "sign_in_finished.png"))
        self.assertEqual(self.stop(first), 0)
        first_log = self.read_log()

        # Restarted, with the session's accessibility switch on: signed in from the start, no
        # onboarding, and the autocomplete window enabled: it hears of a settings change.
        switch = self.accessibility()
        self.accessibility(True)
        self.addCleanup(self.accessibility, switch)
        self.service.page_paths.clear()
        self.service.autocomplete.clear()
        second = self.start_desktop()
        self.assertTrue(self.service.ask("status")["authed"])
        self.assertEqual(self.service.page_paths[0], "/signin.html")
        self.assertEqual(self.menu(second)[0], "Settings")
        self.assertTrue(self.service.autocomplete_reported(lambda r: r.get("subscribed")), self.service.autocomplete)
        self.change_settings({"page.autocomplete": "heard"})
        self.assertTrue(self.service.autocomplete_reported(lambda r: '"page.autocomplete"' in r.get("settings", "")),
                        self.service.autocomplete)
        self.assertEqual(self.service.ask("logout"), {"ok": True})
        self.assertFalse(os.path.exists(self.item(TOKEN_KEY)))
        self.assertFalse(os.path.exists(self.item(REGISTRATION_KEY)))
        self.assertFalse(self.service.ask("status")["authed"])
        self.assertEqual(self.stop(second), 0)

        # The first run showed onboarding, the second did not; neither logged a secret.
        whole = self.read_log()
        second_log = whole[len(first_log):] if whole.startswith(first_log) else whole
        self.assertIn(b"Showing onboarding", first_log)
        self.assertNotIn(b"Showing onboarding", second_log)
        for log in (first_log, second_log):
            self.assertIn(b"loading keystone id token from the secret store", log)
            for secret in (ACCESS_TOKEN, REFRESH_TOKEN, CLIENT_SECRET, AUTH_CODE, verifier):
                self.assertNotIn(secret.encode(), log)


if __name__ == "__main__":
    unittest.main()
