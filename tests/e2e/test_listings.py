"""Directory listings as clients see them: LIST, NLST and MLSD of a shared folder, of
the virtual root and of a backup folder, through ftplib, curl, lftp and raw lines."""
import datetime
import ftplib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import dovra

PASSWORD = "listing-test-pw"
ADMIN_PASSWORD = "listing-admin-pw"
JULY_2020 = 1593835520          # 0x5f000000
FIVE_JANUARY_2024 = 1704456000  # 2024-01-05 12:00 UTC
FIVE_GIB = 5 * 1024 ** 3
UTF8_NAME = "Grüße 音乐.txt"


def fixed_dir(name):
    return f"drw-rw-rw- 1 user group 0 May 10 2000 {name}"


def fixed_file(name, size):
    return f"-rw-rw-rw- 1 user group {size} May 10 2000 {name}"


def utc_date(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime(" %b %d %Y ")


# The folder /music as every client should see it in the Unix format: the parent,
# the one subfolder, then the files in the order the file system returns them.
MUSIC_DIRS = [fixed_dir(".."), fixed_dir("sub")]
MUSIC_FILES = {fixed_file("song 1.mp3", 255), fixed_file(UTF8_NAME, 1),
               fixed_file("big.iso", FIVE_GIB)}
ROOT_GUEST = [fixed_dir("music"), fixed_dir("empty")]


class ListingFixture(dovra.DaemonTestCase):
    """A daemon with three shared folders and two accounts:
    music (level 0): sub/inner file.txt, "song 1.mp3", a UTF-8 name, a 5 GiB sparse file,
                     a hidden file and folder, a symbolic link
    secret (level 9), empty (level 0); the guest's backup folder holds "b file.bin"."""

    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 1, "Mlsd_Enable": 1}

    def setUp(self):
        super().setUp()
        self.tree = tempfile.mkdtemp(prefix="dovra-listing-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.build_tree()
        shares = (f"0*music*{self.tree}/music\n9*secret*{self.tree}/secret\n"
                  f"0*empty*{self.tree}/empty\n")
        accounts = ("[User_guest]\nActive_Mode=1\nAccess_Level=1\nUser_Name=alice\n"
                    f"Pass_Word={PASSWORD}\nBackup_dir={self.tree}/backup\n"
                    "[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=boss\n"
                    f"Pass_Word={ADMIN_PASSWORD}\n")
        self.install = self.make_install(files={"myshare.txt": shares, "myaccount.ini": accounts})
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Service"]

    def put(self, relative, data, mtime=None):
        path = os.path.join(self.tree, relative)
        with open(path, "wb") as f:
            f.write(data)
        if mtime is not None:
            os.utime(path, (mtime, mtime))

    def build_tree(self):
        for folder in ("music/sub", "music/.hidden folder", "secret", "empty", "backup"):
            os.makedirs(os.path.join(self.tree, folder))
        self.put("music/song 1.mp3", b"s" * 255, JULY_2020)
        self.put(f"music/{UTF8_NAME}", b"u")
        self.put("music/.hidden", b"h")
        self.put("music/sub/inner file.txt", b"inner", JULY_2020)
        self.put("secret/top.txt", b"t")
        self.put("backup/b file.bin", b"b" * 1234, FIVE_JANUARY_2024)
        with open(os.path.join(self.tree, "music/big.iso"), "wb") as f:
            f.truncate(FIVE_GIB)
        os.symlink(os.path.join(self.tree, "music/song 1.mp3"),
                   os.path.join(self.tree, "music/link.mp3"))

    def ftp(self, user="alice", password=PASSWORD):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.port, timeout=15)
        self.addCleanup(client.close)
        self.assertTrue(client.login(user, password).startswith("230"))
        return client


class FtplibListings(ListingFixture):
    def test_dir_of_a_folder_shows_parent_then_folders_then_files(self):
        lines = []
        self.assertEqual(self.ftp().retrlines("LIST /music", lines.append), "226 Transfer done")
        self.assertEqual(lines[:2], MUSIC_DIRS)
        self.assertEqual(set(lines[2:]), MUSIC_FILES)
        self.assertEqual(len(lines), 5)  # no hidden name, no link

    def test_nlst_gives_file_names_of_a_folder_and_slashed_names_at_the_root(self):
        client = self.ftp()
        self.assertEqual(sorted(client.nlst("/music")), sorted(["song 1.mp3", UTF8_NAME, "big.iso"]))
        self.assertEqual(client.nlst(), ["/music/", "/empty/"])
        self.assertEqual(self.ftp("boss", ADMIN_PASSWORD).nlst(),
                         ["/music/", "/secret/", "/empty/"])

    def test_root_lists_the_reachable_folders_in_table_order(self):
        for user, password, want in (
                ("alice", PASSWORD, ROOT_GUEST),
                ("boss", ADMIN_PASSWORD, [fixed_dir("music"), fixed_dir("secret"),
                                          fixed_dir("empty")])):
            with self.subTest(user=user):
                lines = []
                self.ftp(user, password).dir(lines.append)
                self.assertEqual(lines, want)

    def test_current_folder_and_relative_names(self):
        client = self.ftp()
        client.cwd("/music")
        lines = []
        client.dir(lines.append)
        self.assertEqual(lines[:2], MUSIC_DIRS)
        lines = []
        client.dir("sub", lines.append)
        self.assertEqual(lines, [fixed_dir(".."), fixed_file("inner file.txt", 5)])

    def test_empty_folder_lists_the_parent_alone_and_nlst_nothing(self):
        client = self.ftp()
        lines = []
        client.dir("/empty", lines.append)
        self.assertEqual(lines, [fixed_dir("..")])
        names = []
        self.assertEqual(client.retrlines("NLST /empty", names.append), "226 Transfer done")
        self.assertEqual(names, [])

    def test_refused_paths_answer_446_and_the_session_goes_on(self):
        client = self.ftp()
        for path in ("/secret", "/nope", "/music/../..", "/music/sub/../../..", "-la /music"):
            with self.subTest(path=path):
                with self.assertRaises(ftplib.error_temp) as raised:
                    client.dir(path, lambda line: None)
                self.assertEqual(str(raised.exception), "446 Server error or bad parameters")
        self.assertEqual(client.voidcmd("NOOP")[:3], "200")


