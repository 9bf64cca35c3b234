#!/usr/bin/env python3
"""The other side of the prime-curve interoperation test, on Python's `cryptography`.

Reads lines "curve our_private_der our_point_uncompressed our_point_compressed message
our_signature" (hex fields) from the file named first; for each it checks our key, points
and signature, refuses a point moved off the curve, makes its own key, signs the message,
agrees a secret with our point, and writes "their_private_der their_point_uncompressed
their_point_compressed their_signature shared_secret" to the file named second.
Exits non-zero with a message on the first mismatch.
"""
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

CURVES = {
    "P-224": ec.SECP224R1,
    "P-256": ec.SECP256R1,
    "P-384": ec.SECP384R1,
    "P-521": ec.SECP521R1,
    "secp256k1": ec.SECP256K1,
}


def fail(what):
    sys.stderr.write("python peer: " + what + "\n")
    sys.exit(1)


def point(key, form):
    return key.public_bytes(serialization.Encoding.X962, form)


def main():
    lines_out = []
    with open(sys.argv[1]) as f:
        for line in f:
            if not line.strip():
                continue
            name, priv_hex, unc_hex, comp_hex, msg_hex, sig_hex = line.split()
            curve = CURVES[name]()
            msg = bytes.fromhex(msg_hex)
            ours = serialization.load_der_private_key(bytes.fromhex(priv_hex), password=None)
            ours_pub = ours.public_key()
            unc = point(ours_pub, serialization.PublicFormat.UncompressedPoint)
            comp = point(ours_pub, serialization.PublicFormat.CompressedPoint)
            if unc.hex() != unc_hex or comp.hex() != comp_hex:
                fail(name + ": our private key gives another point")
            for enc in (unc_hex, comp_hex):
                pub = ec.EllipticCurvePublicKey.from_encoded_point(curve, bytes.fromhex(enc))
                if point(pub, serialization.PublicFormat.UncompressedPoint) != unc:
                    fail(name + ": our point decodes differently")
                try:
                    pub.verify(bytes.fromhex(sig_hex), msg, ec.ECDSA(hashes.SHA256()))
                except InvalidSignature:
                    fail(name + ": our signature refused")
            bad = bytearray(unc)
            bad[-1] ^= 1
            try:
                ec.EllipticCurvePublicKey.from_encoded_point(curve, bytes(bad))
                fail(name + ": a point off the curve was accepted")
            except ValueError:
                pass
            theirs = ec.generate_private_key(curve)
            der = theirs.private_bytes(serialization.Encoding.DER,
                                       serialization.PrivateFormat.TraditionalOpenSSL,
                                       serialization.NoEncryption())
            sig = theirs.sign(msg, ec.ECDSA(hashes.SHA256()))
            shared = theirs.exchange(ec.ECDH(), ours_pub)
            tp = theirs.public_key()
            lines_out.append(" ".join([
                der.hex(),
                point(tp, serialization.PublicFormat.UncompressedPoint).hex(),
                point(tp, serialization.PublicFormat.CompressedPoint).hex(),
                sig.hex(),
                shared.hex(),
            ]))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(lines_out) + "\n")


if __name__ == "__main__":
    main()
