"""Joint transfers and file digests against the running daemon: whole folders moved over
one data connection per folder, byte-exact by SHA-256 in both directions, over plain and
TLS data connections; 64-bit sizes and offsets past 4 GiB on a sparse file; a flipped
byte caught by the block checksum and never written; a client that vanishes mid-tree;
and the digests of Q256 and F256 against sha256sum's."""
import ftplib
import hashlib
import os
import shutil
import socket
import subprocess
import tempfile
import time

import dovra
import joint_client
import test_ftps

PASSWORD = "joint-test-pw"
CLIENT_TIMEOUT = 60
FOUR_GIB = 1 << 32
SPARSE_SIZE = FOUR_GIB + 3 * 1024 * 1024 + 17
SLOT_RELEASE_SECONDS = 20
UTF8_NAME = "blank é ü 文件.txt"


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def make_tree(root):
    """A small tree: empty files, blanks and UTF-8 in names, a file of several frames,
    and nested empty folders."""
    files = {
        "empty.bin": b"",
        UTF8_NAME: "ünïcode text\n".encode() * 100,
        "multi frame.bin": os.urandom(1_300_001),
        "sub dir/inner.txt": b"inner\r\n",
        "sub dir/empty inner": b"",
        "sub dir/deeper/deep.bin": os.urandom(70_000),
    }
    for relative, data in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "nested", "empty", "folders"))
    return files


def folders_of(root):
    """Every folder below root, relative, parents first."""
    found = [""]
    for current, dirs, _ in os.walk(root):
        dirs.sort()
        for name in dirs:
            found.append(os.path.relpath(os.path.join(current, name), root))
    return found


def snapshot(root):
    """Relative path -> SHA-256 for files, None for folders."""
    result = {}
    for current, dirs, files in os.walk(root):
        for name in dirs:
            result[os.path.relpath(os.path.join(current, name), root)] = None
        for name in files:
            path = os.path.join(current, name)
            result[os.path.relpath(path, root)] = sha256_of(path)
    return result


