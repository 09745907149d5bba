#!/usr/bin/python3
"""Reads and writes protected log files independently of the program.

Run with Debian's /usr/bin/python3. Key derivation and MACs use hashlib and
hmac; AES-256-CBC runs in the openssl command-line tool.

  protected_log.py decrypt FILE PASSWORD
      Prints one JSON object per line for every record line of FILE:
      {"line": N, "text": "..."} or {"line": N, "unreadable": "why"}.
      Plain lines before the first header: {"line": N, "plain": "..."}.
  protected_log.py make-fixture FILE EXPECTED PASSWORD
      Writes a protected log with two key segments, plain lines before the
      first header, a blank line and one tampered record, and the text the
      program must read from it with PASSWORD.

Format: a header line "#QVTLOG1 " + Base64(16-byte salt) starts a segment;
key material = PBKDF2-HMAC-SHA1(password, salt, 20000, 64): AES-256 key, then
HMAC-SHA256 key; each record line is Base64(IV | AES-256-CBC-PKCS#7(text) |
HMAC-SHA256(IV | ciphertext)).
"""

import base64
import binascii
import hashlib
import hmac
import json
import os
import subprocess
import sys

HEADER = "#QVTLOG1 "
ROUNDS = 20000


def key_material(password, salt):
    return hashlib.pbkdf2_hmac("sha1", password, salt, ROUNDS, 64)


def openssl(direction, key, iv, data):
    result = subprocess.run(
        ["openssl", "enc", direction, "-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex()],
        input=data, capture_output=True)
    if result.returncode != 0:
        raise ValueError(result.stderr.decode(errors="replace").strip())
    return result.stdout


def salt_of(line):
    if not line.startswith(HEADER):
        return None
    try:
        salt = base64.b64decode(line[len(HEADER):].strip(), validate=True)
    except binascii.Error:
        return None
    return salt if len(salt) == 16 else None


def unprotect(line, keys):
    try:
        record = base64.b64decode(line.strip(), validate=True)
    except binascii.Error:
        return None, "not Base64"
    if len(record) < 49:
        return None, "too short"
    body, tag = record[:-32], record[-32:]
    if not hmac.compare_digest(hmac.new(keys[32:], body, hashlib.sha256).digest(), tag):
        return None, "HMAC mismatch"
    try:
        plain = openssl("-d", keys[:32], body[:16], body[16:])
    except ValueError as error:
        return None, str(error)
    return plain.decode("utf-8"), None


def protect(text, keys):
    iv = os.urandom(16)
    body = iv + openssl("-e", keys[:32], iv, text.encode("utf-8"))
    return base64.b64encode(body + hmac.new(keys[32:], body, hashlib.sha256).digest()).decode("ascii")


def decrypt(path, password):
    with open(path, "rb") as file:
        lines = file.read().decode("utf-8").split("\n")
    keys = None
    seen_header = False
    for number, line in enumerate(lines, start=1):
        salt = salt_of(line)
        if salt is not None:
            keys = key_material(password, salt)
            seen_header = True
            continue
        if not seen_header:
            if line:
                print(json.dumps({"line": number, "plain": line}))
            continue
        if not line.strip():
            continue
        text, why = unprotect(line, keys)
        if text is None:
            print(json.dumps({"line": number, "unreadable": why}))
        else:
            print(json.dumps({"line": number, "text": text}))


def make_fixture(path, expected_path, password):
    first_salt, second_salt = os.urandom(16), os.urandom(16)
    first, second = key_material(password, first_salt), key_material(password, second_salt)
    lines = ["plain line before any header", "", "another plain line"]
    expected = "plain line before any header\nanother plain line\n"
    lines.append(HEADER + base64.b64encode(first_salt).decode("ascii"))
    for text in ["2025/01/02 05:04:05:678  Exam started\n", "2025/01/02 05:04:06:001  Umlauts: \u00e4\u00f6\u00fc \u20ac\n", ""]:
        lines.append(protect(text, first))
        expected += text
    lines.append("")
    tampered = bytearray(base64.b64decode(protect("tampered record\n", first)))
    tampered[20] ^= 0x01
    lines.append(base64.b64encode(bytes(tampered)).decode("ascii"))
    expected += "[UNREADABLE RECORD at line %d - wrong password, corrupted or tampered]\n" % len(lines)
    lines.append(HEADER + base64.b64encode(second_salt).decode("ascii") + " \r")
    for text in ["second segment\n", "multi\nline record\n"]:
        lines.append(protect(text, second))
        expected += text
    with open(path, "w", encoding="utf-8", newline="") as file:
        file.write("\n".join(lines) + "\n")
    with open(expected_path, "w", encoding="utf-8", newline="") as file:
        file.write(expected)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "decrypt":
        decrypt(sys.argv[2], sys.argv[3].encode("utf-8"))
    elif len(sys.argv) == 5 and sys.argv[1] == "make-fixture":
        make_fixture(sys.argv[2], sys.argv[3], sys.argv[4].encode("utf-8"))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
