"""70,000 key bindings in settings.json against a page's action list that names one action 300
times, under Xvfb with openbox and a D-Bus session (the page is the autocomplete window's,
served from loopback; a terminal session of the test's own is connected to remote.sock).

The session is sent the user's keys once, in the first entry of the action, and each repeat
keeps its own defaults; the desktop's memory stays within a bound, and afterwards both sockets
and the page are served and SIGTERM ends it within a few seconds."""

import json
import os
import socket
import time
import unittest

import remote_wire as w
from hostile_case import CasePage, HostileCase

BINDINGS = 70000
ENTRIES = 300

# update_application_properties_request (111) { action_list (4) { ENTRIES x actions (1) {
# identifier (1) "same", default_bindings (6) "tab", "down" } } }
SCRIPT = """
async function run() {
  var entries = [];
  for (var i = 0; i < %d; i++) entries.push(P.msg(1, [P.str(1, 'same'), P.str(6, 'tab'), P.str(6, 'down')]));
  await timed('properties', 111, [P.msg(4, entries)], function (a) { return !!a.fields[3]; });
  await ping();
}
""" % ENTRIES

# remote.Clientbound request (102) { intercept (100) { set_jovjs_intercepts (6) { actions (3) } } }
INTERCEPT, SET_INTERCEPTS, ACTIONS = 100, 6, 3


def intercept_actions(packet):
    """The actions (identifier, bindings) of a set-intercepts request, or None for any other packet."""
    if packet.kind != w.CB_REQUEST:
        return None
    intercept = w.first(w.decode(packet.value), INTERCEPT)
    command = intercept is not None and w.first(w.decode(intercept), SET_INTERCEPTS)
    if not command:
        return None
    actions = []
    for number, _, value in w.decode(command):
        if number == ACTIONS:
            fields = w.decode(value)
            actions.append((w.first(fields, 1, b"").decode(), [v.decode() for n, _, v in fields if n == 2]))
    return actions


class HostileKeyBindings(HostileCase):
    memory_bound_mib = 200

    def test_many_bindings_against_a_repeated_action_are_sent_once(self):
        data = os.path.join(self.home, "Library", "Application Support", "orvane-yelm")
        os.makedirs(data)
        settings = {"autocomplete.keybindings.k%05d" % i: "same" for i in range(BINDINGS)}
        settings["autocomplete.keybindings.tab"] = "other"
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump(settings, f)
        page = CasePage(SCRIPT)
        proc = self.launch(env=self.env(AUTOCOMPLETE_URL=page.url + "/", YELM_LOG_LEVEL="info"))
        self.addCleanup(page.close)
        self.socket_served(proc)
        session = w.Wrapper(self.socket_path)
        self.addCleanup(session.close)
        session.send(w.handshake("5f0c9e1a-2b3d-4c5e-8f70-a1b2c3d4e5f6", "secret"))
        self.assertTrue(session.recv_non_ping().success())
        self.start_watch(proc)

        answer = self.wait_bounded(lambda: page.get("properties"), 60, "the answer to the action list")[0]
        self.assertIsNone(answer["error"], answer)
        self.assertTrue(answer["value"], answer)
        actions = None
        deadline = time.monotonic() + 30
        while actions is None:
            self.check_bounds()
            self.assertLess(time.monotonic(), deadline, "no set-intercepts request reached the session")
            try:
                actions = intercept_actions(session.recv())
            except socket.timeout:
                pass
        self.assertEqual(len(actions), ENTRIES, actions[:3])
        first, *repeats = actions
        # The user took "tab" for another action; "down" stays, then the user's keys in order.
        self.assertEqual(first[0], "same")
        self.assertEqual(first[1][:3], ["down", "k00000", "k00001"])
        self.assertEqual(len(first[1]), BINDINGS + 1)
        self.assertEqual(set((a, tuple(b)) for a, b in repeats), {("same", ("down",))})
        self.assertEqual(page.get("failed"), [])
        self.check_bounds()
        self.assert_sound(proc, page)
        print("key bindings: peak memory growth %d MiB, quit in %.1f s" % (self.peak_memory_mib, self.quit_seconds))


if __name__ == "__main__":
    unittest.main()
