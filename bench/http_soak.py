"""A bounded soak of mixed HTTP and FTP downloads with clients killed mid-transfer.

Usage (as root, from the repository root, after a build):
    python3 bench/http_soak.py [--minutes 10] [--clients 8] [--binary build/dovraftpsvr]

Several client threads fetch a 64 MiB file over HTTP (whole or a random range) and over
FTP (RETR), and about one request in four is cut off mid-transfer by closing the socket
with a reset. Every download that completes must be byte-exact. At the end the daemon's
open descriptors must be back to what it held at the start (no slot, file or socket
left behind), and its resident memory at the start and the end is reported.
"""
import argparse
import ftplib
import hashlib
import os
import random
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import dovra  # noqa: E402
from http_bench import resident_kib, wait_for_machine  # noqa: E402

PASSWORD = "soak-password"
SIZE = 64 * 2**20


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def reset_close(sock):
    """Closes with a reset, as a client that crashed or was killed."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Soak:
    def __init__(self, args, root):
        self.payload_path = os.path.join(root, "soak.bin")
        with open(self.payload_path, "wb") as f:
            f.write(os.urandom(SIZE))
        with open(self.payload_path, "rb") as f:
            self.payload = f.read()
        if args.binary:
            os.environ["DOVRA_BIN"] = os.path.abspath(args.binary)
        wait_for_machine()
        self.ftp_port = dovra.free_port()
        self.http_port = dovra.free_port()
        settings = {"Ipv4_Enable": 1, "Port_Service": self.ftp_port,
                    "Port_FixDataConnect": dovra.free_port(), "Http_serviceport": self.http_port,
                    "Log_Level": 1, "User_Max": 32, "User_MaxPerIp": 32,
                    "Ipwall_Maxtrytimes": 72}
        self.install = dovra.Install(settings, {
            "myshare.txt": f"0 * share * {root}\n",
            "myaccount.ini": "[User_admin]\nActive_Mode=1\nAccess_Level=9\n"
                             f"User_Name=soak\nPass_Word={PASSWORD}\n"})
        if self.install.start() != 0:
            raise RuntimeError(self.install.log_text())
        ftp = self.ftp()
        self.path = "/" + ftp.sendcmd("LMPF /share/soak.bin").split()[1]
        ftp.quit()
        self.lock = threading.Lock()
        self.counts = {"http ok": 0, "ftp ok": 0, "killed": 0, "corrupt": 0, "errors": 0}

    def ftp(self):
        client = ftplib.FTP(timeout=60)
        client.connect("127.0.0.1", self.ftp_port)
        client.login("soak", PASSWORD)
        return client

    def count(self, key):
        with self.lock:
            self.counts[key] += 1

    def http_once(self, rng, kill):
        first = rng.randrange(0, SIZE - 1)
        last = rng.randrange(first, SIZE)
        whole = rng.random() < 0.3
        head = f"GET {self.path} HTTP/1.1\r\nHost: soak\r\n"
        if not whole:
            head += f"Range: bytes={first}-{last}\r\n"
        sock = socket.create_connection(("127.0.0.1", self.http_port), timeout=60)
        sock.sendall((head + "\r\n").encode())
        data = bytearray()
        cut = rng.randrange(1, 4 * 2**20) if kill else None
        while True:
            chunk = sock.recv(1 << 20)
            if not chunk:
                break
            data += chunk
            if cut is not None and len(data) > cut:
                reset_close(sock)
                self.count("killed")
                return
        sock.close()
        end = data.find(b"\r\n\r\n")
        body = bytes(data[end + 4:])
        expected = self.payload if whole else self.payload[first:last + 1]
        self.count("http ok" if body == expected else "corrupt")

    def ftp_once(self, rng, kill):
        client = self.ftp()
        client.voidcmd("TYPE I")
        conn = client.transfercmd("RETR /share/soak.bin")
        digest = hashlib.sha256()
        received = 0
        cut = rng.randrange(1, 8 * 2**20) if kill else None
        while True:
            chunk = conn.recv(1 << 20)
            if not chunk:
                break
            digest.update(chunk)
            received += len(chunk)
            if cut is not None and received > cut:
                reset_close(conn)
                reset_close(client.sock)
                self.count("killed")
                return
        conn.close()
        client.voidresp()
        client.quit()
        ok = received == SIZE and digest.digest() == hashlib.sha256(self.payload).digest()
        self.count("ftp ok" if ok else "corrupt")

    def worker(self, seed, deadline):
        rng = random.Random(seed)
        while time.monotonic() < deadline:
            kill = rng.random() < 0.25
            try:
                if rng.random() < 0.7:
                    self.http_once(rng, kill)
                else:
                    self.ftp_once(rng, kill)
            except (OSError, ftplib.Error, EOFError):
                self.count("errors")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--binary", default=None)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="soak-")
    soak = None
    try:
        soak = Soak(args, root)
        pid = soak.install.pid
        fds_before = open_descriptors(pid)
        rss_before = resident_kib([pid])
        deadline = time.monotonic() + args.minutes * 60
        threads = [threading.Thread(target=soak.worker, args=(seed, deadline))
                   for seed in range(args.clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        settled = time.monotonic() + 30
        while open_descriptors(pid) > fds_before and time.monotonic() < settled:
            time.sleep(1)
        fds_after = open_descriptors(pid)
        rss_after = resident_kib([pid])
        print(soak.counts)
        print(f"descriptors {fds_before} -> {fds_after}; resident {rss_before // 1024} MiB -> "
              f"{rss_after // 1024} MiB")
        healthy = soak.counts["corrupt"] == 0 and fds_after <= fds_before
        print("PASS" if healthy else "FAIL")
        sys.exit(0 if healthy else 1)
    finally:
        if soak:
            soak.install.cleanup()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