class JointFixture(dovra.DaemonTestCase):
    """A daemon with one shared folder "share" (a tree made by make_tree) and one account
    "user" whose backup folder "backup" takes uploads ("user.back")."""

    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 0, "FtpHash_Mode": 2, "BackupHash_Mode": 2,
                "User_Max": 4}
    tls = False

    def setUp(self):
        super().setUp()
        self.tree = tempfile.mkdtemp(prefix="dovra-joint-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.share = os.path.join(self.tree, "share")
        self.backup = os.path.join(self.tree, "backup")
        self.local = os.path.join(self.tree, "local")
        for folder in (self.share, self.backup, self.local):
            os.makedirs(folder)
        self.files = make_tree(self.share)
        accounts = ("[User_admin]\nActive_Mode=1\nAccess_Level=9\nAccess_upload=1\n"
                    f"User_Name=user\nPass_Word={PASSWORD}\nBackup_dir={self.backup}\n")
        self.install = self.make_install(files={"myshare.txt": f"0*share*{self.share}\n",
                                                "myaccount.ini": accounts})
        if self.tls:
            key, cert = test_ftps.make_certificate(self.tree)
            test_ftps.write_settings(self.install, key, cert)
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Service"]

    def ftp(self, user="user"):
        if self.tls:
            client = test_ftps.ResumingFTP_TLS(context=test_ftps.client_context(),
                                                timeout=CLIENT_TIMEOUT)
        else:
            client = ftplib.FTP(timeout=CLIENT_TIMEOUT)
        self.addCleanup(self.close_quietly, client)
        try:
            client.connect("127.0.0.1", self.port)
            client.login(user, PASSWORD)
            if self.tls:
                client.prot_p()
            client.voidcmd("TYPE I")
        except (ftplib.Error, OSError, EOFError):
            self.close_quietly(client)  # a refused session must not hold its slot
            raise
        return client

    @staticmethod
    def close_quietly(client):
        try:
            client.close()
        except OSError:
            pass

    def joint(self, client, command, checksums=True):
        """JKEY, then RETM or STOM; the joint session on the new data connection."""
        client_key = int.from_bytes(os.urandom(8), "big")
        reply = client.sendcmd(f"JKEY {client_key:x} {1 if checksums else 0}")
        status, server_key = reply.split()
        self.assertEqual(status, "201" if checksums else "200")
        sock = client.transfercmd(command)
        sock.settimeout(CLIENT_TIMEOUT)
        return sock, joint_client.JointSession(sock, client_key, int(server_key, 16))

    @staticmethod
    def final_reply(client):
        """The result reply, whatever its class."""
        try:
            return client.getresp()
        except ftplib.Error as refused:
            return str(refused)

    def finish(self, client, sock, session):
        self.assertEqual(session.exit()[0], "200")
        sock.close()
        return self.final_reply(client)

    def download_tree(self, client, target):
        for folder in folders_of(self.share):
            os.makedirs(os.path.join(target, folder), exist_ok=True)
            client.cwd("/share/" + folder if folder else "/share")
            names = sorted(os.listdir(os.path.join(self.share, folder)))
            sock, session = self.joint(client, "RETM *")
            for name in names:
                exists, size, _ = session.stat(name)
                self.assertTrue(exists, name)
                if os.path.isdir(os.path.join(self.share, folder, name)):
                    self.assertTrue(session.mkdir(name))  # exists: nothing is created
                    continue
                with open(os.path.join(target, folder, name), "wb") as out:
                    session.fetch(name, out=out)
                self.assertEqual(os.path.getsize(os.path.join(target, folder, name)), size)
            self.assertEqual(self.finish(client, sock, session), "226 Transfer done(retm)")

    def upload_tree(self, client, source):
        for folder in folders_of(source):
            client.cwd("/" + folder if folder else "/")
            sock, session = self.joint(client, "STOR *")
            for name in sorted(os.listdir(os.path.join(source, folder))):
                path = os.path.join(source, folder, name)
                if os.path.isdir(path):
                    self.assertTrue(session.mkdir(name, int(os.path.getmtime(path))))
                    continue
                with open(path, "rb") as f:
                    session.store(name, f.read(), mtime=int(os.path.getmtime(path)))
                exists, size, mtime = session.stat(name)
                self.assertEqual((exists, size, mtime),
                                 (True, os.path.getsize(path), int(os.path.getmtime(path))))
            self.assertEqual(self.finish(client, sock, session), "226 Transfer done(stom)")


class JointTransfers(JointFixture):
    def test_tree_both_ways_is_byte_exact(self):
        download = os.path.join(self.local, "down")
        self.download_tree(self.ftp(), download)
        self.assertEqual(snapshot(self.share), snapshot(download))
        self.upload_tree(self.ftp("user.back"), download)
        self.assertEqual(snapshot(self.share), snapshot(self.backup))

    def test_sizes_and_offsets_past_four_gib(self):
        sparse = os.path.join(self.share, "sparse.bin")
        tail = os.urandom(3 * 1024 * 1024 + 17)
        subprocess.run(["truncate", "-s", str(FOUR_GIB), sparse], check=True)
        with open(sparse, "ab") as f:
            f.write(tail)
        client = self.ftp()
        client.cwd("/share")
        sock, session = self.joint(client, "RETM *")
        self.assertEqual(session.stat("sparse.bin")[:2], (True, SPARSE_SIZE))
        self.assertEqual(session.fetch("sparse.bin", offset=FOUR_GIB + 5), tail[5:])
        self.finish(client, sock, session)
        # Appending to a sparse file past 4 GiB writes at its 64-bit end.
        target = os.path.join(self.backup, "big.bin")
        subprocess.run(["truncate", "-s", str(FOUR_GIB + 10), target], check=True)
        client = self.ftp("user.back")
        sock, session = self.joint(client, "STOM *")
        session.store("big.bin", b"appended", append=True)
        self.assertEqual(session.stat("big.bin")[:2], (True, FOUR_GIB + 18))
        self.finish(client, sock, session)
        with open(target, "rb") as f:
            f.seek(FOUR_GIB + 10)
            self.assertEqual(f.read(), b"appended")

    def test_a_flipped_byte_is_caught_and_not_written(self):
        client = self.ftp("user.back")
        sock, session = self.joint(client, "STOM *")
        good, bad = os.urandom(4096), os.urandom(4096)
        self.assertEqual(session.request("OPEN", "victim.bin", 0)[0], "200")
        sock.sendall(session.frame(good) + session.frame(bad, corrupt_at=100))
        self.assertEqual(self.final_reply(client), "426 Transfer done(stom :-531)")
        sock.close()
        with open(os.path.join(self.backup, "victim.bin"), "rb") as f:
            self.assertEqual(f.read(), good)
        # Without checksums asked for (a new session: the request lasts the session), a
        # block marked unchecked is taken as it comes.
        client = self.ftp("user.back")
        sock, session = self.joint(client, "STOM *", checksums=False)
        session.store("unchecked.bin", good, check=False)
        self.assertEqual(self.finish(client, sock, session), "226 Transfer done(stom)")

    def test_protocol_errors_end_the_transfer_with_their_code(self):
        cases = [
            ("user", "RETM *", lambda s: b"FILE 1 2*x|" + b"0" * 60 + b"\r\n", -14),
            ("user", "RETM *", lambda s: s.line("OPEN 1 2 0*x"), -4005),
            ("user", "RETM *", lambda s: s.line("DELF 1 2*x"), -4555),
            ("user.back", "STOM *", lambda s: s.line("READ 1 2 0*x"), -4004),
            ("user", "RETM *", lambda s: s.line("LIST 1 2*x"), -1000),
            ("user", "RETM *", lambda s: s.line("FILE 1 2*a..b/c"), -17),
        ]
        for user, command, make_line, code in cases:
            with self.subTest(code=code):
                client = self.ftp(user)
                if user == "user":
                    client.cwd("/share")
                sock, session = self.joint(client, command)
                sock.sendall(make_line(session))
                mode = "retm:" if command.startswith("RETM") else "stom :"
                self.assertEqual(self.final_reply(client), f"426 Transfer done({mode}{code})")
                sock.close()
                client.voidcmd("NOOP")  # the control connection stays usable
                client.quit()

    def test_retm_at_the_root_and_missing_files(self):
        client = self.ftp()
        with self.assertRaises(ftplib.error_perm) as refused:
            client.transfercmd("RETM *")
        self.assertEqual(str(refused.exception), "505 File not exist")
        client.cwd("/share")
        sock, session = self.joint(client, "RETR *")
        self.assertEqual(session.stat("missing.bin"), (False, 0, 0))
        self.assertEqual(session.request("READ", "missing.bin", 0)[0], "500")
        self.assertFalse(session.mkdir("not made"))  # RETM creates nothing
        self.assertFalse(os.path.exists(os.path.join(self.share, "not made")))
        self.finish(client, sock, session)

    def test_a_vanishing_client_leaves_whole_files_and_frees_its_slot(self):
        for round_ in range(self.settings["User_Max"]):
            client = self.ftp("user.back")
            sock, session = self.joint(client, "STOM *")
            session.store(f"whole{round_}.bin", b"w" * 100000)
            self.assertEqual(session.stat(f"whole{round_}.bin")[1], 100000)
            self.assertEqual(session.request("OPEN", f"partial{round_}.bin", 0)[0], "200")
            sock.sendall(session.frame(b"p" * 5000))
            time.sleep(0.2)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
            sock.close()
            # ftplib's reply file holds the socket too: shut it down to really vanish.
            client.sock.shutdown(socket.SHUT_RDWR)
            client.close()
        for round_ in range(self.settings["User_Max"]):
            with open(os.path.join(self.backup, f"whole{round_}.bin"), "rb") as f:
                self.assertEqual(f.read(), b"w" * 100000)
            self.assertLessEqual(os.path.getsize(os.path.join(self.backup, f"partial{round_}.bin")),
                                 5000)
        # Every slot is free again: a full table of new sessions logs in (all but the last
        # slot, which the server keeps for an administrator's login).
        deadline = time.monotonic() + SLOT_RELEASE_SECONDS
        while True:
            clients = []
            try:
                for _ in range(self.settings["User_Max"] - 1):
                    clients.append(self.ftp())
                break
            except (ftplib.Error, OSError, EOFError):
                for client in clients:
                    client.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        for client in clients:
            client.quit()


class JointTransfersOverTls(JointFixture):
    settings = dict(JointFixture.settings, Ftpssl_Ipv4=1)
    tls = True

    def test_tree_both_ways_is_byte_exact(self):
        download = os.path.join(self.local, "down")
        self.download_tree(self.ftp(), download)
        self.assertEqual(snapshot(self.share), snapshot(download))
        self.upload_tree(self.ftp("user.back"), download)
        self.assertEqual(snapshot(self.share), snapshot(self.backup))


class FileDigests(JointFixture):
    def test_digests_equal_sha256sum(self):
        sizes = {"exact.bin": 3145728, "sampled.bin": 3145729, "tiny.bin": 1}
        for name, size in sizes.items():
            with open(os.path.join(self.share, name), "wb") as f:
                f.write(os.urandom(size))
        client = self.ftp()
        for name in list(sizes) + ["multi frame.bin", "sub dir/inner.txt", UTF8_NAME]:
            with self.subTest(name=name):
                path = os.path.join(self.share, name)
                want = subprocess.run(["sha256sum", path], capture_output=True, check=True,
                                      text=True).stdout.split()[0]
                self.assertEqual(client.sendcmd(f"F256 /share/{name}"), f"200 {want}")
                if name != "sampled.bin":
                    self.assertEqual(client.sendcmd(f"Q256 /share/{name}"), f"200 {want}")
        with open(os.path.join(self.share, "sampled.bin"), "rb") as f:
            data = f.read()
        mid = len(data) // 2 - 524288
        samples = data[:1 << 20] + data[mid:mid + (1 << 20)] + data[-(1 << 20):]
        self.assertEqual(client.sendcmd("Q256 /share/sampled.bin"),
                         "200 " + hashlib.sha256(samples).hexdigest())

    def test_missing_files_folders_and_bad_names_are_refused(self):
        client = self.ftp()
        cases = [("Q256 /share/missing.bin", "505 File not exist"),
                 ("F256 /share/sub dir", "505 File not exist"),
                 ("F256 /share/../etc/passwd", "502 Bad filename"),
                 ("Q256", "502 Bad filename")]
        for line, reply in cases:
            with self.subTest(line=line):
                with self.assertRaises(ftplib.error_perm) as refused:
                    client.sendcmd(line)
                self.assertEqual(str(refused.exception), reply)

    def test_the_mode_setting_limits_the_commands(self):
        self.install.stop()
        self.install.settings["FtpHash_Mode"] = 1
        self.install.write_settings(self.install.settings)
        self.assertEqual(self.install.start(), 0)
        client = self.ftp()
        self.assertTrue(client.sendcmd("Q256 /share/empty.bin").startswith("200 e3b0c442"))
        with self.assertRaises(ftplib.error_perm) as refused:
            client.sendcmd("F256 /share/empty.bin")
        self.assertEqual(str(refused.exception), "550 Unknown command")
