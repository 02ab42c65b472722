"""Hostile clients against the session table and the login guard: idle connections that
try to hold every slot, AUTH used to stretch the login time, quick reconnects, and
password guessing hidden between successful logins to another account."""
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


if __name__ == "__main__":
    unittest.main()
