"""Searching the shared folders by name: LIST "**text" and SKEY through ftplib, SUDO's
rebuild request, the bound on a search listing, and dovractl search. Every result is
compared with a plain walk of the same tree under the same rules (two levels below each
shared folder, no names beginning with ".", no links)."""
import ftplib
import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest

import dovra

PASSWORD = "search-test-pw"
ADMIN_PASSWORD = "search-admin-pw"
DEFAULT_BOUND = 10000
CUT_NAME = "... (more results, search was cut)"
SYLLABLES = ["ka", "lo", "mi", "nu", "re", "so", "ta", "ve", " ", "é"]


def fixed_line(name, size, is_dir):
    kind = "d" if is_dir else "-"
    return f"{kind}rw-rw-rw- 1 user group {size} May 10 2000 {name}"


def name_of_line(line):
    """The name of a Unix listing line: everything after the eighth field."""
    parts = line.split(" ", 8)
    return parts[8] if len(parts) == 9 else None


def scan_tree(shares, level):
    """{virtual name: size} of what a session at `level` may find: the entries of each
    reachable shared folder and of its top-level subfolders."""
    found = {}

    def walk(share_name, folder, prefix, depth):
        with os.scandir(folder) as entries:
            for entry in entries:
                if entry.name.startswith(".") or entry.is_symlink():
                    continue
                if entry.is_dir():
                    name = f"/{share_name}/{prefix}{entry.name}/"
                    if len(name.encode()) <= 499:
                        found[name] = 0
                    if depth == 0:
                        walk(share_name, entry.path, prefix + entry.name + "/", 1)
                elif entry.is_file():
                    name = f"/{share_name}/{prefix}{entry.name}"
                    if len(name.encode()) <= 499:
                        found[name] = entry.stat().st_size

    for share_name, path, share_level in shares:
        if share_level <= level:
            walk(share_name, path, "", 0)
    return found


class SearchFixture(dovra.DaemonTestCase):
    """Two shared folders of generated names: pub (level 0) and vault (level 5); alice
    is at level 1 and sees only pub, boss (administrator, level 9) sees both."""

    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 0, "Search_Level": 1}
    files_per_folder = 120

    def setUp(self):
        super().setUp()
        self.tree = tempfile.mkdtemp(prefix="dovra-search-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.shares = [("pub", os.path.join(self.tree, "pub"), 0),
                       ("vault", os.path.join(self.tree, "vault"), 5)]
        self.generate(random.Random(4711))
        lines = "".join(f"{level}*{name}*{path}\n" for name, path, level in self.shares)
        accounts = ("[User_guest]\nActive_Mode=1\nAccess_Level=1\nUser_Name=alice\n"
                    f"Pass_Word={PASSWORD}\n"
                    "[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=boss\n"
                    f"Pass_Word={ADMIN_PASSWORD}\n")
        self.install = self.make_install(files={"myshare.txt": lines, "myaccount.ini": accounts})
        # tearDown does not run after a failed setUp; the daemon must not outlive it.
        self.addCleanup(self.install.cleanup)
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Service"]
        # The first index is built right after the start, beside the running service.
        self.wait_found("/pub/")

    def generate(self, draw):
        def word(parts):
            return "".join(draw.choice(SYLLABLES) for _ in range(parts)) + str(draw.randrange(1000))

        for _, path, _ in self.shares:
            os.makedirs(path)
            for _ in range(5):
                sub = os.path.join(path, word(2))
                os.makedirs(os.path.join(sub, word(2), "third level"), exist_ok=True)
                for _ in range(self.files_per_folder):
                    self.put(os.path.join(sub, word(3)), draw.randrange(3000))
            for _ in range(self.files_per_folder):
                self.put(os.path.join(path, word(3)), draw.randrange(3000))
            self.put(os.path.join(path, ".hidden so"), 1)
            os.symlink(path, os.path.join(path, "loop so"))
        os.symlink("/etc", os.path.join(self.shares[0][1], "etc so link"))

    @staticmethod
    def put(path, size):
        with open(path, "wb") as f:
            f.write(b"x" * size)

    def ftp(self, user):
        client = ftplib.FTP()
        client.encoding = "utf-8"
        client.connect("127.0.0.1", self.port, timeout=15)
        self.addCleanup(client.close)
        password = PASSWORD if user == "alice" else ADMIN_PASSWORD
        self.assertTrue(client.login(user, password).startswith("230"))
        return client

    def search(self, user, text, client=None):
        """The lines of LIST "**text" after a plain login, ".." first."""
        lines = []
        client = client or self.ftp(user)
        self.assertEqual(client.retrlines(f"LIST **{text}", lines.append), "226 Transfer done")
        self.assertEqual(lines[0], fixed_line("..", 0, True))
        return lines[1:]

    def wait_found(self, text, timeout=20):
        """Searches on one connection until `text` is found; the time it took."""
        client = self.ftp("alice")
        started = time.monotonic()
        found = dovra.wait_until(lambda: self.search("alice", text, client) != [], timeout, 0.2)
        self.assertTrue(found, f"{text} was not indexed")
        return time.monotonic() - started

    def ctl(self, *args, user="alice"):
        ctl = os.environ.get("DOVRA_CTL")
        if not ctl or not os.path.exists(ctl):
            self.skipTest("DOVRA_CTL does not name the companion tool")
        password = PASSWORD if user == "alice" else ADMIN_PASSWORD
        return subprocess.run([ctl, "-p", str(self.port), "-u", user, *args],
                              input=(password + "\n").encode(), capture_output=True, timeout=60)


