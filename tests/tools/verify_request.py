#!/usr/bin/env python3
"""Checks session requests written by the player's own code with code that shares nothing
with it: Python's hashlib and hmac, and the cryptography package's AES (GCM and, as a second
opinion on the keystream, CTR).

For each case it runs the writer, then checks the 4-byte big-endian length, the envelope's
exact JSON form, the HMAC-SHA256 signature over key + encoded payload, decrypts the payload with
the key from the eight-round MD5 hex chain and compares its members with what was asked for.
"""
import argparse
import hashlib
import hmac
import json
import os
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def b58decode(text, alphabet):
    value = 0
    for ch in text:
        digit = alphabet.index(ch)  # ValueError for a foreign character
        value = value * 58 + digit
    zeros = len(text) - len(text.lstrip(alphabet[0]))
    body = value.to_bytes((value.bit_length() + 7) // 8, "big") if value else b""
    return b"\0" * zeros + body


def md5_chain(passphrase):
    text = passphrase.encode()
    for _ in range(8):
        text = hashlib.md5(text).hexdigest().encode()
    return text


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def verify(raw, args, case):
    check(len(raw) >= 4, "shorter than the length prefix")
    n = int.from_bytes(raw[:4], "big")
    check(n == len(raw) - 4, f"prefix says {n}, {len(raw) - 4} bytes follow")
    text = raw[4:].decode("ascii")
    envelope = json.loads(text)
    check(list(envelope) == ["apiVersion", "key", "payload", "signature"],
          f"envelope members {list(envelope)}")
    check(envelope["apiVersion"] == "0.1", "apiVersion")
    check(envelope["key"] == case["key"], f"key {envelope['key']!r}")
    expected_text = json.dumps(envelope, separators=(",", ":"), ensure_ascii=False)
    check(text == expected_text, "envelope is not in its compact form")

    mac = hmac.new(args.signing_key.encode(), (envelope["key"] + envelope["payload"]).encode(),
                   hashlib.sha256).digest()
    check(b58decode(envelope["signature"], args.alphabet) == mac, "signature does not verify")

    cipher_text = b58decode(envelope["payload"], args.alphabet)
    key = md5_chain(args.passphrase)
    iv = args.iv.encode()[:12]
    decryptor = Cipher(algorithms.AES(key), modes.GCM(iv)).decryptor()
    plain = decryptor.update(cipher_text)  # no tag is sent, so no finalisation
    # GCM with a 12-byte IV encrypts with counter blocks IV || 00000002, IV || 00000003, ...
    ctr = Cipher(algorithms.AES(key), modes.CTR(iv + b"\0\0\0\2")).decryptor()
    check(ctr.update(cipher_text) == plain, "GCM and CTR keystreams disagree")
    check(AESGCM(key).encrypt(iv, plain, None)[:-16] == cipher_text, "re-encryption differs")

    payload = json.loads(plain.decode())
    data = payload["data"]
    check(data["secretKey"] == case["secret"], f"secretKey {data['secretKey']!r}")
    check(data["timestamp"] == case["timestamp"], "timestamp")
    check(data["platform"] == "Windows" and data["serviceName"] == "LiveStreaming" and
          data["serviceType"] == "Pull", "fixed members")
    if case["mode"] == 0:
        check(data["streamType"] == "Live" and data["streamId"] == case["id"], "live members")
        check("params" not in payload, "live payload carries params")
    else:
        check(data["streamType"] == "Playback" and data["playbackId"] == case["id"],
              "playback members")
        params = payload["params"]
        check(params == case["params"], f"params {params}")


CASES = [
    {"name": "live", "mode": 0, "key": "AK-0001", "secret": "s3cr3t", "id": "cam-01",
     "timestamp": 1700000000123},
    {"name": "first playback window", "mode": 1, "key": "AK-0002", "secret": "s",
     "id": "rec-9", "timestamp": 1700000000999, "window": ["0", "1", "0"],
     "params": {"startTimestamp": {"comparisonOperator": 5, "value": 0},
                "endTimestamp": {"comparisonOperator": 6, "value": 8000}}},
    {"name": "window cut at the end", "mode": 1, "key": "AK-0002", "secret": "s",
     "id": "rec-9", "timestamp": 1700000001000, "window": ["20500", "1", "16"],
     "params": {"startTimestamp": {"comparisonOperator": 3, "value": 16000},
                "endTimestamp": {"comparisonOperator": 6, "value": 21000}}},
    {"name": "hostile texts", "mode": 0, "key": "A\"K\\1", "secret": "x\",\"streamId\":\"y",
     "id": "cam\n01", "timestamp": 1},
    {"name": "empty key", "mode": 0, "key": "", "secret": "s", "id": "cam", "timestamp": 2},
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--writer", required=True)
    parser.add_argument("--passphrase", required=True)
    parser.add_argument("--iv", required=True)
    parser.add_argument("--alphabet", required=True)
    parser.add_argument("--signing-key", required=True)
    args = parser.parse_args()

    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for case in CASES:
            out = os.path.join(work, "request.bin")
            command = [args.writer, out, str(case["mode"]), case["key"], case["secret"],
                       case["id"], str(case["timestamp"])] + case.get("window", [])
            result = subprocess.run(command)
            try:
                check(result.returncode == 0, f"writer exited with {result.returncode}")
                with open(out, "rb") as f:
                    verify(f.read(), args, case)
                print(f"ok   {case['name']}")
            except (Failure, ValueError, KeyError, UnicodeDecodeError) as error:
                failures += 1
                print(f"FAIL {case['name']}: {error!r}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
