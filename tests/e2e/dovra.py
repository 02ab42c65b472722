"""Test support: installs the daemon into a temporary directory, starts and stops it.

The daemon's stop semaphore and pid file are machine-wide, so only one of these
installs may run at a time (ctest gives the end-to-end tests one resource lock).
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SEMAPHORE_FILE = "/dev/shm/sem.DovraFtp_Mutex_Svr"
PID_FILE = "/var/run/Dovraftpsvr.pid"


def binary_path():
    path = os.environ.get("DOVRA_BIN")
    if not path or not os.path.exists(path):
        raise unittest.SkipTest("DOVRA_BIN does not name the built daemon")
    return path


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has finished: only /proc tells it apart from a live process.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def free_port():
    """A TCP port free on the wildcard address of both families right now, drawn below
    the ephemeral range so that client connections of the clients never take it."""
    import random
    import socket
    for _ in range(200):
        port = random.randrange(20000, 32000)
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s4, \
                    socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s6:
                s4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                s4.bind(("0.0.0.0", port))
                s6.bind(("::", port))
            return port
        except OSError:
            continue
    raise RuntimeError("no free port")


def wait_until(predicate, timeout=10.0, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def read_pid_file():
    try:
        with open(PID_FILE) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


# Daemons this process started: one of them may still be finishing its stop when the
# next test begins. Any other daemon belongs to someone else.
_started_here = set()
# Daemons of others already reported: later tests fail at once instead of waiting again.
_reported = set()
OWN_STOP_GRACE = 10.0
FOREIGN_GRACE = 3.0


def running_daemons():
    """Pids of live dovraftpsvr processes: the one in the pid file and any other."""
    pids = set()
    pid = read_pid_file()
    if pid is not None and process_alive(pid):
        pids.add(pid)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as comm:
                if comm.read().strip() != "dovraftpsvr":
                    continue
        except OSError:
            continue
        if process_alive(int(entry)):
            pids.add(int(entry))
    return pids


def ensure_no_daemon():
    """Refuses to run beside a live daemon; clears what a crashed run left behind.

    A daemon of this test run gets a short moment to finish its stop. Another one fails
    the test at once with its pid: waiting for someone else's daemon would only turn
    every test of the run into a long wait."""
    for pid in sorted(running_daemons()):
        if pid in _started_here:
            grace = OWN_STOP_GRACE
        else:
            grace = 0 if pid in _reported else FOREIGN_GRACE
        if not wait_until(lambda: not process_alive(pid), timeout=grace, step=0.1):
            _reported.add(pid)
            raise RuntimeError(f"another dovraftpsvr daemon (pid {pid}) is running; "
                               "stop it first")
    if os.path.exists(SEMAPHORE_FILE):
        os.unlink(SEMAPHORE_FILE)


class Install:
    """A daemon binary with its own config/ folder in a temporary directory. The
    command prefix (e.g. ["ip", "netns", "exec", "ns1"]) runs every call of the binary
    through another program, such as one that enters a network namespace."""

    def __init__(self, settings=None, files=None, command_prefix=()):
        self.root = tempfile.mkdtemp(prefix="dovra-e2e-")
        self.config = os.path.join(self.root, "config")
        os.makedirs(self.config)
        self.binary = os.path.join(self.root, "dovraftpsvr")
        shutil.copy2(binary_path(), self.binary)
        self.settings = dict(settings or {})
        self.write_settings(self.settings)
        for name, text in (files or {}).items():
            self.write_config(name, text)
        self.pid = None
        self.command_prefix = list(command_prefix)

    def write_config(self, name, text):
        with open(os.path.join(self.config, name), "w") as f:
            f.write(text)

    def write_settings(self, settings):
        merged = {"Log_Level": 100}
        merged.update(settings)
        lines = ["[DovraSvrSet]"] + [f"{key}={value}" for key, value in merged.items()]
        self.write_config("set.ini", "\n".join(lines) + "\n")

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def log_text(self):
        try:
            with open(self.path("config", "xlog.txt"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def run(self, *args, timeout=20):
        return subprocess.run([*self.command_prefix, self.binary, *args], capture_output=True,
                              timeout=timeout)

    def start(self):
        """Starts the daemon and returns the foreground exit status."""
        result = self.run()
        if result.returncode == 0:
            self.pid = read_pid_file()
            if self.pid is not None:
                _started_here.add(self.pid)
        return result.returncode

    def wait_stopped(self, timeout=15.0):
        pid = self.pid
        stopped = wait_until(lambda: pid is None or not process_alive(pid), timeout)
        return stopped and wait_until(lambda: not os.path.exists(PID_FILE), timeout)

    def stop(self):
        result = self.run("-stop")
        self.wait_stopped()
        return result

    def kill_hard(self):
        if self.pid and process_alive(self.pid):
            os.kill(self.pid, signal.SIGKILL)
            wait_until(lambda: not process_alive(self.pid))

    def cleanup(self):
        if self.pid and process_alive(self.pid):
            self.run("-stop")
            if not self.wait_stopped(10):
                self.kill_hard()
        if self.pid and not process_alive(self.pid) and read_pid_file() == self.pid:
            os.unlink(PID_FILE)
        if os.path.exists(SEMAPHORE_FILE) and (self.pid is None or not process_alive(self.pid)):
            os.unlink(SEMAPHORE_FILE)
        shutil.rmtree(self.root, ignore_errors=True)


class DaemonTestCase(unittest.TestCase):
    """Gives each test a fresh install and cleans up whatever the test left running."""

    settings = {"Ipv4_Enable": 1}
    command_prefix = ()

    def setUp(self):
        ensure_no_daemon()
        self.installs = []

    def tearDown(self):
        for install in self.installs:
            install.cleanup()

    def make_install(self, settings=None, files=None):
        merged = {"Port_Service": free_port(), "Port_Serviceipv6": free_port(),
                  "Port_FixDataConnect": free_port(), "Port_FixDataConnectIPV6": free_port(),
                  "Http_serviceport": free_port()}
        merged.update(self.settings)
        merged.update(settings or {})
        install = Install(merged, files, self.command_prefix)
        self.installs.append(install)
        return install
