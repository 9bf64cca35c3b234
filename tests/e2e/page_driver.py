"""A loopback server of a page that runs the web API requests a test hands it: each request
is one member of jov.ClientOriginatedMessage, built with remote_wire's encoder, and its
answer comes back as the fields of the jov.ServerOriginatedMessage. The page
(tests/gui/driver/index.html) runs in the window named in its address (?window=...), so a
test can ask either window."""

import base64
import http.server
import json
import os
import queue
import threading
import urllib.parse

import remote_wire as w
from desktop_case import LoopbackHttpServer

HERE = os.path.dirname(os.path.abspath(__file__))
GUI = os.path.join(HERE, "..", "gui")

# jov.ServerOriginatedMessage members
ERROR, SUCCESS = 2, 3


class Answer:
    def __init__(self, data):
        self.fields = w.decode(data)

    def error(self):
        value = w.first(self.fields, ERROR)
        return value.decode() if value is not None else None

    def success(self):
        return w.first(self.fields, SUCCESS) == 1

    def member(self, number):
        """The fields of answer member `number`, or None when another member answered."""
        value = w.first(self.fields, number)
        return w.decode(value) if value is not None else None

    def __repr__(self):
        return "Answer(%r)" % (self.fields,)


class PageServer(LoopbackHttpServer):
    def __init__(self):
        self.commands = {}
        self.polled = set()
        self.answers = {}
        self.changed = threading.Condition()
        self.next_id = 1
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, body, content_type):
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                address = urllib.parse.urlsplit(self.path)
                if address.path == "/command":
                    window = dict(urllib.parse.parse_qsl(address.query)).get("window", "")
                    with server.changed:
                        server.polled.add(window)
                        server.changed.notify_all()
                    try:
                        command = server.queue(window).get_nowait()
                    except queue.Empty:
                        command = {}
                    return self.reply(json.dumps(command).encode(), "application/json")
                if address.path == "/proto.js":
                    with open(os.path.join(GUI, "api", "proto.js"), "rb") as f:
                        return self.reply(f.read(), "text/javascript")
                with open(os.path.join(GUI, "driver", "index.html"), "rb") as f:
                    self.reply(f.read(), "text/html; charset=utf-8")

            def do_POST(self):
                report = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)) or b"{}")
                with server.changed:
                    server.answers[report["id"]] = base64.b64decode(report["answer"])
                    server.changed.notify_all()
                self.reply(b"{}", "application/json")

        super().__init__(Handler)

    def queue(self, window):
        with self.changed:
            return self.commands.setdefault(window, queue.Queue())

    def page(self, window):
        """The address of the page for window `window`."""
        return "%s/driver.html?window=%s" % (self.url, window)

    def wait_polled(self, window, within=90):
        """Waits until the page of `window` asks for commands."""
        with self.changed:
            return self.changed.wait_for(lambda: window in self.polled, timeout=within)

    def ask(self, window, member, body=b"", within=90):
        """Has the page of `window` send request member `member` with `body`; its Answer."""
        with self.changed:
            command_id = self.next_id
            self.next_id += 1
        self.queue(window).put({"id": command_id, "member": member,
                                "body": base64.b64encode(body).decode()})
        with self.changed:
            if not self.changed.wait_for(lambda: command_id in self.answers, timeout=within):
                raise AssertionError("the %s page did not answer request %d" % (window, member))
            return Answer(self.answers[command_id])
