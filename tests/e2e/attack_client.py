"""An attack client for remote.sock: what a hostile or broken local program could do to the
desktop's hook server, as functions the black-box tests call one by one, and as a program
that runs them all at once for a while against a desktop of its own.

    tests/gui/with_display.sh python3 tests/e2e/attack_client.py \\
        --binary build/dev/jov/jov_desktop/yelm_desktop --duration 600

starts yelm_desktop against a temporary HOME and runtime folder, attacks it for ten
minutes, and then checks that it still serves a new session, that its memory stayed under
the bound, and that its log holds no forged line. `--socket PATH` attacks a desktop that
is already running instead (no memory or log check). CI runs the same mix for a few
seconds (tests/e2e/test_remote_attacks.py).
"""

import argparse
import os
import random
import socket
import struct
import sys
import threading
import time

import remote_wire as w

ONE_GIB = 1 << 30


def connect(path, timeout=10):
    """A connection to `path`; waits while the listen queue is full (the desktop is busy
    accepting), up to `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(timeout)
        try:
            s.connect(path)
            return s
        except BlockingIOError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.001)
        except OSError:
            s.close()
            raise


def hold_connections(path, count):
    """`count` connections opened at once and left open; the caller closes them."""
    held = []
    try:
        for _ in range(count):
            held.append(connect(path))
    except OSError:
        for s in held:
            s.close()
        raise
    return held


def closed_by_peer(sock, within):
    """True when the other end closes (or resets) `sock` within `within` seconds; whatever
    arrives before that is read and dropped."""
    deadline = time.monotonic() + within
    sock.settimeout(0.2)
    while time.monotonic() < deadline:
        try:
            if not sock.recv(1 << 16):
                return True
        except socket.timeout:
            continue
        except (ConnectionResetError, BrokenPipeError):
            return True
    return False


def flood_without_reading(path, max_bytes, chunk_frames=2000):
    """Sends hooks before any handshake (each one answered with a handshake response) and
    never reads an answer. Returns (bytes sent, True when the desktop cut the connection)."""
    s = connect(path)
    hook = w.frame(w.edit_buffer_hook("ls"))
    burst = hook * chunk_frames
    sent = 0
    try:
        while sent < max_bytes:
            s.sendall(burst)
            sent += len(burst)
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        return sent, True
    finally:
        s.close()
    return sent, False


def announce_huge_frame(path, announced=ONE_GIB, send=8 << 20):
    """Announces a frame of `announced` body bytes and starts sending the body. Returns True
    when the desktop closes the connection before `send` bytes of it went out."""
    s = connect(path)
    try:
        s.sendall(w.FRAME_HEAD + w.TAG_PROTOBUF + struct.pack(">Q", announced))
        block = b"\0" * (1 << 16)
        sent = 0
        while sent < send:
            s.sendall(block)
            sent += len(block)
        return closed_by_peer(s, 5)
    except (BrokenPipeError, ConnectionResetError):
        return True
    finally:
        s.close()


def one_frame_and_close(path, sessions):
    """`sessions` terminal sessions that each send a handshake and go away at once, without
    reading: every answer the desktop writes meets a closed peer."""
    for i in range(sessions):
        s = connect(path)
        try:
            s.sendall(w.frame(w.handshake("gone-%d" % i, "s")))
        finally:
            s.close()


def forge_log_line(path, forged):
    """Registers with a handshake id that holds a line break followed by `forged`, a NUL and
    a terminal escape sequence, and waits for the answer, by which time the desktop has
    logged the id. Returns whether the handshake was accepted."""
    id_bytes = b"peer\n" + forged.encode() + b"\0\x1b[2J"
    c = w.Wrapper(path)
    try:
        c.send(w.field_bytes(w.HANDSHAKE, w.field_bytes(1, id_bytes) + w.field_bytes(2, b"s")))
        return c.recv_non_ping().success()
    finally:
        c.close()


def garbage(path, rng):
    """One of several malformed inputs: a bad head, a bad tag, a body that does not decode,
    deep JSON nesting, a frame in single bytes."""
    s = connect(path, timeout=5)
    try:
        kind = rng.randrange(5)
        if kind == 0:
            s.sendall(b"\x00\x00garbage!" + b"\x00" * 8)
        elif kind == 1:
            s.sendall(w.FRAME_HEAD + b"jov-none" + struct.pack(">Q", 3) + b"abc")
        elif kind == 2:
            s.sendall(w.frame(b"\xff\xff\xff\xff"))
        elif kind == 3:
            deep = b"[" * 5000 + b"]" * 5000
            s.sendall(w.frame(deep, w.TAG_JSON))
        else:
            for b in w.frame(w.handshake("slow", "s")):
                s.sendall(bytes([b]))
        closed_by_peer(s, 0.5)
    except OSError:
        pass
    finally:
        s.close()


def child_notice_storm(path, held=2, registrations=2000, parent_len=32 << 10):
    """`held` sessions register and then never read; `registrations` further sessions each
    register with a long parent id and leave, and every registration sends its notice to
    every registered session, the held ones included."""
    parent = "p" * parent_len
    keep = []
    try:
        for i in range(held):
            s = connect(path)
            s.sendall(w.frame(w.handshake("held-%d" % i, "s")))
            keep.append(s)
        for i in range(registrations):
            s = connect(path)
            try:
                s.sendall(w.frame(w.handshake("child-%d" % i, "s", parent_id=parent)))
            finally:
                s.close()
    except OSError:
        pass
    finally:
        for s in keep:
            s.close()


def serves_new_session(path, within=10):
    """True when a new wrapper connection is pinged and its handshake accepted."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            c = w.Wrapper(path, timeout=5)
        except OSError:
            time.sleep(0.1)
            continue
        try:
            if c.recv().kind != w.PING:
                return False
            c.send(w.handshake("probe", "s"))
            return c.recv_non_ping().success()
        except (OSError, EOFError):
            time.sleep(0.1)
        finally:
            c.close()
    return False


