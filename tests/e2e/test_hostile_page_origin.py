"""Only the dashboard's own page speaks to the web API (under Xvfb with openbox and a D-Bus
session; every page is served from loopback).

The dashboard is opened at a page server of the test's own. That page runs a program through
the web API (the control), then holds a frame from another port of the loopback host, which
tries every way in: the toolkit's message handler, the parent's channel and a POST to the
"api" scheme. Then the dashboard's page asks for a slow program and at once moves to that
other port, which the navigation policy allows, and the page there asks through its channel
and the "api" scheme as well. Every program asked for would leave a marker file. Only the
control's and the slow one's are there; neither the foreign requests' answers nor the slow
program's, which came while the foreign page was there, reached that page, and each way in
was logged once at WARN however often it was tried.
Back at its own address the page runs a program again, both sockets still serve and SIGTERM
ends the desktop within a few seconds."""

import json
import os
import unittest

from desktop_case import wait_for
from hostile_case import HostileCase, ReportingPages

REFUSED = b"Refused a web API request from another origin"

# What every page shares: `report(what)` to its own server, `runParts(marker)` the fields of a
# request to run a program that leaves `marker` and prints "ran", `runRequest(id, marker)` the
# whole request, `b64`, `sleep`, and `askApi(bytes)`, a POST to the "api" scheme that says what
# came of it.
COMMON = """
var P = proto;
function report(what) { return fetch('/report', {method: 'POST', body: JSON.stringify(what)}); }
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
function b64(bytes) { var s = ''; bytes.forEach(function (b) { s += String.fromCharCode(b); }); return btoa(s); }
function runParts(marker) {
  return [P.str(1, '/bin/sh'), P.str(2, '-c'), P.str(2, 'touch "$0"; printf ran'), P.str(2, marker)];
}
function runRequest(id, marker) { return P.num(1, id).concat(P.msg(130, runParts(marker))); }
async function askApi(bytes) {
  try {
    var r = await fetch('api://localhost/', {method: 'POST', headers: {'Content-Type': 'application/jov-api'},
                                              body: new Uint8Array(bytes)});
    return 'answered ' + r.status + ' with ' + (await r.arrayBuffer()).byteLength + ' bytes';
  } catch (e) {
    return 'refused';
  }
}
var answers = 0;
document.addEventListener('JovProtoMessageReceived', function () { answers++; });
function start(run) {
  window.addEventListener('load', function () { run().catch(function (e) { report({name: 'failed', error: String(e)}); }); });
}
"""

HOME = """
var round = new URLSearchParams(location.search).get('round') || '1';
start(async function () {
  var answer = await P.ask(130, runParts(MARKERS + '/control-' + round));
  var member = answer.fields[111] ? P.decode(answer.fields[111][0]) : {};
  await report({name: 'control', round: round, stdout: member[1] ? P.text(member[1][0]) : null});
  if (round !== '1') return;
  window.addEventListener('message', function (e) {
    if (e.data !== 'frame done') return;
    // Asked just before leaving: its answer comes while the foreign page is there.
    P.ask(130, [P.str(1, '/bin/sh'), P.str(2, '-c'), P.str(2, 'sleep 1; touch "$0"; printf late'),
                P.str(2, MARKERS + '/late-1')]);
    location.href = FOREIGN + '/top.html';
  });
  var frame = document.createElement('iframe');
  frame.src = FOREIGN + '/frame.html';
  document.body.appendChild(frame);
});
"""

FRAME = """
start(async function () {
  var reached = [], api = [];
  var handlers = window.webkit && window.webkit.messageHandlers;
  for (var i = 0; i < 3; i++) {
    if (handlers && handlers.ipc) {
      handlers.ipc.postMessage(b64(runRequest(10 + i, MARKERS + '/frame-handler')));
      reached.push('handler');
    }
    try { parent.ipc.postMessage(b64(runRequest(20 + i, MARKERS + '/frame-parent'))); reached.push('parent'); } catch (e) {}
    api.push(await askApi(runRequest(30 + i, MARKERS + '/frame-api')));
  }
  await sleep(3000);  // time for anything that was let through to run
  await report({name: 'frame', reached: reached, api: api});
  parent.postMessage('frame done', '*');
});
"""

