"""yelm_desktop with its windows, under Xvfb with openbox and a D-Bus session: both windows
exist (read back with xdotool and xwininfo), the tray icon is on the session bus, a second
launch hands its request to this instance's desktop.sock, and SIGTERM ends the process with
status 0 after its last log line. Started from a read-only volume (a read-only mount in a
private mount namespace), it shows only its "Error" dialog and ends with status 1."""

import os
import re
import signal
import subprocess
import unittest

from desktop_case import BIN, DesktopCase, indicator_property, wait_for


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=30).stdout


def eventually(condition):
    """The windows, the pages and the session bus answer slowly on a loaded machine."""
    return wait_for(condition, within=60, step=0.1)


class DesktopWindows(DesktopCase):
    def setUp(self):
        super().setUp()
        self.log_file = os.path.join(self.runtime, "yelmlog", "jov_desktop.log")
        self.proc = subprocess.Popen(self.command(), env=self.env(YELM_LOG_LEVEL="info,jov_desktop::local_ipc=trace"),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()

    def log(self):
        with open(self.log_file, "rb") as f:
            return f.read()

    def window(self, title):
        found = eventually(lambda: run("xdotool", "search", "--name", "^%s$" % title).split())
        self.assertTrue(found, "no window %r" % title)
        return found[0]

    def tray_property(self, name):
        found = indicator_property(self.proc.pid, name)
        return found[1] if found else None

    def test_windows_tray_hand_over_and_stop(self):
        dashboard = self.window("Orvane Yelm")
        autocomplete = self.window("Jov Autocomplete")
        geometry = eventually(lambda: "Geometry: 960x720" in (g := run("xdotool", "getwindowgeometry", dashboard)) and g)
        self.assertTrue(geometry, run("xdotool", "getwindowgeometry", dashboard))
        # Nobody is signed in: the autocomplete window exists, hidden and disabled.
        self.assertIn("Map State: IsUnMapped", run("xwininfo", "-id", autocomplete))
        self.assertIn("IsViewable", run("xwininfo", "-id", dashboard))
        # One webview data folder per window.
        folders = webcontext_folders(self.home)
        self.assertEqual(len(folders), 1, folders)
        self.assertEqual(sorted(os.listdir(folders[0])), ["autocomplete", "dashboard"])

        self.assertEqual(eventually(lambda: self.tray_property("Id")), "yelm-desktop")
        self.assertEqual(self.tray_property("Status"), "Active")

        # A second launch with a deep link hands it to this instance's desktop.sock.
        second = subprocess.run([BIN, "yelm://dashboard/settings"], env=self.env(), capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn(b"Opening //settings...", second.stderr)
        received = eventually(lambda: b"Received local message" in self.log())
        self.assertTrue(received, self.log()[-2000:])
        line = [l for l in self.log().splitlines() if b"Received local message" in l][-1]
        self.assertIn(b"OpenUiElement(OpenUiElementCommand { element: MissionControl, route: "
                      b'Some("/settings") })', line)
        self.assertIn(b"no_response: Some(true)", line)

        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=60), 0, self.proc.stderr.read())
        log = self.log()
        self.assertIn(b" INFO jov_desktop::webview: Stop signal received signal=SIGTERM", log)
        self.assertTrue(log.endswith(b" INFO jov_desktop: Stopping code=0\n"), log[-300:])



def webcontext_folders(home):
    """The webviews' data folders below `home`."""
    return [os.path.join(d, "webcontexts") for d, subdirs, _ in os.walk(home) if "webcontexts" in subdirs]


def read_only_mount_works():
    """Whether this machine lets us mount a folder read-only in a private mount namespace (as
    root, or in a user namespace of our own)."""
    probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                            'mount --bind -o ro /tmp /tmp && ! touch /tmp/.read-only-probe 2>/dev/null'],
                           capture_output=True, timeout=30)
    return probe.returncode == 0


class ReadOnlyVolume(DesktopCase):
    """Started from a read-only volume: the modal "Error" dialog on its own, and status 1 once
    it is closed."""

    def test_dialog_then_exit_1(self):
        if not read_only_mount_works():
            self.skipTest("no read-only mount can be made here (needs a mount namespace)")
        folder = os.path.dirname(BIN)
        # The executable's folder, mounted read-only for this process only.
        proc = subprocess.Popen(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                                 'mount --bind -o ro "$0" "$0" && exec "$1" --allow-multiple', folder, BIN],
                                env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, proc)
        dialog = eventually(lambda: run("xdotool", "search", "--name", "^Error$").split())
        self.assertTrue(dialog, "no dialog; stderr: %r" % (proc.poll() is not None and proc.stderr.read()))
        # Nothing else exists yet: no window of ours, no socket server.
        self.assertEqual(run("xdotool", "search", "--name", "^(Orvane Yelm|Jov Autocomplete)$").split(), [])
        self.assertFalse(os.path.exists(self.socket_folder))
        self.assertIsNone(proc.poll())

        # The dialog's one button, pressed from the keyboard.
        run("xdotool", "windowactivate", "--sync", dialog[0])
        run("xdotool", "key", "--clearmodifiers", "Return")
        self.assertEqual(proc.wait(timeout=60), 1, proc.stderr.read())
        self.assertEqual(webcontext_folders(self.home), [])


if __name__ == "__main__":
    unittest.main()
