"""The control connection as clients see it: greeting and simple replies, plain logins
from real clients, a wrong password, hostile lines, and the dialect's proof login."""
import ftplib
import os
import re
import socket
import subprocess
import tempfile
import unittest

import dovra

PASSWORD = "control-test-pw"


class ControlFixture(dovra.DaemonTestCase):
    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 1, "Code_Shake": 255}

    def setUp(self):
        super().setUp()
        self.share = tempfile.mkdtemp(prefix="dovra-share-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.share]))
        self.install = self.make_install(files={
            "myshare.txt": f"0 * pub * {self.share}\n",
            "myaccount.ini": "[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=alice\n"
                             f"Pass_Word={PASSWORD}\n"})
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port4 = self.install.settings["Port_Service"]
        self.port6 = self.install.settings["Port_Serviceipv6"]

    def raw(self, host="127.0.0.1", family=socket.AF_INET, port=None):
        sock = socket.socket(family, socket.SOCK_STREAM)
        sock.settimeout(10)
        sock.connect((host, port or self.port4))
        self.addCleanup(sock.close)
        return sock

    @staticmethod
    def read_reply(sock):
        data = b""
        while not data.endswith(b"\r\n"):
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        return data

    def ask(self, sock, line):
        sock.sendall(line)
        return self.read_reply(sock)


class SimpleReplies(ControlFixture):
    GREETING = re.compile(rb"^220 Dovra service 3\.80\.1\[x\] [^|\r\n]*\|ff\r\n$")

    def test_greeting_and_simple_replies_on_both_families(self):
        for host, family, port in (("127.0.0.1", socket.AF_INET, self.port4),
                                   ("::1", socket.AF_INET6, self.port6)):
            with self.subTest(family=family):
                sock = self.raw(host, family, port)
                self.assertRegex(self.read_reply(sock), self.GREETING)
                cases = [
                    (b"SYST\r\n", b"200 UNIX Type:L8\r\n"),
                    (b"syst\r\n", b"200 UNIX Type:L8\r\n"),
                    (b"NOOP\r\n", b"500 Login first\r\n"),
                    (b"CDC\r\n", b"550 Unknown command\r\n"),
                    (b"PLAY\r\n", b"500 Unknown command\r\n"),
                    (b"ABCD\r\n", b"500 Unknown command\r\n"),
                ]
                for line, want in cases:
                    self.assertEqual(self.ask(sock, line), want, line)

    def test_logged_in_noop_type_and_two_lines_in_one_packet(self):
        sock = self.raw()
        self.read_reply(sock)
        self.assertTrue(self.ask(sock, b"USER alice\r\n").startswith(b"331 "))
        self.assertTrue(self.ask(sock, f"PASS {PASSWORD}\r\n".encode()).startswith(b"230 "))
        self.assertRegex(self.ask(sock, b"NOOP\r\n"), rb"^200 Command OK\(\d+\)\r\n$")
        self.assertEqual(self.ask(sock, b"TYPE I\r\n"), b"200 Type set to I\r\n")
        self.assertEqual(self.ask(sock, b"TYPE A\r\n"), b"200 Please set type to I\r\n")
        sock.sendall(b"SYST\r\nPWD\r\n")
        data = b""
        while data.count(b"\r\n") < 2:
            data += sock.recv(4096)
        self.assertEqual(data, b'200 UNIX Type:L8\r\n257 "/" is current path\r\n')


class HostileLines(ControlFixture):
    def assert_closed_without_reply(self, sock):
        try:
            self.assertEqual(sock.recv(4096), b"")
        except ConnectionResetError:
            pass

    def test_bad_lines_close_the_session_without_reply(self):
        cases = [
            ("five-letter word", b"NOOPX\r\n"),
            ("two-letter word", b"NO\r\n"),
            ("eight leading blanks", b"        SYST\r\n"),
            ("1298 bytes without line end", b"A" * 1298),
        ]
        for label, line in cases:
            with self.subTest(label):
                sock = self.raw()
                self.read_reply(sock)
                sock.sendall(line)
                self.assert_closed_without_reply(sock)
        sock = self.raw()  # the daemon still serves
        self.assertTrue(self.read_reply(sock).startswith(b"220 "))

    def test_wrong_password_is_refused_and_closes_the_connection(self):
        sock = self.raw()
        self.read_reply(sock)
        self.ask(sock, b"USER alice\r\n")
        self.assertEqual(self.ask(sock, b"PASS not-the-password\r\n"), b"550 Login failed\r\n")
        self.assert_closed_without_reply(sock)

    def test_random_bytes_never_stop_the_service(self):
        import random
        rng = random.Random(7)
        for _ in range(40):
            sock = self.raw()
            self.read_reply(sock)
            try:
                sock.sendall(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 3000))))
                sock.settimeout(0.2)
                sock.recv(4096)
            except OSError:
                pass
            sock.close()
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port4, timeout=10)
        ftp.login("alice", PASSWORD)
        ftp.quit()

    def test_control_bytes_in_commands_cannot_forge_log_lines(self):
        forged = b"FTP user(0:1:0):demo Logined [10.9.9.9]"
        cases = [
            ("LF", b"USER x\n" + forged + b"\r\n", "USER x\\x0a"),
            ("CR", b"USER x\r" + forged + b"\r\n", "USER x\\x0d"),
            ("ESC and DEL", b"USER \x1b[2K\x7f\n" + forged + b"\r\n", "USER \\x1b[2K\\x7f\\x0a"),
        ]
        for label, line, shown in cases:
            with self.subTest(label):
                sock = self.raw()
                self.read_reply(sock)
                sock.sendall(line)
                sock.settimeout(2)
                try:
                    while sock.recv(4096):
                        pass
                except OSError:
                    pass
        self.install.stop()
        log = self.install.log_text()
        self.assertNotIn("\x1b", log)
        self.assertNotIn("\x7f", log)
        for text in log.splitlines():
            if "10.9.9.9" in text:  # only ever inside the escaped command line
                self.assertRegex(text, r"\\x0[ad]FTP user\(0:1:0\):demo Logined", text)
        for label, line, shown in cases:
            with self.subTest(label):
                self.assertIn(shown + forged.decode(), log)