class SearchResults(SearchFixture):
    def test_results_equal_a_scan_of_the_tree_at_each_level(self):
        for user, level in (("alice", 1), ("boss", 9)):
            client = self.ftp(user)
            expected_all = scan_tree(self.shares, level)
            # A LIST search text ends at the first blank.
            for text in ("ka", "so", "é", "lo", "9/", "vault", "/pub/", "zzz"):
                with self.subTest(user=user, text=text):
                    want = {name: size for name, size in expected_all.items() if text in name}
                    lines = self.search(user, text, client)
                    got = {}
                    for line in lines:
                        name = name_of_line(line)
                        got[name] = int(line.split(" ")[4])
                        self.assertEqual(line, fixed_line(name, got[name], name.endswith("/")))
                    self.assertEqual(got, want)
                    # Folders first, then files.
                    kinds = [line[0] for line in lines]
                    self.assertEqual(kinds, sorted(kinds, key=lambda k: k != "d"))

    def test_levels_hide_the_folders_a_user_may_not_reach(self):
        alice, boss = self.ftp("alice"), self.ftp("boss")
        self.assertEqual(self.search("alice", "/vault/", alice), [])
        self.assertEqual(self.search("alice", "so", alice),
                         [line for line in self.search("boss", "so", boss)
                          if not name_of_line(line).startswith("/vault/")])
        self.assertTrue(any(name_of_line(line).startswith("/vault/")
                            for line in self.search("boss", "/vault/", boss)))

    def test_no_hidden_names_no_links_no_third_level(self):
        boss = self.ftp("boss")
        for text in (".hidden", "loop", "etc", "third"):
            with self.subTest(text=text):
                self.assertEqual(self.search("boss", text, boss), [])

    def test_skey_then_list_searches_and_leaves_the_session_at_the_root(self):
        client = self.ftp("alice")
        client.cwd("/pub")
        self.assertEqual(client.sendcmd("SKEY /pub/"), "202 Need list command")
        lines = []
        client.retrlines("LIST", lines.append)
        want = {n for n in scan_tree(self.shares, 1) if "/pub/" in n}
        self.assertEqual({name_of_line(line) for line in lines[1:]}, want)
        self.assertEqual(client.pwd(), "/")
        # Used once: the next listing is the folder again.
        lines = []
        client.retrlines("LIST", lines.append)
        self.assertEqual(lines, [fixed_line("pub", 0, True)])
        self.assertEqual(client.sendcmd("SKEY"), "300 Keywords cleared")
        for refused in ("SKEY ab", 'SKEY a"b', "SKEY a|bc", "SKEY *so"):
            with self.subTest(command=refused):
                self.assertEqual(client.sendcmd(refused), "301 Keywords cleared")

    def test_sudo_zero_rebuilds_the_index(self):
        self.put(os.path.join(self.shares[0][1], "fresh_arrival.bin"), 7)
        self.assertEqual(self.search("alice", "fresh_arrival"), [])
        alice = self.ftp("alice")
        with self.assertRaises(ftplib.error_perm):
            alice.sendcmd("SUDO 0")
        boss = self.ftp("boss")
        self.assertEqual(boss.sendcmd("SUDO 0"), "200 Sudo command ok.")
        # The thread is woken by the request, not left to its ten-second wait.
        self.assertLess(self.wait_found("fresh_arrival"), 8)
        self.assertEqual(self.search("alice", "fresh_arrival"),
                         [fixed_line("/pub/fresh_arrival.bin", 7, False)])

    def test_dovractl_search_prints_the_matching_paths(self):
        # SKEY takes texts of three characters and more.
        for user, level, text in (("alice", 1, "/pub/"), ("alice", 1, "vault/"),
                                  ("boss", 9, "vault/"), ("boss", 9, "éka")):
            with self.subTest(user=user, text=text):
                result = self.ctl("search", text, user=user)
                self.assertEqual(result.returncode, 0, result.stderr)
                want = {n for n in scan_tree(self.shares, level) if text in n}
                self.assertEqual(want == set(), (user, text) == ("alice", "vault/"))
                got = result.stdout.decode().splitlines()
                self.assertEqual(len(got), len(want))
                self.assertEqual(set(got), want)
                self.assertEqual(result.stderr, b"")
        refused = self.ctl("search", "ab")
        self.assertEqual(refused.returncode, 3)
        self.assertIn(b"301 Keywords cleared", refused.stderr)


