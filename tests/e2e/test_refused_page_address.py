"""A developer address edited in settings.json while the dashboard is open and served (under
Xvfb with openbox and a D-Bus session; every page is served from loopback).

The dashboard opens at the page of a server of the test's own ("developer.dashboard.host").
The page subscribes to prompts, hears one, and asks for a program that its request's own
short time limit ends. Then the address is set to one the navigation policy refuses
(127.0.0.2). Nothing loads there, and the page on screen is still the window's own: it is
answered ("Already subscribed to notification type NotifyOnPrompt" for a second subscription,
a ping over its channel and over the "api" scheme), it hears the next prompt, and the answer it
was waiting for when the address changed reaches it. Then the address is set to another port of
127.0.0.1, which the policy admits: the page there loads and is served, and the first page,
once the new one has sent the window back there, is not. Both sockets still serve and SIGTERM
ends the desktop within 5 s."""

import base64
import json
import os
import queue
import subprocess
import time
import unittest

import remote_wire as w
from desktop_case import screenshot
from hostile_case import HostileCase, ReportingPages
from page_driver import Answer
from test_page_requests import run_process

# jov.ClientOriginatedMessage members
NOTIFICATION, RUN_PROCESS, PING = 107, 130, 144
# jov.ServerOriginatedMessage members
PING_RESPONSE = 119
NOTIFY_ON_PROMPT = 3
SHELL_PROMPT_RETURNED = 3  # the jov.Notification member of a prompt
ALREADY_SUBSCRIBED = "Already subscribed to notification type NotifyOnPrompt"
TIME_LIMIT_S = 8

# The page: reports each load, each notification and each answer to its server, and carries out
# the commands the server hands it (GET /command): a request over the page's channel ("ask",
# not waited for, so several can be on their way), a POST to the "api" scheme ("api"), or a
# navigation ("go").
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>developer page</title>
<script src="/proto.js"></script></head>
<body style="font: 20px sans-serif; background: #fff; color: #000">
<h1>Developer dashboard page</h1><p id="where"></p><pre id="log"></pre>
<script>
var P = proto;
document.getElementById('where').textContent = 'Served from ' + location.origin;
function show(text) { document.getElementById('log').textContent += text + '\\n'; }
function report(what) { return fetch('/report', {method: 'POST', body: JSON.stringify(what)}); }
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
function b64(bytes) { var s = ''; bytes.forEach(function (b) { s += String.fromCharCode(b); }); return btoa(s); }
function unb64(text) { return Array.from(atob(text), function (c) { return c.charCodeAt(0); }); }
P.onNotification(function (fields) {
  var members = Object.keys(P.decode(fields[1000][0])).map(Number);
  show('notification ' + members);
  report({name: 'notification', members: members});
});
async function askApi(bytes) {
  try {
    var r = await fetch('api://localhost/', {method: 'POST', headers: {'Content-Type': 'application/jov-api'},
                                              body: new Uint8Array(bytes)});
    return {status: r.status, answer: b64(Array.from(new Uint8Array(await r.arrayBuffer())))};
  } catch (e) {
    return {refused: String(e)};
  }
}
function carryOut(c) {
  if (c.ask) {
    P.ask(c.ask, [unb64(c.body)]).then(function (a) {
      show('answered ' + c.ask);
      report({name: 'answer', id: c.id, answer: b64(a.bytes)});
    });
  } else if (c.api) {
    askApi(unb64(c.api)).then(function (r) { r.name = 'api'; r.id = c.id; report(r); });
  } else if (c.go) {
    location.href = c.go;
  }
}
async function loop() {
  await report({name: 'loaded', href: location.href});
  for (;;) {
    var c;
    try { c = await (await fetch('/command')).json(); } catch (e) { await sleep(200); continue; }
    if (c.id) carryOut(c); else await sleep(100);
  }
}
loop();
</script></body></html>"""


class Site(ReportingPages):
    """The page's server on a port of its own; hands the page one command a poll."""

    def __init__(self):
        self.commands = queue.Queue()
        self.next_id = 1
        super().__init__()

    def serve(self, handler, path):
        if path == "/command":
            try:
                command = self.commands.get_nowait()
            except queue.Empty:
                command = {}
            return handler.reply(json.dumps(command).encode(), "application/json")
        handler.reply(PAGE.encode(), "text/html; charset=utf-8")

    def command(self, **command):
        """Hands the page `command`; its id."""
        with self.changed:
            command["id"] = self.next_id
            self.next_id += 1
        self.commands.put(command)
        return command["id"]

    def send(self, member, body=b""):
        """Has the page send request member `member` with `body`; the command's id."""
        return self.command(ask=member, body=base64.b64encode(body).decode())

    def api(self, member, body=b""):
        request = w.field_varint(1, 9) + w.field_bytes(member, body)
        return self.command(api=base64.b64encode(request).decode())

    def reported(self, name, command_id):
        """The report `name` for command `command_id`, or None while there is none."""
        for report in self.get(name):
            if report.get("id") == command_id:
                return report
        return None

    def answer(self, command_id):
        """The Answer to command `command_id`, or None while there is none."""
        report = self.reported("answer", command_id)
        return Answer(base64.b64decode(report["answer"])) if report else None

    def loads(self):
        return self.get("loaded")

    def prompts(self):
        return sum(SHELL_PROMPT_RETURNED in r["members"] for r in self.get("notification"))


