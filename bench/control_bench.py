"""Control-connection benchmark: NOOP round trip, connect-login-quit cycles and 50
parallel login sessions, against this daemon and vsftpd alternately over loopback.

Run as root after a build:  DOVRA_BIN=build/dovraftpsvr python3 bench/control_bench.py
Prints medians per server and the ratio (vsftpd time / dovraftpsvr time: above 1 means
this daemon is faster). Every loop is bounded in count and time."""
import argparse
import os
import socket
import statistics
import tempfile
import threading
import time

import ftp_peers


class Control:
    def __init__(self, port):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""
        self.reply()

    def reply(self):
        while True:
            end = self.pending.find(b"\r\n")
            if end >= 0:
                line, self.pending = self.pending[:end], self.pending[end + 2:]
                if len(line) >= 4 and line[3:4] == b" ":
                    return line
                continue
            data = self.sock.recv(4096)
            if not data:
                raise ConnectionError(f"closed by port {self.port}")
            self.pending += data

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.reply()

    def login(self, user, password):
        self.command(f"USER {user}")
        line = self.command(f"PASS {password}")
        if not line.startswith(b"230"):
            raise RuntimeError(f"login failed: {line!r}")

    def close(self):
        try:
            self.command("QUIT")
        except OSError:
            pass
        self.sock.close()


def noop_round_trip_us(server, count):
    control = Control(server.port)
    control.login(server.user, server.password)
    samples = []
    for _ in range(count):
        start = time.perf_counter()
        control.command("NOOP")
        samples.append((time.perf_counter() - start) * 1e6)
    control.close()
    return statistics.median(samples)


def login_cycle_ms(server, count):
    samples = []
    for _ in range(count):
        start = time.perf_counter()
        control = Control(server.port)
        control.login(server.user, server.password)
        control.close()
        samples.append((time.perf_counter() - start) * 1e3)
    return statistics.median(samples)


def parallel_logins_ms(server, clients):
    errors = []
    barrier = threading.Barrier(clients)

    def one():
        try:
            barrier.wait(10)
            control = Control(server.port)
            control.login(server.user, server.password)
            control.close()
        except Exception as error:  # counted, reported below
            errors.append(error)

    threads = [threading.Thread(target=one) for _ in range(clients)]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    elapsed = (time.perf_counter() - start) * 1e3
    if errors:
        raise RuntimeError(f"{len(errors)} of {clients} parallel sessions failed: {errors[0]}")
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--noops", type=int, default=5000)
    parser.add_argument("--cycles", type=int, default=300)
    parser.add_argument("--parallel", type=int, default=50)
    args = parser.parse_args()
    share = tempfile.mkdtemp(prefix="bench-share-")
    results = {}
    servers = [ftp_peers.Dovra(share), ftp_peers.Vsftpd(share)]
    try:
        for server in servers:
            if not server.start():
                raise RuntimeError(f"{server.name} did not start")
        for run in range(args.runs):
            for server in servers if run % 2 == 0 else reversed(servers):
                figures = results.setdefault(server.name, {"noop_us": [], "cycle_ms": [],
                                                           "parallel_ms": []})
                figures["noop_us"].append(noop_round_trip_us(server, args.noops))
                figures["cycle_ms"].append(login_cycle_ms(server, args.cycles))
                figures["parallel_ms"].append(parallel_logins_ms(server, args.parallel))
    finally:
        for server in servers:
            server.stop()
        os.rmdir(share)
    for name, figures in results.items():
        print(name, {key: round(statistics.median(values), 3) for key, values in figures.items()})
    ours, theirs = results["dovraftpsvr"], results["vsftpd"]
    for key in ours:
        ratio = statistics.median(theirs[key]) / statistics.median(ours[key])
        print(f"ratio {key} (vsftpd / dovraftpsvr): {ratio:.2f}")


if __name__ == "__main__":
    main()
