"""The SDK's shared files as a hostile or clumsy local program can leave them, read by
yelm_desktop when a page asks for something of the service (under Xvfb with openbox and a
D-Bus session; the page is the autocomplete window's, served from loopback, and the service
is pointed at a closed port on loopback through the settings).

~/.tazu/config a FIFO that nobody writes and ~/.tazu/credentials a link to /dev/zero: sixteen
service requests are answered at once, no thread waits for the FIFO, and the page's ping and
the sockets are served throughout. A config file of 200,000 profiles is read
in linear time. A credential process that never ends runs no more than a few at once, and one
that writes without end is stopped at the output limit with a clear error, killed and reaped.
Throughout, the desktop's memory stays within a bound; afterwards both sockets and the page
are served and SIGTERM ends the desktop within a few seconds."""

import json
import os
import time
import unittest

from desktop_case import threads_waiting_for_a_fifo
from hostile_case import CasePage, HostileCase

SERVICE_SCRIPT = """
var LIST_CUSTOMIZATIONS = 145, GET_STATE = 128;
async function run() {
  var asked = [];
  for (var i = 0; i < %(count)d; i++) asked.push(timed('service', LIST_CUSTOMIZATIONS, []));
  // Asked while the service requests run.
  await timed('state', GET_STATE, [P.str(1, 'page.none')]);
  await ping();
  await Promise.all(asked);
  await ping();
}
"""


