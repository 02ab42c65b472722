"""HTTP map service against nginx on the same files, on loopback.

Usage (as root, from the repository root, after a build):
    python3 bench/http_bench.py [--runs 3] [--size-mib 1024] [--binary build/dovraftpsvr]

Serves one file of --size-mib MiB with this daemon (a long-time map; HTTP on IPv4,
HTTPS on IPv6) and with nginx from Debian in two configurations (sendfile on; sendfile
off with two 512 KiB output buffers), the servers taking turns within each run. Reports
medians of: whole-file throughput with two parallel clients and the server's CPU
seconds per GiB, plain and TLS; time per request for 200 random 1 MiB ranges on fresh
connections; and, for 100 concurrent clients fetching 10 MiB ranges, the longest stall
an admitted client saw, how many were refused, and the server's resident memory.
"""
import argparse
import ftplib
import multiprocessing
import os
import random
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import dovra  # noqa: E402
from ftp_peers import make_certificate, wait_for_port  # noqa: E402

PASSWORD = "bench-password"
CLIENT_BUFFER = 4 * 1024 * 1024


def cpu_seconds(pids):
    """User plus system CPU seconds of the processes (clock ticks of /proc/PID/stat)."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / ticks


def resident_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def connect(host, port, use_tls):
    sock = socket.create_connection((host, port), timeout=60)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 * 1024 * 1024)
    if use_tls:
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        sock = context.wrap_socket(sock)
    return sock


def fetch(host, port, path, use_tls, byte_range=None, stalls=None):
    """One GET on a fresh connection; the body length. With `stalls` (a list) the
    longest gap between two receives is appended to it."""
    sock = connect(host, port, use_tls)
    head = f"GET {path} HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n"
    if byte_range:
        head += f"Range: bytes={byte_range[0]}-{byte_range[1]}\r\n"
    sock.sendall((head + "\r\n").encode())
    buffer = bytearray(CLIENT_BUFFER)
    view = memoryview(buffer)
    received = 0
    header_done = False
    body = 0
    longest = 0.0
    last = time.monotonic()
    with sock:
        while True:
            try:
                count = sock.recv_into(view)
            except (ConnectionResetError, ssl.SSLError):
                break
            now = time.monotonic()
            longest = max(longest, now - last)
            last = now
            if count == 0:
                break
            received += count
            if not header_done:
                end = bytes(buffer[:count]).find(b"\r\n\r\n")
                if end >= 0:
                    header_done = True
                    body += count - end - 4
                continue
            body += count
    if stalls is not None:
        stalls.append(longest)
    return body


def _fetch_job(args):
    return fetch(*args)


def wait_for_machine(timeout=600):
    """The daemon is one per machine: wait while another run (a test) holds it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            dovra.ensure_no_daemon()
            return
        except RuntimeError:
            if time.monotonic() > deadline:
                raise
            time.sleep(3)


class Nginx:
    def __init__(self, root, key, cert, sendfile):
        self.name = "nginx sendfile" if sendfile else "nginx buffers"
        self.dir = tempfile.mkdtemp(prefix="bench-nginx-")
        self.port = dovra.free_port()
        self.tls_port = dovra.free_port()
        buffers = "sendfile on;" if sendfile else "sendfile off; output_buffers 2 512k;"
        config = f"""user root; worker_processes 1; daemon on; pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off; {buffers}
  keepalive_timeout 0;
  server {{ listen 127.0.0.1:{self.port}; root {root}; }}
  server {{ listen [::1]:{self.tls_port} ssl; root {root};
           ssl_certificate {cert}; ssl_certificate_key {key};
           ssl_protocols TLSv1.2 TLSv1.3; ssl_ciphers ECDHE-RSA-AES128-GCM-SHA256; }}
}}
"""
        self.config = os.path.join(self.dir, "nginx.conf")
        with open(self.config, "w") as f:
            f.write(config)
        subprocess.run(["nginx", "-c", self.config], check=True)
        wait_for_port(self.port)
        self.path = "/big.bin"

    def pids(self):
        """The master process and its workers."""
        try:
            with open(os.path.join(self.dir, "nginx.pid")) as f:
                master = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return []
        pids = [master]
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == master:
                        pids.append(int(entry))
            except (OSError, ValueError):
                pass
        return pids

    def stop(self):
        subprocess.run(["nginx", "-c", self.config, "-s", "stop"], capture_output=True)
        time.sleep(0.5)
        shutil.rmtree(self.dir, ignore_errors=True)


