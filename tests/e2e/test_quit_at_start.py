"""A stop right after yelm_desktop starts, while its launch-time update check waits on a
release server that never answers: the process ends at once with status 0 (before the
check's 3-second limit, without building a window), and nothing is left asking the server."""

import signal
import socket
import threading
import unittest

from desktop_case import DesktopCase, wait_for


class SilentReleaseServer:
    """A loopback server that takes connections and never answers them."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.url = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.connections = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections.append(connection)

    def accepted(self):
        with self.lock:
            return len(self.connections)

    def all_closed(self):
        """Whether every client has gone (each connection reads its end)."""
        with self.lock:
            connections = list(self.connections)
        for connection in connections:
            connection.setblocking(False)
            try:
                while connection.recv(65536):
                    pass
            except BlockingIOError:
                return False
            except OSError:
                pass
        return True

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.thread.join(10)
        for connection in self.connections:
            connection.close()


class QuitAtStart(DesktopCase):
    def test_a_stop_signal_during_the_launch_check_ends_the_process_at_once(self):
        for number, name in ((signal.SIGTERM, b"SIGTERM"), (signal.SIGINT, b"SIGINT")):
            with self.subTest(signal=name):
                before = len(self.read_log())
                server = SilentReleaseServer()
                self.addCleanup(server.close)
                proc = self.launch(env=self.env(YELM_DESKTOP_RELEASE_URL=server.url, YELM_LOG_LEVEL="info"))
                # The check is under way once the server holds its connection.
                self.assertTrue(wait_for(lambda: server.accepted() > 0, within=60), "the check never asked")
                proc.send_signal(number)
                self.assertEqual(proc.wait(timeout=60), 0)
                log = self.read_log()[before:]
                self.assertIn(b"Stop signal received signal=" + name, log)
                # Ended before the check gave up, and before the windows were built.
                self.assertNotIn(b"Update check timed out", log)
                self.assertNotIn(b"Showing onboarding", log)
                self.assertTrue(wait_for(server.all_closed, within=30), "a connection to the server stayed open")


if __name__ == "__main__":
    unittest.main()
