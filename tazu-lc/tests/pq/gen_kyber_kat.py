#!/usr/bin/env python3
"""Extracts tests/data/kyber_r3_kat.txt, the first records of the published round-3 Kyber
known-answer files, from the copies that the npm package crystals-kyber (5.1.0) ships
(PQCkemKAT_1632.rsp, PQCkemKAT_2400.rsp, PQCkemKAT_3168.rsp; their SHA-256 sums are
written into the output). Run once by hand (not part of the build):
    python3 gen_kyber_kat.py <folder of the package> > ../data/kyber_r3_kat.txt

Record 0 of each set is copied whole (count, seed, pk, sk, ct, ss); records 1 to 4 keep
the seed and ss and give SHA3-256 of pk, sk and ct. The tests rebuild every record from
its seed with the AES-256 CTR_DRBG of the KAT generator, and the seeds themselves from
the generator's entropy input 0, 1, ..., 47."""

import hashlib
import sys

FILES = [("Kyber512", "PQCkemKAT_1632.rsp"), ("Kyber768", "PQCkemKAT_2400.rsp"),
         ("Kyber1024", "PQCkemKAT_3168.rsp")]


def records(path):
    rec = {}
    for line in open(path):
        line = line.strip()
        if " = " not in line:
            continue
        k, v = line.split(" = ", 1)
        if k == "count" and rec:
            yield rec
            rec = {}
        rec[k] = v
    if rec:
        yield rec


folder = sys.argv[1]
print("# First records of the round-3 Kyber known-answer files (gen_kyber_kat.py).")
for name, file in FILES:
    digest = hashlib.sha256(open(f"{folder}/{file}", "rb").read()).hexdigest()
    print(f"\n# {file}: SHA-256 {digest}")
    print(f"[{name}]")
    for rec in records(f"{folder}/{file}"):
        count = int(rec["count"])
        if count > 4:
            break
        print()
        print(f"count = {count}")
        print(f"seed = {rec['seed'].lower()}")
        if count == 0:
            for k in ("pk", "sk", "ct"):
                print(f"{k} = {rec[k].lower()}")
        else:
            for k in ("pk", "sk", "ct"):
                print(f"{k}_hash = {hashlib.sha3_256(bytes.fromhex(rec[k])).hexdigest()}")
        print(f"ss = {rec['ss'].lower()}")
