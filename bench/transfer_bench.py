"""Transfer benchmark: download and upload of one large file over loopback against this
daemon and vsftpd, alternating in one run, and the peak resident memory of the daemon
while many clients download at once.

Run as root after a build:  DOVRA_BIN=build/dovraftpsvr python3 bench/transfer_bench.py
Prints the throughput of every run, the medians per server and the ratios (dovraftpsvr
throughput / vsftpd throughput: above 1 means this daemon is faster), then the memory
figures. The client moves bytes with large receives and sendfile, so the servers, not the
client, set the pace. Every loop is bounded in count and time."""
import argparse
import ftplib
import os
import shutil
import socket
import statistics
import tempfile
import threading
import time

import ftp_peers

MIB = 1 << 20
RECV_BYTES = 4 * MIB
TRANSFER_TIMEOUT = 300  # seconds for one transfer; a stalled server fails the run


def make_file(path, size):
    """Random bytes (nothing compresses or repeats), written in 1 MiB pieces."""
    piece = os.urandom(MIB)
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(piece)
            piece = piece[1:] + piece[:1]


def connect(server, user):
    ftp = ftplib.FTP(timeout=TRANSFER_TIMEOUT)
    ftp.connect("127.0.0.1", server.port)
    ftp.login(user, server.password)
    ftp.voidcmd("TYPE I")
    return ftp


def download(server, path):
    """Bytes per second of one RETR, from the command to the final reply."""
    ftp = connect(server, server.user)
    buffer = bytearray(RECV_BYTES)
    view = memoryview(buffer)
    received = 0
    start = time.perf_counter()
    with ftp.transfercmd(f"RETR {path}") as data:
        data.settimeout(TRANSFER_TIMEOUT)
        while True:
            got = data.recv_into(view)
            if not got:
                break
            received += got
    ftp.voidresp()
    elapsed = time.perf_counter() - start
    ftp.quit()
    return received, received / elapsed


def upload(server, source, name):
    """Bytes per second of one STOR sent with sendfile, up to the final reply."""
    ftp = connect(server, server.upload_user)
    size = os.path.getsize(source)
    start = time.perf_counter()
    with open(source, "rb") as f, ftp.transfercmd(f"STOR {name}") as data:
        data.settimeout(TRANSFER_TIMEOUT)
        data.sendfile(f)
    ftp.voidresp()
    elapsed = time.perf_counter() - start
    ftp.quit()
    return size, size / elapsed


def resident_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def parallel_downloads_peak(server, path, clients, expected):
    """Peak VmRSS (KiB) sampled every 10 ms while `clients` download `path` at once, the
    resident size before, and the failures."""
    pid = server.install.pid
    before = resident_kib(pid, "VmRSS")
    peak = before
    failures = []
    barrier = threading.Barrier(clients)

    def one():
        try:
            barrier.wait(30)
            size, _ = download(server, path)
            if size != expected:
                failures.append(f"{size} bytes instead of {expected}")
        except Exception as error:  # counted and reported
            failures.append(repr(error))

    threads = [threading.Thread(target=one) for _ in range(clients)]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + TRANSFER_TIMEOUT
    while any(thread.is_alive() for thread in threads) and time.monotonic() < deadline:
        peak = max(peak, resident_kib(pid, "VmRSS"))
        time.sleep(0.01)
    for thread in threads:
        thread.join(10)
    return before, peak, failures


def upload_path(server):
    return "up.bin" if server.name == "dovraftpsvr" else "upload/up.bin"


def stored_upload(server):
    return os.path.join(server.upload_dir(), "up.bin")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--parallel-mib", type=int, default=100)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="bench-transfer-")
    share = os.path.join(work, "share")
    os.makedirs(share)
    big = os.path.join(share, "big.bin")
    make_file(big, args.size_mib * MIB)
    make_file(os.path.join(share, "parallel.bin"), args.parallel_mib * MIB)
    servers = [ftp_peers.Dovra(share), ftp_peers.Vsftpd(share)]
    results = {}
    try:
        for server in servers:
            if not server.start():
                raise RuntimeError(f"{server.name} did not start")
        for run in range(args.runs):
            for server in servers if run % 2 == 0 else reversed(servers):
                size, rate = download(server, "share/big.bin")
                if size != args.size_mib * MIB:
                    raise RuntimeError(f"{server.name} sent {size} bytes")
                results.setdefault((server.name, "download"), []).append(rate)
                size, rate = upload(server, big, upload_path(server))
                if os.path.getsize(stored_upload(server)) != size:
                    raise RuntimeError(f"{server.name} stored a short upload")
                os.unlink(stored_upload(server))
                results.setdefault((server.name, "upload"), []).append(rate)
                print(f"run {run + 1} {server.name}: download "
                      f"{results[(server.name, 'download')][-1] / 1e9:.2f} GB/s, upload "
                      f"{results[(server.name, 'upload')][-1] / 1e9:.2f} GB/s", flush=True)
        before, peak, failures = parallel_downloads_peak(
            servers[0], "share/parallel.bin", args.clients, args.parallel_mib * MIB)
        hwm = resident_kib(servers[0].install.pid, "VmHWM")
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    for (name, kind), rates in sorted(results.items()):
        print(f"{name} {kind}: median {statistics.median(rates) / 1e9:.2f} GB/s "
              f"({', '.join(f'{rate / 1e9:.2f}' for rate in rates)})")
    for kind in ("download", "upload"):
        ratio = (statistics.median(results[("dovraftpsvr", kind)]) /
                 statistics.median(results[("vsftpd", kind)]))
        print(f"ratio {kind} (dovraftpsvr / vsftpd): {ratio:.2f}")
    print(f"dovraftpsvr resident memory during {args.clients} parallel {args.parallel_mib} MiB "
          f"downloads: {before / 1024:.1f} MiB before, peak {peak / 1024:.1f} MiB sampled, "
          f"VmHWM {hwm / 1024:.1f} MiB; failed downloads: {len(failures)}"
          + (f" (first: {failures[0]})" if failures else ""))


if __name__ == "__main__":
    main()
