#!/usr/bin/env python3
"""X25519 and Ed25519 of tazu-lc against Python's `cryptography`, both ways, on random
keys and messages, plus the malformed inputs both sides must refuse.

Usage: interop.py PATH_TO_curve25519_cli
"""

import os
import subprocess
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519

RAW = serialization.Encoding.Raw
RAW_PUB = serialization.PublicFormat.Raw
ORDER = 2**252 + 27742317777372353535851937790883648493
P = 2**255 - 19


class Ours:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)

    def ask(self, *words):
        line = " ".join(w.hex() if isinstance(w, bytes) and w else
                        ("-" if isinstance(w, bytes) else w) for w in words)
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline().strip()
        if reply.startswith("error"):
            raise RuntimeError(f"{line!r}: {reply}")
        return reply

    def close(self):
        self.proc.stdin.close()
        if self.proc.wait() != 0:
            raise RuntimeError("the command-line front end failed")


def their_verify(pub: bytes, msg: bytes, sig: bytes) -> bool:
    try:
        ed25519.Ed25519PublicKey.from_public_bytes(pub).verify(sig, msg)
        return True
    except (InvalidSignature, ValueError):
        return False


def main():
    ours = Ours(sys.argv[1])
    checks = 0

    def expect(cond, what):
        nonlocal checks
        checks += 1
        if not cond:
            raise AssertionError(what)

    for _ in range(40):
        # X25519: public values and shared secrets agree both ways.
        a, b = os.urandom(32), os.urandom(32)
        theirs = x25519.X25519PrivateKey.from_private_bytes(a)
        their_pub = theirs.public_key().public_bytes(RAW, RAW_PUB)
        expect(ours.ask("x25519_public", a) == their_pub.hex(), "X25519 public value")
        our_pub = bytes.fromhex(ours.ask("x25519_public", b))
        expected = theirs.exchange(x25519.X25519PublicKey.from_public_bytes(our_pub))
        expect(ours.ask("x25519", b, their_pub) == expected.hex(), "X25519 shared secret")

        # Ed25519: same keys and signatures; each side verifies the other's.
        seed = os.urandom(32)
        msg = os.urandom(os.urandom(1)[0])
        key = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
        pub = key.public_key().public_bytes(RAW, RAW_PUB)
        expect(ours.ask("ed25519_public", seed) == pub.hex(), "Ed25519 public key")
        our_sig = bytes.fromhex(ours.ask("ed25519_sign", seed, msg))
        their_sig = key.sign(msg)
        expect(our_sig == their_sig, "Ed25519 signature")
        expect(their_verify(pub, msg, our_sig), "they verify our signature")
        expect(ours.ask("ed25519_verify", pub, msg, their_sig) == "1", "we verify theirs")
        bad = bytearray(their_sig)
        bad[os.urandom(1)[0] % 64] ^= 1 << (os.urandom(1)[0] % 8)
        expect(ours.ask("ed25519_verify", pub, msg, bytes(bad)) == "0", "flipped bit")
        expect(not their_verify(pub, msg, bytes(bad)), "flipped bit (theirs)")

        # A non-canonical S (S + n) is refused by both.
        s = int.from_bytes(their_sig[32:], "little") + ORDER
        if s < 2**256:
            malleated = their_sig[:32] + s.to_bytes(32, "little")
            expect(ours.ask("ed25519_verify", pub, msg, malleated) == "0", "S + n (ours)")
            expect(not their_verify(pub, msg, malleated), "S + n (theirs)")

    # Small-order and zero peer values give the all-zero secret: both refuse.
    for peer in (bytes(32), (1).to_bytes(32, "little"), P.to_bytes(32, "little"),
                 bytes.fromhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")):
        k = os.urandom(32)
        expect(ours.ask("x25519", k, peer) == "refused", f"small-order peer {peer.hex()}")
        try:
            x25519.X25519PrivateKey.from_private_bytes(k).exchange(
                x25519.X25519PublicKey.from_public_bytes(peer))
            refused = False
        except ValueError:
            refused = True
        expect(refused, f"small-order peer {peer.hex()} (theirs)")

    # A public key with y >= p does not decode: no signature verifies under it.
    seed, msg = os.urandom(32), b"message"
    sig = ed25519.Ed25519PrivateKey.from_private_bytes(seed).sign(msg)
    non_canonical = (P + 1).to_bytes(32, "little")
    expect(ours.ask("ed25519_verify", non_canonical, msg, sig) == "0", "y >= p key")

    ours.close()
    print(f"interop: {checks} checks passed")


if __name__ == "__main__":
    main()
