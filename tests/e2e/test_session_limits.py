"""Hostile clients against the session table and the login guard: idle connections that
try to hold every slot (from one IPv4 address, or from many addresses of one IPv6 /64
network inside a network namespace of the test's own), AUTH used to stretch the login
time, quick reconnects, and password guessing hidden between successful logins to
another account."""
import ctypes
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import dovra

GUEST, GUEST_PASSWORD = "alice", "guest-pw"
ADMIN, ADMIN_PASSWORD = "boss", "admin-pw"
SERVER_FULL = b"501 Login failed [server is full]\r\n"
FIREWALL_DENIED = b"550 Access denied by firewall\r\n"


def read_reply(sock):
    data = b""
    while not data.endswith(b"\r\n"):
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def ask(sock, line):
    sock.sendall(line)
    return read_reply(sock)


def closed_by_peer(sock, timeout):
    """True when the server closes the connection within `timeout` seconds."""
    sock.settimeout(timeout)
    try:
        while sock.recv(4096):
            pass
        return True
    except (socket.timeout, TimeoutError):
        return False
    except (ConnectionResetError, ssl.SSLError, OSError):
        return True


class LimitsFixture(dovra.DaemonTestCase):
    """A guest account and an administrator, no share needed; raw sockets from any
    loopback address."""

    settings = {"Ipv4_Enable": 1, "Log_Level": 10}
    extra_strings = ()

    def setUp(self):
        super().setUp()
        accounts = (f"[User_guest]\nActive_Mode=1\nAccess_Level=1\nUser_Name={GUEST}\n"
                    f"Pass_Word={GUEST_PASSWORD}\n"
                    f"[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name={ADMIN}\n"
                    f"Pass_Word={ADMIN_PASSWORD}\n")
        self.install = self.make_install(files={"myaccount.ini": accounts})
        self.prepare(self.install)
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Service"]

    def prepare(self, install):
        """Hook for fixtures that write more configuration before the start."""

    def connect(self, source="127.0.0.1"):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(10)
        self.addCleanup(sock.close)
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", self.port))
        return sock

    def login(self, sock, user, password):
        """The reply to PASS, after the greeting and USER went as expected."""
        self.assertTrue(read_reply(sock).startswith(b"220 "))
        self.assertTrue(ask(sock, f"USER {user}\r\n".encode()).startswith(b"331 "))
        return ask(sock, f"PASS {password}\r\n".encode())


class IdleConnections(LimitsFixture):
    settings = dict(LimitsFixture.settings, User_Max=6, User_MaxPerIp=2)

    def test_one_address_cannot_hold_the_table_and_the_last_slot_waits_for_an_admin(self):
        # Ten idle connections from one address: two are served, the rest are closed
        # at once without a greeting.
        greeted = 0
        for _ in range(10):
            sock = self.connect("127.0.0.1")
            if read_reply(sock).startswith(b"220 "):
                greeted += 1
        self.assertEqual(greeted, 2)

        # Another address still logs in, and a third fills all but the last slot.
        guest = self.connect("127.0.0.2")
        self.assertEqual(self.login(guest, GUEST, GUEST_PASSWORD), b"230 Login OK (0)\r\n")
        for _ in range(2):
            self.assertTrue(read_reply(self.connect("127.0.0.3")).startswith(b"220 "))

        # The newcomer on the last free slot may log in only as an administrator.
        late = self.connect("127.0.0.4")
        self.assertEqual(self.login(late, GUEST, GUEST_PASSWORD), SERVER_FULL)
        self.assertTrue(closed_by_peer(late, 10))
        admin = self.connect("127.0.0.5")
        self.assertEqual(self.login(admin, ADMIN, ADMIN_PASSWORD), b"230 Login OK (1)\r\n")


class QuickReconnects(LimitsFixture):
    settings = dict(LimitsFixture.settings, User_Max=4)

    def test_login_close_cycles_beside_a_live_session_are_never_told_the_server_is_full(self):
        live = self.connect()
        self.assertEqual(self.login(live, GUEST, GUEST_PASSWORD), b"230 Login OK (0)\r\n")
        for cycle in range(40):
            with self.subTest(cycle=cycle):
                sock = self.connect()
                self.assertEqual(self.login(sock, GUEST, GUEST_PASSWORD),
                                 b"230 Login OK (0)\r\n")
                sock.close()
        self.assertTrue(ask(live, b"NOOP\r\n").startswith(b"200"))