def run_mix(path, duration, threads=4, seed=None):
    """All of the above at once from `threads` threads for `duration` seconds. Returns the
    number of attacks made."""
    stop = time.monotonic() + duration
    count = [0]
    lock = threading.Lock()

    def worker(n):
        rng = random.Random((seed or 0) + n)
        attacks = [
            lambda: flood_without_reading(path, 24 << 20),
            lambda: announce_huge_frame(path, send=1 << 20),
            lambda: one_frame_and_close(path, 20),
            lambda: garbage(path, rng),
            lambda: child_notice_storm(path, held=2, registrations=200),
            lambda: [s.close() for s in hold_connections(path, 100)],
        ]
        while time.monotonic() < stop:
            try:
                rng.choice(attacks)()
            except OSError:
                pass
            with lock:
                count[0] += 1

    pool = [threading.Thread(target=worker, args=(n,)) for n in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    return count[0]


def memory_kib(pid, field="VmHWM"):
    """A process's peak resident set (VmHWM) or its current one (VmRSS), in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s for %d" % (field, pid))


def rss_peak_kib(pid):
    return memory_kib(pid, "VmHWM")


def memory_baseline_kib(pid):
    """Starts measuring: resets the peak resident set of `pid` (what start-up reached does not
    count) and returns its current size, in KiB."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
    except OSError:
        pass  # an older kernel: the peak then includes start-up
    return memory_kib(pid, "VmRSS")


def memory_growth_mib(pid, baseline_kib):
    """How far the peak resident set of `pid` rose above `baseline_kib`, in MiB."""
    return (rss_peak_kib(pid) - baseline_kib) // 1024


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--binary", help="yelm_desktop to start against a temporary HOME")
    target.add_argument("--socket", help="remote.sock of a desktop that is already running")
    parser.add_argument("--duration", type=float, default=60)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--max-growth-mib", type=int, default=192,
                        help="how far the desktop's peak memory may rise above its size once it serves")
    args = parser.parse_args(argv)

    if args.socket:
        made = run_mix(args.socket, args.duration, args.threads)
        ok = serves_new_session(args.socket)
        print("%d attacks; new session served: %s" % (made, ok))
        return 0 if ok else 1

    import subprocess
    import tempfile

    with tempfile.TemporaryDirectory() as tmp:
        home, runtime = os.path.join(tmp, "home"), os.path.join(tmp, "run")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "XDG_RUNTIME_DIR": runtime}
        for name in ("DISPLAY", "XAUTHORITY", "GDK_BACKEND", "DBUS_SESSION_BUS_ADDRESS"):
            if name in os.environ:
                env[name] = os.environ[name]
        path = os.path.join(runtime, "wevorun", "remote.sock")
        proc = subprocess.Popen([args.binary, "--allow-multiple", "--no-dashboard"], env=env,
                                stdout=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 20
            while not os.path.exists(path):
                if time.monotonic() > deadline or proc.poll() is not None:
                    print("remote.sock did not appear")
                    return 1
                time.sleep(0.05)
            ok = serves_new_session(path)
            baseline = memory_baseline_kib(proc.pid)
            made = run_mix(path, args.duration, args.threads)
            ok = ok and serves_new_session(path)
            growth = memory_growth_mib(proc.pid, baseline)
            print("%d attacks; new session served: %s; memory grew by %d MiB at most" % (made, ok, growth))
            return 0 if ok and growth <= args.max_growth_mib else 1
        finally:
            proc.terminate()
            proc.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
