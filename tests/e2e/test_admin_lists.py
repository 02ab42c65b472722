"""The administrator's lists and KILL against the daemon: the session and visitor
lists over a plain FTP client, KILL of a download in progress, and dovractl's
sessions, visitors and kill tables with their exit codes."""
import ftplib
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import dovra

PASSWORD = "lists-e2e-pw"
GUEST_PASSWORD = "lists-guest-pw"
BIG = os.urandom(1024) * (24 * 1024)  # 24 MiB: far more than the socket buffers hold


def reply(client, line):
    """The server's whole reply to one line, refusals included (ftplib raises on them);
    the lines of a multi-line reply are joined with a line feed."""
    try:
        return client.sendcmd(line)
    except ftplib.Error as error:
        return str(error)


class ListsFixture(dovra.DaemonTestCase):
    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 0, "Iprecord_Enable": 1}

    def setUp(self):
        super().setUp()
        self.tree = tempfile.mkdtemp(prefix="dovra-lists-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.pub = os.path.join(self.tree, "pub")
        os.makedirs(self.pub)
        with open(os.path.join(self.pub, "big.bin"), "wb") as f:
            f.write(BIG)
        accounts = ("[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=alice\n"
                    f"Pass_Word={PASSWORD}\n"
                    "[User_guest]\nActive_Mode=1\nAccess_Level=9\nUser_Name=bob\n"
                    f"Pass_Word={GUEST_PASSWORD}\n")
        self.install = self.make_install(files={
            "myshare.txt": f"0*pub*{self.pub}\n", "myaccount.ini": accounts})
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Service"]

    def connect(self, user=None):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(client.close)
        if user == "alice":
            client.login("alice", PASSWORD)
        elif user == "bob":
            client.login("bob", GUEST_PASSWORD)
        return client

    def ctl(self, *args, user="alice", password=PASSWORD):
        ctl = os.environ.get("DOVRA_CTL")
        if not ctl or not os.path.exists(ctl):
            self.skipTest("DOVRA_CTL does not name the companion tool")
        return subprocess.run([ctl, "-p", str(self.port), "-u", user, *args],
                              input=(password + "\n").encode(), capture_output=True, timeout=30)

    @staticmethod
    def slot_of(fsls, user):
        match = re.search(r"200-Ipv4\((\d+):\d+\) [^\n]* user: " + re.escape(user) + " ", fsls)
        return int(match.group(1)) if match else None


class OverFtp(ListsFixture):
    def test_gate_and_lists(self):
        anonymous = self.connect()
        bob = self.connect("bob")
        alice = self.connect("alice")
        for word in ("FSLS", "HSLS", "KILL 0 0", "VFLS", "VFCL", "VBLS", "VFUL"):
            with self.subTest(word):
                self.assertEqual(reply(anonymous, word), "500 Login first")
                self.assertEqual(reply(bob, word), "550 Unknown command")
        fsls = reply(alice, "FSLS")
        self.assertRegex(fsls, r"\n200 Ftp:\d+$")
        self.assertIsNotNone(self.slot_of(fsls, "bob"), fsls)
        self.assertIsNotNone(self.slot_of(fsls, "alice"), fsls)
        self.assertRegex(reply(alice, "HSLS"), r"^200 Http:\d+$")
        self.assertRegex(reply(alice, "VFLS"),
                         r"^(200-Ftp: 127\.0\.0\.1 time:[0-9: -]+ \[-:\d+\]\n)+"
                         r"200 Ftp l-vistor list$")
        self.assertEqual(reply(alice, "FDLS"), "200 No data")
        self.assertRegex(reply(alice, "VFUL"), r"(?s)^200-Admin:127\.0\.0\.1 time .*\n200 End\.$")

    def test_kill_of_a_download_in_progress(self):
        alice = self.connect("alice")
        bob = self.connect("bob")
        bob.voidcmd("TYPE I")
        data = bob.transfercmd("RETR /pub/big.bin")
        self.addCleanup(data.close)
        self.assertEqual(len(data.recv(1024)), 1024)  # then bob reads no more
        slot = self.slot_of(reply(alice, "FSLS"), "bob")
        self.assertIsNotNone(slot)
        self.assertEqual(reply(alice, f"KILL {slot} 0"), "200 Command OK [Yes]")
        # The slot goes free: bob vanishes from the list, and a second KILL finds nothing.
        self.assertTrue(dovra.wait_until(
            lambda: self.slot_of(reply(alice, "FSLS"), "bob") is None, 10))
        self.assertEqual(reply(alice, f"KILL {slot} 0"), "200 Command OK [No]")
        with open(os.path.join(self.pub, "big.bin"), "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(BIG).digest())


class WithDovractl(ListsFixture):
    def test_sessions_visitors_and_kill(self):
        bob = self.connect("bob")
        self.addCleanup(bob.close)
        sessions = self.ctl("sessions")
        self.assertEqual(sessions.returncode, 0, sessions.stderr)
        text = sessions.stdout.decode()
        self.assertRegex(text, r"^FTP sessions: 2\nID +SERIAL +PEER +USER +AGE\(s\) +DOWN +UP +STATE\n")
        self.assertIn("\nHTTP sessions: 0\n", text)
        match = re.search(r"^(v4:\d+) +\d+ +127\.0\.0\.1 +bob +", text, re.M)
        self.assertIsNotNone(match, text)
        target = match.group(1)

        visitors = self.ctl("visitors")
        self.assertEqual(visitors.returncode, 0, visitors.stderr)
        shown = visitors.stdout.decode()
        self.assertRegex(shown, r"FTP logins:\nPEER +LAST SEEN +REASON +HITS\n127\.0\.0\.1 ")
        self.assertIn("FTP downloads: (none)\n", shown)
        self.assertRegex(shown, r"\nGuest +127\.0\.0\.1 +\d\d:\d\d:\d\d ")
        self.assertRegex(shown, r"\nProxy +never\n")

        killed = self.ctl("kill", target)
        self.assertEqual(killed.returncode, 0, killed.stderr)
        self.assertEqual(killed.stdout.decode(), f"killed session {target}\n")
        with self.assertRaises((EOFError, OSError, ftplib.Error)):
            for _ in range(50):
                bob.voidcmd("NOOP")
                time.sleep(0.1)
        # The tool's own next session may take the freed slot, so an empty one is asked.
        self.assertTrue(dovra.wait_until(
            lambda: b" bob " not in self.ctl("sessions").stdout, 10))
        again = self.ctl("kill", "v4:40")
        self.assertEqual(again.returncode, 3)
        self.assertIn(b"no live session in slot v4:40", again.stderr)

        refused = self.ctl("sessions", user="bob", password=GUEST_PASSWORD)
        self.assertEqual(refused.returncode, 3)
        self.assertIn(b"550 Unknown command", refused.stderr)
        bad = self.ctl("kill", "v7:1")
        self.assertEqual(bad.returncode, 1)


if __name__ == "__main__":
    unittest.main()
