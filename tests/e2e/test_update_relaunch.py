"""An update of the AppImage installation, end to end: the desktop downloads a new image
from a release server on loopback, swaps it in place of $APPIMAGE and has the new command-line
tool relaunch it. The relaunched program starts with its standard streams and no other
descriptor of the old process (no listening socket, no connection, nothing WebKit or GLib
opened), the update command's client sees its connection close, and the relaunched desktop
serves both sockets.

The new image is the relaunch probe (tests/relaunch) with a squashfs payload appended, as
an AppImage carries one, with a command-line tool whose "_ finish-update" starts the installed
AppImage; the probe records its descriptors and becomes yelm_desktop."""

import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

import test_desktop_socket as ds
from attack_client import serves_new_session
from desktop_case import DesktopCase, wait_for
from test_hostile_settings import desktop_sock_serves

PROBE = os.environ.get("RELAUNCH_PROBE_BIN", "")


class UpdateRelaunch(DesktopCase):
    immediate_update_check = False

    def setUp(self):
        super().setUp()
        if not PROBE:
            self.skipTest("RELAUNCH_PROBE_BIN is not set")
        if shutil.which("mksquashfs") is None:
            self.skipTest("mksquashfs is not installed")
        self.desktop_sock = os.path.join(self.socket_folder, "desktop.sock")

    def command(self, *args):
        command = super().command(*args)
        if getattr(self, "installed_desktop", None):
            command[0] = self.installed_desktop
        return command

    def install_beside_its_tool(self):
        """The running desktop as an AppImage holds it: in a folder with the installation's
        command-line tool beside it."""
        folder = os.path.join(self._tmp.name, "installed-bin")
        os.makedirs(folder)
        self.installed_desktop = os.path.join(folder, "yelm_desktop")
        try:
            os.link(BIN_PATH, self.installed_desktop)
        except OSError:
            shutil.copy2(BIN_PATH, self.installed_desktop)
        with open(os.path.join(folder, "yelm"), "w") as f:
            f.write("#!/bin/sh\nexit 2\n")
        os.chmod(os.path.join(folder, "yelm"), 0o755)

    def make_image(self):
        """The probe with a payload holding one desktop entry and the command-line tool."""
        payload = os.path.join(self._tmp.name, "payload")
        os.makedirs(os.path.join(payload, "usr", "bin"))
        with open(os.path.join(payload, "Orvane Yelm.desktop"), "w") as f:
            f.write("[Desktop Entry]\nName=Orvane Yelm\n")
        # The command-line tool's "_ finish-update" relaunches the installed AppImage, as the
        # product's tool does.
        with open(os.path.join(payload, "usr", "bin", "yelm"), "w") as f:
            f.write('#!/bin/sh\n[ "$1 $2" = "_ finish-update" ] || exit 2\n'
                    '[ "$3" = --relaunch-dashboard ] && exec "$APPIMAGE"\n'
                    'exec "$APPIMAGE" --no-dashboard\n')
        os.chmod(os.path.join(payload, "usr", "bin", "yelm"), 0o755)
        squashfs = os.path.join(self._tmp.name, "payload.squashfs")
        subprocess.run(["mksquashfs", payload, squashfs, "-quiet", "-noappend", "-all-root"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(PROBE, "rb") as f:
            image = f.read()
        with open(squashfs, "rb") as f:
            image += f.read()
        return image

    def publish(self, server, image):
        package = {"architecture": "x86_64", "variant": "full", "targetTriple": "universal-apple-darwin",
                   "os": "linux", "fileType": "appImage", "download": "/releases/p",
                   "sha256": hashlib.sha256(image).hexdigest(), "size": len(image)}
        index = {"supported": [{"architecture": "x86_64", "variant": "full",
                                "targetTriple": "universal-apple-darwin", "fileType": "appImage"}],
                 "versions": [{"version": "99.0.0", "packages": [package]}]}
        server.files["/index.json"] = json.dumps(index).encode()
        server.files["/releases/p"] = image

    def kill_relaunched(self, pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        if not wait_for(lambda: not os.path.exists("/proc/%d" % pid) or self.is_zombie(pid), within=10):
            os.kill(pid, signal.SIGKILL)

    @staticmethod
    def is_zombie(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    def test_relaunched_program_holds_only_its_standard_streams_and_serves_both_sockets(self):
        server = ds.ReleaseServer()
        self.addCleanup(server.close)
        self.publish(server, self.make_image())
        metadata = os.path.join(self.home, "metadata.json")
        with open(metadata, "w") as f:
            f.write('{"packaged_as":"appImage"}')
        apps = os.path.join(self._tmp.name, "apps")
        os.makedirs(apps)
        installed = os.path.join(apps, "Orvane-Yelm.AppImage")
        shutil.copy(PROBE, installed)
        fds_file = os.path.join(self._tmp.name, "relaunch-fds")

        env = self.env(YELM_DESKTOP_RELEASE_URL=server.url, YELM_BUNDLE_METADATA_PATH=metadata, APPIMAGE=installed,
                       YELM_DESKTOP_BIN=BIN_PATH, RELAUNCH_PROBE_FDS=fds_file)
        self.install_beside_its_tool()
        old = self.launch(env=env)
        self.socket_served(old)
        self.assertTrue(desktop_sock_serves(self.desktop_sock))
        # A terminal session of the old process, open while it updates.
        session = ds.w.Wrapper(self.socket_path)
        self.addCleanup(session.close)

        client = ds.Client(self.desktop_sock)
        self.addCleanup(client.close)
        client.send(ds.command(ds.UPDATE, id_=1))
        # The old process ends; nothing else holds the update command's connection.
        client.sock.settimeout(60)
        try:
            client.recv_until_closed()
        except socket.timeout:
            self.fail("the update command's connection was never closed")
        self.assertEqual(self.stop(old, within=30), 0)

        self.assertTrue(wait_for(lambda: os.path.exists(fds_file), within=30), "nothing was relaunched")
        with open(fds_file) as f:
            lines = f.read().split()
        pid = int(lines[1])
        self.addCleanup(self.kill_relaunched, pid)
        self.assertEqual(lines[2:], ["0", "1", "2"], "the relaunched program inherited descriptors")

        self.assertTrue(serves_new_session(self.socket_path, within=30), "the relaunched desktop serves no remote.sock")
        self.assertTrue(desktop_sock_serves(self.desktop_sock, within=30),
                        "the relaunched desktop serves no desktop.sock")
        with open(installed, "rb") as f:
            self.assertEqual(f.read(), server.files["/releases/p"])


BIN_PATH = os.environ.get("YELM_DESKTOP_BIN", "")

if __name__ == "__main__":
    unittest.main()