class RefusedPageAddress(HostileCase):
    def setUp(self):
        super().setUp()
        self.data = os.path.join(self.home, "Library", "Application Support", "orvane-yelm")
        os.makedirs(self.data)
        self.settings = os.path.join(self.data, "settings.json")

    def set_address(self, address):
        """Sets "developer.dashboard.host", in one rename as a save does."""
        staged = self.settings + ".staged"
        with open(staged, "w") as f:
            json.dump({"developer.dashboard.host": address}, f)
        os.rename(staged, self.settings)

    def ask(self, site, member, body=b"", within=30):
        command_id = site.send(member, body)
        return self.wait_bounded(lambda: site.answer(command_id), within,
                                 "the answer to request %d at %s" % (member, site.url))

    def prompt(self):
        hook = w.field_bytes(102, w.field_bytes(1, w.field_varint(1, 4242)))
        self.wrapper.send(w.field_bytes(w.REQUEST, hook))

    def heard_prompts(self, site, count, within=20):
        self.wait_bounded(lambda: site.prompts() >= count, within,
                          "prompt notification %d at %s" % (count, site.url))

    def served_over_the_api_scheme(self, site):
        command_id = site.api(PING)
        report = self.wait_bounded(lambda: site.reported("api", command_id), 30,
                                   "the api scheme's answer at " + site.url)
        if report.get("status") != 200:
            return False
        return Answer(base64.b64decode(report["answer"])).member(PING_RESPONSE) is not None

    def test_a_refused_address_leaves_the_page_served_and_an_admitted_one_moves_it(self):
        first = self.enterContext(Site())
        second = self.enterContext(Site())
        self.set_address(first.url + "/")
        proc = subprocess.Popen(self.command(), env=self.env(YELM_LOG_LEVEL="info"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, proc)
        self.socket_served(proc)
        self.start_watch(proc)
        self.wait_bounded(first.loads, 90, "the dashboard's page")

        subscribed = self.ask(first, NOTIFICATION, w.field_varint(2, NOTIFY_ON_PROMPT))
        self.assertTrue(subscribed.success(), subscribed)
        self.wrapper = w.Wrapper(self.socket_path)
        self.addCleanup(self.wrapper.close)
        self.wrapper.send(w.handshake("3c1d5e7f-9a2b-4c6d-8e0f-1a2b3c4d5e6f", "secret"))
        self.assertTrue(self.wrapper.recv_non_ping().success())
        self.prompt()
        self.heard_prompts(first, 1)
        # Waiting on its time limit when the address changes.
        pending = first.send(RUN_PROCESS, run_process("/bin/sleep", "60", timeout=TIME_LIMIT_S))
        asked = time.monotonic()

        refused = "http://127.0.0.2:%d/" % int(first.url.rsplit(":", 1)[1])
        self.set_address(refused)
        self.wait_bounded(lambda: b"denied url: " + refused.encode() in self.read_log(), 30,
                          "the navigation policy's refusal")

        # The page on screen is still the window's own, on both ways in.
        again = self.ask(first, NOTIFICATION, w.field_varint(2, NOTIFY_ON_PROMPT))
        self.assertEqual(again.error(), ALREADY_SUBSCRIBED, again)
        self.assertIsNotNone(self.ask(first, PING).member(PING_RESPONSE))
        self.assertTrue(self.served_over_the_api_scheme(first))
        self.prompt()
        self.heard_prompts(first, 2)
        late = self.wait_bounded(lambda: first.answer(pending), TIME_LIMIT_S + 30,
                                 "the answer that was pending when the address changed")
        self.assertEqual(late.error(), "Process timed out after %d s" % TIME_LIMIT_S, late)
        self.assertGreaterEqual(time.monotonic() - asked, TIME_LIMIT_S - 1)
        self.assertEqual(len(first.loads()), 1, "the page was loaded again: %r" % first.loads())
        artefacts = os.environ.get("JOV_ARTEFACTS_DIR")
        if artefacts:
            screenshot(os.path.join(artefacts, "dashboard_after_a_refused_address.png"))

        # An address the policy admits: the page there is the window's from the moment it loads.
        self.set_address(second.url + "/")
        self.wait_bounded(second.loads, 60, "the page at the admitted address")
        again = self.ask(second, NOTIFICATION, w.field_varint(2, NOTIFY_ON_PROMPT))
        self.assertEqual(again.error(), ALREADY_SUBSCRIBED, again)
        self.assertTrue(self.served_over_the_api_scheme(second))
        self.prompt()
        self.heard_prompts(second, 1)

        # And only it: the first address, when the new page sends the window there, is no longer
        # the window's.
        second.command(go=first.url + "/?left")
        self.wait_bounded(lambda: len(first.loads()) == 2, 60, "the first address's page again")
        unanswered = first.send(PING)
        self.assertFalse(self.served_over_the_api_scheme(first))
        prompts = first.prompts()
        self.prompt()
        time.sleep(3)  # time for anything let through to arrive
        self.assertIsNone(first.answer(unanswered))
        self.assertEqual(first.prompts(), prompts)
        self.assert_sound(proc)


if __name__ == "__main__":
    unittest.main()
