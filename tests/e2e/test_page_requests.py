"""Web API requests of the pages, made by a page of the test's own in the real yelm_desktop
under Xvfb with openbox and a D-Bus session (tests/gui/driver): a setting changed from a page
keeps what another program wrote to settings.json meanwhile; a terminal session running a
command keeps the autocomplete window where it is; a program run without a terminal session
is run by the application itself, without a shell, bounded in time and output."""

import json
import os
import struct
import subprocess
import time
import unittest

import remote_wire as w
from desktop_case import DesktopCase, wait_for
from page_driver import PageServer

# jov.ClientOriginatedMessage members
POSITION_WINDOW, GET_SETTING, UPDATE_SETTING, RUN_PROCESS = 101, 108, 109, 130
# jov.ServerOriginatedMessage members
POSITION_WINDOW_RESPONSE, GET_SETTING_RESPONSE, RUN_PROCESS_RESPONSE = 100, 104, 111

PREEXEC_REFUSAL = "Cannot position autocomplete window while preexec is active"


def float_field(field, value):
    return w.key(field, 5) + struct.pack("<f", value)


def run_process(executable, *arguments, working_directory=None, env=(), timeout=None):
    body = w.field_bytes(1, executable)
    for argument in arguments:
        body += w.field_bytes(2, argument)
    if working_directory is not None:
        body += w.field_bytes(3, working_directory)
    for name, value in env:
        body += w.field_bytes(4, w.field_bytes(1, name) + w.field_bytes(2, value))
    if timeout is not None:
        body += w.field_bytes(6, w.field_varint(1, timeout))
    return body


class PageRequests(DesktopCase):
    def setUp(self):
        super().setUp()
        self.pages = self.enterContext(PageServer())
        self.settings = os.path.join(self.home, "Library", "Application Support", "orvane-yelm", "settings.json")

    def start(self):
        env = self.env(DASHBOARD_URL=self.pages.page("dashboard"), AUTOCOMPLETE_URL=self.pages.page("autocomplete"),
                       YELM_LOG_LEVEL="info")
        proc = subprocess.Popen(self.command(), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, proc)
        for window in ("dashboard", "autocomplete"):
            self.assertTrue(self.pages.wait_polled(window), "the %s page did not load" % window)
        return proc

    def read_settings(self):
        with open(self.settings) as f:
            return json.load(f)

    def test_a_setting_changed_from_a_page_keeps_what_another_program_wrote(self):
        self.start()
        # An editor adds a key to the file the desktop has loaded.
        edited = self.read_settings()
        edited["editor.added"] = "by hand"
        with open(self.settings, "w") as f:
            json.dump(edited, f, indent=2)
        # Then the dashboard changes a setting.
        answer = self.pages.ask("dashboard", UPDATE_SETTING, w.field_bytes(1, "test.toggle") + w.field_bytes(2, "true"))
        self.assertTrue(answer.success(), answer)
        saved = self.read_settings()
        self.assertEqual(saved.get("editor.added"), "by hand", "the key another program wrote was lost: %r" % saved)
        self.assertIs(saved.get("test.toggle"), True)

        # Reads of the desktop see another program's edit too, once the watcher has read it.
        edited = self.read_settings()
        edited["editor.second"] = 7
        with open(self.settings, "w") as f:
            json.dump(edited, f)

        def read_back():
            answer = self.pages.ask("dashboard", GET_SETTING, w.field_bytes(1, "editor.second"))
            member = answer.member(GET_SETTING_RESPONSE)
            return member is not None and w.first(member, 1) == b"7"
        self.assertTrue(wait_for(read_back, within=20, step=0.3), "the desktop never read the edited setting")
        answer = self.pages.ask("dashboard", UPDATE_SETTING, w.field_bytes(1, "test.toggle"))
        self.assertTrue(answer.success(), answer)
        saved = self.read_settings()
        self.assertEqual((saved.get("editor.added"), saved.get("editor.second")), ("by hand", 7))
        self.assertNotIn("test.toggle", saved)

    def test_the_autocomplete_window_is_not_positioned_while_a_command_runs(self):
        self.start()
        size = w.field_bytes(2, float_field(1, 300) + float_field(2, 200))

        def position():
            return self.pages.ask("autocomplete", POSITION_WINDOW, size)

        self.assertNotEqual(position().error(), PREEXEC_REFUSAL, "no terminal session yet")
        wrapper = w.Wrapper(self.socket_path)
        self.addCleanup(wrapper.close)
        wrapper.send(w.handshake("0b7e4d2a-6c15-4f39-8a0e-d1c2b3a4f5e6", "secret"))
        self.assertTrue(wrapper.recv_non_ping().success())

        def edit_buffer(preexec):
            hook = w.field_bytes(1, w.field_varint(15, int(preexec))) + w.field_bytes(2, "")
            wrapper.send(w.field_bytes(w.REQUEST, w.field_bytes(w.EDIT_BUFFER, hook)))

        edit_buffer(True)
        refused = wait_for(lambda: position().error() == PREEXEC_REFUSAL, within=10, step=0.2)
        self.assertTrue(refused, position())
        # The dashboard is positioned all the same.
        self.assertNotEqual(self.pages.ask("dashboard", POSITION_WINDOW, size).error(), PREEXEC_REFUSAL)
        edit_buffer(False)
        self.assertTrue(wait_for(lambda: position().error() != PREEXEC_REFUSAL, within=10, step=0.2))

    def test_a_program_without_a_terminal_session_is_run_by_the_application(self):
        self.start()
        folder = os.path.join(self._tmp.name, "work")
        os.makedirs(folder)

        def ask(body):
            return self.pages.ask("dashboard", RUN_PROCESS, body)

        def result(answer):
            member = answer.member(RUN_PROCESS_RESPONSE)
            self.assertIsNotNone(member, answer)
            exit_code = w.first(member, 3, 0)
            if exit_code >= 1 << 63:
                exit_code -= 1 << 64
            return (w.first(member, 1, b"").decode(), w.first(member, 2, b"").decode(), exit_code)

        cases = [
            (run_process("/bin/sh", "-c", "printf out; printf err >&2; exit 3"), ("out", "err", 3)),
            # No shell: every argument reaches the program as it is.
            (run_process("printf", "%s|", "a b", "$HOME", ";", "*", "`id`"), ("a b|$HOME|;|*|`id`|", "", 0)),
            (run_process("/bin/sh", "-c", 'pwd; printf %s "$JOV_RUN_VALUE"', working_directory=folder,
                         env=[("JOV_RUN_VALUE", "v=1")]), (folder + "\nv=1", "", 0)),
            (run_process("/bin/sh", "-c", "kill -9 $$"), ("", "", 128 + 9)),
        ]
        for body, expected in cases:
            self.assertEqual(result(ask(body)), expected)

        started = time.monotonic()
        answer = ask(run_process("/bin/sleep", "30", timeout=1))
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(answer.error(), "Process timed out after 1 s")
        answer = ask(run_process("/bin/sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x"))
        self.assertEqual(answer.error(), "Process output exceeded 1048576 bytes")
        answer = ask(run_process("/nonexistent/program"))
        self.assertTrue((answer.error() or "").startswith("Failed to run process: "), answer)


if __name__ == "__main__":
    unittest.main()
