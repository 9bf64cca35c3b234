"""Programs a hostile page runs through yelm_desktop without a terminal session (under Xvfb
with openbox and a D-Bus session; the page is the autocomplete window's, served from
loopback).

Programs that close their output and run on are killed at their two-second limit, with what
they started, and every request is answered with the time-out. Six hundred programs that
sleep run no more than a few at a time: the rest wait their turn or are refused with a clear
error, the page's state, setting and file reads are answered at once meanwhile, and the desktop's
threads stay few. Throughout, the desktop's memory stays within a bound; afterwards both
sockets and the page are served, SIGTERM ends the desktop within a few seconds and no
program it ran is left running."""

import json
import os
import time
import unittest

from desktop_case import wait_for
from hostile_case import CasePage, HostileCase
from test_hostile_sdk_files import children, running

# At most this many programs run at once, and this many more wait their turn.
RUNNING, WAITING = 8, 64
REFUSAL = ("Too many programs are running: at most %d run at once and %d wait their turn; "
           "try again once one has ended" % (RUNNING, WAITING))

SCRIPT = """
var RUN_PROCESS = 130, GET_STATE = 128, READ_FILE = 104, GET_SETTING = 108;
function program(command, timeout) {
  var parts = [P.str(1, '/bin/sh'), P.str(2, '-c'), P.str(2, command)];
  if (timeout) parts.push(P.msg(6, [P.num(1, timeout)]));
  return parts;
}
async function run() {
  var asked = [];
  for (var i = 0; i < %(count)d; i++) asked.push(timed('run', RUN_PROCESS, program(%(command)s, %(timeout)s)));
  // Asked while the programs run.
  await new Promise(function (r) { setTimeout(r, 500); });
  await timed('state', GET_STATE, [P.str(1, 'page.none')]);
  await timed('setting', GET_SETTING, [P.str(1, 'editor.second')]);
  await timed('file', READ_FILE, [P.msg(1, [P.str(1, %(file)s)]), P.bool(2, false)]);
  await ping();
  if (%(wait)s) {
    await Promise.all(asked);
    await ping();
  }
}
"""


def threads(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


class HostileProcesses(HostileCase):
    def setUp(self):
        super().setUp()
        self.marker = os.path.join(self._tmp.name, "started")
        self.addCleanup(self.kill_listed)
        self.small = os.path.join(self.home, "small.txt")
        with open(self.small, "w") as f:
            f.write("small")
        data = os.path.join(self.home, "Library", "Application Support", "orvane-yelm")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"editor.second": 7}, f)

    def started(self):
        try:
            with open(self.marker) as f:
                return [int(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def kill_listed(self):
        """Ends the programs of this test that still run, with their groups (only after a
        failure): each ran in a group of its own, led by the pid it wrote."""
        for pid in self.started():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if f.read().startswith(b"sleep\0") and os.getpgid(pid) == pid:
                        os.killpg(pid, 9)
            except OSError:
                pass

    def start(self, count, command, timeout, wait):
        script = SCRIPT % {"count": count, "command": repr(command), "timeout": timeout or 0,
                           "file": repr(self.small), "wait": "true" if wait else "false"}
        page = self.enterContext(CasePage(script))
        proc = self.launch(env=self.env(AUTOCOMPLETE_URL=page.url + "/", YELM_LOG_LEVEL="info"))
        self.socket_served(proc)
        self.start_watch(proc)
        self.baseline_threads = threads(proc.pid)
        return page, proc

    def assert_quick_answers(self, page):
        for name in ("state", "setting", "file"):
            answer = self.wait_bounded(lambda: page.get(name), 30, "the answer to the %s request" % name)[0]
            self.assertEqual(answer["error"], None, answer)
            self.assertLess(answer["ms"], 2000, answer)

    def test_programs_that_close_their_output_end_at_their_limit(self):
        command = "echo $$ >> %s; exec >&- 2>&-; sleep 600 & exec sleep 600" % self.marker
        page, proc = self.start(20, command, 2, wait=True)
        started = time.monotonic()
        answers = self.wait_bounded(lambda: len(page.get("run")) == 20 and page.get("run"), 30,
                                    "the answers to the programs")
        seconds = time.monotonic() - started
        self.assertEqual({a["error"] for a in answers}, {"Process timed out after 2 s"})
        self.assertLess(max(a["ms"] for a in answers), 20000)
        self.assertEqual(len(self.started()), 20)
        self.wait_bounded(lambda: not any(running(pid) for pid in self.started()), 5,
                          "the end of the killed programs")
        self.assertEqual(children(proc.pid, "sleep"), [])
        self.assert_quick_answers(page)
        self.wait_bounded(lambda: len(page.get("ping")) == 2, 10, "the page's second ping")
        self.assertEqual(page.get("failed"), [])
        self.assert_sound(proc, page)
        print("20 programs that closed their output: answered in %.1f s, peak memory growth %d MiB, quit in %.1f s"
              % (seconds, self.peak_memory_mib, self.quit_seconds))

    def test_many_programs_run_few_at_a_time_and_end_with_the_desktop(self):
        command = "echo $$ >> %s; exec sleep 40" % self.marker
        page, proc = self.start(600, command, None, wait=False)
        most_running, most_threads = 0, 0

        def refused():
            nonlocal most_running, most_threads
            most_running = max(most_running, len(children(proc.pid, "sleep")))
            most_threads = max(most_threads, threads(proc.pid))
            return len(page.get("run")) >= 600 - RUNNING - WAITING

        self.wait_bounded(refused, 30, "the refusals of the programs past the line")
        for _ in range(10):  # a second of watching the programs that run
            refused()
            time.sleep(0.1)
        answers = page.get("run")
        self.assertEqual(len(answers), 600 - RUNNING - WAITING)
        self.assertEqual({a["error"] for a in answers}, {REFUSAL})
        self.assertLessEqual(most_running, RUNNING)
        self.assertLessEqual(len(self.started()), RUNNING)
        self.assertLess(most_threads - self.baseline_threads, 40)
        self.assert_quick_answers(page)
        self.assertEqual(page.get("failed"), [])
        pids = self.started()
        self.assert_sound(proc, page)
        # The desktop has ended: its bounds no longer apply.
        self.assertTrue(wait_for(lambda: not any(running(pid) for pid in pids), 5),
                        "programs the desktop ran still run after it ended")
        print("600 sleeping programs: at most %d at once, %d more threads, peak memory growth %d MiB, quit in %.1f s"
              % (most_running, most_threads - self.baseline_threads, self.peak_memory_mib, self.quit_seconds))


if __name__ == "__main__":
    unittest.main()
