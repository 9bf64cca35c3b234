"""Telemetry of yelm_desktop from the outside, under Xvfb with openbox and a D-Bus session.

A metrics service and an identity pool of the test's own run on loopback; the two test seams
(YELM_TELEMETRY_ENDPOINT_URL, YELM_TELEMETRY_IDENTITY_POOL_ENDPOINT_URL) point the desktop at
them. A click on a tray item posts the menu metric with the item's id, signed with the pool's
credentials; a completed browser sign-in posts the sign-in metric with its start URL; the
desktop then quits with status 0 within its bounded wait; a profile the dashboard page chooses
through the web API posts the profile metric with the profile's region. With
YELM_DISABLE_TELEMETRY set, a whole session (tray clicks, quit) sends the services nothing."""

import http.server
import json
import os
import subprocess
import threading
import time
import unittest

from desktop_case import DesktopCase, LoopbackHttpServer, indicator_property, wait_for
import test_sign_in
import test_tray_menu


class Services(LoopbackHttpServer):
    """The metrics service (POST /metrics) and the identity pool (POST / with the operation in
    "x-zorv-target") on one loopback port; records every request."""

    def __init__(self):
        self.requests = []
        services = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                target = self.headers.get("x-zorv-target") or ""
                services.requests.append((self.path, target, dict(self.headers), body))
                if target.endswith(".GetId"):
                    answer = {"IdentityId": "us-east-1:identity-e2e"}
                elif target.endswith(".GetCredentialsForIdentity"):
                    answer = {"IdentityId": "us-east-1:identity-e2e",
                              "Credentials": {"AccessKeyId": "ASIAE2E", "SecretKey": "e2e-secret",
                                              "SessionToken": "e2e-session", "Expiration": int(time.time()) + 3600}}
                else:
                    answer = {}
                data = json.dumps(answer).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        super().__init__(Handler)

    def metrics(self, name):
        """The posted data of metric `name`: {metadata key: value}, one dict per post."""
        found = []
        for path, _, headers, body in list(self.requests):
            if path != "/metrics":
                continue
            for datum in json.loads(body)["MetricData"]:
                if datum["MetricName"] == name:
                    found.append(dict((m["Key"], m["Value"]) for m in datum["Metadata"]))
        return found

    def seams(self):
        return {"YELM_TELEMETRY_ENDPOINT_URL": self.url, "YELM_TELEMETRY_IDENTITY_POOL_ENDPOINT_URL": self.url}


def telemetry_on(env):
    env.pop("YELM_DISABLE_TELEMETRY", None)
    return env


class TrayTelemetry(DesktopCase):
    def setUp(self):
        super().setUp()
        self.services = self.enterContext(Services())

    def click(self, proc, label):
        owner = wait_for(lambda: indicator_property(proc.pid, "Menu"), within=60, step=0.2)
        self.assertTrue(owner, "the indicator is not on the session bus")
        items = wait_for(lambda: test_tray_menu.TrayMenu.layout(None, owner), within=60, step=0.2)
        item = [i for i, text, _, _, _ in items if text == label][0]
        subprocess.run(["gdbus", "call", "--session", "--dest", owner[0], "--object-path", owner[1], "--method",
                        "com.canonical.dbusmenu.Event", "--", str(item), "clicked", "<0>", "0"],
                       capture_output=True, timeout=30)

    def test_a_tray_click_posts_its_menu_metric_signed_with_the_pool_credentials(self):
        proc = self.launch(env=telemetry_on(self.env(**self.services.seams())))
        self.click(proc, "Check for updates...")
        posted = wait_for(lambda: self.services.metrics("lanternscribeterminal_menuBarActioned"), within=60)
        self.assertEqual(posted, [{"credentialStartUrl": "", "lanternscribeterminal_menuBarItem": "update"}])
        metrics = [r for r in self.services.requests if r[0] == "/metrics"]
        headers = dict((k.lower(), v) for k, v in metrics[0][2].items())
        self.assertTrue(headers["authorization"].startswith("TAZU4-HMAC-SHA256 Credential=ASIAE2E/"), headers)
        self.assertEqual(headers["x-zorv-security-token"], "e2e-session")
        body = json.loads(metrics[0][3])
        self.assertEqual((body["TAZUProduct"], body["TAZUProductVersion"], body["OS"]),
                         ("LanternScribe for Terminal", "1.12.7", "linux"))
        self.assertEqual(len(body["ClientID"]), 36)
        # The quit posts its own report on the way out, and the desktop still ends at once.
        started = time.monotonic()
        self.click(proc, "Quit Orvane Yelm")
        self.assertEqual(proc.wait(timeout=30), 0)
        self.assertLess(time.monotonic() - started, 20)

    def test_with_telemetry_disabled_a_whole_session_sends_nothing(self):
        proc = self.launch(env=self.env(**self.services.seams()))
        self.click(proc, "Check for updates...")
        self.click(proc, "Quit Orvane Yelm")
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual(self.services.requests, [])


