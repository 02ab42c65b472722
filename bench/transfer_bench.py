"""Transfer benchmark: download and upload of one large file over loopback, in clear and
over explicit FTPS (protected data, see ftps_transfers.py), against this daemon and
vsftpd, alternating in one run, and the peak resident memory of the daemon while many
clients download at once.

Run as root after a build:  DOVRA_BIN=build/dovraftpsvr python3 bench/transfer_bench.py
Prints the throughput of every run, the medians per server and the ratios (dovraftpsvr
throughput / vsftpd throughput: above 1 means this daemon is faster) and the processor
time each server spent per transfer (a figure that other load on the machine disturbs
less than throughput), then the memory figures. The client moves bytes with large
receives and sendfile, so the servers, not the client, set the pace. Every loop is
bounded in count and time."""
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
import ftps_transfers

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


def cpu_seconds(pid):
    """User and system time of the process and of its reaped children (vsftpd serves
    each session in child processes)."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = sum(int(value) for value in fields[11:15])  # utime stime cutime cstime
    return ticks / os.sysconf("SC_CLK_TCK")


def server_pid(server):
    return server.install.pid if server.name == "dovraftpsvr" else server.proc.pid


def has_children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            return bool(children.read().split())
    except OSError:
        return False


def measured(server, transfer):
    """Runs one transfer; its rate and the server's processor seconds for it. vsftpd's
    session processes count only once reaped: wait (at most 10 s) until none is left."""
    pid = server_pid(server)
    before = cpu_seconds(pid)
    size, rate = transfer()
    deadline = time.monotonic() + 10
    while has_children(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    return size, rate, cpu_seconds(pid) - before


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


def wait_for_machine(timeout=600):
    """The daemon's stop semaphore and pid file are machine-wide: a daemon of another run
    (a test) must end first."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            ftp_peers.dovra.ensure_no_daemon()
            return
        except RuntimeError:
            if time.monotonic() > deadline:
                raise
            time.sleep(5)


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
    servers = []
    results = {}
    cpus = {}  # the server's processor seconds per transfer
    try:
        share = os.path.join(work, "share")
        os.makedirs(share)
        big = os.path.join(share, "big.bin")
        make_file(big, args.size_mib * MIB)
        make_file(os.path.join(share, "parallel.bin"), args.parallel_mib * MIB)
        wait_for_machine()
        certificate = ftp_peers.make_certificate(work)  # both servers offer FTPS with it
        servers = [ftp_peers.Dovra(share, tls_files=certificate),
                   ftp_peers.Vsftpd(share, tls_files=certificate)]
        for server in servers:
            if not server.start():
                raise RuntimeError(f"{server.name} did not start")
        for run in range(args.runs):
            for server in servers if run % 2 == 0 else reversed(servers):
                size, rate, cpu = measured(server, lambda: download(server, "share/big.bin"))
                if size != args.size_mib * MIB:
                    raise RuntimeError(f"{server.name} sent {size} bytes")
                results.setdefault((server.name, "download"), []).append(rate)
                cpus.setdefault((server.name, "download"), []).append(cpu)
                size, rate, cpu = measured(server,
                                           lambda: upload(server, big, upload_path(server)))
                if os.path.getsize(stored_upload(server)) != size:
                    raise RuntimeError(f"{server.name} stored a short upload")
                os.unlink(stored_upload(server))
                results.setdefault((server.name, "upload"), []).append(rate)
                cpus.setdefault((server.name, "upload"), []).append(cpu)
                print(f"run {run + 1} {server.name}: download "
                      f"{results[(server.name, 'download')][-1] / 1e9:.2f} GB/s "
                      f"({cpus[(server.name, 'download')][-1]:.2f} s CPU), upload "
                      f"{results[(server.name, 'upload')][-1] / 1e9:.2f} GB/s "
                      f"({cpus[(server.name, 'upload')][-1]:.2f} s CPU)", flush=True)
                for kind, rate, cpu in ftps_transfers.run_pair(
                        server, "share/big.bin", big, upload_path(server), stored_upload(server),
                        args.size_mib * MIB, measured, TRANSFER_TIMEOUT):
                    results.setdefault((server.name, kind), []).append(rate)
                    cpus.setdefault((server.name, kind), []).append(cpu)
                    print(f"run {run + 1} {server.name}: {kind} {rate / 1e9:.2f} GB/s "
                          f"({cpu:.2f} s CPU)", flush=True)
        before, peak, failures = parallel_downloads_peak(
            servers[0], "share/parallel.bin", args.clients, args.parallel_mib * MIB)
        hwm = resident_kib(servers[0].install.pid, "VmHWM")
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    for (name, kind), rates in sorted(results.items()):
        print(f"{name} {kind}: median {statistics.median(rates) / 1e9:.2f} GB/s "
              f"({', '.join(f'{rate / 1e9:.2f}' for rate in rates)}); server CPU median "
              f"{statistics.median(cpus[(name, kind)]):.2f} s per {args.size_mib} MiB")
    for kind in ("download", "upload", "ftps download", "ftps upload"):
        ratio = (statistics.median(results[("dovraftpsvr", kind)]) /
                 statistics.median(results[("vsftpd", kind)]))
        print(f"ratio {kind} (dovraftpsvr / vsftpd): {ratio:.2f}")
        cpu_ratio = (statistics.median(cpus[("vsftpd", kind)]) /
                     max(statistics.median(cpus[("dovraftpsvr", kind)]), 1e-9))
        print(f"ratio {kind} server CPU (vsftpd / dovraftpsvr): {cpu_ratio:.2f}")
    print(f"dovraftpsvr resident memory during {args.clients} parallel {args.parallel_mib} MiB "
          f"downloads: {before / 1024:.1f} MiB before, peak {peak / 1024:.1f} MiB sampled, "
          f"VmHWM {hwm / 1024:.1f} MiB; failed downloads: {len(failures)}"
          + (f" (first: {failures[0]})" if failures else ""))


if __name__ == "__main__":
    main()
