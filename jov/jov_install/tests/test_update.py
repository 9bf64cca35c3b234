"""Black-box runs of the updater: the update driver program against a loopback HTTP server
(python3 http.server) that serves a release index and AppImage-shaped packages (our test
runtime with a squashfs payload appended, built here with mksquashfs), in a temporary root
with its own HOME, TMPDIR and installed AppImage.

Environment: YELM_UPDATE_DRIVER (the driver program), YELM_TEST_RUNTIME (the ELF runtime).
"""

import hashlib
import http.server
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

DRIVER = os.environ.get("YELM_UPDATE_DRIVER", "")
RUNTIME = os.environ.get("YELM_TEST_RUNTIME", "")
NOBODY = 65534
TRIPLE = "universal-apple-darwin"  # the build manifest's target triple


def wait_for(condition, deadline=30.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class UpdateRun(unittest.TestCase):
    def setUp(self):
        if not DRIVER or not RUNTIME:
            self.skipTest("YELM_UPDATE_DRIVER and YELM_TEST_RUNTIME are not set")
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="yelm-update-test."))
        os.chmod(self.root, 0o755)
        self.served = self.root / "served"
        self.home = self.root / "home"
        self.tmp = self.root / "tmp"
        self.apps = self.root / "apps"
        for d in (self.served, self.home, self.tmp, self.apps, self.root / "bin"):
            d.mkdir()
        # Copies that an unprivileged user can run wherever the build tree lies.
        self.driver = self.root / "bin" / "driver"
        shutil.copy2(DRIVER, self.driver)
        # The installation's own command-line tool, beside the running program.
        self.installed_tool = self.root / "bin" / "yelm"
        self.installed_tool.write_text("#!/bin/sh\nexit 0\n")
        self.installed_tool.chmod(0o755)
        self.installed = self.apps / "Orvane_Yelm.AppImage"
        self.old_bytes = self.build_package("1.12.7")
        self.installed.write_bytes(self.old_bytes)
        self.installed.chmod(0o755)
        self.metadata = self.root / "metadata.json"
        self.metadata.write_text('{"packaged_as":"appImage"}')
        self.marker = self.root / "relaunched"
        handler = lambda *a, **k: QuietHandler(*a, directory=str(self.served), **k)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server_thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.server_thread.start()
        self.base = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def tearDown(self):
        if hasattr(self, "server"):
            self.server.shutdown()
            self.server.server_close()
        if hasattr(self, "root"):
            shutil.rmtree(self.root, ignore_errors=True)

    # ---- packages and the index ----

    def build_package(self, version, desktop_entries=("yelm.desktop",), payload=None, rename=None, tool=True):
        """The runtime followed by a squashfs image of an AppDir; `payload` replaces the image.
        `rename` = (old, new) renames a member inside the uncompressed image, to make names
        that mksquashfs itself would never write. Without `tool`, the AppDir has no
        command-line tool."""
        if payload is None:
            appdir = pathlib.Path(tempfile.mkdtemp(dir=self.root))
            for name in desktop_entries:
                (appdir / name).write_text("[Desktop Entry]\nName=Orvane Yelm\nExec=yelm_desktop\n")
            (appdir / "AppRun").write_text("#!/bin/sh\n")
            (appdir / "usr/bin").mkdir(parents=True)
            # The command-line tool is the test runtime too: started to finish the update, it
            # records how.
            if tool:
                shutil.copy(RUNTIME, appdir / "usr/bin/yelm")
            (appdir / "VERSION").write_text(version)
            image = self.root / ("payload-%s.sqfs" % os.getpid())
            flags = ["-noI", "-noD", "-noF", "-noX"] if rename else []
            if rename:
                (appdir / "usr" / rename[0]).write_text("planted")
            subprocess.run(["mksquashfs", str(appdir), str(image), "-noappend", "-quiet", "-all-root",
                            "-no-progress", *flags], check=True, stdout=subprocess.DEVNULL)
            payload = image.read_bytes()
            if rename:
                self.assertEqual(payload.count(rename[0].encode()), 1)
                payload = payload.replace(rename[0].encode(), rename[1].encode())
            image.unlink()
            shutil.rmtree(appdir)
        return pathlib.Path(RUNTIME).read_bytes() + payload

    def publish(self, version, data, sha256=None, name=None, file_type="appImage"):
        name = name or "Orvane_Yelm-%s.AppImage" % version
        (self.served / "releases").mkdir(exist_ok=True)
        (self.served / "releases" / name).write_bytes(data)
        digest = sha256 or hashlib.sha256(data).hexdigest()
        index = {
            "supported": [{"architecture": "x86_64", "variant": "full", "targetTriple": TRIPLE,
                           "fileType": file_type}],
            "versions": [{"version": version, "packages": [{
                "architecture": "x86_64", "variant": "full", "targetTriple": TRIPLE, "os": "linux",
                "fileType": file_type, "download": "/releases/" + name, "sha256": digest,
                "size": len(data)}]}],
        }
        (self.served / "index.json").write_text(json.dumps(index))
        return data

    # ---- running the driver ----

    def lock_path(self):
        return self.home / "Library/Application Support/orvane-yelm/update.lock"

    def run_driver(self, *args, as_nobody=False, path=None):
        env = {
            "PATH": (path + ":" if path else "") + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "TMPDIR": str(self.tmp),
            "APPIMAGE": str(self.installed),
            "YELM_DESKTOP_RELEASE_URL": self.base,
            "YELM_BUNDLE_METADATA_PATH": str(self.metadata),
            "YELM_TEST_RELAUNCH_MARKER": str(self.marker),
        }
        command = [str(self.driver), *args]
        if as_nobody:
            command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"] + command
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
        lines = done.stdout.splitlines()
        return done.returncode, lines, done.stderr

    def assert_nothing_left_behind(self):
        self.assertEqual([p.name for p in self.tmp.iterdir()], [], "the work folder is removed")
        self.assertEqual(sorted(p.name for p in self.apps.iterdir()), ["Orvane_Yelm.AppImage"])
        self.assertFalse(self.lock_path().exists(), "the lock is removed")

    def assert_failed(self, code, lines, text):
        self.assertEqual(code, 1, lines)
        self.assertEqual(lines[-1], "error: " + json.dumps(text))
        self.assertEqual(lines[-2], "Error(%s)" % json.dumps(text))
        self.assertEqual(self.installed.read_bytes(), self.old_bytes, "the installation is unchanged")
        self.assertFalse(self.marker.exists(), "nothing was relaunched")

    def download_reports(self, lines, size):
        """Checks the download's reports (pairs, then 100) and returns the lines after them."""
        self.assertEqual(lines[0], 'Message("Starting Update...")')
        i = 1
        while lines[i + 1].startswith('Message("Downloading ('):
            self.assertRegex(lines[i], r"^Progress\(\d+(\.\d+)?(e-?\d+)?\)$")
            self.assertRegex(lines[i + 1], r'^Message\("Downloading \(\d+\.\d\d/\d+\.\d\d MB\)"\)$')
            i += 2
        self.assertGreater(i, 1, "at least one chunk was reported")
        self.assertEqual(lines[i], "Progress(100.0)")
        self.assertEqual(lines[i - 1], 'Message("Downloading (%.2f/%.2f MB)")' % (size / 1e6, size / 1e6))
        return lines[i + 1:]

    # ---- the runs ----

    def test_happy_path(self):
        new = self.publish("1.13.0", self.build_package("1.13.0"))
        code, lines, err = self.run_driver()
        self.assertEqual(code, 0, (lines, err))
        rest = self.download_reports(lines, len(new))
        self.assertEqual(rest, ['Message("Unpacking update...")', 'Message("Installing update...")',
                                'Message("Relaunching...")', "Exit"])
        self.assertEqual(self.installed.read_bytes(), new, "the new version is installed")
        self.assertTrue(os.access(self.installed, os.X_OK))
        self.assertEqual(sorted(p.name for p in self.apps.iterdir()), ["Orvane_Yelm.AppImage"])
        self.assertTrue(wait_for(self.marker.exists), "the new command-line tool was started")
        marker = self.marker.read_text().splitlines()
        # The new version's tool, from the unpacked update, finishes it and relaunches.
        self.assertRegex(marker[0], r"^exe=%s/yelm-download[^/]+/payload/usr/bin/yelm$" % re.escape(str(self.tmp)))
        self.assertEqual(marker[1:], ["arg=_", "arg=finish-update", "session=1"])
        # The process ended for the relaunch: the lock stays behind, holding the start time.
        started = int(self.lock_path().read_text())
        self.assertLessEqual(abs(started - time.time()), 120)
        # A second run within the hour finds it.
        code, lines, _ = self.run_driver()
        self.assertEqual(lines, ['error: "Update in progress"'])

    def test_relaunch_with_the_dashboard(self):
        self.publish("1.13.0", self.build_package("1.13.0"))
        code, lines, err = self.run_driver("--relaunch-dashboard")
        self.assertEqual(code, 0, (lines, err))
        self.assertTrue(wait_for(self.marker.exists))
        self.assertEqual(self.marker.read_text().splitlines()[1:],
                         ["arg=_", "arg=finish-update", "arg=--relaunch-dashboard", "session=1"])

    def test_hash_mismatch_with_an_upper_case_digest(self):
        data = self.build_package("1.13.0")
        upper = hashlib.sha256(data).hexdigest().upper()
        self.publish("1.13.0", data, sha256=upper)
        code, lines, _ = self.run_driver()
        text = "failed to update: `dmg hash mismatch. Expected: %s, Actual: %s`" % (upper, upper.lower())
        self.assert_failed(code, lines, text)
        self.download_reports(lines, len(data))
        self.assert_nothing_left_behind()

    def test_a_payload_that_is_not_an_image(self):
        self.publish("1.13.0", self.build_package("1.13.0", payload=b"not a file system at all" * 100))
        code, lines, _ = self.run_driver()
        self.assertEqual(code, 1)
        text = json.loads(lines[-1][len("error: "):])
        self.assertTrue(text.startswith("failed to update: `"), text)
        self.assertIn("SQUASHFS", text.upper())
        self.assert_failed(code, lines, text)
        self.assert_nothing_left_behind()

    def test_a_member_that_climbs_out_of_the_work_folder(self):
        self.publish("1.13.0", self.build_package("1.13.0", rename=("QQQQQQQQQQQQQQ", "../../../QQQQQ")))
        code, lines, _ = self.run_driver()
        text = json.loads(lines[-1][len("error: "):])
        self.assert_failed(code, lines, text)
        self.assertTrue(text.startswith("failed to update: `"), text)
        self.assertFalse(list(self.root.rglob("QQQQQ")), "nothing was written outside")
        self.assert_nothing_left_behind()

    def test_two_bundles_in_the_payload(self):
        self.publish("1.13.0", self.build_package("1.13.0", desktop_entries=("a.desktop", "b.desktop")))
        code, lines, _ = self.run_driver()
        text = json.loads(lines[-1][len("error: "):])
        self.assert_failed(code, lines, text)
        match = re.fullmatch(r"failed to update: `the update dmg has more than one \.app directory: (.*)`", text)
        self.assertIsNotNone(match, text)
        listed = sorted(pathlib.Path(p).name for p in match.group(1).split(", "))
        self.assertEqual(listed, ["AppRun", "VERSION", "a.desktop", "b.desktop", "usr"])
        self.assertTrue(all(p.startswith(str(self.tmp / "yelm-download")) for p in match.group(1).split(", ")))
        self.assert_nothing_left_behind()

    def test_an_installation_without_its_command_line_tool(self):
        self.publish("1.13.0", self.build_package("1.13.0"))
        self.installed_tool.unlink()
        code, lines, _ = self.run_driver()
        self.assert_failed(code, lines, "failed to update: `the current app bundle is missing the CLI with "
                                        "the correct name yelm`")
        self.assertEqual(lines[-4:-2], ['Message("Unpacking update...")', 'Message("Installing update...")'])
        self.assert_nothing_left_behind()

    def test_an_update_without_its_command_line_tool(self):
        """Past the exchange the new version stays installed; only the relaunch is missing."""
        new = self.publish("1.13.0", self.build_package("1.13.0", tool=False))
        code, lines, _ = self.run_driver()
        text = "failed to update: `the update succeeded, but the cli did not have the expected name or was " \
               "missing, expected yelm`"
        self.assertEqual(code, 1, lines)
        self.assertEqual(lines[-3:], ['Message("Installing update...")', "Error(%s)" % json.dumps(text),
                                      "error: " + json.dumps(text)])
        self.assertEqual(self.installed.read_bytes(), new, "the new version is installed")
        self.assertFalse(self.marker.exists(), "nothing was relaunched")
        self.assert_nothing_left_behind()

    def test_locks(self):
        new = self.build_package("1.13.0")
        self.publish("1.13.0", new)
        self.lock_path().parent.mkdir(parents=True, exist_ok=True)
        young = str(int(time.time()) - 1800)
        self.lock_path().write_text(young)
        code, lines, _ = self.run_driver()
        self.assertEqual((code, lines), (1, ['error: "Update in progress"']))
        self.assertEqual(self.lock_path().read_text(), young)
        self.assertEqual(self.installed.read_bytes(), self.old_bytes)

        for stale in (str(int(time.time()) - 3600), "", "+42"):
            with self.subTest(lock=stale):
                self.installed.write_bytes(self.old_bytes)
                self.marker.unlink(missing_ok=True)
                self.lock_path().write_text(stale)
                code, lines, err = self.run_driver()
                self.assertEqual(code, 0, (lines, err))
                self.assertEqual(lines[-1], "Exit")
                self.assertEqual(self.installed.read_bytes(), new)
                self.assertNotEqual(self.lock_path().read_text(), stale)
                self.assertTrue(wait_for(self.marker.exists))

    def test_a_lock_that_cannot_be_opened_is_replaced(self):
        """A lock file the driver may not open (mode 000, or another user's 0600 file) says
        nothing about an update: it is replaced, and the update runs."""
        new = self.build_package("1.13.0")
        self.publish("1.13.0", new)
        as_root = os.geteuid() == 0
        cases = [("mode 000", 0o000, None)]
        if as_root:
            cases.append(("another user's", 0o600, 0))
        for name, mode, owner in cases:
            with self.subTest(lock=name):
                self.installed.write_bytes(self.old_bytes)
                self.marker.unlink(missing_ok=True)
                self.lock_path().parent.mkdir(parents=True, exist_ok=True)
                if self.lock_path().exists():
                    self.lock_path().unlink()
                self.lock_path().write_text(str(int(time.time())))
                if as_root:
                    # The driver runs as the unprivileged user that owns everything else.
                    for path in [self.root, *self.root.rglob("*")]:
                        os.chown(path, NOBODY, NOBODY, follow_symlinks=False)
                    if owner is not None:
                        os.chown(self.lock_path(), owner, owner)
                self.lock_path().chmod(mode)
                code, lines, err = self.run_driver(as_nobody=as_root)
                self.assertEqual(code, 0, (lines, err))
                self.assertEqual(lines[-1], "Exit")
                self.assertIn("ERROR Failed to read lock file, but it exists "
                              "err=Permission denied (os error 13)", err.splitlines())
                self.assertEqual(self.installed.read_bytes(), new)
                self.assertTrue(wait_for(self.marker.exists))
                # The new lock is the driver's own, holding the start time.
                self.assertLessEqual(abs(int(self.lock_path().read_text()) - time.time()), 120)
                if as_root:
                    self.assertEqual(self.lock_path().stat().st_uid, NOBODY)
                for leftover in self.tmp.iterdir():
                    shutil.rmtree(leftover)

    def test_a_deb_installation_is_refused(self):
        self.publish("1.13.0", self.build_package("1.13.0"), file_type="deb")
        self.metadata.write_text('{"packaged_as":"deb"}')
        code, lines, _ = self.run_driver()
        self.assertEqual((code, lines),
                         (1, ['error: "failed to update: `Please use your package manager to update Orvane Yelm`"']))
        self.assertFalse(self.lock_path().exists())
        self.assertEqual(self.installed.read_bytes(), self.old_bytes)

    def unprivileged_root(self):
        """Everything but the installation's folder belongs to an unprivileged user."""
        if os.geteuid() == 0:
            for path in [self.root, *self.root.rglob("*")]:
                if path != self.apps and path.parent != self.apps:
                    os.chown(path, NOBODY, NOBODY, follow_symlinks=False)
            os.chmod(self.apps, 0o755)
            return True
        os.chmod(self.apps, 0o555)
        return False

    def test_a_read_only_destination(self):
        self.publish("1.13.0", self.build_package("1.13.0"))
        as_nobody = self.unprivileged_root()
        code, lines, _ = self.run_driver(as_nobody=as_nobody)
        self.assert_failed(code, lines, "failed to update: `Failed to swap app bundle due to permission denied. "
                                        "Try restarting the app.`")
        # The copy beside the installation fails as the exchange would: after the unpacking.
        self.assertEqual(lines[-4:-2], ['Message("Unpacking update...")', 'Message("Installing update...")'])
        self.assert_nothing_left_behind()

    def test_the_privileged_answers(self):
        """The retry runs the installed command-line tool (the one beside the running program)
        with "_ swap-files <source> <destination>" through pkexec, here a stand-in on PATH
        that runs the command as it is given; the tool's answer decides."""
        new = self.publish("1.13.0", self.build_package("1.13.0"))
        as_nobody = self.unprivileged_root()
        bin_dir = self.root / "bin"
        seen = self.root / "pkexec-args"
        pkexec = bin_dir / "pkexec"
        pkexec.write_text("#!/bin/sh\nprintf '%%s\\n' \"$@\" > %s\nexec \"$@\"\n" % seen)
        tool = bin_dir / "yelm"
        for path in (pkexec, tool):
            path.touch()
            path.chmod(0o755)
            if as_nobody:
                os.chown(path, NOBODY, NOBODY)
        cases = (("success\\n", None), ("Success", "failed to update: `Success`"),
                 ("\\377\\376 not text", "stream did not contain valid UTF-8"))
        for answer, failure in cases:
            with self.subTest(answer=answer):
                tool.write_text("#!/bin/sh\nprintf '%s'\n" % answer)
                code, lines, err = self.run_driver("--interactive", as_nobody=as_nobody,
                                                   path=str(bin_dir))
                args = seen.read_text().splitlines()
                self.assertEqual(args[0], str(tool))
                self.assertEqual(args[1:3], ["_", "swap-files"])
                self.assertTrue(args[3].startswith(str(self.tmp / "yelm-download")), args)
                self.assertEqual(args[4:], [str(self.installed)])
                if failure is None:
                    self.assertEqual(code, 0, (lines, err))
                    self.assertEqual(lines[-2:], ['Message("Relaunching...")', "Exit"])
                    # A successful update ends the process, leaving its lock and work folder.
                    self.assertTrue(wait_for(self.marker.exists))
                    self.lock_path().unlink()
                    self.marker.unlink()
                    for leftover in self.tmp.iterdir():
                        shutil.rmtree(leftover)
                else:
                    self.assert_failed(code, lines, failure)
                    self.assert_nothing_left_behind()
        del new

if __name__ == "__main__":
    unittest.main()
