"""The desktop socket of yelm_desktop (desktop.sock), driven as the command-line tool and the
shell integrations drive it, with the replies compared byte for byte."""

import http.server
import json
import os
import shutil
import socket
import stat
import struct
import subprocess
import time
import unittest

import remote_wire as w
from desktop_case import BIN, DesktopCase, LoopbackHttpServer

# local.LocalMessage members
COMMAND, HOOK = 2, 3
# local.Command members
ID, NO_RESPONSE = 1, 2
RESTART, QUIT, UPDATE, LOG_LEVEL, DUMP_STATE, CONNECT_TO_IBUS = 103, 104, 105, 118, 119, 122
# local.Hook members
FOCUS_CHANGE, EDIT_BUFFER_HOOK = 114, 100


def command(kind=None, body=b"", id_=None, no_response=None):
    inner = b""
    if id_ is not None:
        inner += w.field_varint(ID, id_)
    if no_response is not None:
        inner += w.field_varint(NO_RESPONSE, int(no_response))
    if kind is not None:
        inner += w.field_bytes(kind, body)
    return w.frame(w.field_bytes(COMMAND, inner))


def hook(kind, body=b""):
    return w.frame(w.field_bytes(HOOK, w.field_bytes(kind, body)))


def reply(body):
    """The exact frame of a local.CommandResponse with this body."""
    return w.FRAME_HEAD + w.TAG_PROTOBUF + struct.pack(">Q", len(body)) + body


def error_reply(id_, message):
    return reply(w.field_varint(1, id_) + w.field_bytes(2, w.field_bytes(2, message)))


def success_reply(id_):
    return reply(w.field_varint(1, id_) + w.field_bytes(3, b""))


def dump_reply(id_, text):
    return reply(w.field_varint(1, id_) + w.field_bytes(103, w.field_bytes(1, text)))


class ReleaseServer(LoopbackHttpServer):
    """A release server on loopback: answers GET with what `files` holds for the path (404
    otherwise) and records the paths asked for."""

    def __init__(self):
        self.files = {}
        self.asked = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.asked.append(self.path)
                body = server.files.get(self.path)
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                self.wfile.write(body or b"")

            def log_message(self, *args):
                pass

        super().__init__(Handler)

    def publish(self, version, file_type):
        """An index holding one version of the package for this build."""
        package = {"architecture": "x86_64", "variant": "full", "targetTriple": "universal-apple-darwin",
                   "os": "linux", "fileType": file_type, "download": "/releases/p", "sha256": "00" * 32, "size": 1}
        index = {"supported": [{"architecture": "x86_64", "variant": "full",
                                "targetTriple": "universal-apple-darwin", "fileType": file_type}],
                 "versions": [{"version": version, "packages": [package]}]}
        self.files["/index.json"] = json.dumps(index).encode()


class Client:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(15)
        self.sock.connect(path)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed with %d bytes pending" % len(self.buf))
            self.buf += chunk

    def recv_frame(self):
        """One whole frame, head included, as bytes."""
        self._fill(18)
        (length,) = struct.unpack(">Q", self.buf[10:18])
        self._fill(18 + length)
        out, self.buf = self.buf[:18 + length], self.buf[18 + length:]
        return out

    def recv_until_closed(self):
        """Everything that arrives until the desktop closes the connection."""
        out = self.buf
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return out
            out += chunk

    def close(self):
        self.sock.close()