class RapidSessions(ControlFixture):
    settings = dict(ControlFixture.settings, User_Max=3)

    def test_quick_connect_login_quit_cycles_never_find_the_table_full(self):
        for cycle in range(60):
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", self.port4, timeout=10)
            ftp.login("alice", PASSWORD)
            ftp.quit()


class RealClientLogins(ControlFixture):
    def test_ftplib_plain_login_and_navigation(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port4, timeout=10)
        self.assertTrue(ftp.login("alice", PASSWORD).startswith("230"))
        self.assertEqual(ftp.pwd(), "/")
        ftp.cwd("pub")
        self.assertEqual(ftp.pwd(), "/pub")
        self.assertEqual(ftp.sendcmd("SYST"), "200 UNIX Type:L8")
        ftp.quit()

    def test_ftplib_wrong_password_raises(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port4, timeout=10)
        self.addCleanup(ftp.close)
        with self.assertRaises(ftplib.error_perm):
            ftp.login("alice", "wrong")

    def test_dovractl_logs_in_with_the_proof(self):
        ctl = os.environ.get("DOVRA_CTL")
        if not ctl or not os.path.exists(ctl):
            self.skipTest("DOVRA_CTL does not name the companion tool")
        for extra in ([], ["-6"]):
            with self.subTest(args=extra):
                port = self.port6 if extra else self.port4
                result = subprocess.run([ctl, *extra, "-p", str(port), "-u", "alice", "pwd"],
                                        input=PASSWORD.encode() + b"\n", capture_output=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b'257 "/" is current path', result.stdout)
        result = subprocess.run([ctl, "-p", str(self.port4), "-u", "alice", "pwd"],
                                input=b"wrong\n", capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 2)


class OwnersCipherKey(dovra.DaemonTestCase):
    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 0}

    def test_newkey_then_encipher_gives_a_password_the_service_accepts(self):
        ctl = os.environ.get("DOVRA_CTL")
        if not ctl or not os.path.exists(ctl):
            self.skipTest("DOVRA_CTL does not name the companion tool")
        install = self.make_install()
        set_ini = install.path("config", "set.ini")
        with open(set_ini) as f:
            before = f.read()

        def run(*args, password=None):
            return subprocess.run([ctl, *args], capture_output=True, timeout=30,
                                  input=(password + "\n").encode() if password else b"")

        for label, args in (("no set.ini named", []), ("set.ini without a key", ["-c", set_ini])):
            with self.subTest(label):
                refused = run(*args, "encipher", password=PASSWORD)
                self.assertEqual(refused.returncode, 1)
                self.assertIn(b"newkey", refused.stderr)
                self.assertEqual(refused.stdout, b"")

        self.assertEqual(run("-c", set_ini, "newkey").returncode, 0)
        self.assertEqual(os.stat(set_ini).st_mode & 0o777, 0o600)
        with open(set_ini) as f:
            after = f.read()
        self.assertTrue(after.startswith(before), after)
        self.assertRegex(after, r"\[DovraSvrSetStr\]\nConfig_CipherKey=[0-9a-f]{64}\n")
        self.assertEqual(run("-c", set_ini, "newkey").returncode, 1)  # keeps its key

        value = run("-c", set_ini, "encipher", password=PASSWORD)
        self.assertEqual(value.returncode, 0, value.stderr)
        install.write_config("myaccount.ini", "[User_admin]\nActive_Mode=1\nAccess_Level=9\n"
                             f"User_Name=alice\nSPass_Word={value.stdout.decode().strip()}\n")
        self.assertEqual(install.start(), 0, install.log_text())
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", install.settings["Port_Service"], timeout=10)
        ftp.login("alice", PASSWORD)
        ftp.quit()
        install.stop()
        self.assertNotIn("Warning: SPass_Word", install.log_text())


if __name__ == "__main__":
    unittest.main()