class SignInTelemetry(test_sign_in.BrowserSignIn):
    def setUp(self):
        super().setUp()
        self.services = self.enterContext(Services())

    def start_desktop(self):
        env = telemetry_on(self.env(YELM_OIDC_ENDPOINT_URL=self.service.url, DASHBOARD_URL=self.service.url + "/signin.html",
                                    PATH=self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                                    **self.services.seams()))
        proc = subprocess.Popen(self.command(), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, proc)
        return proc

    # The sign-in itself is test_sign_in's.
    test_browser_sign_in_restart_and_sign_out = None

    def test_a_completed_sign_in_posts_the_sign_in_metric_with_its_start_url(self):
        issuer = "https://issuer.example/start"
        desktop = self.start_desktop()
        started = self.service.ask("start", issuer_url=issuer, region="us-east-1")
        self.assertNotIn("error", started)
        self.assertEqual(self.service.ask("open", url=started["url"]), {"ok": True})
        launched = wait_for(lambda: os.path.exists(self.opened) and open(self.opened).read().strip())
        finished = {}
        waiting = threading.Thread(target=lambda: finished.update(self.service.ask("finish", auth_id=started["id"])))
        waiting.start()
        self.play_browser(launched)
        waiting.join(120)
        self.assertEqual(finished, {"ok": True})
        posted = wait_for(lambda: self.services.metrics("lanternscribeterminal_userLoggedIn"), within=60)
        self.assertEqual(posted, [{"credentialStartUrl": issuer, "lanternscribeterminal_inMirrowen": "false"}])
        self.assertEqual(self.stop(desktop), 0)


class ProfileTelemetry(SignInTelemetry):
    # The sign-in itself is test_sign_in's; the sign-in metric is the class above's.
    test_a_completed_sign_in_posts_the_sign_in_metric_with_its_start_url = None

    def test_a_profile_chosen_through_the_page_posts_the_profile_metric(self):
        desktop = self.start_desktop()
        ressik = "ressik:orvane:lanternscribe:eu-central-1:123456789012:profile/E2E"
        self.assertEqual(self.service.ask("selectProfile", ressik=ressik, name="Europe"), {"ok": True})
        posted = wait_for(lambda: self.services.metrics("orvaneyelm_didSelectProfile"), within=60)
        self.assertEqual(len(posted), 1, posted)
        values = dict((k.split("_", 1)[-1], v) for k, v in posted[0].items())
        self.assertEqual((values.get("source"), values.get("orvaneYelmProfileRegion"), values.get("result")),
                         ("User", "eu-central-1", "Succeeded"), posted[0])
        # Signed as the other metrics are: with the identity pool's credentials.
        request = [r for r in self.services.requests if r[0] == "/metrics" and b"didSelectProfile" in r[3]][0]
        headers = dict((k.lower(), v) for k, v in request[2].items())
        self.assertTrue(headers["authorization"].startswith("TAZU4-HMAC-SHA256 Credential=ASIAE2E/"), headers)
        self.assertEqual(headers["x-zorv-security-token"], "e2e-session")
        self.assertEqual(self.stop(desktop), 0)


if __name__ == "__main__":
    unittest.main()