class GuessingBetweenLogins(LimitsFixture):
    settings = dict(LimitsFixture.settings, Ipwall_Maxtrytimes=8, Login_FailDelayMaxMs=400)

    def test_right_guest_logins_do_not_hide_wrong_admin_passwords(self):
        wrong = 0
        for _ in range(30):
            guest = self.connect()
            self.assertTrue(read_reply(guest).startswith(b"220 "))
            reply = ask(guest, f"USER {GUEST}\r\n".encode())
            if reply == FIREWALL_DENIED:
                break
            self.assertTrue(reply.startswith(b"331 "), reply)
            self.assertEqual(ask(guest, f"PASS {GUEST_PASSWORD}\r\n".encode()),
                             b"230 Login OK (0)\r\n")
            guest.close()
            guess = self.connect()
            self.assertEqual(self.login(guess, ADMIN, "guess"), b"550 Login failed\r\n")
            wrong += 1
        self.assertEqual(wrong, 8, "wrong admin passwords before the address is refused")
        # The count belongs to the address that guessed.
        other = self.connect("127.0.0.2")
        self.assertEqual(self.login(other, GUEST, GUEST_PASSWORD), b"230 Login OK (0)\r\n")


def make_certificate(folder):
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
                   check=True, capture_output=True, timeout=60)
    return key, cert


