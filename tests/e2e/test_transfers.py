"""Downloads and uploads as clients do them: curl, wget, lftp and Python's ftplib in
passive and active mode, byte-exact by SHA-256, and the hostile cases: a data connection
from a foreign address, clients that drop the data connection or vanish, path tricks and
a full disk."""
import ftplib
import hashlib
import io
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import urllib.parse

import dovra

PASSWORD = "transfer-test-pw"
BIG_NAME = "big file é.bin"
BIG_SIZE = 3 * 1024 * 1024 + 4099
CLIENT_TIMEOUT = 60
# The vanishing-clients test: a small session table and more vanished sessions of each
# kind (download, upload) than it has slots.
VANISHING_SLOTS = 3
VANISHING_ROUNDS = 5
SLOT_RELEASE_SECONDS = 20
# A transfer onto something that is no regular file is refused at once; this only
# tells a refusal from a session thread stuck in an open.
REFUSAL_SECONDS = 10
# Where the resume tests cut their partial files.
RESUME_SPLIT = 1000000
# A background copy this large keeps the disk job worker busy while a test plants a
# link behind the next queued job (the file is sparse: it costs writes, not reads).
BUSY_COPY_BYTES = 256 * 1024 * 1024
JOB_SECONDS = 120


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def have(tool):
    if shutil.which(tool) is None:
        raise unittest.SkipTest(f"{tool} is not installed (scripts/install-deps.sh installs it)")


