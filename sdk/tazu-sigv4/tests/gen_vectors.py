#!/usr/bin/env python3
"""Writes vectors.json: request signatures computed from hand-written canonical requests.

The canonical request texts below are written out by hand from each case's inputs (the C++
test builds the same requests and must arrive at the same texts). Only Python's hashlib and
hmac compute the hashes, the signing key chain and the signatures, so the vectors do not
depend on our own code. Run it from this folder: python3 gen_vectors.py
"""
import hashlib
import hmac
import json
import urllib.parse

ACCESS_KEY = "AKIDTESTEXAMPLE0001"
SECRET = "tazuSecretKey/0123+abcdEXAMPLE"
TOKEN = "session-token/with+chars=="
DATE = "20240102"
DATE_TIME = "20240102T030405Z"  # epoch second 1704164645

BODY = '{"hello":"world"}'
BODY_HASH = hashlib.sha256(BODY.encode()).hexdigest()
EMPTY_HASH = hashlib.sha256(b"").hexdigest()


def q(text):
    # The unreserved characters of RFC 3986 stay; everything else is %XX.
    return urllib.parse.quote(text, safe="-._~")


CASES = [
    {
        "name": "get_without_headers",
        "region": "us-east-1",
        "service": "brinnock",
        "location": "headers",
        "canonical_request": "\n".join([
            "GET",
            "/",
            "",
            "host:brinnock.example.com",
            "x-zorv-date:" + DATE_TIME,
            "",
            "host;x-zorv-date",
            EMPTY_HASH,
        ]),
        "signed_headers": "host;x-zorv-date",
    },
    {
        "name": "post_with_headers_and_session_token",
        "region": "eu-west-2",
        "service": "tessivar",
        "location": "headers",
        "canonical_request": "\n".join([
            "POST",
            "/a%2520b/c/d/",
            "a=0&a=1&b=2&flag=",
            "content-type:application/json",
            "host:brinnock.example.com:8443",
            "x-custom:a b,2",
            "x-zorv-content-sha256:" + BODY_HASH,
            "x-zorv-date:" + DATE_TIME,
            "x-zorv-security-token:" + TOKEN,
            "",
            "content-type;host;x-custom;x-zorv-content-sha256;x-zorv-date;x-zorv-security-token",
            BODY_HASH,
        ]),
        "signed_headers": "content-type;host;x-custom;x-zorv-content-sha256;x-zorv-date;x-zorv-security-token",
    },
    {
        "name": "presigned_get_with_session_token",
        "region": "us-west-2",
        "service": "objects",
        "location": "query",
        "base_url": "https://bucket.example.com/photos/cat.jpg?x-id=GetObject",
        "expires": "300",
        "token_param": "X-Zorv-Security-Token",
        "canonical_request": "\n".join([
            "GET",
            "/photos/cat.jpg",
            "X-Zorv-Algorithm=TAZU4-HMAC-SHA256"
            "&X-Zorv-Credential=AKIDTESTEXAMPLE0001%2F20240102%2Fus-west-2%2Fobjects%2Ftazu4_request"
            "&X-Zorv-Date=20240102T030405Z"
            "&X-Zorv-Expires=300"
            "&X-Zorv-Security-Token=session-token%2Fwith%2Bchars%3D%3D"
            "&X-Zorv-SignedHeaders=host"
            "&x-id=GetObject",
            "host:bucket.example.com",
            "",
            "host",
            "UNSIGNED-PAYLOAD",
        ]),
        "signed_headers": "host",
    },
    {
        "name": "put_single_encoding_own_host_precomputed",
        "region": "ap-south-1",
        "service": "vorlin",
        "location": "headers",
        "canonical_request": "\n".join([
            "PUT",
            "/a%2Fb/../c",
            "e=a%2Fb&k=x%20y&k=~",
            "host:custom.example.org",
            "x-tab:a\tb",
            "x-zorv-date:" + DATE_TIME,
            "",
            "host;x-tab;x-zorv-date",
            "abc123precomputed",
        ]),
        "signed_headers": "host;x-tab;x-zorv-date",
    },
    {
        "name": "presigned_exclude_token_with_override",
        "region": "us-east-1",
        "service": "brinnock",
        "location": "query",
        "base_url": "https://h.example.com:443/?flag",
        "expires": "900",
        "token_param": "x-custom-token",
        "canonical_request": "\n".join([
            "GET",
            "/",
            "X-Zorv-Algorithm=TAZU4-HMAC-SHA256"
            "&X-Zorv-Credential=AKIDTESTEXAMPLE0001%2F20240102%2Fus-east-1%2Fbrinnock%2Ftazu4_request"
            "&X-Zorv-Date=20240102T030405Z"
            "&X-Zorv-Expires=900"
            "&X-Zorv-SignedHeaders=host%3Bx-zorv-date"
            "&flag=",
            "host:h.example.com",
            "x-zorv-date:own",
            "",
            "host;x-zorv-date",
            "UNSIGNED-PAYLOAD",
        ]),
        "signed_headers": "host;x-zorv-date",
    },
]


def mac(key, msg):
    return hmac.new(key, msg.encode(), hashlib.sha256).digest()


def main():
    out = []
    for case in CASES:
        scope = "/".join([DATE, case["region"], case["service"], "tazu4_request"])
        hashed = hashlib.sha256(case["canonical_request"].encode()).hexdigest()
        string_to_sign = "\n".join(["TAZU4-HMAC-SHA256", DATE_TIME, scope, hashed])
        k_date = mac(("TAZU4" + SECRET).encode(), DATE)
        k_region = mac(k_date, case["region"])
        k_service = mac(k_region, case["service"])
        k_signing = mac(k_service, "tazu4_request")
        signature = hmac.new(k_signing, string_to_sign.encode(), hashlib.sha256).hexdigest()
        vector = dict(case, string_to_sign=string_to_sign, signature=signature)
        if case["location"] == "headers":
            vector["authorization"] = (
                "TAZU4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s"
                % (ACCESS_KEY, scope, case["signed_headers"], signature))
        else:
            params = [
                ("X-Zorv-Algorithm", "TAZU4-HMAC-SHA256"),
                ("X-Zorv-Credential", ACCESS_KEY + "/" + scope),
                ("X-Zorv-Date", DATE_TIME),
                ("X-Zorv-Expires", case["expires"]),
                ("X-Zorv-SignedHeaders", case["signed_headers"]),
                ("X-Zorv-Signature", signature),
                (case["token_param"], TOKEN),
            ]
            vector["presigned_url"] = case["base_url"] + "&" + "&".join(q(k) + "=" + q(v) for k, v in params)
        out.append(vector)
    with open("vectors.json", "w") as f:
        json.dump({"access_key": ACCESS_KEY, "secret": SECRET, "token": TOKEN, "vectors": out}, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
