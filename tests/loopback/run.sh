#!/usr/bin/env bash
# The check that the tests stay on loopback (scripts/loopback-only) passes a command that
# talks to loopback only, and fails one that sends beyond it, naming what was sent. Skipped
# (77) where no network namespace can be made.
set -u
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/loopback-only
if [ "$(id -u)" -ne 0 ] || ! unshare --net true 2>/dev/null || [ ! -e /dev/net/tun ]; then
  echo "skipped: a network namespace needs root and /dev/net/tun" >&2
  exit 77
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Loopback only, both families: passes, and the command's status comes back.
if ! "$check" python3 - >"$out" 2>&1 <<'PY'; then
import socket
for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    server = socket.socket(family, socket.SOCK_STREAM)
    server.bind((host, 0))
    server.listen()
    client = socket.create_connection(server.getsockname()[:2])
    peer, _ = server.accept()
    client.sendall(b"ping")
    assert peer.recv(4) == b"ping"
    socket.socket(family, socket.SOCK_DGRAM).sendto(b"x", (host, 9))
PY
  echo "FAIL: a loopback-only command was refused:" >&2
  cat "$out" >&2
  exit 1
fi
"$check" sh -c 'exit 3' 2>"$out"
status=$?
if [ "$status" -ne 3 ]; then
  echo "FAIL: the command's status 3 came back as $status" >&2
  exit 1
fi

# A datagram to another address and a connection attempt: fails, and lists both.
if "$check" python3 - >"$out" 2>&1 <<'PY'; then
import socket
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"x", ("192.0.2.77", 53))
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.settimeout(0.5)
try:
    s.connect(("2001:db8::77", 443))
except OSError:
    pass
PY
  echo "FAIL: packets beyond loopback were not noticed:" >&2
  cat "$out" >&2
  exit 1
fi
for want in "udp to 192.0.2.77 port 53" "tcp to 2001:db8::77 port 443"; do
  if ! grep -q "$want" "$out"; then
    echo "FAIL: the report does not name \"$want\":" >&2
    cat "$out" >&2
    exit 1
  fi
done
echo "loopback check: passes loopback traffic, fails and names the rest"