class TransferFixture(dovra.DaemonTestCase):
    """A daemon with one shared folder "share" holding a few MiB of random bytes under a
    name with blanks and UTF-8 letters, an empty file and a small text file, and one
    account ("user", backup folder "backup"; "user.back" logs in to it)."""

    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 0}

    def setUp(self):
        super().setUp()
        self.tree = tempfile.mkdtemp(prefix="dovra-transfer-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.share = os.path.join(self.tree, "share")
        self.backup = os.path.join(self.tree, "backup")
        self.local = os.path.join(self.tree, "local")
        for folder in (self.share, self.backup, self.local):
            os.makedirs(folder)
        self.big = os.path.join(self.share, BIG_NAME)
        with open(self.big, "wb") as f:
            f.write(os.urandom(BIG_SIZE))
        open(os.path.join(self.share, "empty.bin"), "wb").close()
        with open(os.path.join(self.share, "small.txt"), "wb") as f:
            f.write(b"line one\r\nline two\n")
        self.prepare_backup()
        accounts = ("[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=user\n"
                    f"Pass_Word={PASSWORD}\nBackup_dir={self.backup}\n")
        self.install = self.make_install(files={"myshare.txt": f"0*share*{self.share}\n",
                                                "myaccount.ini": accounts})
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Service"]

    def prepare_backup(self):
        """Runs before the daemon starts; the full-disk test mounts its tmpfs here."""

    def url(self, path, user="user"):
        return (f"ftp://{user}:{PASSWORD}@127.0.0.1:{self.port}/"
                + urllib.parse.quote(path))

    def run_client(self, *command):
        result = subprocess.run(command, capture_output=True, timeout=CLIENT_TIMEOUT)
        self.assertEqual(result.returncode, 0,
                         f"{command[0]} failed: {result.stderr.decode(errors='replace')[-2000:]}")
        return result

    def ftp(self, user="user"):
        client = ftplib.FTP(timeout=CLIENT_TIMEOUT)
        client.connect("127.0.0.1", self.port)
        client.login(user, PASSWORD)
        client.voidcmd("TYPE I")
        self.addCleanup(self.close_quietly, client)
        return client

    @staticmethod
    def close_quietly(client):
        try:
            client.close()
        except OSError:
            pass

    def local_path(self, name):
        return os.path.join(self.local, name)

    def assertSameFile(self, expected, actual):
        self.assertTrue(os.path.exists(actual), actual)
        self.assertEqual(sha256_of(expected), sha256_of(actual))

    def assertServing(self):
        """The daemon still serves a whole download to a new client."""
        client = self.ftp()
        chunks = []
        client.retrbinary("RETR /share/small.txt", chunks.append)
        self.assertEqual(b"".join(chunks), b"line one\r\nline two\n")
        client.quit()


class CurlTransfers(TransferFixture):
    def test_downloads_byte_exact_in_every_mode(self):
        have("curl")
        modes = {"EPSV": [], "PASV": ["--disable-epsv"], "active": ["-P", "127.0.0.1"]}
        for mode, options in modes.items():
            for name in (BIG_NAME, "empty.bin"):
                with self.subTest(mode=mode, name=name):
                    target = self.local_path(f"{mode}-{name}")
                    self.run_client("curl", "-sS", *options, "-o", target,
                                    self.url(f"share/{name}"))
                    self.assertSameFile(os.path.join(self.share, name), target)

    def test_resumes_a_partial_download(self):
        have("curl")
        target = self.local_path("resumed.bin")
        with open(self.big, "rb") as source, open(target, "wb") as partial:
            partial.write(source.read(1024 * 1024 + 5))
        self.run_client("curl", "-sS", "-C", "-", "-o", target, self.url(f"share/{BIG_NAME}"))
        self.assertSameFile(self.big, target)

    def test_uploads_as_backup_user(self):
        have("curl")
        self.run_client("curl", "-sS", "-T", self.big, self.url("up load é.bin", "user.back"))
        self.assertSameFile(self.big, os.path.join(self.backup, "up load é.bin"))
        empty = os.path.join(self.share, "empty.bin")
        self.run_client("curl", "-sS", "-T", empty, self.url("nothing.bin", "user.back"))
        self.assertSameFile(empty, os.path.join(self.backup, "nothing.bin"))


class WgetTransfers(TransferFixture):
    def test_downloads_byte_exact(self):
        have("wget")
        for name in (BIG_NAME, "empty.bin"):
            with self.subTest(name=name):
                target = self.local_path(f"wget-{name}")
                self.run_client("wget", "-q", "-O", target, self.url(f"share/{name}"))
                self.assertSameFile(os.path.join(self.share, name), target)


class LftpTransfers(TransferFixture):
    def lftp(self, user, commands):
        have("lftp")
        script = ("set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 20; "
                  "set xfer:clobber on; set cmd:fail-exit yes; "
                  f"open -u {user},{PASSWORD} -p {self.port} 127.0.0.1; {commands}")
        return self.run_client("lftp", "-c", script)

    def require_listings(self):
        client = self.ftp()
        try:
            client.nlst("/share")
        except ftplib.error_perm as error:
            self.skipTest(f"listings are not served by this build: {error}")

    def test_get_and_put(self):
        target = self.local_path("lftp get.bin")
        self.lftp("user", f'get "/share/{BIG_NAME}" -o "{target}"')
        self.assertSameFile(self.big, target)
        self.lftp("user.back", f'put "{self.big}" -o "/lftp put é.bin"')
        self.assertSameFile(self.big, os.path.join(self.backup, "lftp put é.bin"))

    def test_resumed_put_and_get_are_byte_exact(self):
        """put -c sends REST and STOR for what the server lacks, get -c REST and RETR;
        either must leave the whole file, not only its tail."""
        with open(self.big, "rb") as f:
            whole = f.read()
        remote = os.path.join(self.backup, "resumed put.bin")
        with open(remote, "wb") as f:
            f.write(whole[:RESUME_SPLIT])
        trace = self.local_path("put.log")
        self.lftp("user.back", f'debug -o "{trace}" 5; put -c "{self.big}" -o "/resumed put.bin"')
        with open(trace, errors="replace") as f:
            self.assertIn(f"REST {RESUME_SPLIT}", f.read())  # it did resume
        self.assertSameFile(self.big, remote)

        local = self.local_path("resumed get.bin")
        with open(local, "wb") as f:
            f.write(whole[:RESUME_SPLIT])
        self.lftp("user", f'get -c "/share/{BIG_NAME}" -o "{local}"')
        self.assertSameFile(self.big, local)

    def test_mirror_down_and_up(self):
        self.require_listings()
        mirrored = self.local_path("mirror")
        self.lftp("user", f'mirror /share "{mirrored}"')
        for name in (BIG_NAME, "empty.bin", "small.txt"):
            with self.subTest(direction="down", name=name):
                self.assertSameFile(os.path.join(self.share, name), os.path.join(mirrored, name))
        self.lftp("user.back", f'mirror -R "{mirrored}" /')
        for name in (BIG_NAME, "empty.bin", "small.txt"):
            with self.subTest(direction="up", name=name):
                self.assertSameFile(os.path.join(self.share, name),
                                    os.path.join(self.backup, name))


class FtplibTransfers(TransferFixture):
    def test_retrbinary_and_storbinary(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                client = self.ftp()
                client.set_pasv(passive)
                target = self.local_path(f"ftplib-{passive}.bin")
                with open(target, "wb") as f:
                    reply = client.retrbinary(f"RETR /share/{BIG_NAME}", f.write)
                self.assertEqual("226 Transfer done", reply)
                self.assertSameFile(self.big, target)
                uploader = self.ftp("user.back")
                uploader.set_pasv(passive)
                with open(self.big, "rb") as f:
                    reply = uploader.storbinary(f"STOR stored {passive}.bin", f)
                self.assertEqual(f"226 Upload done|{BIG_SIZE} bytes", reply)
                self.assertSameFile(self.big, os.path.join(self.backup, f"stored {passive}.bin"))

    def epsv_transfer(self, client, command, rest=None, upload=None):
        """One transfer over an EPSV connection (which, unlike PASV, leaves a REST offset
        standing), with REST between EPSV and the command as clients send it. Returns the
        final reply or the refusal, and the bytes received."""
        reply = client.sendcmd("EPSV")
        port = int(reply.split("|")[3])
        with socket.create_connection(("127.0.0.1", port), timeout=CLIENT_TIMEOUT) as data:
            if rest is not None:
                self.assertEqual(f"350 Reset at {rest}", client.sendcmd(f"REST {rest}"))
            try:
                client.sendcmd(command)
            except ftplib.Error as refused:
                return str(refused), b""
            if upload is not None:
                data.sendall(upload)
                data.shutdown(socket.SHUT_WR)
            received = HostilePeers.read_all(data)
        return client.getresp(), received

    def test_rest_offset_belongs_to_the_next_transfer_command(self):
        """A resumed STOR writes from the offset and keeps what is before it; whatever
        the next transfer command does with an offset, it is gone afterwards, so a
        later RETR reads from the start."""
        old = os.urandom(3000)
        new = os.urandom(500)
        path = os.path.join(self.backup, "resume.bin")
        done = f"226 Upload done|{len(new)} bytes"
        refused = "500 Upload failed [check folder]"
        cases = [
            ("resumed STOR keeps the bytes before the offset", "STOR resume.bin", 1000,
             old[:1000] + new, done),
            ("resumed STOR at the very end", "STOR resume.bin", 3000, old + new, done),
            ("resumed STOR past the end is refused", "STOR resume.bin", 3001, old, refused),
            ("resumed STOR of a missing file is refused", "STOR absent.bin", 10, old, refused),
            ("APPE appends whatever the offset", "APPE resume.bin", 1000, old + new, done),
            ("STOR without REST replaces the file", "STOR resume.bin", None, new, done),
            ("a listing ends the offset", "NLST", 1000, old, "226 Transfer done"),
        ]
        for label, command, rest, want, reply in cases:
            with self.subTest(label):
                with open(path, "wb") as f:
                    f.write(old)
                client = self.ftp("user.back")
                upload = new if command.startswith(("STOR", "APPE")) else None
                self.assertEqual(reply, self.epsv_transfer(client, command, rest, upload)[0])
                with open(path, "rb") as f:
                    self.assertEqual(hashlib.sha256(want).hexdigest(),
                                     hashlib.sha256(f.read()).hexdigest())
                self.assertEqual(("226 Transfer done", want),
                                 self.epsv_transfer(client, "RETR resume.bin"))
                self.assertFalse(os.path.exists(os.path.join(self.backup, "absent.bin")))
                client.quit()
        client = self.ftp("user.back")
        self.assertEqual(("226 Transfer done", old[1000:]),  # the download resume
                         self.epsv_transfer(client, "RETR resume.bin", 1000))

    def test_upload_without_backup_login_tells_how_to_log_in(self):
        """An ordinary client that uploads after a plain login is told to use the
        backup suffix, and nothing is written."""
        client = self.ftp()
        for command in ("STOR", "APPE", "STOU"):
            with self.subTest(command=command):
                with open(self.big, "rb") as f:
                    with self.assertRaises(ftplib.error_temp) as refused:
                        client.storbinary(f"{command} refused.bin", f)
                self.assertEqual("450 Login backup mode first(append .back with username , "
                                 "example: admin.back)", str(refused.exception))
        self.assertFalse(os.path.exists(os.path.join(self.backup, "refused.bin")))
        client.quit()

    def test_rest_and_noop_on_one_session(self):
        client = self.ftp()
        chunks = []
        client.retrbinary(f"RETR /share/{BIG_NAME}", chunks.append, rest=1000)
        with open(self.big, "rb") as f:
            self.assertEqual(f.read()[1000:], b"".join(chunks))
        self.assertTrue(client.sendcmd("NOOP").startswith("200 Command OK("))


class HostilePeers(TransferFixture):
    def pasv_port(self, client):
        reply = client.sendcmd("PASV")
        numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
        return int(numbers[4]) * 256 + int(numbers[5])

    def connect_from(self, address, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.settimeout(CLIENT_TIMEOUT)
        sock.bind((address, 0))
        sock.connect(("127.0.0.1", port))
        return sock

    @staticmethod
    def read_all(sock):
        data = bytearray()
        while True:
            try:
                chunk = sock.recv(1 << 20)
            except ConnectionResetError:
                break
            if not chunk:
                break
            data += chunk
        return bytes(data)

    def test_passive_connection_from_another_address_is_refused(self):
        client = self.ftp()
        port = self.pasv_port(client)
        client.putcmd(f"RETR /share/{BIG_NAME}")
        self.assertTrue(client.getresp().startswith("150 "))
        stranger = self.connect_from("127.0.0.2", port)
        self.assertEqual(b"", self.read_all(stranger))
        data = self.connect_from("127.0.0.1", port)
        received = self.read_all(data)
        self.assertEqual("226 Transfer done", client.getresp())
        with open(self.big, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(),
                             hashlib.sha256(received).hexdigest())

    def test_data_connection_closed_mid_download(self):
        client = self.ftp()
        data = client.transfercmd(f"RETR /share/{BIG_NAME}")
        self.assertTrue(data.recv(4096))
        data.close()
        with self.assertRaises(ftplib.error_temp) as raised:
            client.voidresp()
        self.assertEqual("426 Transfer failed", str(raised.exception))
        self.assertTrue(client.sendcmd("NOOP").startswith("200 Command OK("))
        self.assertServing()

    def test_data_connection_closed_mid_upload(self):
        client = self.ftp("user.back")
        part = os.urandom(1024 * 1024 + 3)
        data = client.transfercmd("STOR partial.bin")
        data.sendall(part)
        data.close()
        self.assertEqual(f"226 Upload done|{len(part)} bytes", client.voidresp())
        with open(os.path.join(self.backup, "partial.bin"), "rb") as f:
            self.assertEqual(hashlib.sha256(part).hexdigest(), hashlib.sha256(f.read()).hexdigest())
        self.assertServing()

    def test_planted_fifos_are_refused_promptly(self):
        """A FIFO in the backup folder or a share would hold the open of an upload or a
        download, and the session thread with it, until a peer turned up."""
        os.mkfifo(os.path.join(self.backup, "pipe"))
        os.mkfifo(os.path.join(self.share, "pipe"))
        upload_refused = "500 Upload failed [check folder]"
        download_refused = "505 File not exist"
        cases = [
            ("STOR onto a FIFO in the backup folder", "user.back", "STOR pipe", upload_refused),
            ("APPE onto a FIFO in the backup folder", "user.back", "APPE pipe", upload_refused),
            ("RETR of a FIFO in the backup folder", "user.back", "RETR pipe", download_refused),
            ("RETR of a FIFO in a share", "user", "RETR /share/pipe", download_refused),
        ]
        for label, user, command, refusal in cases:
            with self.subTest(label):
                client = self.ftp(user)
                client.sock.settimeout(REFUSAL_SECONDS)
                with self.assertRaises(ftplib.error_perm) as refused:
                    client.transfercmd(command)
                self.assertEqual(refusal, str(refused.exception))
                self.assertTrue(client.sendcmd("NOOP").startswith("200 Command OK("))
                client.quit()
        self.assertServing()

    def test_path_tricks_stay_inside_share_and_backup(self):
        with open(os.path.join(self.tree, "secret.txt"), "wb") as f:
            f.write(b"outside")
        downloads = ["../secret.txt", "/share/../secret.txt", "/share/../../secret.txt",
                     "..\\secret.txt", "\\share\\..\\secret.txt", "..%2fsecret.txt",
                     "/share/..%2f..%2fsecret.txt", "/../secret.txt", "share/../../secret.txt"]
        client = self.ftp()
        for name in downloads:
            with self.subTest(download=name):
                self.pasv_port(client)
                with self.assertRaises(ftplib.error_perm) as raised:
                    client.sendcmd(f"RETR {name}")
                self.assertRegex(str(raised.exception), r"^50[25] ")
        uploads = ["../escape.txt", "/../escape.txt", "..\\escape.txt", "\\..\\escape.txt",
                   "sub/../../escape.txt", "/x/../../escape.txt", "..%2fescape.txt"]
        uploader = self.ftp("user.back")
        for name in uploads:
            with self.subTest(upload=name):
                self.pasv_port(uploader)
                try:
                    with open(os.devnull, "rb") as nothing:
                        uploader.storbinary(f"STOR {name}", nothing)
                except ftplib.error_perm as error:
                    self.assertRegex(str(error), r"^50[02] ")
        for root, _, files in os.walk(self.tree):
            for name in files:
                if "escape" in name:
                    # A name such as "..%2fescape.txt" is only a name: it must be inside.
                    self.assertEqual(os.path.realpath(root), os.path.realpath(self.backup))

    def test_planted_links_reach_only_inside_their_folder(self):
        """Links planted by someone who writes into the folders by other means: those
        that leave are refused with the usual replies, those inside keep working."""
        secret = os.path.join(self.tree, "secret.txt")
        outdir = os.path.join(self.tree, "outdir")
        os.makedirs(outdir)
        with open(secret, "wb") as f:
            f.write(b"outside")
        with open(os.path.join(self.backup, "own.txt"), "wb") as f:
            f.write(b"own")
        links = {"backup/evil": secret, "backup/evdir": outdir, "share/evil": secret,
                 "share/evdir": "../outdir", "share/inlink": "small.txt",
                 "backup/inlink": "own.txt"}
        for name, target in links.items():
            os.symlink(target, os.path.join(self.tree, name))
        uploader = self.ftp("user.back")
        for name in ("evil", "/evdir/planted.txt"):
            for verb in ("STOR", "APPE"):
                with self.subTest(upload=f"{verb} {name}"):
                    self.pasv_port(uploader)
                    with self.assertRaises(ftplib.error_perm) as raised:
                        uploader.storbinary(f"{verb} {name}", io.BytesIO(b"planted"))
                    self.assertEqual("500 Upload failed [check folder]", str(raised.exception))
        client = self.ftp()
        refused = [("RETR /share/evil", "505 File not exist"),
                   ("RETR /share/evdir/x", "505 File not exist"),
                   ("SIZE /share/evil", "505 File not exist"),
                   ("CWD /share/evdir", "550 No such directory or acccess denied.")]
        for line, reply in refused:
            with self.subTest(line=line):
                if line.startswith("RETR"):
                    self.pasv_port(client)
                with self.assertRaises(ftplib.error_perm) as raised:
                    client.sendcmd(line)
                self.assertEqual(reply, str(raised.exception))
        with open(secret, "rb") as f:
            self.assertEqual(b"outside", f.read())
        self.assertEqual([], os.listdir(outdir))
        chunks = []
        client.retrbinary("RETR /share/inlink", chunks.append)
        self.assertEqual(b"line one\r\nline two\n", b"".join(chunks))
        uploader.storbinary("STOR inlink", io.BytesIO(b"new"))
        with open(os.path.join(self.backup, "own.txt"), "rb") as f:
            self.assertEqual(b"new", f.read())

    def test_a_link_planted_behind_a_queued_copy_is_not_followed(self):
        """RCPY checks its names when it queues the copy; the disk job worker copies
        later. A source swapped for a link that leads out in between must not be read:
        the job resolves its names beneath the backup folder again."""
        secret = os.path.join(self.tree, "secret.txt")
        with open(secret, "wb") as f:
            f.write(b"outside")
        dest = os.path.join(self.backup, "dest")
        os.makedirs(dest)
        for name, data in (("plain.txt", b"plain"), ("marker.txt", b"marker")):
            with open(os.path.join(self.backup, name), "wb") as f:
                f.write(data)
        with open(os.path.join(self.backup, "busy.bin"), "wb") as f:
            f.truncate(BUSY_COPY_BYTES)
        client = self.ftp("user.back")
        client.voidcmd("CWD dest")

        def copying():
            return any(name.endswith(".part") for name in os.listdir(dest))

        self.assertEqual(client.sendcmd("RCPY 0*/busy.bin"), "200 Commond done!")
        self.assertTrue(dovra.wait_until(copying, timeout=JOB_SECONDS), "the copy never began")
        self.assertEqual(client.sendcmd("RCPY 0*/plain.txt"), "200 Commond done!")
        plain = os.path.join(self.backup, "plain.txt")
        os.unlink(plain)
        os.symlink(secret, plain)
        if not copying():
            self.skipTest("the first copy ended before the link was planted")
        # The worker takes jobs in order, one at a time: once the marker is copied, the
        # swapped job has run.
        self.assertEqual(client.sendcmd("RCPY 0*/marker.txt"), "200 Commond done!")
        marker = os.path.join(dest, "marker.txt")
        self.assertTrue(dovra.wait_until(lambda: os.path.exists(marker), timeout=JOB_SECONDS))
        self.assertEqual(BUSY_COPY_BYTES, os.path.getsize(os.path.join(dest, "busy.bin")))
        self.assertEqual(sorted(os.listdir(dest)), ["busy.bin", "marker.txt"])
        with open(secret, "rb") as f:
            self.assertEqual(b"outside", f.read())


class VanishingClients(TransferFixture):
    """Few session slots and more vanishing clients than slots: a slot that a vanished
    client does not give back is missing for good, so the last logins cannot happen."""

    settings = dict(TransferFixture.settings, User_Max=VANISHING_SLOTS)

    def ftp_once_a_slot_is_free(self, user="user"):
        """Logs in, retrying while the daemon has not yet taken back the slots of clients
        that vanished: with every slot in use it closes a new connection unanswered."""
        deadline = time.monotonic() + SLOT_RELEASE_SECONDS
        while True:
            try:
                return self.ftp(user)
            except (EOFError, OSError, ftplib.error_temp) as error:
                if time.monotonic() > deadline:
                    self.fail(f"no session slot came free within {SLOT_RELEASE_SECONDS} s: "
                              f"{error!r}")
                time.sleep(0.1)

    @staticmethod
    def vanish(client, reset):
        """Drops the control connection without QUIT: with reset, abortively (RST), as a
        crashed client; otherwise with a plain close. Closing client.sock alone would
        leave the connection open, held by ftplib's reader on the same descriptor."""
        if reset:
            client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        client.close()

    def assertRefusedUnanswered(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            try:
                self.assertEqual(sock.recv(64), b"", "a session beyond User_Max was greeted")
            except ConnectionResetError:
                pass

    def test_vanishing_clients_release_their_sessions(self):
        for _ in range(VANISHING_ROUNDS):
            client = self.ftp_once_a_slot_is_free()
            data = client.transfercmd(f"RETR /share/{BIG_NAME}")
            data.recv(4096)
            data.close()
            self.vanish(client, reset=True)
            uploader = self.ftp_once_a_slot_is_free("user.back")
            data = uploader.transfercmd("STOR vanished.bin")
            data.sendall(os.urandom(100000))
            self.vanish(uploader, reset=False)
            data.close()
        # Every slot came back: as many clients as there are slots log in side by side and
        # transfer, and one more is turned away, which shows the small table is in force.
        downloaders = [self.ftp_once_a_slot_is_free() for _ in range(VANISHING_SLOTS - 1)]
        uploader = self.ftp_once_a_slot_is_free("user.back")
        self.assertRefusedUnanswered()
        for client in downloaders:
            chunks = []
            client.retrbinary("RETR /share/small.txt", chunks.append)
            self.assertEqual(b"".join(chunks), b"line one\r\nline two\n")
        uploader.storbinary("STOR after.bin", io.BytesIO(b"after the vanished clients"))
        with open(os.path.join(self.backup, "after.bin"), "rb") as f:
            self.assertEqual(f.read(), b"after the vanished clients")
        for client in downloaders + [uploader]:
            client.quit()
        # Whatever of the vanished upload was taken in is on disk; never more than was sent.
        self.assertLessEqual(os.path.getsize(os.path.join(self.backup, "vanished.bin")), 100000)


class FullDisk(TransferFixture):
    """The backup folder is a 1 MiB tmpfs: an upload of more fills it."""

    def prepare_backup(self):
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", self.backup],
                                capture_output=True)
        if result.returncode != 0:
            self.skipTest("mounting a tmpfs is not permitted here: "
                          + result.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.backup], capture_output=True)
        with open(os.path.join(self.backup, "kept.txt"), "wb") as f:
            f.write(b"kept")

    def test_upload_to_a_full_disk_fails_and_the_daemon_keeps_serving(self):
        uploader = self.ftp("user.back")
        data = uploader.transfercmd("STOR too big.bin")
        try:
            with open(self.big, "rb") as f:
                data.sendall(f.read())
        except OSError:
            pass  # the server may end the data connection before all is sent
        data.close()
        with self.assertRaises(ftplib.error_temp) as raised:
            uploader.voidresp()
        self.assertRegex(str(raised.exception), r"^426 Upload failed:io \|\d+ bytes$")
        self.assertTrue(uploader.sendcmd("NOOP").startswith("200 Command OK("))
        with open(os.path.join(self.backup, "kept.txt"), "rb") as f:
            self.assertEqual(b"kept", f.read())
        self.assertServing()


if __name__ == "__main__":
    unittest.main()
