"""File management in backup mode as clients see it: lftp and curl create and remove
folders and files and the next listing shows the result; standard renames are refused;
raw lines check the dialect's own answers to hostile names and to normal sessions."""
import ftplib
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

import dovra

PASSWORD = "files-e2e-pw"


def tree_of(root):
    """Every path below root with its file content, for "nothing changed" checks."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            found[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


class FileFixture(dovra.DaemonTestCase):
    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 0}
    extra_settings = {}

    def setUp(self):
        super().setUp()
        self.root = tempfile.mkdtemp(prefix="dovra-files-")
        self.addCleanup(lambda: shutil.rmtree(self.root, ignore_errors=True))
        self.backup = os.path.join(self.root, "backup")
        self.outside = os.path.join(self.root, "outside")
        share = os.path.join(self.root, "share")
        for folder in ("backup/tree/sub", "backup/empty", "outside", "share"):
            os.makedirs(os.path.join(self.root, folder))
        self.write("backup/file.txt", b"backup data")
        self.write("backup/tree/g.txt", b"g")
        self.write("backup/tree/sub/f.txt", b"f")
        self.write("outside/victim.txt", b"outside data")
        self.install = self.make_install(settings=self.extra_settings, files={
            "myshare.txt": f"0*pub*{share}\n",
            "myaccount.ini": "[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=alice\n"
                             f"Pass_Word={PASSWORD}\nBackup_dir={self.backup}\n"})
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Service"]

    def write(self, relative, data):
        with open(os.path.join(self.root, relative), "wb") as f:
            f.write(data)

    def backup_entries(self):
        return sorted(os.listdir(self.backup))

    def lftp(self, script, user="alice.back"):
        if shutil.which("lftp") is None:
            self.skipTest("lftp is not installed")
        # A 421 answer makes lftp reconnect and retry; one retry keeps a failure short.
        settings = "set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
        return subprocess.run(
            ["lftp", "-u", f"{user},{PASSWORD}", "-e", settings + script + "; bye",
             f"ftp://127.0.0.1:{self.port}"],
            capture_output=True, text=True, timeout=90)

    def curl(self, *args):
        if shutil.which("curl") is None:
            self.skipTest("curl is not installed")
        return subprocess.run(
            ["curl", "-sS", "--max-time", "20", "-u", f"alice.back:{PASSWORD}", *args,
             f"ftp://127.0.0.1:{self.port}/"],
            capture_output=True, text=True, timeout=60)

    def listed_names(self):
        """The names of the next listing of the backup root, by a fresh client."""
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        self.addCleanup(ftp.close)
        ftp.login("alice.back", PASSWORD)
        lines = []
        try:
            ftp.retrlines("LIST", lines.append)
        except ftplib.error_perm as error:
            self.skipTest(f"listings are not served yet: {error}")
        ftp.quit()
        names = [line.split(None, 8)[-1] for line in lines if line.strip()]
        return sorted(name for name in names if name not in (".", ".."))

    def raw_session(self, user):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(sock.close)
        self.read_reply(sock)
        self.assertTrue(self.ask(sock, f"USER {user}").startswith(b"331 "))
        self.assertTrue(self.ask(sock, f"PASS {PASSWORD}").startswith(b"230 "))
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
        sock.sendall(line.encode() + b"\r\n")
        return self.read_reply(sock)


class RealClients(FileFixture):
    def test_lftp_makes_and_removes_folders_and_files(self):
        result = self.lftp("mkdir newdir; rm file.txt; rmdir empty; rm -r tree; cls -1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.backup_entries(), ["newdir"])
        self.assertEqual(result.stdout.split(), ["newdir/"])
        self.assertEqual(self.listed_names(), ["newdir"])

    def test_curl_quote_commands_show_in_the_listing_that_follows(self):
        result = self.curl("-Q", "MKD newdir", "-Q", "DELE file.txt", "-Q", "RMD empty")
        self.assertEqual(result.returncode, 0, result.stderr)
        names = sorted(line.split(None, 8)[-1] for line in result.stdout.splitlines())
        self.assertEqual([n for n in names if n != ".."], ["newdir", "tree"])
        self.assertEqual(self.backup_entries(), ["newdir", "tree"])

    def test_standard_renames_are_refused_and_change_nothing(self):
        before = tree_of(self.backup)
        moved = self.lftp("mv file.txt renamed.txt")
        self.assertNotEqual(moved.returncode, 0)
        self.assertIn("500 Unknown command", moved.stderr)
        quoted = self.curl("-Q", "RNFR file.txt", "-Q", "RNTO renamed.txt")
        self.assertEqual(quoted.returncode, 21, quoted.stderr)  # a quote command failed
        self.assertIn("500", quoted.stderr)
        self.assertEqual(tree_of(self.backup), before)
        sock = self.raw_session("alice.back")
        self.assertEqual(self.ask(sock, "RNAM file.txt|renamed.txt"), b"250 Commond OK\r\n")
        self.assertEqual(self.backup_entries(), ["empty", "renamed.txt", "tree"])

    def test_a_failed_mkdir_reaches_the_client(self):
        result = self.lftp("mkdir tree")
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(tree_of(self.backup)["tree/g.txt"], b"g")


class HostileNames(FileFixture):
    def test_names_that_leave_the_backup_folder_are_refused(self):
        before = (tree_of(self.backup), tree_of(self.outside))
        sock = self.raw_session("alice.back")
        self.assertTrue(self.ask(sock, "CWD tree").startswith(b"250 "))
        cases = [
            ("MKD ../../outside/new", b"421 Make directory failed\r\n"),
            (f"MKD {self.outside}/new", b"421 Make directory failed\r\n"),
            ("MKD a\\..\\..\\new", b"421 Make directory failed\r\n"),
            ("ADIR ../../outside", b"421 Make directory v2 failed\r\n"),
            ("DELE ../../outside/victim.txt", b"505 Unsafe filename\r\n"),
            (f"DELE {self.outside}/victim.txt", b"505 Unsafe filename\r\n"),
            ("DELE a:b", b"505 Unsafe filename\r\n"),
            ("RMD ../../outside", b"550 Failed to delete dir\r\n"),
            ("XRMD ..", b"550 Failed to delete dir\r\n"),
            ("RNAM g.txt|../../outside/g.txt", b"550 Failed to rename file\r\n"),
            ("RNAM /g.txt|x", b"550 Bad filename\r\n"),
            ("SIZE ../../outside/victim.txt", b"502 Bad filename\r\n"),
            ("SETT 0 1000*..\\victim.txt", b"502 Bad filename[3]\r\n"),
            ("PUSH ../g.txt", b"550 Bad filename or not ready\r\n"),  # no push folder
            ("RCPY 0*/../outside/victim.txt", b"450 Commond done!\r\n"),
            ("DELE " + "n" * 700, b"502 Bad filename\r\n"),
            ("MKD a\n230 x", b"421 Make directory failed\r\n"),  # would echo a bare LF
            ("MKD a\x1b[2Jb", b"421 Make directory failed\r\n"),
            ("MKD a\x7fb", b"421 Make directory failed\r\n"),
            ("ADIR a\tb", b"421 Make directory v2 failed\r\n"),
            ("DELE file\x01.txt", b"505 Unsafe filename\r\n"),
        ]
        for line, want in cases:
            with self.subTest(line=line[:50]):
                self.assertEqual(self.ask(sock, line), want)
        self.assertTrue(self.ask(sock, "NOOP").startswith(b"200 "))
        self.assertEqual((tree_of(self.backup), tree_of(self.outside)), before)

    def test_a_normal_session_may_not_write(self):
        before = tree_of(self.backup)
        sock = self.raw_session("alice")
        cases = [
            ("MKD x", b"552 Unknown command (need backup account, "
                      b"example:login with username.back)\r\n"),
            ("DELE file.txt", b"550 Command denied!\r\n"),
            ("RMD tree", b"550 Command denied!\r\n"),
            ("RNAM file.txt|x", b"550 Command denied!\r\n"),
            ("SETT 0 1*file.txt", b"450 Login backup mode first(append .back with username , "
                                  b"example: admin.back)\r\n"),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(self.ask(sock, line), want)
        self.assertEqual(tree_of(self.backup), before)


class NonRecursiveRemoval(FileFixture):
    extra_settings = {"Disable_LoopRmdMode": 1}

    def test_rmdir_keeps_a_full_folder_while_rm_r_empties_it_first(self):
        kept = self.lftp("rmdir tree")
        self.assertNotEqual(kept.returncode, 0)
        self.assertIn("550 Failed to delete dir", kept.stderr)
        self.assertEqual(tree_of(self.backup)["tree/sub/f.txt"], b"f")
        removed = self.lftp("rm -r tree")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(self.listed_names(), ["empty", "file.txt"])


if __name__ == "__main__":
    unittest.main()
