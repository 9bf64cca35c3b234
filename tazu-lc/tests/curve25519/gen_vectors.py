#!/usr/bin/env python3
"""Generates the committed known-answer files of the Curve25519 tests.

Run once by hand (it is not part of the build):
    python3 tazu-lc/tests/curve25519/gen_vectors.py tazu-lc/tests/data

The oracle is Python's `cryptography` (OpenSSL underneath):
  x25519_oracle.txt     random private keys and peer values with the shared secret, and
                        the iterated X25519 of RFC 7748 section 5.2 after 1, 1,000 and
                        1,000,000 iterations (the last takes a few minutes).
  ed25519_ctx_ph.txt    Ed25519ctx and Ed25519ph signatures. The oracle's OpenSSL offers
                        only plain Ed25519, so these come from the straightforward RFC 8032
                        arithmetic below (Python integers, `cryptography`'s SHA-512). That
                        arithmetic is checked in the same run: its plain Ed25519 keys and
                        signatures must equal the oracle's for every seed used, and its
                        context and pre-hash forms must reproduce the RFC 8032 section 7.2
                        and 7.3 examples.
Every random value comes from os.urandom; the files record the values used.
"""

import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519

RAW = serialization.Encoding.Raw
RAW_PUB = serialization.PublicFormat.Raw

# --- X25519 -------------------------------------------------------------------------------


def x25519_oracle(k: bytes, u: bytes) -> bytes:
    priv = x25519.X25519PrivateKey.from_private_bytes(k)
    return priv.exchange(x25519.X25519PublicKey.from_public_bytes(u))


def x25519_iterated(n: int) -> bytes:
    k = u = (9).to_bytes(32, "little")
    for _ in range(n):
        k, u = x25519_oracle(k, u), k
    return k


# --- RFC 8032 arithmetic for the context and pre-hash forms --------------------------------

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, P - 2, P) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)


def sha512(*parts: bytes) -> bytes:
    h = hashes.Hash(hashes.SHA512())
    for part in parts:
        h.update(part)
    return h.finalize()


def point_add(a, b):
    (x1, y1), (x2, y2) = a, b
    t = D * x1 * x2 * y1 * y2 % P
    x3 = (x1 * y2 + y1 * x2) * pow(1 + t, P - 2, P) % P
    y3 = (y1 * y2 + x1 * x2) * pow(1 - t, P - 2, P) % P
    return (x3, y3)


def scalar_mult(k: int, pt):
    acc = (0, 1)
    while k:
        if k & 1:
            acc = point_add(acc, pt)
        pt = point_add(pt, pt)
        k >>= 1
    return acc


def base_point():
    y = 4 * pow(5, P - 2, P) % P
    xx = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    x = pow(xx, (P + 3) // 8, P)
    if x * x % P != xx:
        x = x * SQRT_M1 % P
    if x & 1:
        x = P - x
    return (x, y)


B = base_point()


def encode(pt) -> bytes:
    x, y = pt
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def dom2(phflag: int, ctx: bytes) -> bytes:
    return b"SigEd25519 no Ed25519 collisions" + bytes([phflag, len(ctx)]) + ctx


def sign(seed: bytes, msg: bytes, prefix_bytes: bytes) -> tuple:
    h = sha512(seed)
    a = int.from_bytes(h[:32], "little")
    a &= (1 << 254) - 8
    a |= 1 << 254
    pub = encode(scalar_mult(a, B))
    r = int.from_bytes(sha512(prefix_bytes, h[32:], msg), "little") % L
    big_r = encode(scalar_mult(r, B))
    k = int.from_bytes(sha512(prefix_bytes, big_r, pub, msg), "little") % L
    s = (r + k * a) % L
    return pub, big_r + s.to_bytes(32, "little")


def check_reference():
    for _ in range(8):
        seed = os.urandom(32)
        msg = os.urandom(os.urandom(1)[0])
        key = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
        pub, sig = sign(seed, msg, b"")
        assert pub == key.public_key().public_bytes(RAW, RAW_PUB), "public key differs"
        assert sig == key.sign(msg), "plain signature differs from the oracle"
    # RFC 8032 section 7.2 (Ed25519ctx, context "foo") and 7.3 (Ed25519ph, message "abc").
    seed = bytes.fromhex("0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6")
    _, sig = sign(seed, bytes.fromhex("f726936d19c800494e3fdaff20b276a8"), dom2(0, b"foo"))
    assert sig.hex() == (
        "55a4cc2f70a54e04288c5f4cd1e45a7bb520b36292911876cada7323198dd87a"
        "8b36950b95130022907a7fb7c4e9b2d5f6cca685a587b4b21f4b888e4e7edb0d"), "RFC 8032 7.2"
    seed = bytes.fromhex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42")
    _, sig = sign(seed, sha512(b"abc"), dom2(1, b""))
    assert sig.hex() == (
        "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
        "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406"), "RFC 8032 7.3"


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "."
    check_reference()

    with open(os.path.join(out_dir, "ed25519_ctx_ph.txt"), "w") as f:
        f.write("# form seed context message signature (hex; '-' is empty). Form 1 is\n"
                "# Ed25519ctx, form 2 Ed25519ph (message = SHA-512 of the real message).\n"
                "# Generated by gen_vectors.py.\n")
        cases = []
        for ctx_len in (1, 3, 32, 255):
            cases.append((1, os.urandom(ctx_len), os.urandom(os.urandom(1)[0])))
        for ctx_len in (0, 1, 17, 255):
            cases.append((2, os.urandom(ctx_len), sha512(os.urandom(os.urandom(1)[0]))))
        for form, ctx, msg in cases:
            seed = os.urandom(32)
            _, sig = sign(seed, msg, dom2(form - 1, ctx))
            f.write(f"{form} {seed.hex()} {ctx.hex() or '-'} {msg.hex() or '-'} {sig.hex()}\n")

    with open(os.path.join(out_dir, "x25519_oracle.txt"), "w") as f:
        f.write("# private peer shared (hex), then 'iterated N k' for the RFC 7748 5.2\n"
                "# iteration. Generated by gen_vectors.py with Python's cryptography.\n")
        peers = [os.urandom(32) for _ in range(12)]
        # Peer values with bit 255 set, and non-canonical ones (p <= u < 2^255).
        peers.append(bytes(os.urandom(31)) + bytes([os.urandom(1)[0] | 0x80]))
        peers.append((P + 5).to_bytes(32, "little"))
        for peer in peers:
            k = os.urandom(32)
            f.write(f"{k.hex()} {peer.hex()} {x25519_oracle(k, peer).hex()}\n")
        for n in (1, 1000, 1000000):
            f.write(f"iterated {n} {x25519_iterated(n).hex()}\n")
            f.flush()


if __name__ == "__main__":
    main()
