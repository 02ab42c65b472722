#!/usr/bin/env python3
"""Derives the known-answer vectors of tests/ftp/login_proof_test.cpp and
tests/config/secret_cipher_test.cpp without the C++ code: each proof is rebuilt here from
its written recipe (the texts and digests a client of the dialect must compute) with
Python's hashlib, and each enciphered value with the AES-GCM of the cryptography
package. Run it and compare its output with the tables in those tests; a difference
means either the recipe below or the C++ code changed, and clients and stored values
with it.
"""
import hashlib
import struct

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ACCOUNT_SALT = "#Dovra.Account.Sha256#"


def md5_hex(text):
    return hashlib.md5(text).hexdigest()


def sha_hex(bits, text):
    return (hashlib.sha256 if bits == 256 else hashlib.sha512)(text).hexdigest()


def mark(digest, position, char):
    return digest[:position] + char + digest[position + 1:]


def b(text):
    return text.encode("latin-1") if isinstance(text, str) else text


def m1(secret, serial, server_salt, first_serial=None):
    first = serial if first_serial is None else first_serial
    d1 = mark(md5_hex(b("%08x:m1:" % first) + secret + b(":m1:%x" % server_salt)), 1, "_")
    return mark(md5_hex(b("%s/m1/%u" % (d1, serial))), 1, "_")


def m5(secret, serial, server_salt):
    return m1(secret, serial, server_salt, (serial + 123) & 0xFFFFFFFF)


def m2(secret, serial, server_salt):
    d1 = mark(md5_hex(b("%u<m2>" % server_salt) + secret + b("<m2>%u" % serial)), 2, "_")
    return mark(md5_hex(b("%u<m2>%s" % (server_salt, d1))), 2, "_")


def m3(secret, serial):
    d1 = mark(md5_hex(b("%x" % serial) + secret + b("%x" % serial)), 0, "@")
    return "5_" + md5_hex(b("%s~m3~%x" % (d1, serial)))


def sha_proof(bits, secret, serial, nonce, client_salt):
    tag = "256" if bits == 256 else "512"
    text = b("%x|cs%s|" % (client_salt, tag)) if client_salt else b""
    text += b("S%s[%X|" % (tag, serial)) + secret + b("|%x]" % nonce)
    h1 = sha_hex(bits, text)
    opening, closing = ("<", ">") if bits == 256 else ("{", "}")
    h2 = sha_hex(bits, b("%s%s%X%s%x" % (h1, opening, nonce, closing, serial)))
    return ("=_" if bits == 256 else "++") + h2[2:]


def account_value(password):
    return sha_hex(256, password + b(ACCOUNT_SALT))


def enhanced(secret, serial, connect_time, code_server):
    text = b("EFTP<%x|%x|%x|" % (serial, connect_time, code_server)) + secret + b(">")
    return sha_hex(256, text)[:32]


def login_key(stored, account_sha256, nonce, serial):
    if account_sha256 and len(stored) == 64:
        k1 = stored.decode().lower()
    else:
        k1 = account_value(stored)
    return sha_hex(256, b("K<%x|%s|%x>" % (nonce, k1, serial)))[:36]


def sign_answer(a, b_value, code_sign, salt):
    digest = hashlib.sha256(b("USIG<%x|%x|%x|%x>" % (a, b_value, code_sign, salt))).digest()
    return struct.unpack(">I", digest[:4])[0]


def hex_words(data):
    """Each whole 4-byte group as one little-endian 32-bit word in 8 digits, then each
    remaining byte in 2 digits."""
    whole = len(data) // 4 * 4
    text = "".join("%08x" % struct.unpack("<I", data[i:i + 4])[0] for i in range(0, whole, 4))
    return text + "".join("%02x" % byte for byte in data[whole:])


def sealed_value(key, nonce, plain):
    sealed = AESGCM(key).encrypt(nonce, plain, b"dovraftpsvr secret value 1")
    return hex_words(nonce + sealed)


