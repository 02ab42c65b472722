"""Mirrors a folder tree both ways: `dovractl get-tree`/`put-tree` against this daemon
(one joint data connection per folder) versus `lftp mirror` against vsftpd (one data
connection per file), on many small files and on a few large ones. Runs alternate
between the servers; medians of the runs are printed as files/s and MB/s, with the
ratio dovra / vsftpd.

    python3 bench/joint_bench.py --ctl build/dovractl [--runs 3]

DOVRA_BIN names the daemon (as for the end-to-end tests)."""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import ftp_peers

KIB = 1024
MIB = 1024 * KIB
SETS = {"small": (2000, 4 * KIB), "large": (20, 10 * MIB)}
RUN_TIMEOUT = 600


def make_set(folder, count, size):
    os.makedirs(folder)
    for i in range(count):
        with open(os.path.join(folder, f"f{i:05d}.bin"), "wb") as f:
            f.write(os.urandom(size))


def link_tree(source, target):
    """vsftpd serves inside its chroot: the tree is hard-linked in."""
    os.makedirs(target)
    for name in os.listdir(source):
        os.link(os.path.join(source, name), os.path.join(target, name))


def empty_folder(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)


def timed(command, **kwargs):
    start = time.monotonic()
    result = subprocess.run(command, capture_output=True, timeout=RUN_TIMEOUT, **kwargs)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        raise RuntimeError(f"{command[0]} failed: {result.stderr.decode()[-400:]}")
    return elapsed


def dovra_run(ctl, server, direction, name, local):
    user = server.user if direction == "get" else server.upload_user
    base = [ctl, "-p", str(server.port), "-u", user]
    if direction == "get":
        command = base + ["get-tree", f"/share/{name}", local]
    else:
        command = base + ["put-tree", local, "/"]
    return timed(command, input=(server.password + "\n").encode())


def lftp_run(server, direction, name, local):
    if direction == "get":
        mirror = f"mirror share/{name} {local}"
    else:
        mirror = f"mirror -R {local} upload"  # the contents of local into upload
    script = f"set net:max-retries 1; set ftp:passive-mode on; {mirror}; quit"
    return timed(["lftp", "-u", f"{server.user},{server.password}", "-p", str(server.port),
                  "-e", script, "127.0.0.1"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ctl", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    ctl = os.path.abspath(args.ctl)
    work = tempfile.mkdtemp(prefix="bench-joint-")
    servers = []
    times = {}  # (set, direction, server) -> seconds of each run
    try:
        share = os.path.join(work, "share")
        for name, (count, size) in SETS.items():
            make_set(os.path.join(share, name), count, size)
        dovra = ftp_peers.Dovra(share)
        vsftpd = ftp_peers.Vsftpd(share)
        for name in SETS:
            link_tree(os.path.join(share, name), os.path.join(vsftpd.root, "share", name))
        servers = [dovra, vsftpd]
        for server in servers:
            if not server.start():
                raise RuntimeError(f"{server.name} did not start")
        for run in range(args.runs):
            order = servers if run % 2 == 0 else list(reversed(servers))
            for name in SETS:
                for server in order:
                    down = os.path.join(work, "down")
                    shutil.rmtree(down, ignore_errors=True)
                    runner = (lambda d, l: dovra_run(ctl, server, d, name, l)) \
                        if server is dovra else (lambda d, l: lftp_run(server, d, name, l))
                    times.setdefault((name, "get", server.name), []).append(runner("get", down))
                    empty_folder(server.upload_dir())
                    times.setdefault((name, "put", server.name), []).append(
                        runner("put", os.path.join(share, name)))
                    empty_folder(server.upload_dir())
        for name, (count, size) in SETS.items():
            for direction in ("get", "put"):
                rates = {}
                for server in servers:
                    seconds = statistics.median(times[(name, direction, server.name)])
                    rates[server.name] = (count / seconds, count * size / 1e6 / seconds)
                    print(f"{name:5} {direction}  {server.name:11} {seconds:8.2f} s  "
                          f"{rates[server.name][0]:9.1f} files/s  {rates[server.name][1]:8.1f} MB/s")
                ratio = rates["dovraftpsvr"][0] / rates["vsftpd"][0]
                print(f"{name:5} {direction}  ratio dovra/vsftpd: {ratio:.2f}x")
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