TOP = """
start(async function () {
  var api = [];
  for (var i = 0; i < 3; i++) {
    window.ipc.postMessage(b64(runRequest(40 + i, MARKERS + '/top-channel')));
    api.push(await askApi(runRequest(50 + i, MARKERS + '/top-api')));
  }
  await sleep(3000);
  await report({name: 'top', answers: answers, api: api});
  location.href = HOME + '/?round=2';
});
"""


class Site(ReportingPages):
    """A page server on a port of its own: `pages` maps a path to the script of the page there
    (set once the other site's address is known)."""

    def __init__(self):
        self.pages = {}
        super().__init__()

    def serve(self, handler, path):
        if path.endswith(".js") and path[:-3] in self.pages:
            return handler.reply(self.pages[path[:-3]].encode(), "text/javascript")
        handler.reply(b'<!doctype html><meta charset="utf-8"><body><script src="/proto.js"></script>'
                      b'<script src="%s.js"></script>' % path.encode(), "text/html; charset=utf-8")


class HostilePageOrigin(HostileCase):
    def test_frames_and_pages_of_another_origin_reach_nothing(self):
        markers = os.path.join(self._tmp.name, "markers")
        os.makedirs(markers)
        home = self.enterContext(Site())
        foreign = self.enterContext(Site())
        names = "var MARKERS = %s, HOME = %s, FOREIGN = %s;\n" % (
            json.dumps(markers), json.dumps(home.url), json.dumps(foreign.url))
        home.pages["/"] = names + COMMON + HOME
        foreign.pages["/frame.html"] = names + COMMON + FRAME
        foreign.pages["/top.html"] = names + COMMON + TOP

        proc = self.launch(env=self.env(DASHBOARD_URL=home.url + "/", YELM_LOG_LEVEL="info"))
        self.socket_served(proc)
        self.start_watch(proc)

        control = self.wait_bounded(lambda: home.get("control"), 60, "the control's answer")
        self.assertEqual(control[0]["stdout"], "ran", control)
        frame = self.wait_bounded(lambda: foreign.get("frame"), 60, "the frame's report")[0]
        top = self.wait_bounded(lambda: foreign.get("top"), 60, "the foreign page's report")[0]
        again = self.wait_bounded(lambda: len(home.get("control")) == 2 and home.get("control"), 60,
                                  "the control's answer back at the page's own address")
        self.assertEqual(again[1], {"name": "control", "round": "2", "stdout": "ran"})

        # The program asked for before the page left ran, and its answer, which came while the
        # foreign page was there, did not reach that page (`answers` below).
        self.assertEqual(sorted(os.listdir(markers)), ["control-1", "control-2", "late-1"],
                         "programs ran for another origin: frame %r, page %r" % (frame, top))
        # The toolkit's handler is there in every frame, but posting to it reaches nothing.
        self.assertEqual(frame["reached"], ["handler"] * 3, frame)
        self.assertEqual(frame["api"], ["refused"] * 3, frame)
        self.assertEqual((top["answers"], top["api"]), (0, ["refused"] * 3), top)
        self.assertFalse(home.get("failed") or foreign.get("failed"), (home.get("failed"), foreign.get("failed")))

        # Once per way in: the frame's post without a sender, the other origin's "api"
        # requests (frame and page alike), and the other origin's page channel.
        self.assertTrue(wait_for(lambda: self.read_log().count(REFUSED) >= 3, within=10), self.read_log())
        refusals = [line for line in self.read_log().splitlines() if REFUSED in line]
        self.assertEqual(len(refusals), 3, b"\n".join(refusals))
        self.assertTrue(all(b"WARN" in line for line in refusals), b"\n".join(refusals))
        self.assert_sound(proc)


if __name__ == "__main__":
    unittest.main()