def children(pid, name):
    """The pids of the processes named `name` whose parent is `pid`."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                named = f.read().strip() == name
        except OSError:
            continue
        if int(fields[1]) == pid and named:
            out.append(int(entry))
    return out


def running(pid):
    """Whether `pid` still runs (a zombie does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class HostileSdkFiles(HostileCase):
    def setUp(self):
        super().setUp()
        self.tazu = os.path.join(self.home, ".tazu")
        os.makedirs(self.tazu)
        data = os.path.join(self.home, "Library", "Application Support", "orvane-yelm")
        os.makedirs(data)
        # The service is a closed port on this machine: every request stays on loopback.
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"api.lanternscribe.service": {"endpoint": "http://127.0.0.1:9", "region": "us-east-1"}}, f)

    def start(self, count, **env):
        page = self.enterContext(CasePage(SERVICE_SCRIPT % {"count": count}))
        proc = self.launch(env=self.env(AUTOCOMPLETE_URL=page.url + "/", YELM_LOG_LEVEL="info", **env))
        self.socket_served(proc)
        self.start_watch(proc)
        return page, proc

    def test_a_fifo_config_and_an_endless_credentials_file_are_refused(self):
        config = os.path.join(self.tazu, "config")
        os.mkfifo(config, 0o600)
        credentials = os.path.join(self.tazu, "credentials")
        os.symlink("/dev/zero", credentials)
        page, proc = self.start(16)
        started = time.monotonic()
        self.wait_bounded(lambda: len(page.get("ping")) == 2, 30, "the page's pings")
        answered = page.get("service")
        self.assertEqual(len(answered), 16)
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(page.get("state")[0]["error"], None)
        # No thread of the desktop is left waiting for the FIFO's writer.
        self.assertEqual(threads_waiting_for_a_fifo(proc.pid), [])
        self.assertEqual(page.get("failed"), [])
        self.assert_sound(proc, page)
        print("hostile SDK files: 16 requests answered in %.1f s, peak memory growth %d MiB, quit in %.1f s"
              % (max(r["ms"] for r in answered) / 1000, self.peak_memory_mib, self.quit_seconds))

    def test_a_config_of_many_profiles_is_read_in_linear_time(self):
        with open(os.path.join(self.tazu, "config"), "w") as f:
            f.write("[default]\nregion = us-east-1\n")
            f.write("".join("[profile p%d]\n" % i for i in range(200000)))
        self.assertLess(os.path.getsize(os.path.join(self.tazu, "config")), 4 << 20)
        page, proc = self.start(1)
        self.wait_bounded(lambda: len(page.get("ping")) == 2, 30, "the answer to the service request")
        seconds = page.get("service")[0]["ms"] / 1000
        self.assertLess(seconds, 10)
        self.assertEqual(page.get("failed"), [])
        self.assert_sound(proc, page)
        print("200,000 profiles: the request answered in %.1f s, peak memory growth %d MiB, quit in %.1f s"
              % (seconds, self.peak_memory_mib, self.quit_seconds))

    def credential_process(self, command):
        with open(os.path.join(self.tazu, "config"), "w") as f:
            f.write("[default]\nregion = us-east-1\ncredential_process = %s\n" % command)

    def test_credential_processes_that_never_end_are_few_at_a_time(self):
        marker = os.path.join(self._tmp.name, "started")
        self.credential_process("sh -c 'echo $$ >> %s; exec sleep 600'" % marker)
        self.addCleanup(self.kill_listed, marker)
        page, proc = self.start(20, TAZU_EXECUTION_ENV="mirrowen")
        # The page's other requests are answered while the processes run.
        self.wait_bounded(lambda: page.get("ping"), 20, "the page's ping")
        self.assertEqual(page.get("state")[0]["error"], None)
        self.wait_bounded(lambda: os.path.exists(marker), 20, "a credential process")
        time.sleep(1)
        with open(marker) as f:
            started = len(f.readlines())
        self.assertLessEqual(started, 4)
        self.assertLessEqual(len(children(proc.pid, "sleep")), 4)
        self.assert_sound(proc, page)
        print("endless credential processes: %d of 20 started at once, quit in %.1f s" % (started, self.quit_seconds))

    def test_credential_processes_that_close_their_output_end_and_none_starts_after_the_answers(self):
        marker = os.path.join(self._tmp.name, "started")
        script = os.path.join(self._tmp.name, "endless.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho $$ >> %s\nexec >&- 2>&-\nexec sleep 600\n" % marker)
        os.chmod(script, 0o700)
        # Run in the shell's place: nothing but the command itself holds its output.
        self.credential_process("exec " + script)
        self.addCleanup(self.kill_listed, marker)
        page, proc = self.start(12, TAZU_EXECUTION_ENV="mirrowen")

        def started():
            try:
                with open(marker) as f:
                    return [int(line) for line in f if line.strip()]
            except FileNotFoundError:
                return []

        self.wait_bounded(lambda: page.get("ping"), 20, "the page's ping")
        self.assertEqual(page.get("state")[0]["error"], None)
        self.wait_bounded(lambda: len(page.get("service")) == 12, 90, "the answers to the service requests")
        at_the_answers = len(started())
        # The commands end at their time limit (60 s) although they closed their output, and
        # none starts for a request that has been answered.
        self.wait_bounded(lambda: not any(running(pid) for pid in started()), 75,
                          "the end of the credential processes")
        time.sleep(2)
        self.assertEqual(len(started()), at_the_answers)
        self.assertEqual(children(proc.pid, "sleep"), [])
        self.assert_sound(proc, page)
        print("credential processes that closed their output: %d started for 12 requests, answered in %.1f s, "
              "quit in %.1f s" % (at_the_answers, max(a["ms"] for a in page.get("service")) / 1000,
                                  self.quit_seconds))

    @staticmethod
    def kill_listed(marker):
        """Ends the credential processes that wrote their pid to `marker` and still run."""
        try:
            with open(marker) as f:
                pids = [int(line) for line in f if line.strip()]
        except FileNotFoundError:
            return
        for pid in pids:
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if not f.read().startswith(b"sleep\0600"):
                        continue
                os.kill(pid, 9)
            except (OSError, ValueError):
                pass

    def test_a_credential_process_writing_without_end_is_stopped(self):
        self.credential_process("yes")
        page, proc = self.start(2, TAZU_EXECUTION_ENV="mirrowen")
        self.wait_bounded(lambda: len(page.get("ping")) == 2, 30, "the answers to the service requests")
        self.assertTrue(self.wait_for_log(b"wrote more than 1048576 bytes", within=5), self.read_log()[-3000:])
        self.assertEqual(children(proc.pid, "yes"), [])
        self.assert_sound(proc, page)
        print("endless credential output: peak memory growth %d MiB, quit in %.1f s"
              % (self.peak_memory_mib, self.quit_seconds))


if __name__ == "__main__":
    unittest.main()