class RawListings(ListingFixture):
    """Raw lines, so that every byte of the data and the replies can be compared."""

    def control(self, user="alice", password=PASSWORD):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=15)
        self.addCleanup(sock.close)
        self.reader = sock.makefile("rb")
        self.assertTrue(self.reply().startswith(b"220"))
        self.assertTrue(self.ask(sock, f"USER {user}").startswith(b"331"))
        self.assertTrue(self.ask(sock, f"PASS {password}").startswith(b"230"))
        return sock

    def reply(self):
        return self.reader.readline()

    def ask(self, sock, line):
        sock.sendall(line.encode() + b"\r\n")
        return self.reply()

    def listing(self, sock, command):
        """PASV, the command, the whole data stream; returns (data, replies)."""
        answer = self.ask(sock, "PASV")
        numbers = re.search(rb"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", answer)
        self.assertIsNotNone(numbers, answer)
        port = int(numbers.group(5)) * 256 + int(numbers.group(6))
        sock.sendall(command.encode() + b"\r\n")
        with socket.create_connection(("127.0.0.1", port), timeout=15) as data_sock:
            chunks = []
            while chunk := data_sock.recv(65536):
                chunks.append(chunk)
        replies = [self.reply(), self.reply()]
        return b"".join(chunks), replies

    def assert_done(self, replies):
        self.assertEqual(replies, [b"150 start pasv or fixed connect 1 [Clear]\r\n",
                                   b"226 Transfer done\r\n"])

    def test_lines_end_in_crlf_in_every_format(self):
        inner = "inner file.txt"
        cases = (
            ("LIST", "LIST /music/sub",
             f"{fixed_dir('..')}\r\n{fixed_file(inner, 5)}\r\n"),
            ("NLST", "NLST /music/sub", f"{inner}\r\n"),
            ("MLSD", "MLSD", f"type=file;modify={JULY_2020};size=5; {inner}\r\n"),
            ("simple", "LIST /music/sub", f"5 1 5f000000 |{inner}\r\n"),
        )
        for label, command, want in cases:
            with self.subTest(label):
                sock = self.control()
                if label == "MLSD":
                    self.assertTrue(self.ask(sock, "CWD /music/sub").startswith(b"250"))
                if label == "simple":
                    self.assertEqual(self.ask(sock, "SLST"), b"201 Simple list mode is on\r\n")
                data, replies = self.listing(sock, command)
                self.assert_done(replies)
                self.assertEqual(data, want.encode())

    def test_mlsd_lists_folders_then_files_and_refuses_an_argument(self):
        sock = self.control()
        self.assertEqual(self.ask(sock, "MLSD /music"), b"502 No parameter allowed!\r\n")
        self.assertTrue(self.ask(sock, "CWD /music").startswith(b"250"))
        data, replies = self.listing(sock, "MLSD")
        self.assert_done(replies)
        lines = data.decode().split("\r\n")
        self.assertEqual(lines[0], "type=cdir;modify=0; sub")
        self.assertEqual(set(lines[1:-1]), {
            f"type=file;modify={JULY_2020};size=255; song 1.mp3",
            f"type=file;modify={os.stat(os.path.join(self.tree, 'music', UTF8_NAME)).st_mtime_ns // 10**9};size=1; {UTF8_NAME}",
            f"type=file;modify={os.stat(os.path.join(self.tree, 'music/big.iso')).st_mtime_ns // 10**9};size={FIVE_GIB}; big.iso"})
        self.assertEqual(lines[-1], "")

    def test_backup_user_sees_real_dates(self):
        sock = self.control("alice.back")
        before = utc_date(time.time())
        data, replies = self.listing(sock, "LIST")
        self.assert_done(replies)
        if before != utc_date(time.time()):
            self.skipTest("the UTC day changed during the listing")
        self.assertEqual(data.decode(),
                         f"drwx---rwx 0 user group 0  {before}..\r\n"
                         "-rwx---rwx 0 user group 1234   Jan 05 2024 b file.bin\r\n")

    def test_unknown_path_opens_and_closes_the_data_connection_with_446(self):
        sock = self.control()
        data, replies = self.listing(sock, "LIST /nope")
        self.assertEqual(data, b"")
        self.assertEqual(replies, [b"150 start pasv or fixed connect 1 [Clear]\r\n",
                                   b"446 Server error or bad parameters\r\n"])

    def test_without_a_data_connection_listing_is_refused(self):
        sock = self.control()
        for command in ("LIST", "NLST /music", "MLSD"):
            with self.subTest(command):
                self.assertEqual(self.ask(sock, command), b"500 Socket not ready\r\n")

    def test_input_behind_the_list_line_aborts_before_any_connection(self):
        sock = self.control()
        self.assertTrue(self.ask(sock, "PASV").startswith(b"227"))
        sock.sendall(b"LIST\r\nNOOP\r\n")
        self.assertEqual(self.reply(), b"426 Transfer aborted!\r\n")
        self.assertTrue(self.reply().startswith(b"200"))

    def test_hostile_arguments_never_leave_the_shared_folders(self):
        sock = self.control()
        refused = b"446 Server error or bad parameters\r\n"
        for argument in ("/music/..", "/music/../secret", "..\\..\\", "/music/%2e%2e/%2e%2e",
                         "/music/sub/../../../etc", "/music/ ..", "**", "/music/" + "x" * 1020):
            with self.subTest(argument=argument[:40]):
                data, replies = self.listing(sock, f"LIST {argument}")
                # Refused, or a name that is no folder here: then it lists as empty.
                self.assertIn((replies[1], data), ((refused, b""), (b"226 Transfer done\r\n",
                                                    f"{fixed_dir('..')}\r\n".encode())))
        self.assertTrue(self.ask(sock, "NOOP").startswith(b"200"))


