"""The server report written at start and the administrator's status commands against a
running daemon: report.txt readable by its owner alone and without passwords, INFO,
INFM, HINF, SNAP and VERS over FTP with their refusals (INFO and HINF also over FTPS),
and dovractl's status, info, report and snapshot with their exit statuses."""
import ftplib
import glob
import os
import shutil
import ssl
import stat
import subprocess
import tempfile
import unittest

import dovra

PASSWORD = "info-e2e-admin-pw"
GUEST_PASSWORD = "info-e2e-guest-pw"
CODE_SIGN = 987654321


def reply(client, line):
    """The server's reply to one line, refusals included (ftplib raises on them)."""
    try:
        return client.sendcmd(line)
    except ftplib.Error as error:
        return str(error)


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class AdminInfo(dovra.DaemonTestCase):
    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 0, "Code_Sign": CODE_SIGN}

    def setUp(self):
        super().setUp()
        self.tree = tempfile.mkdtemp(prefix="dovra-info-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.pub = os.path.join(self.tree, "pub")
        os.makedirs(self.pub)

    def start(self, strings=None, **settings):
        accounts = ("[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=alice\n"
                    f"Pass_Word={PASSWORD}\n"
                    "[User_guest]\nActive_Mode=1\nAccess_Level=1\nUser_Name=bob\n"
                    f"Pass_Word={GUEST_PASSWORD}\n")
        self.install = self.make_install(settings=settings, files={
            "myshare.txt": f"2*pub*{self.pub}\n", "myaccount.ini": accounts})
        if strings:
            with open(self.install.path("config", "set.ini"), "a") as f:
                f.write("[DovraSvrSetStr]\n" + "".join(f"{k}={v}\n" for k, v in strings.items()))
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Service"]

    def connect(self, user=None, password=None):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(client.close)
        if user:
            client.login(user, password)
        return client

    def snapshots(self):
        return glob.glob(self.install.path("config", "Snap_*.txt"))

    def ctl(self, *args, user="alice", password=PASSWORD):
        ctl = os.environ.get("DOVRA_CTL")
        if not ctl or not os.path.exists(ctl):
            self.skipTest("DOVRA_CTL does not name the companion tool")
        return subprocess.run([ctl, "-p", str(self.port), "-u", user, *args],
                              input=(password + "\n").encode(), capture_output=True, timeout=30)

    def test_report_at_start_is_owner_only_and_holds_no_password(self):
        self.start()
        path = self.install.path("config", "report.txt")
        self.assertEqual(mode_of(path), 0o600)
        with open(path, "rb") as f:
            report = f.read().decode("utf-8", "replace")
        self.assertTrue(report.startswith("Dovra server report [version: 3.80 release:1 "
                                          "build:1025]\r\n"))
        self.assertIn(f"sign code:{CODE_SIGN} ", report)
        self.assertIn("name:alice\r\n", report)
        self.assertIn("name:bob\r\n", report)
        self.assertIn(f"Map dir [2:0]: pub | {self.pub}/\r\n", report)
        self.assertNotIn(PASSWORD, report)
        self.assertNotIn(GUEST_PASSWORD, report)

    def test_report_disabled(self):
        self.start(Report_Disable=1)
        self.assertFalse(os.path.exists(self.install.path("config", "report.txt")))

    def test_status_commands_over_ftp(self):
        self.start()
        anonymous = self.connect()
        bob = self.connect("bob", GUEST_PASSWORD)
        alice = self.connect("alice", PASSWORD)
        for word in ("INFO", "INFM", "HINF", "SNAP"):
            with self.subTest(word):
                self.assertEqual(reply(anonymous, word), "500 Login first")
                self.assertEqual(reply(bob, word), "550 Unknown command")
        self.assertEqual(self.snapshots(), [])
        self.assertRegex(reply(anonymous, "VERS"), r"^200 380 1 \d+ 1025$")

        lines = []
        alice.putcmd("INFO")
        text = alice.getmultiline()
        lines = text.split("\n")
        self.assertTrue(lines[0].startswith("200-Server information (Ipv4=3 Ipv6=0 "), text)
        self.assertTrue(any(" alice [" in line for line in lines), text)
        self.assertTrue(any(" bob [" in line for line in lines), text)
        self.assertTrue(lines[-1].startswith("200 Up:") and lines[-1].endswith("--End"), text)

        status = reply(alice, "INFM")
        self.assertTrue(status.startswith("200 3.80(x)[1025 -] ftp session 3:0("), status)
        alice.putcmd("HINF")
        self.assertTrue(alice.getmultiline().startswith("200-Dovra web service, ipv4:Enable"))

        self.assertEqual(reply(alice, "SNAP"), "200 Success")
        snapshots = self.snapshots()
        self.assertEqual(len(snapshots), 1)
        self.assertEqual(mode_of(snapshots[0]), 0o600)
        with open(snapshots[0], "rb") as f:
            snapshot = f.read().decode("utf-8", "replace")
        self.assertIn("ftp session 3:0(", snapshot)
        self.assertNotIn(PASSWORD, snapshot)

    def test_information_reports_are_refused_over_tls(self):
        key = os.path.join(self.tree, "key.pem")
        cert = os.path.join(self.tree, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
                       check=True, capture_output=True, timeout=60)
        self.start(strings={"TLS_certificatefile": cert, "TLS_privatekeyfile": key},
                   Ftpssl_Ipv4=1)
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        tls = ftplib.FTP_TLS(context=context)
        tls.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(tls.close)
        tls.auth()
        tls.login("alice", PASSWORD)
        self.assertEqual(reply(tls, "INFO"), "450 This command is disabled under tls-ssl")
        self.assertEqual(reply(tls, "HINF"), "450 This command is disabled under tls_ssl")
        self.assertTrue(reply(tls, "INFM").startswith("200 3.80(x)"))

    def test_dovractl_status_info_report_snapshot(self):
        self.start()
        status = self.ctl("status")
        self.assertEqual(status.returncode, 0, status.stderr)
        text = status.stdout.decode()
        self.assertTrue(text.startswith("version: 3.80(x)[1025 -]\nftp session 1:0("), text)
        self.assertIn("\nStart:", text)

        report = self.ctl("report")
        self.assertEqual(report.returncode, 0, report.stderr)
        self.assertTrue(report.stdout.decode().startswith("200 3.80(x)[1025 -] ftp session"))

        info = self.ctl("info")
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertIn(" alice [", info.stdout.decode())

        snapshot = self.ctl("snapshot")
        self.assertEqual(snapshot.returncode, 0, snapshot.stderr)
        self.assertEqual(snapshot.stdout.decode(), "200 Success\n")
        self.assertEqual(len(self.snapshots()), 1)

        for command in ("status", "info", "report", "snapshot"):
            with self.subTest(command):
                refused = self.ctl(command, user="bob", password=GUEST_PASSWORD)
                self.assertEqual(refused.returncode, 3, refused.stdout)
                self.assertIn("550 Unknown command", refused.stderr.decode())
        self.assertEqual(len(self.snapshots()), 1)


if __name__ == "__main__":
    unittest.main()
