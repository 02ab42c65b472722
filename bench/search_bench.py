"""Search index benchmark against this daemon over loopback: how long a build of the
index takes for a generated tree of N names, the memory the index takes per name, and
the latency of a search (LIST "**text", median and worst) while the index is rebuilt
again and again by SUDO 0.

Run as root after a build, with no other dovraftpsvr running:
    DOVRA_BIN=build/dovraftpsvr python3 bench/search_bench.py --names 100000,1000000

Method and its limits:
- The tree is one shared folder of N/1000 subfolders of 1000 empty files each, made in
  a temporary directory (creating 1,000,000 files takes about half a minute).
- Build time: from SUDO 0 until a search finds a file added just before it in the last
  subfolder; it includes the thread's wake-up (about 50 ms) and the polling step (20 ms).
  The first build, made at start, is timed the same way from the start.
- Memory: the daemon's resident size with the index minus its size with
  Search_Disable=1 over the same tree, divided by the number of names.
- Latency: each search is one whole LIST over a fresh passive data connection on a
  logged-in session, with a text that matches one name; the rebuilds run from a second
  session the whole time. Every loop is bounded in count and time."""
import argparse
import ftplib
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import dovra  # noqa: E402

PASSWORD = "bench-password"
FILES_PER_FOLDER = 1000
SEARCH_COUNT = 200
SEARCH_SECONDS = 60.0


def make_tree(root, names):
    share = os.path.join(root, "share")
    folders = max(1, names // FILES_PER_FOLDER)
    for folder in range(folders):
        sub = os.path.join(share, f"d{folder:05d}")
        os.makedirs(sub)
        for number in range(FILES_PER_FOLDER):
            open(os.path.join(sub, f"f{folder:05d}_{number:04d}.dat"), "wb").close()
    return share, folders


def start_daemon(share, search_disabled):
    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 0, "Search_Level": 1,
                "Search_Disable": 1 if search_disabled else 0, "Log_Level": 1,
                "Port_Service": dovra.free_port(), "Port_Serviceipv6": dovra.free_port(),
                "Port_FixDataConnect": dovra.free_port(),
                "Port_FixDataConnectIPV6": dovra.free_port(),
                "Http_serviceport": dovra.free_port()}
    accounts = ("[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=boss\n"
                f"Pass_Word={PASSWORD}\n")
    install = dovra.Install(settings, {"myshare.txt": f"0*share*{share}\n",
                                       "myaccount.ini": accounts})
    if install.start() != 0:
        install.cleanup()
        raise RuntimeError("the daemon did not start: " + install.log_text())
    return install


def connect(install):
    client = ftplib.FTP()
    client.connect("127.0.0.1", install.settings["Port_Service"], timeout=60)
    client.login("boss", PASSWORD)
    return client


def search(client, text):
    lines = []
    client.retrlines(f"LIST **{text}", lines.append)
    return lines[1:]  # without ".."


def wait_found(client, text, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if search(client, text):
            return True
        time.sleep(0.02)
    return False


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def timed_rebuild(client, admin, share, folders, tag):
    marker = f"zz_marker_{tag}.dat"
    open(os.path.join(share, f"d{folders - 1:05d}", marker), "wb").close()
    started = time.monotonic()
    admin.sendcmd("SUDO 0")
    if not wait_found(client, marker, 600):
        raise RuntimeError("the rebuild did not finish within 600 s")
    return time.monotonic() - started


def latency_while_rebuilding(install, admin, folders):
    stop = threading.Event()

    def rebuild_loop():
        deadline = time.monotonic() + SEARCH_SECONDS
        while not stop.is_set() and time.monotonic() < deadline:
            admin.sendcmd("SUDO 0")
            time.sleep(0.05)

    client = connect(install)
    rebuilder = threading.Thread(target=rebuild_loop)
    rebuilder.start()
    samples = []
    deadline = time.monotonic() + SEARCH_SECONDS
    try:
        for i in range(SEARCH_COUNT):
            if time.monotonic() > deadline:
                break
            text = f"f{(i * 7919) % folders:05d}_0042"
            started = time.monotonic()
            found = search(client, text)
            samples.append((time.monotonic() - started) * 1000)
            if len(found) != 1:
                raise RuntimeError(f"{text}: {len(found)} results")
    finally:
        stop.set()
        rebuilder.join()
        client.quit()
    return samples


def bench(names):
    root = tempfile.mkdtemp(prefix="dovra-search-bench-")
    try:
        made = time.monotonic()
        share, folders = make_tree(root, names)
        total = folders * FILES_PER_FOLDER + folders
        print(f"{total} names made in {time.monotonic() - made:.1f} s")

        baseline = start_daemon(share, True)
        try:
            time.sleep(1)
            base_kib = resident_kib(baseline.pid)
        finally:
            baseline.cleanup()

        install = start_daemon(share, False)
        try:
            started = time.monotonic()
            client, admin = connect(install), connect(install)
            last = f"f{folders - 1:05d}_{FILES_PER_FOLDER - 1:04d}"
            if not wait_found(client, last, 600):
                raise RuntimeError("the first build did not finish within 600 s")
            first = time.monotonic() - started
            index_kib = resident_kib(install.pid)
            rebuilds = [timed_rebuild(client, admin, share, folders, i) for i in range(3)]
            samples = latency_while_rebuilding(install, admin, folders)
            client.quit()
            admin.quit()
        finally:
            install.cleanup()
        per_name = (index_kib - base_kib) * 1024 / total
        print(f"  first build (from start): {first:.2f} s; rebuilds: "
              + ", ".join(f"{r:.2f} s" for r in rebuilds))
        print(f"  memory: {per_name:.0f} bytes per name (RSS {base_kib} KiB without the "
              f"index, {index_kib} KiB with it)")
        print(f"  search while rebuilding: {len(samples)} searches, median "
              f"{statistics.median(samples):.1f} ms, worst {max(samples):.1f} ms")
    finally:
        cleaned = time.monotonic()
        shutil.rmtree(root, ignore_errors=True)
        print(f"  (tree removed in {time.monotonic() - cleaned:.1f} s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--names", default="100000",
                        help="comma-separated tree sizes (default 100000)")
    args = parser.parse_args()
    dovra.ensure_no_daemon()
    for names in (int(n) for n in args.names.split(",")):
        bench(names)


if __name__ == "__main__":
    main()