class ListOptions(ListingFixture):
    settings = dict(ListingFixture.settings, Ftp_Listextendpara=1)

    def test_client_options_are_stripped_before_the_path(self):
        client = self.ftp()
        for argument in ("-la /music", "-al /music", "-l /music", "-a   /music"):
            with self.subTest(argument=argument):
                lines = []
                client.retrlines(f"LIST {argument}", lines.append)
                self.assertEqual(lines[:2], MUSIC_DIRS)
                self.assertEqual(set(lines[2:]), MUSIC_FILES)
        lines = []
        client.retrlines("LIST -la", lines.append)
        self.assertEqual(lines, ROOT_GUEST)


class CurlListings(ListingFixture):
    def curl(self, *args):
        result = subprocess.run(["curl", "-sS", "--max-time", "30", *args],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode().splitlines()

    def url(self, path):
        return f"ftp://alice:{PASSWORD}@127.0.0.1:{self.port}{path}"

    def test_folder_and_root_in_every_data_mode(self):
        for mode in ([], ["--disable-epsv"], ["-P", "127.0.0.1"]):
            with self.subTest(mode=mode):
                lines = self.curl(*mode, self.url("/music/"))
                self.assertEqual(lines[:2], MUSIC_DIRS)
                self.assertEqual(set(lines[2:]), MUSIC_FILES)
                self.assertEqual(self.curl(*mode, self.url("/")), ROOT_GUEST)

    def test_folder_over_ipv6(self):
        port6 = self.install.settings["Port_Serviceipv6"]
        lines = self.curl("-g", f"ftp://alice:{PASSWORD}@[::1]:{port6}/music/")
        self.assertEqual(lines[:2], MUSIC_DIRS)
        self.assertEqual(set(lines[2:]), MUSIC_FILES)

    def test_list_only_gives_the_file_names(self):
        self.assertEqual(sorted(self.curl("--list-only", self.url("/music/"))),
                         sorted(["song 1.mp3", UTF8_NAME, "big.iso"]))


@unittest.skipUnless(shutil.which("lftp"), "lftp is not installed")
class LftpListings(ListingFixture):
    def lftp(self, commands):
        script = f"set net:max-retries 1; set net:timeout 10; {commands}; bye"
        result = subprocess.run(["lftp", "-u", f"alice,{PASSWORD}", "-p", str(self.port),
                                 "-e", script, "127.0.0.1"], capture_output=True, timeout=90)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode().splitlines()

    def test_ls_of_a_folder_and_of_the_root(self):
        lines = self.lftp("ls /music")
        self.assertEqual(lines[:2], MUSIC_DIRS)
        self.assertEqual(set(lines[2:]), MUSIC_FILES)
        self.assertEqual(self.lftp("ls"), ROOT_GUEST)

    def test_cd_and_ls_in_a_subfolder(self):
        self.assertEqual(self.lftp("cd /music/sub; ls"),
                         [fixed_dir(".."), fixed_file("inner file.txt", 5)])


if __name__ == "__main__":
    unittest.main()