def c_string(data):
    """A C++ string literal of the bytes; a hexadecimal escape followed by a hexadecimal
    digit ends its literal, so that the escape cannot swallow the digit."""
    out = ""
    pending_hex = False
    for byte in data:
        ch = chr(byte)
        if pending_hex and ch in "0123456789abcdefABCDEF":
            out += '" "'
        pending_hex = False
        if ch in '"\\':
            out += "\\" + ch
        elif 0x20 <= byte < 0x7F:
            out += ch
        else:
            out += "\\x%02x" % byte
            pending_hex = True
    return '"' + out + '"'


SECRETS = [b"s3cret pass", b"p\xc3\xa4ss w\xc3\xb6rd|<>", b"x", bytes(range(0x21, 0x7F)) + b"~" * 34]
VALUES = [  # serial, server salt, nonce, client salt
    (0x1234ABCD, 0x0FEDCBA987654321, 0x5555AAAA3333CCCC, 0),
    (0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x77),
    (0x00000009, 0x0000000000002710, 0x00000000000000FF, 0x8000000000000001),
]

if __name__ == "__main__":
    print("// proofs: secret, serial, server salt, nonce, client salt")
    for index, secret in enumerate(SECRETS):
        serial, server_salt, nonce, client_salt = VALUES[index % len(VALUES)]
        print(f"    {{{c_string(secret)}, 0x{serial:x}u, 0x{server_salt:x}ull, "
              f"0x{nonce:x}ull, 0x{client_salt:x}ull,")
        print(f'     "{m1(secret, serial, server_salt)}",')
        print(f'     "{m2(secret, serial, server_salt)}",')
        print(f'     "{m3(secret, serial)}",')
        print(f'     "{m5(secret, serial, server_salt)}",')
        print(f'     "{sha_proof(256, secret, serial, nonce, client_salt)}",')
        print(f'     "{sha_proof(512, secret, serial, nonce, client_salt)}"}},')
    print("// account values")
    for secret in SECRETS:
        print(f'    {{{c_string(secret)}, "{account_value(secret)}"}},')
    print("// enhanced: secret, serial, connect time, code server")
    for secret, args in zip(SECRETS[:2], [(0x1234ABCD, 1700000000, 0),
                                          (0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xABCDEF0123456789)]):
        print(f'    {{{c_string(secret)}, 0x{args[0]:x}u, 0x{args[1]:x}ull, 0x{args[2]:x}ull, '
              f'"{enhanced(secret, *args)}"}},')
    print("// login keys: stored, account sha256, nonce, serial")
    for stored, flag in [(b"s3cret pass", False), (b"s3cret pass", True),
                         (account_value(b"s3cret pass").upper().encode(), True)]:
        print(f'    {{{c_string(stored)}, {str(flag).lower()}, 0x5555aaaa3333ccccull, '
              f'0x1234abcdu, "{login_key(stored, flag, 0x5555AAAA3333CCCC, 0x1234ABCD)}"}},')
    print("// sign answers: a, b, code sign, salt")
    for args in [(1, 1, 0, 0), (0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF, 0x1122334455667788, 0x9ABCDEF0)]:
        print(f"    {{0x{args[0]:x}ull, 0x{args[1]:x}u, 0x{args[2]:x}ull, 0x{args[3]:x}u, "
              f"0x{sign_answer(*args):08x}u}},")
    print("// enciphered values: key, nonce, plain, text")
    built_in = bytes.fromhex("3c9e5107d46a882fb145e71370ca295d960bf8346ea21cd94783be0562fd1ac0")
    own = bytes.fromhex("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210")
    for key, nonce, plain in [
            (built_in, bytes(range(12)), b"mail-secret"),
            (built_in, bytes.fromhex("a0a1a2a3a4a5a6a7a8a9aaab"), b"x"),
            (own, bytes.fromhex("ffffffff000000007fffffff"), b"p\xc3\xa4ss w\xc3\xb6rd"),
            (own, bytes.fromhex("0102030405060708090a0b0c"), bytes([0x41 + i % 26 for i in range(128)]))]:
        print(f'    {{"{key.hex()}", {c_string(plain)},')
        print(f'     "{sealed_value(key, nonce, plain)}"}},')
