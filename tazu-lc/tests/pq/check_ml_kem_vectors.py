#!/usr/bin/env python3
"""Checks the ML-KEM-768 and -1024 records of tests/data/ml_kem.txt against Python's
`cryptography` (a build with ML-KEM: 47 or later), an implementation independent of the
generator's. Run once by hand after gen_ml_kem_vectors.mjs:
    python3 check_ml_kem_vectors.py ../data/ml_kem.txt
Key generation from the seed (public key hash), decapsulation of the recorded ciphertext
(full ciphertexts only) and the implicit-rejection secret of the random ciphertext
(first records)."""

import hashlib
import sys

from cryptography.hazmat.primitives.asymmetric import mlkem

CLASSES = {"ML-KEM-768": mlkem.MLKEM768PrivateKey, "ML-KEM-1024": mlkem.MLKEM1024PrivateKey}


def records(path):
    section, rec = None, {}
    for line in open(path):
        line = line.strip()
        if line.startswith("["):
            section = line[1:-1]
        elif " = " in line:
            k, v = line.split(" = ", 1)
            rec[k] = bytes.fromhex(v)
            if k == "SharedSecret" and "PublicKey" not in rec or k == "RejectedSecret":
                yield section, rec
                rec = {}


checked = 0
for section, rec in records(sys.argv[1]):
    if section not in CLASSES:
        continue
    key = CLASSES[section].from_seed_bytes(rec["Seed"])
    pub = key.public_key().public_bytes_raw()
    assert hashlib.sha3_256(pub).digest() == rec["PublicKeyHash"], section
    if "Ciphertext" in rec:
        assert key.decapsulate(rec["Ciphertext"]) == rec["SharedSecret"], section
    if "BadCiphertext" in rec:
        assert key.decapsulate(rec["BadCiphertext"]) == rec["RejectedSecret"], section
    checked += 1
print(f"{checked} records agree with cryptography")
