"""The hook protocol of remote.sock as a terminal wrapper speaks it, with the Python
standard library only: the 18-byte frame, a small protobuf wire encoder and decoder,
and a minimal MessagePack writer."""

import json
import socket
import struct
import time

FRAME_HEAD = b"\x1b\x40"
TAG_PROTOBUF = b"jov-pbuf"
TAG_JSON = b"jov-json"
TAG_MSGPACK = b"jov-mpak"

# remote.Hostbound members
HANDSHAKE, REQUEST, RESPONSE, PONG = 100, 101, 102, 103
EDIT_BUFFER = 101
# remote.Clientbound members
HANDSHAKE_RESPONSE, PING, CB_REQUEST, CB_RESPONSE, NOTIFY_CHILD = 100, 101, 102, 103, 104


# --- protobuf wire format ---------------------------------------------------------------

def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def key(field, wire_type):
    return varint((field << 3) | wire_type)


def field_varint(field, n):
    return key(field, 0) + varint(n)


def field_bytes(field, data):
    if isinstance(data, str):
        data = data.encode()
    return key(field, 2) + varint(len(data)) + data


def decode(data):
    """The fields of one message: a list of (number, wire type, value); a length-delimited
    value stays bytes."""
    fields, i = [], 0
    while i < len(data):
        k, i = read_varint(data, i)
        number, wire_type = k >> 3, k & 7
        if wire_type == 0:
            value, i = read_varint(data, i)
        elif wire_type == 2:
            n, i = read_varint(data, i)
            value, i = data[i:i + n], i + n
        elif wire_type == 1:
            value, i = data[i:i + 8], i + 8
        elif wire_type == 5:
            value, i = data[i:i + 4], i + 4
        else:
            raise ValueError("unsupported wire type %d" % wire_type)
        fields.append((number, wire_type, value))
    return fields


def read_varint(data, i):
    n, shift = 0, 0
    while True:
        b = data[i]
        i += 1
        n |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return n, i


def first(fields, number, default=None):
    for f, _, v in fields:
        if f == number:
            return v
    return default


# --- messages ---------------------------------------------------------------------------

def handshake(id_, secret, parent_id=None):
    body = field_bytes(1, id_) + field_bytes(2, secret)
    if parent_id is not None:
        body += field_bytes(3, parent_id)
    return field_bytes(HANDSHAKE, body)


def edit_buffer_hook(text, nonce=None):
    hook = field_bytes(2, text)
    request = (field_varint(1, nonce) if nonce is not None else b"") + field_bytes(EDIT_BUFFER, hook)
    return field_bytes(REQUEST, request)


def pong():
    return field_bytes(PONG, b"")


def msgpack(value):
    """A minimal MessagePack writer: maps, strings, integers, booleans, None."""
    if value is None:
        return b"\xc0"
    if value is True:
        return b"\xc3"
    if value is False:
        return b"\xc2"
    if isinstance(value, int) and 0 <= value < 128:
        return bytes([value])
    if isinstance(value, int):
        return b"\xd3" + struct.pack(">q", value)
    if isinstance(value, str):
        raw = value.encode()
        if len(raw) < 32:
            return bytes([0xA0 | len(raw)]) + raw
        return b"\xda" + struct.pack(">H", len(raw)) + raw
    if isinstance(value, dict):
        assert len(value) < 16
        out = bytes([0x80 | len(value)])
        for k, v in value.items():
            out += msgpack(k) + msgpack(v)
        return out
    raise TypeError(type(value))


def frame(body, tag=TAG_PROTOBUF):
    return FRAME_HEAD + tag + struct.pack(">Q", len(body)) + body


def json_frame(value):
    return frame(json.dumps(value).encode(), TAG_JSON)


def msgpack_frame(value):
    return frame(msgpack(value), TAG_MSGPACK)


# --- a wrapper's connection -------------------------------------------------------------

class Packet:
    """A decoded remote.Clientbound."""

    def __init__(self, tag, body):
        self.tag = tag
        fields = decode(body)
        self.kind, self.value = (fields[0][0], fields[0][2]) if fields else (None, b"")

    def success(self):
        assert self.kind == HANDSHAKE_RESPONSE, self
        return bool(first(decode(self.value), 1, 0))

    def parent_id(self):
        assert self.kind == NOTIFY_CHILD, self
        return first(decode(self.value), 1, b"").decode()

    def __repr__(self):
        return "Packet(kind=%r, value=%r)" % (self.kind, self.value)


class Wrapper:
    def __init__(self, path, timeout=10):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        try:
            self.sock.connect(path)
        except OSError:
            self.sock.close()
            raise
        self.buf = b""

    def close(self):
        self.sock.close()

    def send(self, body):
        self.sock.sendall(frame(body))

    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buf += chunk

    def recv(self):
        self._fill(18)
        head = self.buf[:18]
        assert head[:2] == FRAME_HEAD, head
        (length,) = struct.unpack(">Q", head[10:18])
        self._fill(18 + length)
        body = self.buf[18:18 + length]
        self.buf = self.buf[18 + length:]
        return Packet(head[2:10], body)

    def recv_non_ping(self):
        while True:
            p = self.recv()
            if p.kind != PING:
                return p

    def closed_by_peer(self, within=5):
        """True when the desktop closes this connection within `within` seconds."""
        deadline = time.monotonic() + within
        try:
            while time.monotonic() < deadline:
                self.recv()
        except (EOFError, ConnectionResetError):
            return True
        except socket.timeout:
            return False
        return False
