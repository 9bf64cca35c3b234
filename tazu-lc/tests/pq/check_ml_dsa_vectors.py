#!/usr/bin/env python3
"""Checks tests/data/ml_dsa.txt against Python's `cryptography` (a build with ML-DSA, 47
or later), an implementation independent of the generator's, and appends to each set one
record of the oracle's own: a hedged signature of a random message under a random
context. Run once by hand after gen_ml_dsa_vectors.mjs:
    python3 check_ml_dsa_vectors.py ../data/ml_dsa.txt
Checks: the public key from each seed (its hash, and the full key where recorded), and
that the oracle accepts every full signature in the file."""

import hashlib
import os
import sys

from cryptography.hazmat.primitives.asymmetric import mldsa

CLASSES = {
    "ML-DSA-44": mldsa.MLDSA44PrivateKey,
    "ML-DSA-65": mldsa.MLDSA65PrivateKey,
    "ML-DSA-87": mldsa.MLDSA87PrivateKey,
}

path = sys.argv[1]
sections, current, rec = {}, None, None
for line in open(path):
    line = line.strip()
    if line.startswith("["):
        current = line[1:-1]
        sections[current] = []
    elif "=" in line and not line.startswith("#"):
        k, v = (part.strip() for part in line.split("=", 1))
        if k == "Seed":
            rec = {}
            sections[current].append(rec)
        rec[k] = bytes.fromhex(v)

out = open(path).read().rstrip("\n").split("\n")
checked = 0
for name, records in sections.items():
    for rec in records:
        key = CLASSES[name].from_seed_bytes(rec["Seed"])
        pub = key.public_key().public_bytes_raw()
        assert hashlib.sha3_256(pub).digest() == rec["PublicKeyHash"], name
        if "PublicKey" in rec:
            assert pub == rec["PublicKey"], name
        if "Signature" in rec:
            key.public_key().verify(rec["Signature"], rec["Message"], rec["Context"] or None)
        checked += 1

# The oracle's own signatures, one per set, appended at the end of the file.
lines = ["", "# Signatures of the oracle itself (hedged, rnd unknown): they must verify."]
for name, cls in CLASSES.items():
    seed, msg, ctx = os.urandom(32), os.urandom(33), os.urandom(7)
    key = cls.from_seed_bytes(seed)
    sig = key.sign(msg, ctx)
    key.public_key().verify(sig, msg, ctx)
    lines += ["", f"[{name} oracle]", "", f"Seed = {seed.hex()}", f"Message = {msg.hex()}",
              f"Context = {ctx.hex()}", f"Signature = {sig.hex()}"]
with open(path, "w") as f:
    f.write("\n".join(out + lines) + "\n")
print(f"{checked} records agree with cryptography; oracle signatures appended")
