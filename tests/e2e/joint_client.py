"""A small client of the joint transfer's line protocol, written from the protocol's
description alone (its own block checksum and line codes), so that the tests check the
daemon against an independent implementation and can send what a correct client never
would: flipped bytes, wrong codes, a vanishing peer."""
import hashlib
import os

MASK = (1 << 64) - 1
CODE_DIGIT = "5"


def rotl(v, n):
    n %= 64
    return ((v << n) | (v >> (64 - n))) & MASK if n else v


def rotr(v, n):
    return rotl(v, 64 - (n % 64))


def checksum(data):
    if not data:
        return 0x6a2e07c1886012a5
    e, c, a, b, odd = 0x6a2e07c1886012a5, 0x368a02112ae5cc71, 0xf13d4509, 0x2d1933b6, True
    padded = data + b"\0" * (-len(data) % 8)
    for i in range(0, len(padded), 8):
        w = int.from_bytes(padded[i:i + 8], "little")
        x = e ^ w
        h = (x >> 32) ^ 0x7a58471e
        l = (h << 32) | (x & 0xffffffff)
        a = a ^ (w >> 32) ^ 0x8d23165c
        g = (((b ^ (w & 0xffffffff)) << 32) | a) & MASK
        if odd:
            e = rotl(l, 27)
            m = rotr(g, ((a >> 24) & 15) + 7)
            c = ((m + c) & MASK) ^ 0xffff000000000000
        else:
            e = rotl(l, ((h >> 24) & 15) + 17)
            m = rotr(g, 15)
            s = (e + rotl(c, (c & 7) + 3)) & MASK
            c = (s & ~0xff & MASK) | ((s + 1) & 0xff)
        a, b, odd = m & 0xffffffff, m >> 32, not odd
    x = ~rotl(c, 25) & MASK
    p0 = ((x >> 48) ^ e) & 0xffff
    p1 = ((x >> 32) ^ (e >> 16)) & 0xffff
    p2 = ((e >> 32) ^ (x >> 16)) & 0xffff
    p3 = (x ^ (e >> 48)) & 0xffff
    y = ~(p0 | p1 << 16 | p2 << 32 | p3 << 48) & MASK
    r = ((a ^ (y >> 32)) << 32) | (b ^ (y & 0xffffffff))
    return 1 if r <= 1 else r


class JointError(Exception):
    pass


class JointSession:
    """The protocol over an open data socket, with the keys of the session's JKEY."""

    def __init__(self, sock, client_key, server_key):
        self.sock = sock
        self.keys = (client_key, server_key)
        self.buffer = b""
        self.request_id = int.from_bytes(os.urandom(6), "big")
        self.counter = 7

    def code(self, text):
        digest = hashlib.sha256(f"{self.keys[0]:x}".encode() + text +
                                f"{self.keys[1]:x}".encode()).hexdigest()
        return (CODE_DIGIT + digest[1:60]).encode()

    def line(self, text):
        text = text.encode() if isinstance(text, str) else text
        return text + b"|" + self.code(text) + b"\r\n"

    def read_line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise JointError("data connection closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        text, _, code = line.rpartition(b"|")
        if code.lower() != self.code(text):
            raise JointError(f"bad code on {line!r}")
        return text.decode()

    def read_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise JointError("data connection closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def request(self, word, name, third=None):
        self.counter += 1
        values = f"{self.request_id:x} {self.counter:x}"
        if third is not None:
            values += f" {third}"
        self.sock.sendall(self.line(f"{word} {values}*{name}"))
        reply = self.read_line().split(" ")
        if int(reply[1], 16) != self.request_id:
            raise JointError(f"reply to another request: {reply}")
        return reply

    def stat(self, name):
        reply = self.request("FILE", name)
        return reply[0] == "200" and reply[3] == "1", int(reply[4]), int(reply[5])

    def mkdir(self, name, mtime=0):
        return self.request("MDIR", name, f"{mtime:x}")[3] == "1"

    def fetch(self, name, offset=0, out=None):
        """READ: the bytes from `offset`, checksums verified; written to `out` (a file
        object) when given, else returned."""
        if self.request("READ", name, offset)[0] != "200":
            raise JointError(f"READ {name} refused")
        chunks = []
        while True:
            header = self.read_line().split(" ")
            if header[0] == "DEOF":
                break
            length, check = int(header[3]), int(header[4], 16)
            block = self.read_exact(length)
            if check and checksum(block) != check:
                raise JointError("checksum mismatch")
            (out.write(block) if out else chunks.append(block))
        return None if out else b"".join(chunks)

    def frame(self, block, check=True, corrupt_at=None):
        value = checksum(block) if check else 0
        if corrupt_at is not None:
            block = bytearray(block)
            block[corrupt_at] ^= 0x01
            block = bytes(block)
        return self.line(f"DATA 1 2 {len(block)} {value:x}") + block

    def store(self, name, data, append=False, mtime=0, block=512000, check=True):
        if self.request("OPEN", name, 1 if append else 0)[0] != "200":
            raise JointError(f"OPEN {name} refused")
        for at in range(0, len(data), block):
            self.sock.sendall(self.frame(data[at:at + block], check))
        self.sock.sendall(self.line(f"DEOF 3 4 {mtime:x} 0"))

    def exit(self):
        """EXIT is answered without looking at its values."""
        self.sock.sendall(self.line("EXIT 0 0*"))
        return self.read_line().split(" ")