class Dovra:
    name = "dovraftpsvr"

    def __init__(self, root, key, cert, binary):
        if binary:
            os.environ["DOVRA_BIN"] = os.path.abspath(binary)
        wait_for_machine()
        self.port = dovra.free_port()
        self.tls_port = dovra.free_port()
        settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 1, "Port_Service": dovra.free_port(),
                    "Port_Serviceipv6": dovra.free_port(), "Port_FixDataConnect": dovra.free_port(),
                    "Port_FixDataConnectIPV6": dovra.free_port(), "Log_Level": 1,
                    "User_Max": 63, "User_MaxPerIp": 63, "Ipwall_Maxtrytimes": 72,
                    "Http_serviceport": self.port, "Http_serviceportipv6": self.tls_port}
        self.install = dovra.Install(settings, {
            "myshare.txt": f"0 * share * {root}\n",
            "myaccount.ini": "[User_admin]\nActive_Mode=1\nAccess_Level=9\n"
                             f"User_Name=bench\nPass_Word={PASSWORD}\n"})
        lines = ["[DovraSvrSet]"] + [f"{k}={v}" for k, v in settings.items()]
        lines += ["Http_ipv6ssl=1", "[DovraSvrSetStr]", f"HttpTLS_privatekeyfile={key}",
                  f"HttpTLS_certificatefile={cert}"]
        self.install.write_config("set.ini", "\n".join(lines) + "\n")
        if self.install.start() != 0:
            raise RuntimeError(self.install.log_text())
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", settings["Port_Service"], timeout=30)
        ftp.login("bench", PASSWORD)
        reply = ftp.sendcmd("LMPF /share/big.bin")
        ftp.quit()
        self.path = "/" + reply.split()[1]

    def pids(self):
        return [self.install.pid] if self.install.pid else []

    def stop(self):
        self.install.cleanup()


def whole_file(server, size, use_tls, clients=2):
    host, port = ("::1", server.tls_port) if use_tls else ("127.0.0.1", server.port)
    pids = server.pids()
    cpu_before = cpu_seconds(pids)
    started = time.monotonic()
    with multiprocessing.Pool(clients) as pool:
        bodies = pool.map(_fetch_job, [(host, port, server.path, use_tls)] * clients)
    elapsed = time.monotonic() - started
    cpu = cpu_seconds(pids) - cpu_before
    if any(body != size for body in bodies):
        raise RuntimeError(f"{server.name}: short body {bodies}")
    gib = clients * size / 2**30
    return clients * size / elapsed / 1e9, cpu / gib


def random_ranges(server, size, count=200, length=2**20):
    rng = random.Random(7)
    started = time.monotonic()
    for _ in range(count):
        first = rng.randrange(0, size - length)
        body = fetch("127.0.0.1", server.port, server.path, False, (first, first + length - 1))
        if body != length:
            raise RuntimeError(f"{server.name}: range body {body}")
    return (time.monotonic() - started) / count * 1000


def crowd(server, size, clients=100, length=10 * 2**20):
    stalls, refused = [], []
    rng = random.Random(11)

    def one():
        first = rng.randrange(0, size - length)
        try:
            body = fetch("127.0.0.1", server.port, server.path, False,
                         (first, first + length - 1), stalls)
            if body != length:
                refused.append(body)
        except OSError:
            refused.append(-1)

    threads = [threading.Thread(target=one) for _ in range(clients)]
    peak = 0
    for thread in threads:
        thread.start()
    while any(thread.is_alive() for thread in threads):
        peak = max(peak, resident_kib(server.pids()))
        time.sleep(0.05)
    admitted = [s for s in stalls]
    return (max(admitted) * 1000 if admitted else 0.0, len(refused), peak // 1024)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--binary", default=None)
    args = parser.parse_args()
    size = args.size_mib * 2**20
    root = tempfile.mkdtemp(prefix="bench-http-")
    try:
        with open(os.path.join(root, "big.bin"), "wb") as f:
            for _ in range(args.size_mib):
                f.write(os.urandom(2**20))
        key, cert = make_certificate(root)
        results = {}
        for run in range(args.runs):
            for make in (lambda: Dovra(root, key, cert, args.binary),
                         lambda: Nginx(root, key, cert, True),
                         lambda: Nginx(root, key, cert, False)):
                server = make()
                try:
                    figures = results.setdefault(server.name, {})
                    plain = whole_file(server, size, False)
                    tls = whole_file(server, size, True)
                    figures.setdefault("GB/s", []).append(plain[0])
                    figures.setdefault("CPU s/GiB", []).append(plain[1])
                    figures.setdefault("TLS GB/s", []).append(tls[0])
                    figures.setdefault("TLS CPU s/GiB", []).append(tls[1])
                    figures.setdefault("1MiB range ms", []).append(random_ranges(server, size))
                    stall, refused, rss = crowd(server, size)
                    figures.setdefault("crowd max stall ms", []).append(stall)
                    figures.setdefault("crowd refused", []).append(refused)
                    figures.setdefault("crowd peak RSS MiB", []).append(rss)
                finally:
                    server.stop()
            print(f"run {run + 1} done", flush=True)
        names = list(results)
        keys = list(results[names[0]])
        print(f"{'median of ' + str(args.runs):24}" + "".join(f"{n:>18}" for n in names))
        for key in keys:
            print(f"{key:24}" + "".join(f"{statistics.median(results[n][key]):18.3f}"
                                        for n in names))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