class LoginTimeAcrossAuth(LimitsFixture):
    # 20 s is the shortest login time set.ini accepts.
    settings = dict(LimitsFixture.settings, Ftpssl_Ipv4=1, Timeout_Login=20)
    IDLE_BEFORE_AUTH = 16  # AUTH restarting the clock would keep the session to 36 s

    def prepare(self, install):
        folder = tempfile.mkdtemp(prefix="dovra-limits-")
        self.addCleanup(shutil.rmtree, folder, True)
        key, cert = make_certificate(folder)
        lines = ["[DovraSvrSet]"] + [f"{k}={v}" for k, v in install.settings.items()]
        lines += ["[DovraSvrSetStr]", f"TLS_certificatefile={cert}", f"TLS_privatekeyfile={key}"]
        install.write_config("set.ini", "\n".join(lines) + "\n")

    def hold_with_auth(self, handshake, result):
        start = time.monotonic()
        sock = self.connect()
        read_reply(sock)
        time.sleep(self.IDLE_BEFORE_AUTH)
        if ask(sock, b"AUTH TLS\r\n").startswith(b"234 "):
            if handshake:
                context = ssl.create_default_context()
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE
                try:
                    sock = context.wrap_socket(sock)
                    self.addCleanup(sock.close)
                except (ssl.SSLError, OSError):
                    pass
            closed = closed_by_peer(sock, 40)
            result[handshake] = (closed, time.monotonic() - start)

    def test_auth_does_not_restart_the_login_time(self):
        """Both sessions wait 16 s, send AUTH (one completes the handshake, one stalls
        it) and then idle: each is closed once 20 s have passed since it connected, not
        20 s after its AUTH. The bound of 30 s is far from both."""
        result = {}
        threads = [threading.Thread(target=self.hold_with_auth, args=(handshake, result))
                   for handshake in (True, False)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for handshake in (True, False):
            with self.subTest(handshake=handshake):
                self.assertIn(handshake, result, "AUTH was not accepted")
                closed, held = result[handshake]
                self.assertTrue(closed)
                self.assertLess(held, 30)


CLONE_NEWNET = 0x40000000


def socket_in_namespace(namespace, family):
    """A TCP socket of the named network namespace. setns moves only the calling thread,
    so a short-lived thread makes the socket there and the test's own thread stays
    where it is; the socket keeps its namespace wherever it is used."""
    libc = ctypes.CDLL(None, use_errno=True)
    made = {}

    def make():
        with open(f"/var/run/netns/{namespace}") as handle:
            if libc.setns(handle.fileno(), CLONE_NEWNET) != 0:
                made["error"] = OSError(ctypes.get_errno(), "setns failed")
                return
        made["sock"] = socket.socket(family, socket.SOCK_STREAM)

    thread = threading.Thread(target=make)
    thread.start()
    thread.join()
    if "error" in made:
        raise made["error"]
    return made["sock"]


class Ipv6NetworkCap(dovra.DaemonTestCase):
    """The per-address cap counts an IPv6 /64 network as one address. Loopback alone
    has only ::1, so the daemon runs in a network namespace made for the test whose
    loopback carries several addresses of one /64 and one of the next /64."""

    PER_NETWORK = 2
    SERVER = "fd00:1::1"
    SAME_NETWORK = ("fd00:1::1", "fd00:1::2", "fd00:1::3", "fd00:1::ffff")
    OTHER_NETWORK = "fd00:1:0:1::5"  # differs in the fourth group: the next /64
    settings = {"Ipv4_Enable": 0, "Ipv6_Enable": 1, "Nettype_Ipv6": 0, "User_Max": 12,
                "User_MaxPerIp": PER_NETWORK, "Log_Level": 10}

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("network namespaces need root")
        if shutil.which("ip") is None:
            self.skipTest("the ip tool is not installed")
        super().setUp()
        self.namespace = f"dovra-e2e-{os.getpid()}"
        made = subprocess.run(["ip", "netns", "add", self.namespace], capture_output=True,
                              timeout=20)
        if made.returncode != 0:
            self.skipTest(f"ip netns is unavailable: {made.stderr.decode(errors='replace')}")
        self.command_prefix = ("ip", "netns", "exec", self.namespace)
        self.in_namespace("link", "set", "lo", "up")
        for address in self.SAME_NETWORK + (self.OTHER_NETWORK,):
            self.in_namespace("-6", "addr", "add", f"{address}/64", "dev", "lo", "nodad")
        accounts = (f"[User_guest]\nActive_Mode=1\nAccess_Level=1\nUser_Name={GUEST}\n"
                    f"Pass_Word={GUEST_PASSWORD}\n")
        self.install = self.make_install(files={"myaccount.ini": accounts})
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Serviceipv6"]

    def tearDown(self):
        super().tearDown()  # the daemon stops before its namespace goes
        if getattr(self, "namespace", None):
            subprocess.run(["ip", "netns", "delete", self.namespace], capture_output=True,
                           timeout=20)

    def in_namespace(self, *args):
        result = subprocess.run(["ip", "-n", self.namespace, *args], capture_output=True,
                                timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))

    def connect_from(self, source):
        """Connects from `source` and keeps the connection: the socket when it is
        greeted, None when the daemon closes it unanswered."""
        sock = socket_in_namespace(self.namespace, socket.AF_INET6)
        self.addCleanup(sock.close)
        sock.settimeout(10)
        sock.bind((source, 0))
        sock.connect((self.SERVER, self.port))
        try:
            reply = read_reply(sock)
        except ConnectionResetError:
            return None
        if reply.startswith(b"220 "):
            return sock
        self.assertEqual(reply, b"", "neither a greeting nor a close")
        return None

    def test_addresses_of_one_network_share_the_cap_and_another_network_has_its_own(self):
        # Each address of the /64 asks for one session: the cap counts them together.
        first = [self.connect_from(source) for source in self.SAME_NETWORK]
        self.assertEqual([sock is not None for sock in first],
                         [True] * self.PER_NETWORK
                         + [False] * (len(self.SAME_NETWORK) - self.PER_NETWORK))
        # The next /64 is not held back by them, and meets the same cap on its own.
        other = [self.connect_from(self.OTHER_NETWORK) for _ in range(self.PER_NETWORK + 1)]
        self.assertEqual([sock is not None for sock in other],
                         [True] * self.PER_NETWORK + [False])
        # A session that ends gives its network's place to another address of it.
        self.assertTrue(ask(first[0], b"QUIT\r\n").startswith(b"200 "))
        first[0].close()
        self.assertTrue(dovra.wait_until(
            lambda: self.connect_from(self.SAME_NETWORK[-1]) is not None, timeout=10, step=0.2))


if __name__ == "__main__":
    unittest.main()