class DesktopSocket(DesktopCase):
    immediate_update_check = False

    def setUp(self):
        super().setUp()
        self.path = os.path.join(self.runtime, "wevorun", "desktop.sock")
        self.proc = None
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def start(self, program=None, **env):
        """Starts the desktop (`program`, when given, in place of the built one) and connects."""
        args = self.command("--no-dashboard")
        if program:
            args[0] = program
        self.proc = subprocess.Popen(args, env=self.env(**env), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            self.assertIsNone(self.proc.poll(), "yelm_desktop exited early")
            if os.path.exists(self.path) and stat.S_ISSOCK(os.stat(self.path).st_mode):
                try:
                    return self.connect()
                except ConnectionRefusedError:
                    pass
            time.sleep(0.05)
        self.fail("desktop.sock did not appear")

    def connect(self):
        c = Client(self.path)
        self.clients.append(c)
        return c

    def test_quit_replies_then_the_process_exits_zero(self):
        c = self.start()
        c.send(command(QUIT, id_=5))
        self.assertEqual(c.recv_frame(), success_reply(5))
        self.assertEqual(self.proc.wait(timeout=20), 0)

    def test_error_replies_keep_the_connection(self):
        c = self.start()
        cases = [
            (command(RESTART, id_=1), error_reply(1, "Unknown command")),
            (command(id_=2), error_reply(2, "Local ipc command was None")),
            (command(CONNECT_TO_IBUS, id_=3), error_reply(3, "Connecting to IBus is only supported on Linux")),
            # Without an id the reply has none.
            (command(RESTART), reply(w.field_bytes(2, w.field_bytes(2, "Unknown command")))),
        ]
        for sent, expected in cases:
            c.send(sent)
            self.assertEqual(c.recv_frame(), expected)
        # Pipelined: the replies come back in the order of the commands.
        c.send(b"".join(sent for sent, _ in cases))
        for _, expected in cases:
            self.assertEqual(c.recv_frame(), expected)

    def test_log_level_answers_the_level_in_force_before(self):
        c = self.start(YELM_LOG_LEVEL="warn")
        for id_, level, old in ((1, "info", "warn"), (2, "jov_desktop=debug", "info"), (3, "warn", "jov_desktop=debug")):
            c.send(command(LOG_LEVEL, w.field_bytes(1, level), id_=id_))
            self.assertEqual(c.recv_frame(), reply(w.field_varint(1, id_) + w.field_bytes(102, w.field_bytes(1, old))))

    def test_dump_state_of_sessions_subscriptions_and_platform(self):
        c = self.start()
        sessions = '{\n  "linked_sessions": {},\n  "most_recent": null\n}'
        for id_, type_, text in ((1, 0, sessions), (2, 1, "{}"), (3, 2, "{}"), (4, 9, sessions)):
            body = w.field_varint(1, type_) if type_ else b""
            c.send(command(DUMP_STATE, body, id_=id_))
            self.assertEqual(c.recv_frame(), dump_reply(id_, text))

    def test_dump_state_writes_five_members_per_session_and_no_secret(self):
        c = self.start()
        remote = os.path.join(self.runtime, "wevorun", "remote.sock")
        deadline = time.monotonic() + 20
        while not os.path.exists(remote) and time.monotonic() < deadline:
            time.sleep(0.05)
        wrapper = w.Wrapper(remote)
        self.addCleanup(wrapper.close)
        wrapper.send(w.handshake("wrapper-1", "top-secret-value"))
        while True:
            packet = wrapper.recv()
            if packet.kind == w.HANDSHAKE_RESPONSE:
                self.assertTrue(packet.success())
                break
        c.send(command(DUMP_STATE, id_=1))
        frame = c.recv_frame()
        fields = w.decode(frame[18:])
        dump = json.loads(w.first(w.decode(w.first(fields, 103)), 1).decode())
        (session,) = dump["linked_sessions"].values()
        self.assertEqual(list(session), ["id", "context", "current_session_metrics", "intercept", "intercept_global"])
        self.assertNotIn(b"top-secret-value", frame)
        self.assertNotIn(b"secret", frame)

    def test_window_and_session_commands_answer_success_and_diagnostics_a_message(self):
        c = self.start(YELM_LOG_LEVEL="debug")
        LOGIN, LOGOUT, DEBUG_MODE, OPEN_UI_ELEMENT, DEVTOOLS, PROMPT_ACCESSIBILITY = 121, 102, 113, 111, 120, 114
        DIAGNOSTICS, BUNDLE_METADATA = 106, 123
        commands = [
            (LOGIN, b""), (LOGOUT, b""), (DEBUG_MODE, w.field_varint(2, 1)), (DEVTOOLS, w.field_varint(1, 1)),
            (PROMPT_ACCESSIBILITY, b""),
        ] + [(OPEN_UI_ELEMENT, w.field_varint(1, element)) for element in (0, 1, 2, 3, 7)]
        for id_, (kind, body) in enumerate(commands, start=1):
            c.send(command(kind, body, id_=id_))
            self.assertEqual(c.recv_frame(), success_reply(id_), kind)
        c.send(command(DIAGNOSTICS, id_=50))
        fields = w.decode(c.recv_frame()[18:])
        self.assertEqual(w.first(fields, 1), 50)
        diagnostics = w.decode(w.first(fields, 101))
        self.assertIn(w.first(diagnostics, 8), (b"true", b"false"))  # accessibility
        self.assertEqual(w.first(diagnostics, 7, b""), b"")  # run from the build tree: no bundle
        c.send(command(BUNDLE_METADATA, id_=51))
        fields = w.decode(c.recv_frame()[18:])
        self.assertEqual(w.first(fields, 1), 51)
        self.assertNotEqual([number for number, _, _ in fields][1:], [3])
        self.assertTrue(self.wait_for_log(b"Opening menu bar is unimplemented"))
        self.assertTrue(self.wait_for_log(b"Opening input method prompt is unimplemented"))
        c.send(command(RESTART, id_=52))
        self.assertEqual(c.recv_frame(), error_reply(52, "Unknown command"))
        self.assertTrue(self.wait_for_log(b"Unhandled command command=Restart(RestartCommand)"), self.read_log()[-2000:])

    def test_diagnostics_name_the_bundle_the_desktop_runs_from(self):
        bundle = os.path.realpath(os.path.join(self._tmp.name, "Orvane Yelm.app"))
        macos = os.path.join(bundle, "Contents", "MacOS")
        os.makedirs(macos)
        program = os.path.join(macos, "yelm_desktop")
        try:
            os.link(BIN, program)
        except OSError:  # another file system
            shutil.copy2(BIN, program)
        c = self.start(program=program)
        c.send(command(106, id_=1))  # diagnostics
        fields = w.decode(c.recv_frame()[18:])
        self.assertEqual(w.first(fields, 1), 1)
        diagnostics = w.decode(w.first(fields, 101))
        self.assertEqual(w.first(diagnostics, 7, b"").decode(), bundle)  # path_to_bundle

    def test_no_response_suppresses_one_reply_among_protobuf_and_json_frames(self):
        c = self.start()
        c.send(w.json_frame({"command": {"id": "1", "noResponse": True, "dumpState": {"type": "TYPE_DUMP_STATE_PLATFORM"}}}))
        c.send(command(DUMP_STATE, w.field_varint(1, 2), id_=2, no_response=True))
        c.send(w.json_frame({"command": {"id": "3", "dumpState": {"type": 2}}}))
        c.send(command(DUMP_STATE, w.field_varint(1, 2), id_=4, no_response=False))
        self.assertEqual(c.recv_frame(), dump_reply(3, "{}"), "a JSON command is answered in protobuf")
        self.assertEqual(c.recv_frame(), dump_reply(4, "{}"))

    def test_hooks_are_never_answered(self):
        c = self.start()
        c.send(hook(FOCUS_CHANGE))
        c.send(hook(EDIT_BUFFER_HOOK, w.field_bytes(2, "legacy")))
        c.send(w.frame(w.field_bytes(HOOK, b"")))  # a hook of no kind
        c.send(w.frame(b""))  # a message of no kind
        c.send(command(RESTART, id_=7))
        self.assertEqual(c.recv_frame(), error_reply(7, "Unknown command"), "the first frame back answers the command")
        c.send(hook(FOCUS_CHANGE))
        c.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(c.recv_until_closed(), b"")

    def test_malformed_or_oversized_frames_close_the_connection_without_a_reply(self):
        c = self.start()
        bad = [
            b"\x1b\x41" + b"jov-pbuf" + struct.pack(">Q", 0),  # not a frame head
            w.frame(b"\x01", b"jov-xxxx"),  # unknown body kind
            w.frame(b"\xff\xff"),  # a body that does not decode
            w.FRAME_HEAD + w.TAG_PROTOBUF + struct.pack(">Q", 64 * 1024 * 1024 + 1),  # too large; body never sent
        ]
        for data in bad:
            c = self.connect()
            c.send(data + command(RESTART, id_=1))
            self.assertEqual(c.recv_until_closed(), b"", data[:20])
        # The desktop still serves new connections.
        c = self.connect()
        c.send(command(RESTART, id_=2))
        self.assertEqual(c.recv_frame(), error_reply(2, "Unknown command"))

    def test_update_runs_the_updater_against_the_release_server(self):
        server = self.enterContext(ReleaseServer())
        metadata = os.path.join(self.home, "metadata.json")
        with open(metadata, "w") as f:
            f.write('{"packaged_as":"appImage"}')
        c = self.start(YELM_DESKTOP_RELEASE_URL=server.url, YELM_BUNDLE_METADATA_PATH=metadata)

        # No newer version than the running one: nothing to do.
        server.publish("1.12.7", "appImage")
        c.send(command(UPDATE, id_=1))
        self.assertEqual(c.recv_frame(), success_reply(1))
        self.assertEqual(server.asked, ["/index.json"])

        # An installation that a package manager owns is not updated.
        server.publish("1.13.0", "deb")
        with open(metadata, "w") as f:
            f.write('{"packaged_as":"deb"}')
        c.send(command(UPDATE, id_=2))
        self.assertEqual(c.recv_frame(), error_reply(
            2, "Failed to update: failed to update: `Please use your package manager to update Orvane Yelm`"))

        # Another update holds the lock: nothing is downloaded and the lock stays.
        server.publish("1.13.0", "appImage")
        with open(metadata, "w") as f:
            f.write('{"packaged_as":"appImage"}')
        data = os.path.join(self.home, "Library", "Application Support", "orvane-yelm")
        os.makedirs(data, exist_ok=True)
        lock = os.path.join(data, "update.lock")
        with open(lock, "w") as f:
            f.write(str(int(time.time())))
        c.send(command(UPDATE, id_=3))
        self.assertEqual(c.recv_frame(), error_reply(3, "Failed to update: Update in progress"))
        self.assertTrue(os.path.exists(lock))
        self.assertNotIn("/releases/p", server.asked)

        # A release server without an index.
        del server.files["/index.json"]
        c.send(command(UPDATE, id_=4))
        self.assertEqual(c.recv_frame(), error_reply(
            4, "Failed to update: error decoding response body: EOF while parsing a value at line 1 column 1"))

        # The desktop still answers while and after updates run.
        c.send(command(RESTART, id_=5))
        self.assertEqual(c.recv_frame(), error_reply(5, "Unknown command"))

    def test_socket_is_private(self):
        self.start()
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(self.path)).st_mode), 0o700)


if __name__ == "__main__":
    unittest.main()
