"""settings.json replaced, while yelm_desktop runs or before it starts, by what a hostile or
clumsy local program can put there: a FIFO (no writer ever comes), a link to /dev/zero (no
end), a file far larger than any settings. The desktop refuses each at once with "Failed to
get settings", keeps its last good settings, keeps serving both sockets, and its memory
stays within a bound."""

import os

import test_desktop_socket as ds
from attack_client import memory_baseline_kib, memory_growth_mib, serves_new_session
from desktop_case import DesktopCase, wait_for

MEMORY_BOUND_MIB = 200


def desktop_sock_serves(path, within=20):
    """True when a new desktop.sock connection is answered (an unknown command's error)."""
    def answered():
        try:
            c = ds.Client(path)
        except OSError:
            return False
        try:
            c.send(ds.command(ds.RESTART, id_=7))
            return c.recv_frame() == ds.error_reply(7, "Unknown command")
        except (OSError, EOFError):
            return False
        finally:
            c.close()
    return wait_for(answered, within=within, step=0.2)


def fifo(path):
    os.mkfifo(path, 0o600)


def link_to_dev_zero(path):
    os.symlink("/dev/zero", path)


def huge_file(path):
    with open(path, "w") as f:
        f.write('{"k": "' + "x" * (16 << 20) + '"}')


class HostileSettings(DesktopCase):
    def setUp(self):
        super().setUp()
        self.data = os.path.join(self.home, "Library", "Application Support", "orvane-yelm")
        os.makedirs(self.data)
        self.settings = os.path.join(self.data, "settings.json")
        self.desktop_sock = os.path.join(self.socket_folder, "desktop.sock")

    def assert_both_sockets_serve(self):
        self.assertTrue(serves_new_session(self.socket_path, within=20), "remote.sock no longer serves")
        self.assertTrue(desktop_sock_serves(self.desktop_sock), "desktop.sock no longer serves")

    def plant(self, make):
        """Puts what `make` makes in the place of settings.json in one rename, as a save does."""
        staged = self.settings + ".staged"
        make(staged)
        os.rename(staged, self.settings)

    def test_settings_replaced_while_running_are_refused_and_both_sockets_serve(self):
        with open(self.settings, "w") as f:
            f.write('{"app.theme": "dark"}')
        proc = self.launch(env=self.env(YELM_LOG_LEVEL="info,jov_desktop::file_watcher=trace"))
        self.socket_served(proc)
        self.assert_both_sockets_serve()
        self.assertTrue(self.wait_for_log(b"watching settings file at"), "the settings watcher did not start")
        baseline = memory_baseline_kib(proc.pid)
        for make, reason in [(fifo, b"is not a regular file"), (link_to_dev_zero, b"is not a regular file"),
                             (huge_file, b"is larger than")]:
            with self.subTest(make.__name__):
                failures = self.read_log().count(b"Failed to get settings")
                self.plant(make)
                self.assertTrue(wait_for(lambda: self.read_log().count(b"Failed to get settings") > failures),
                                "the replaced settings file was not refused")
                self.assertIn(reason, self.read_log())
                self.assert_both_sockets_serve()
                self.assertLess(memory_growth_mib(proc.pid, baseline), MEMORY_BOUND_MIB)
                os.unlink(self.settings)
        self.assertIsNone(proc.poll())

    def test_settings_that_are_not_a_regular_file_at_start(self):
        for make in (fifo, link_to_dev_zero):
            with self.subTest(make.__name__):
                if os.path.lexists(self.settings):
                    os.unlink(self.settings)
                make(self.settings)
                proc = self.launch()
                self.socket_served(proc)
                self.assert_both_sockets_serve()
                self.assertLess(memory_growth_mib(proc.pid, 0), 2048)
                self.assertIn(b"is not a regular file", self.read_log())
                self.assertEqual(self.stop(proc), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