class SearchOfManyNames(SearchFixture):
    """100,000 names in one more shared folder: the index answers exactly, and a text
    that holds in most names is cut at the default bound with a notice line."""

    files_per_folder = 20

    def generate(self, draw):
        super().generate(draw)
        bulk = os.path.join(self.tree, "bulk")
        self.shares.append(("bulk", bulk, 0))
        for folder in range(100):
            sub = os.path.join(bulk, f"d{folder:03d}")
            os.makedirs(sub)
            for number in range(1000):
                open(os.path.join(sub, f"f{number:04d}.dat"), "wb").close()

    def test_selective_search_is_exact_and_a_common_text_is_cut(self):
        want = {n for n in scan_tree(self.shares, 1) if "f0042" in n}
        self.assertEqual(len(want), 100)
        self.assertEqual({name_of_line(line) for line in self.search("alice", "f0042")}, want)

        lines = self.search("alice", ".dat")
        self.assertEqual(lines[-1], fixed_line(CUT_NAME, 0, False))
        self.assertEqual(len(lines), DEFAULT_BOUND)  # ".." took one place of the bound
        all_names = scan_tree(self.shares, 1)
        self.assertTrue(all(name_of_line(line) in all_names for line in lines[:-1]))

        result = self.ctl("search", ".dat")
        self.assertEqual(result.returncode, 0, result.stderr)
        # ".." takes a place of the bound when the login keeps the Unix lines.
        self.assertIn(len(result.stdout.decode().splitlines()), (DEFAULT_BOUND - 1, DEFAULT_BOUND))
        self.assertIn(b"more entries match", result.stderr)


if __name__ == "__main__":
    unittest.main()
