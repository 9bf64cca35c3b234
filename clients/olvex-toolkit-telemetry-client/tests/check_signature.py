#!/usr/bin/env python3
"""Checks the signature of one recorded PostMetrics request, computed here with Python's
hashlib and hmac alone from the request as the server received it.

Usage: check_signature.py <request.json> <access key id> <secret> <region>
request.json: {"method", "path", "headers": [[name, value], ...], "body"}. Exit status 0
when the Authorization header carries the signature computed here, 1 otherwise.
"""
import hashlib
import hmac
import json
import sys


def main():
    request = json.load(open(sys.argv[1], encoding="utf-8"))
    access_key, secret, region = sys.argv[2], sys.argv[3], sys.argv[4]
    headers = {}
    for name, value in request["headers"]:
        headers.setdefault(name.lower(), []).append(value)
    authorization = headers["authorization"][0]
    algorithm, rest = authorization.split(" ", 1)
    parts = dict(p.strip().split("=", 1) for p in rest.split(","))
    signed = parts["SignedHeaders"].split(";")
    date_time = headers["x-zorv-date"][0]
    scope = "/".join([date_time[:8], region, "execute-api", "tazu4_request"])
    canonical = "\n".join(
        [request["method"], request["path"], ""]
        + [name + ":" + ",".join(" ".join(v.split()) for v in headers[name]) for name in signed]
        + ["", ";".join(signed), hashlib.sha256(request["body"].encode()).hexdigest()])
    string_to_sign = "\n".join(
        ["TAZU4-HMAC-SHA256", date_time, scope, hashlib.sha256(canonical.encode()).hexdigest()])

    def mac(key, msg):
        return hmac.new(key, msg.encode(), hashlib.sha256).digest()

    key = mac(mac(mac(mac(("TAZU4" + secret).encode(), date_time[:8]), region), "execute-api"), "tazu4_request")
    expected = hmac.new(key, string_to_sign.encode(), hashlib.sha256).hexdigest()
    ok = (algorithm == "TAZU4-HMAC-SHA256" and parts["Credential"] == access_key + "/" + scope
          and parts["Signature"] == expected and "host" in signed and "x-zorv-date" in signed)
    if not ok:
        print("canonical request:\n" + canonical, file=sys.stderr)
        print("expected signature " + expected + ", got " + authorization, file=sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
