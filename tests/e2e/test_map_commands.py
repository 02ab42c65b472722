"""The FTP commands that make and remove HTTP maps, as a client sees them: the exact
refusals, the link forms of MAPF, MAPX and LMPF, the walk over the long-time maps,
removal by link, by path and of all long-time maps, the session's last map going with
QUIT, LIST and a dropped connection, and dovractl's map and unmap. (A daemon whose HTTP
service did not start does not run, so "not ready" is covered by the unit tests.)"""
import base64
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

PASSWORD = "map-e2e-pw"
GUEST_PASSWORD = "map-guest-pw"
MOVIE = b"movie bytes " * 1000
LINK = r"[0-9a-f]+/fx_[0-9a-f]+_[0-9a-f]+"


def reply(client, line):
    """The server's reply to one line, refusals included (ftplib raises on them)."""
    try:
        return client.sendcmd(line)
    except ftplib.Error as error:
        return str(error)


def http_status(port, link, host="127.0.0.1"):
    """The status line of a GET of the link; "" when the server closed without one."""
    with socket.create_connection((host, port), timeout=10) as sock:
        sock.sendall(f"GET /{link} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        received = b""
        try:
            while b"\r\n" not in received:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                received += chunk
        except ConnectionResetError:
            pass
    return received.split(b"\r\n", 1)[0].decode("latin-1") if b"\r\n" in received else ""


def done_count(text):
    match = re.fullmatch(r"200 Command done\((\d+)\)", text)
    if match is None:
        raise AssertionError(f"not an RMAP answer: {text!r}")
    return int(match.group(1))


class MapFixture(dovra.DaemonTestCase):
    """A shared folder "pub" with a video, a file without extension and a folder; alice
    is an administrator with a backup folder, bob a guest."""

    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 0}

    def setUp(self):
        super().setUp()
        self.tree = tempfile.mkdtemp(prefix="dovra-maps-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.pub = os.path.join(self.tree, "pub")
        self.backup = os.path.join(self.tree, "backup")
        os.makedirs(os.path.join(self.pub, "folder"))
        os.makedirs(self.backup)
        self.write(self.pub, "movie.mp4", MOVIE)
        self.write(self.pub, "second.mkv", b"second")
        self.write(self.pub, "noext", b"no extension")
        self.write(self.backup, "own.txt", b"in the backup folder")

    @staticmethod
    def write(folder, name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    def start(self, strings=None, **settings):
        accounts = ("[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=alice\n"
                    f"Pass_Word={PASSWORD}\nBackup_dir={self.backup}\n"
                    "[User_guest]\nActive_Mode=1\nAccess_Level=9\nUser_Name=bob\n"
                    f"Pass_Word={GUEST_PASSWORD}\n")
        self.install = self.make_install(settings=settings, files={
            "myshare.txt": f"0*pub*{self.pub}\n", "myaccount.ini": accounts})
        if strings:
            with open(self.install.path("config", "set.ini"), "a") as f:
                f.write("[DovraSvrSetStr]\n" + "".join(f"{k}={v}\n" for k, v in strings.items()))
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Service"]
        self.http_port = self.install.settings["Http_serviceport"]

    def connect(self, user=None, source="127.0.0.1"):
        client = ftplib.FTP()
        client.source_address = (source, 0)
        client.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(client.close)
        if user == "alice":
            client.login("alice", PASSWORD)
        elif user == "alice.back":
            client.login("alice.back", PASSWORD)
        elif user == "bob":
            client.login("bob", GUEST_PASSWORD)
        return client

    def map_link(self, client, command, path):
        text = reply(client, f"{command} {path}")
        match = re.fullmatch(r"(\d{3}) (\S+)", text)
        self.assertIsNotNone(match, text)
        return match.group(1), match.group(2)

    def rmap(self, link, source="127.0.0.1"):
        client = self.connect("alice", source)
        try:
            return done_count(reply(client, f"RMAP {link}"))
        finally:
            client.close()


class Refusals(MapFixture):
    def test_long_time_maps_switched_off_are_refused_before_login(self):
        self.start(Longtimemap_Disable=1)
        anonymous = self.connect()
        for command in ("LMPF", "LMPX"):
            with self.subTest(command):
                self.assertEqual(reply(anonymous, f"{command} /pub/movie.mp4"),
                                 "550 Disabled by server")
        self.assertEqual(reply(anonymous, "LMPF"), "550 Disabled by server")
        alice = self.connect("alice")
        self.assertEqual(reply(alice, "LMPF /pub/movie.mp4"), "550 Disabled by server")
        self.assertEqual(reply(alice, "GLMP 0"), "500 No items found")

    def test_commands_before_login(self):
        self.start()
        anonymous = self.connect()
        cases = [("MAPF /pub/movie.mp4", "500 Login first"),
                 ("MAPX /pub/movie.mp4", "500 Login first"),
                 ("RMAP 1/fx_2_3", "500 Login first"),
                 ("GLMP 0", "500 Login first"),
                 ("UMAP *", "500 Login first"),
                 # Long-time maps are for administrators: said before the login is.
                 ("LMPF /pub/movie.mp4", "550 Map file denied")]
        for line, expected in cases:
            with self.subTest(line):
                self.assertEqual(reply(anonymous, line), expected)

    def test_bad_arguments(self):
        self.start()
        alice = self.connect("alice")
        cases = [("MAPF", "400 Http map ready,need parameters"),
                 ("MAPF " + "a" * 1029, "400 Http map ready,need parameters"),
                 ("MAPF /pub/../../etc/passwd", "502 Bad filename"),
                 ("MAPX \\pub\\..\\..\\etc\\passwd", "502 Bad filename"),
                 ("MAPF /pub/missing.mp4", "505 File not exist"),
                 ("MAPF /pub/folder", "505 File not exist"),
                 ("MAPF /nosuchshare/movie.mp4", "505 File not exist"),
                 ("MAPF /", "505 File not exist"),
                 ("RMAP", "400 Rmap need parameters"),
                 ("UMAP", "400 Umap need parameters"),
                 ("UMAP /pub/../x", "502 Bad filename"),
                 ("UMAP /pub/missing.mp4", "505 File not exist"),
                 ("GLMP", "550 Bad parameters"),
                 ("GLMP -1", "500 Out of range"),
                 ("RMAP not-a-link", "200 Command done(0)")]
        for line, expected in cases:
            with self.subTest(line[:40]):
                self.assertEqual(reply(alice, line), expected)
        # The session survives every refusal.
        self.assertTrue(reply(alice, "NOOP").startswith("200"))

    def test_guests_and_long_time_maps(self):
        self.start()
        bob = self.connect("bob")
        self.assertEqual(reply(bob, "LMPF /pub/movie.mp4"), "550 Map file denied")
        self.assertEqual(reply(bob, "GLMP 0"), "500 Access denied")
        self.assertEqual(reply(bob, "UMAP *"), "500 Access denied!")
        # An ordinary map needs no right.
        code, _ = self.map_link(bob, "MAPF", "/pub/movie.mp4")
        self.assertEqual(code, "200")

    def test_guests_with_long_time_maps_for_all_users(self):
        self.start(Longtimemap_Alluser=1)
        bob = self.connect("bob")
        code, link = self.map_link(bob, "LMPF", "/pub/movie.mp4")
        self.assertEqual(code, "200")
        self.assertRegex(reply(bob, "GLMP 0"), r"^200 \d+\*" + re.escape(link) + " [|]movie.mp4$")
        # Taking maps down stays with the administrators.
        self.assertEqual(reply(bob, "UMAP *"), "550 Unknown command")


class MapLinks(MapFixture):
    def test_link_forms_and_codes(self):
        self.start()
        alice = self.connect("alice")
        code, link = self.map_link(alice, "MAPF", "/pub/movie.mp4")
        self.assertEqual(code, "200")
        self.assertRegex(link, "^" + LINK + r"\.mp4$")
        code, bare = self.map_link(alice, "MAPF", "/pub/noext")
        self.assertEqual(code, "201")
        self.assertRegex(bare, "^" + LINK + "$")
        # MAPX: the Base64 of the link text with its CR LF.
        code, encoded = self.map_link(alice, "MAPX", "/pub/movie.mp4")
        self.assertEqual(code, "200")
        decoded = base64.b64decode(encoded, validate=True).decode()
        self.assertRegex(decoded, "^" + LINK + r"\.mp4\r\n$")
        code, encoded = self.map_link(alice, "MAPX", "/pub/noext")
        self.assertEqual(code, "201")
        self.assertRegex(base64.b64decode(encoded).decode(), "^" + LINK + "\r\n$")
        # A relative name is taken in the current folder; the same file in the same
        # session keeps its tag (the third number).
        alice.cwd("/pub")
        _, again = self.map_link(alice, "MAPF", "movie.mp4")
        self.assertEqual(again.rsplit("_", 1)[1], link.rsplit("_", 1)[1])
        self.assertNotEqual(again, link)

    def test_a_new_map_of_the_session_removes_its_previous_one(self):
        self.start()
        alice = self.connect("alice")
        _, first = self.map_link(alice, "MAPF", "/pub/movie.mp4")
        self.assertTrue(http_status(self.http_port, first).startswith("HTTP/1.1 200"))
        _, second = self.map_link(alice, "MAPF", "/pub/second.mkv")
        self.assertTrue(http_status(self.http_port, first).startswith("HTTP/1.1 400"))
        self.assertTrue(http_status(self.http_port, second).startswith("HTTP/1.1 200"))
        self.assertEqual(self.rmap(first), 0)
        self.assertGreater(self.rmap(second), 0)
        self.assertEqual(self.rmap(second), 0)

    def test_backup_mode_maps_below_the_backup_folder_only(self):
        self.start()
        backup = self.connect("alice.back")
        code, link = self.map_link(backup, "MAPF", "/own.txt")
        self.assertEqual(code, "200")
        self.assertRegex(link, "^" + LINK + r"\.txt$")
        self.assertEqual(reply(backup, "MAPF /pub/movie.mp4"), "505 File not exist")
        self.assertEqual(reply(backup, "LMPF /own.txt"), "550 Http map service not ready!")
        self.assertEqual(reply(backup, "UMAP *"), "550 Http map service not ready!")

    def test_https_links_answer_211(self):
        key = os.path.join(self.tree, "key.pem")
        cert = os.path.join(self.tree, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
                       check=True, capture_output=True, timeout=60)
        self.start(strings={"HttpTLS_certificatefile": cert, "HttpTLS_privatekeyfile": key},
                   Http_ipv4ssl=1)
        alice = self.connect("alice")
        for command, path in (("MAPF", "/pub/movie.mp4"), ("MAPF", "/pub/noext"),
                              ("MAPX", "/pub/movie.mp4"), ("LMPF", "/pub/noext")):
            with self.subTest(command=command, path=path):
                code, _ = self.map_link(alice, command, path)
                self.assertEqual(code, "211")


class LongTimeMaps(MapFixture):
    def walk(self, client):
        """Every long-time map line GLMP hands out, asking from slot 0 on."""
        lines, start = [], 0
        for _ in range(300):
            text = reply(client, f"GLMP {start}")
            if text == "500 End":
                return lines
            match = re.fullmatch(r"200 (\d+)\*(\S+) \|(.+)", text)
            self.assertIsNotNone(match, text)
            lines.append((match.group(2), match.group(3)))
            start = int(match.group(1)) + 1
        self.fail("GLMP never answered 500 End")

    def list_maps(self, client):
        lines = []
        client.retrlines("LIST ***http*", lines.append)
        return lines

    def test_walk_listing_and_removal(self):
        self.start()
        alice = self.connect("alice")
        self.assertEqual(self.walk(alice), [])
        _, movie = self.map_link(alice, "LMPF", "/pub/movie.mp4")
        _, bare = self.map_link(alice, "LMPX", "/pub/noext")
        bare = base64.b64decode(bare).decode().rstrip("\r\n")
        # The same file again in another session is the same long-time map.
        other = self.connect("alice")
        self.assertEqual(self.map_link(other, "LMPF", "/pub/movie.mp4")[1], movie)
        expected = sorted([(movie, "movie.mp4"), (bare, "noext")])
        self.assertEqual(sorted(self.walk(alice)), expected)
        self.assertEqual(sorted(self.list_maps(alice)), sorted(f"{l} |{n}" for l, n in expected))
        self.assertEqual(reply(alice, "GLMP 100000"), "500 End")
        self.assertEqual(reply(alice, "GLMP 99999999999999999999"), "500 End")
        # Long-time maps are no session's map: RMAP leaves them.
        self.assertEqual(self.rmap(movie), 0)
        self.assertEqual(reply(alice, "UMAP /pub/movie.mp4"), "200 Remove map item:1")
        self.assertEqual(reply(alice, "UMAP /pub/movie.mp4"), "200 Remove map item:0")
        self.assertEqual(self.walk(alice), [(bare, "noext")])
        self.assertEqual(reply(alice, "UMAP *"), "200 Remove all long time map items done")
        self.assertEqual(self.walk(alice), [])
        self.assertTrue(http_status(self.http_port, bare).startswith("HTTP/1.1 400"))


class SessionMap(MapFixture):
    def test_the_session_map_stays_by_default(self):
        self.start()
        alice = self.connect("alice")
        _, link = self.map_link(alice, "MAPF", "/pub/movie.mp4")
        alice.quit()
        alice = self.connect("alice")
        alice.retrlines("LIST /pub", lambda line: None)
        self.assertGreater(self.rmap(link), 0)

    def test_quit_list_and_a_dropped_connection_remove_it_when_asked(self):
        self.start(Removemap_OnQuit=1, Removemap_OnList=1, Autoumap_OnDisconnect=1)
        alice = self.connect("alice")
        _, link = self.map_link(alice, "MAPF", "/pub/movie.mp4")
        alice.quit()
        self.assertEqual(self.rmap(link), 0, "QUIT")

        alice = self.connect("alice")
        _, link = self.map_link(alice, "MAPX", "/pub/movie.mp4")
        link = base64.b64decode(link).decode().rstrip("\r\n")
        alice.retrlines("LIST /pub", lambda line: None)
        self.assertEqual(self.rmap(link), 0, "LIST")

        alice = self.connect("alice")
        _, link = self.map_link(alice, "MAPF", "/pub/movie.mp4")
        alice.sock.close()
        alice.file.close()
        deadline = time.monotonic() + 20
        while self.rmap(link) != 0 and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(http_status(self.http_port, link).startswith("HTTP/1.1 200"))

    def test_rmap_checks_the_address_when_asked(self):
        self.start(Delmapfile_IpCheck=1)
        alice = self.connect("alice")
        _, link = self.map_link(alice, "MAPF", "/pub/movie.mp4")
        self.assertEqual(self.rmap(link, source="127.0.0.2"), 0)
        self.assertGreater(self.rmap(link, source="127.0.0.1"), 0)

    def test_rmap_from_any_address_by_default(self):
        self.start()
        alice = self.connect("alice")
        _, link = self.map_link(alice, "MAPF", "/pub/movie.mp4")
        self.assertGreater(self.rmap(link, source="127.0.0.2"), 0)


class Dovractl(MapFixture):
    def ctl(self, *args, user="alice", password=PASSWORD):
        ctl = os.environ.get("DOVRA_CTL")
        if not ctl or not os.path.exists(ctl):
            self.skipTest("DOVRA_CTL does not name the companion tool")
        return subprocess.run([ctl, "-p", str(self.port), "-u", user, *args],
                              input=(password + "\n").encode(), capture_output=True, timeout=30)

    def test_map_prints_a_url_that_serves_and_unmap_takes_it_down(self):
        self.start()
        result = self.ctl("map", "/pub/movie.mp4")
        self.assertEqual(result.returncode, 0, result.stderr)
        url = result.stdout.decode().strip()
        self.assertRegex(url, rf"^http://127\.0\.0\.1:{self.http_port}/{LINK}\.mp4$")
        link = url.split("/", 3)[3]
        self.assertTrue(http_status(self.http_port, link).startswith("HTTP/1.1 200"))
        removed = self.ctl("unmap", url)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertRegex(removed.stdout.decode(), r"^200 Command done\([1-9]\d*\)\n$")
        again = self.ctl("unmap", url)
        self.assertEqual(again.returncode, 3)
        self.assertEqual(again.stdout.decode(), "200 Command done(0)\n")

    def test_long_maps_and_refusals(self):
        self.start()
        result = self.ctl("map", "--long", "/pub/noext")
        self.assertEqual(result.returncode, 0, result.stderr)
        url = result.stdout.decode().strip()
        self.assertRegex(url, rf"^http://127\.0\.0\.1:{self.http_port}/{LINK}$")
        alice = self.connect("alice")
        self.assertRegex(reply(alice, "GLMP 0"), re.escape(url.split("/", 3)[3]) + " [|]noext$")
        denied = self.ctl("map", "--long", "/pub/noext", user="bob", password=GUEST_PASSWORD)
        self.assertEqual(denied.returncode, 3)
        self.assertIn(b"550 Map file denied", denied.stderr)
        missing = self.ctl("map", "/pub/missing.mp4")
        self.assertEqual(missing.returncode, 3)
        self.assertIn(b"505 File not exist", missing.stderr)
        self.assertEqual(missing.stdout, b"")
        plain = self.ctl("--plain", "--http-port", "8123", "map", "/pub/movie.mp4")
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.assertRegex(plain.stdout.decode(), rf"^http://127\.0\.0\.1:8123/{LINK}\.mp4\n$")


if __name__ == "__main__":
    unittest.main()
