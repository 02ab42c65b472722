"""Explicit FTPS as real clients use it: curl, lftp, Python's ftplib and openssl s_client
upgrade the control connection with AUTH and protect their data connections; they
resume the control connection's TLS session there. Hostile peers that botch or stall
a handshake lose only their own session. The certificate is made by the test."""
import filecmp
import ftplib
import hashlib
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import dovra

PASSWORD = "ftps-test-pw"
TLS_SETTINGS = {"Ipv4_Enable": 1, "Ipv6_Enable": 1, "Ftpssl_Ipv4": 1, "Ftpssl_Ipv6": 1,
                "Log_Level": 10, "User_Max": 8}
AUTH_OK = b"234 AUTH Command OK. Initializing SSL connection.\r\n"


def make_certificate(folder):
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
                   check=True, capture_output=True, timeout=60)
    return key, cert


def write_settings(install, key, cert):
    """set.ini with the test's [DovraSvrSet] values and the certificate pair."""
    lines = ["[DovraSvrSet]"] + [f"{k}={v}" for k, v in install.settings.items()]
    lines += ["[DovraSvrSetStr]", f"TLS_certificatefile={cert}", f"TLS_privatekeyfile={key}"]
    install.write_config("set.ini", "\n".join(lines) + "\n")


def client_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class ResumingFTP_TLS(ftplib.FTP_TLS):
    """FTP_TLS that offers the control connection's TLS session on every data
    connection, as FileZilla and lftp do, and records whether the server resumed it."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.resumed = []

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
            self.resumed.append(conn.session_reused)
        return conn, size


class FtpsFixture(dovra.DaemonTestCase):
    """A daemon offering FTPS on both families, one shared folder "pub" and one account,
    alice, with a backup folder for uploads (user name "alice.back")."""

    settings = TLS_SETTINGS

    def setUp(self):
        super().setUp()
        self.tree = tempfile.mkdtemp(prefix="dovra-ftps-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.pub = os.path.join(self.tree, "pub")
        self.backup = os.path.join(self.tree, "backup")
        self.local = os.path.join(self.tree, "local")
        for folder in (self.pub, self.backup, self.local, os.path.join(self.pub, "tree", "sub")):
            os.makedirs(folder, exist_ok=True)
        self.payload = os.urandom(5 * 1024 * 1024 + 321)
        self.put("pub/random.bin", self.payload)
        self.put("pub/tree/a.txt", b"alpha\n" * 1000)
        self.put("pub/tree/sub/b.bin", os.urandom(700001))
        self.key, self.cert = make_certificate(self.tree)
        self.install = self.make_install(files={
            "myshare.txt": f"0*pub*{self.pub}\n",
            "myaccount.ini": "[User_admin]\nActive_Mode=1\nAccess_Level=9\nAccess_upload=1\n"
                             f"User_Name=alice\nPass_Word={PASSWORD}\nBackup_dir={self.backup}\n"})
        write_settings(self.install, self.key, self.cert)
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Service"]
        self.port6 = self.install.settings["Port_Serviceipv6"]

    def put(self, relative, data):
        with open(os.path.join(self.tree, relative), "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    # --- clients ---

    def curl(self, *args, timeout=120):
        return subprocess.run(["curl", "-sS", "--ssl-reqd", "-k", "--max-time", "100", *args],
                              capture_output=True, timeout=timeout)

    def url(self, user="alice", path="/", ipv6=False):
        host = f"[::1]:{self.port6}" if ipv6 else f"127.0.0.1:{self.port}"
        return f"ftp://{user}:{PASSWORD}@{host}{path}"

    def lftp(self, script, user="alice", cwd=None):
        settings = ("set ssl:verify-certificate no; set ftp:ssl-force true; "
                    "set ftp:ssl-protect-data true; set net:max-retries 1; set net:timeout 30; "
                    "set cmd:fail-exit true; ")
        return subprocess.run(["lftp", "-u", f"{user},{PASSWORD}", "-p", str(self.port), "-e",
                               settings + script + "; bye", "127.0.0.1"],
                              capture_output=True, timeout=180, cwd=cwd)

    def ftplib_client(self, user="alice", host="127.0.0.1"):
        ftp = ResumingFTP_TLS(context=client_context())
        ftp.connect(host, self.port6 if ":" in host else self.port, timeout=30)
        self.addCleanup(ftp.close)
        ftp.auth()
        ftp.login(user, PASSWORD)
        ftp.prot_p()
        return ftp

    def raw(self, host="127.0.0.1"):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        sock = socket.socket(family, socket.SOCK_STREAM)
        sock.settimeout(30)
        sock.connect((host, self.port6 if ":" in host else self.port))
        self.addCleanup(sock.close)
        self.assertTrue(read_reply(sock).startswith(b"220 "))
        return sock


def listed_names(lines):
    """The names of Unix-style LIST lines, the parent entry left out."""
    names = [line.split(" ", 8)[-1] for line in lines if line.strip()]
    return sorted(name for name in names if name != "..")


def ftplib_names(ftp, path):
    lines = []
    ftp.retrlines(f"LIST {path}", lines.append)
    return listed_names(lines)


def read_reply(sock):
    data = b""
    while not re.search(rb"(^|\r\n)\d{3} [^\r\n]*\r\n$", data):
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def ask(sock, line):
    sock.sendall(line)
    return read_reply(sock)


def closed_by_peer(sock, timeout):
    sock.settimeout(timeout)
    try:
        while True:
            if not sock.recv(4096):
                return True
    except (ConnectionResetError, ssl.SSLError):
        return True
    except socket.timeout:
        return False


class Curl(FtpsFixture):
    def test_download_listing_and_backup_upload_are_byte_exact_on_both_families(self):
        for ipv6 in (False, True):
            with self.subTest(ipv6=ipv6):
                out = os.path.join(self.local, f"down{int(ipv6)}.bin")
                result = self.curl("-o", out, self.url(path="/pub/random.bin", ipv6=ipv6))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read(out), self.payload)

                listing = self.curl(self.url(path="/pub/", ipv6=ipv6))
                self.assertEqual(listing.returncode, 0, listing.stderr)
                self.assertEqual(listed_names(listing.stdout.decode().splitlines()),
                                 ["random.bin", "tree"])

                name = f"up{int(ipv6)}.bin"
                upload = self.curl("-T", out, self.url(user="alice.back", path=f"/{name}",
                                                       ipv6=ipv6))
                self.assertEqual(upload.returncode, 0, upload.stderr)
                self.assertEqual(self.read(os.path.join(self.backup, name)), self.payload)

    def test_data_connections_resume_the_control_session(self):
        result = self.curl("-v", "-o", os.path.join(self.local, "r.bin"),
                           self.url(path="/pub/random.bin"))
        self.assertEqual(result.returncode, 0, result.stderr)
        trace = result.stderr.decode("utf-8", "replace")
        # Two handshakes (control and data), one certificate: the data handshake resumed.
        self.assertEqual(trace.count("TLS handshake, Client hello"), 2, trace)
        self.assertEqual(trace.count("TLS handshake, Certificate (11)"), 1, trace)
        self.assertIn("150 start pasv or fixed connect 1 [TLS]", trace)


class Lftp(FtpsFixture):
    def test_get_put_and_mirror_with_protected_data(self):
        got = self.lftp("get pub/random.bin -o got.bin", cwd=self.local)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(self.read(os.path.join(self.local, "got.bin")), self.payload)

        put = self.lftp(f"put {os.path.join(self.local, 'got.bin')} -o put.bin",
                        user="alice.back")
        self.assertEqual(put.returncode, 0, put.stderr)
        self.assertEqual(self.read(os.path.join(self.backup, "put.bin")), self.payload)

        mirrored = os.path.join(self.local, "mirror")
        result = self.lftp(f"mirror pub/tree {mirrored}")
        self.assertEqual(result.returncode, 0, result.stderr)
        comparison = filecmp.dircmp(os.path.join(self.pub, "tree"), mirrored)
        self.assertEqual((comparison.left_only, comparison.right_only), ([], []))
        for relative in ("a.txt", "sub/b.bin"):
            self.assertTrue(filecmp.cmp(os.path.join(self.pub, "tree", relative),
                                        os.path.join(mirrored, relative), shallow=False))


    def test_resumed_put_and_get_with_protected_data(self):
        """put -c and get -c over protected data connections leave the whole file."""
        split = 1000000
        source = os.path.join(self.local, "whole.bin")
        self.put("local/whole.bin", self.payload)
        self.put("backup/resumed.bin", self.payload[:split])
        trace = os.path.join(self.local, "put.log")
        put = self.lftp(f"debug -o {trace} 5; put -c {source} -o resumed.bin", user="alice.back")
        self.assertEqual(put.returncode, 0, put.stderr)
        self.assertIn(f"REST {split}", self.read(trace).decode(errors="replace"))
        self.assertEqual(hashlib.sha256(self.payload).hexdigest(),
                         hashlib.sha256(self.read(os.path.join(self.backup, "resumed.bin")))
                         .hexdigest())

        self.put("local/got.bin", self.payload[:split])
        got = self.lftp("get -c pub/random.bin -o got.bin", cwd=self.local)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(hashlib.sha256(self.payload).hexdigest(),
                         hashlib.sha256(self.read(os.path.join(self.local, "got.bin")))
                         .hexdigest())


class Ftplib(FtpsFixture):
    def test_prot_p_transfers_resume_the_session_and_prot_c_lists_in_clear(self):
        for host in ("127.0.0.1", "::1"):
            with self.subTest(host=host):
                ftp = self.ftplib_client(host=host)
                ftp.cwd("pub")
                chunks = []
                ftp.retrbinary("RETR random.bin", chunks.append)
                self.assertEqual(b"".join(chunks), self.payload)
                self.assertEqual(ftplib_names(ftp, ""), ["random.bin", "tree"])
                self.assertEqual(ftp.resumed, [True, True])
                ftp.prot_c()
                self.assertEqual(ftplib_names(ftp, ""), ["random.bin", "tree"])
                self.assertEqual(ftp.resumed, [True, True])  # no TLS on that one
                ftp.quit()

        up = self.ftplib_client(user="alice.back")
        with open(os.path.join(self.pub, "random.bin"), "rb") as f:
            self.assertTrue(up.storbinary("STOR stored.bin", f).startswith("226 "))
        self.assertEqual(self.read(os.path.join(self.backup, "stored.bin")), self.payload)
        self.assertEqual(up.resumed, [True])
        up.quit()


class OpensslStartTls(FtpsFixture):
    def test_s_client_starttls_ftp_talks_over_the_upgraded_connection(self):
        lines = f"USER alice\r\nPASS {PASSWORD}\r\nPBSZ 0\r\nPROT P\r\nPWD\r\nQUIT\r\n"
        result = subprocess.run(
            ["openssl", "s_client", "-starttls", "ftp", "-quiet", "-ign_eof", "-connect",
             f"127.0.0.1:{self.port}"], input=lines.encode(), capture_output=True, timeout=60)
        replies = [line for line in result.stdout.split(b"\r\n") if line]
        self.assertEqual(replies[-5:], [b"230 Login OK (1)", b"200 PBSZ=0",
                                        b'200 Data protection level set to "private"',
                                        b'257 "/" is current path', b"200 Command OK"],
                         result.stdout + result.stderr)
        self.assertRegex(result.stdout, rb"331 User name ok")


class TlsStrength(FtpsFixture):
    def s_client(self, *options, commands=(b"syst\n",), pause=1.5):
        """Runs openssl s_client through AUTH TLS and types each command after a pause
        (a line that starts with "R" asks for a renegotiation); its output and status."""
        proc = subprocess.Popen(
            ["openssl", "s_client", "-starttls", "ftp", "-crlf", "-connect",
             f"127.0.0.1:{self.port}", *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            for command in commands:
                time.sleep(pause)
                proc.stdin.write(command)
                proc.stdin.flush()
            time.sleep(pause)
        except BrokenPipeError:
            pass  # the handshake failed and s_client is gone
        out, err = proc.communicate(timeout=60)  # closes standard input: s_client ends
        return out + err, proc.returncode

    def test_only_tls12_with_ecdhe_and_aead_or_tls13_is_accepted(self):
        cases = [
            ("TLS 1.2 ECDHE-RSA AES-GCM", ["-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"],
             b"ECDHE-RSA-AES128-GCM-SHA256"),
            ("TLS 1.2 ECDHE-RSA ChaCha20", ["-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"],
             b"ECDHE-RSA-CHACHA20-POLY1305"),
            ("TLS 1.3", ["-tls1_3"], b"TLSv1.3"),
            ("TLS 1.2 RSA key exchange, CBC", ["-tls1_2", "-cipher", "AES128-SHA"], None),
            ("TLS 1.2 RSA key exchange, SHA-256", ["-tls1_2", "-cipher", "AES256-SHA256"], None),
            ("TLS 1.2 ECDHE with CBC", ["-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"], None),
            ("TLS 1.2 DHE", ["-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"], None),
            ("TLS 1.1", ["-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"], None),
        ]
        for label, options, shown in cases:
            with self.subTest(label):
                output, _ = self.s_client(*options)
                served = b"200 UNIX Type:L8" in output
                self.assertEqual(served, shown is not None, output[-700:])
                if shown is not None:
                    self.assertIn(shown, output)
        ftp = self.ftplib_client()  # the service goes on
        self.assertEqual(ftp.sendcmd("SYST"), "200 UNIX Type:L8")

    def test_a_client_may_not_renegotiate(self):
        for setting in (0, 1):
            with self.subTest(TLS_NoRenegotiation=setting):
                if setting:
                    self.install.stop()
                    self.install.settings["TLS_NoRenegotiation"] = 1
                    write_settings(self.install, self.key, self.cert)
                    self.assertEqual(self.install.start(), 0, self.install.log_text())
                output, _ = self.s_client("-tls1_2", commands=(b"syst\n", b"R\n", b"syst\n"))
                self.assertIn(b"RENEGOTIATING", output)  # s_client did ask
                self.assertEqual(output.count(b"200 UNIX Type:L8"), 1, output[-700:])


class HostilePeers(FtpsFixture):
    def test_garbage_instead_of_a_client_hello_ends_only_that_session(self):
        ftp = self.ftplib_client()
        sock = self.raw()
        self.assertEqual(ask(sock, b"AUTH TLS\r\n"), AUTH_OK)
        sock.sendall(b"SYST\r\n" + os.urandom(300))
        self.assertTrue(closed_by_peer(sock, 10))
        self.assertEqual(ftp.sendcmd("SYST"), "200 UNIX Type:L8")
        self.assertEqual(ftplib_names(ftp, "pub"), ["random.bin", "tree"])

    def test_stalled_handshakes_end_the_session_or_fail_the_transfer(self):
        """The one slow test: neither limit can be shortened. A client that sends AUTH
        and then nothing is closed 40 s later; a data connection whose client never
        starts its handshake fails with 425 after 66 s and the session goes on."""
        silent = self.raw()
        self.assertEqual(ask(silent, b"AUTH TLS\r\n"), AUTH_OK)
        closed = {}
        watcher = threading.Thread(target=lambda: closed.update(silent=closed_by_peer(silent, 55)))
        watcher.start()

        ftp = self.ftplib_client()
        ftp.sock.settimeout(90)
        port = int(re.search(r"\|(\d+)\|", ftp.sendcmd("EPSV")).group(1))
        data = socket.create_connection(("127.0.0.1", port), timeout=90)
        self.addCleanup(data.close)
        self.assertEqual(ftp.sendcmd("LIST"), "150 start pasv or fixed connect 1 [TLS]")
        with self.assertRaises(ftplib.error_temp) as failure:
            ftp.voidresp()
        self.assertEqual(str(failure.exception), "425 Connect failed")
        self.assertTrue(closed_by_peer(data, 5))
        self.assertEqual(ftplib_names(ftp, "pub"), ["random.bin", "tree"])

        watcher.join()
        self.assertTrue(closed["silent"])
        ftp.quit()
        self.assertEqual(self.install.stop().returncode, 0)  # writes the buffered log out
        log = self.install.log_text()
        self.assertRegex(log, r"\[TLS-SSL\] Ipv4 disconnct, timeout i=\d+ \[\d+\]\r\n")
        self.assertRegex(log, r"\[TLS-SSL data\] Ipv4 disconnct, timeout i=\d+ \[\d+\]\r\n")


class RequiredTls(dovra.DaemonTestCase):
    settings = dict(TLS_SETTINGS, Ftpssl_Ipv4=2, Ipv6_Enable=0)

    def setUp(self):
        super().setUp()
        self.tree = tempfile.mkdtemp(prefix="dovra-ftps-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.key, self.cert = make_certificate(self.tree)

    def test_service_does_not_start_without_its_certificate(self):
        install = self.make_install()
        write_settings(install, self.key, os.path.join(self.tree, "missing.pem"))
        self.assertEqual(install.start(), 255)
        log = install.log_text()
        self.assertIn("Waring: service failed to find certificate file for TLS\r\n", log)
        self.assertIn("SSL_Error: SSL_Ipv4  , init ctx failed\r\n", log)

    def test_plain_password_is_refused_and_a_protected_login_works(self):
        install = self.make_install(files={
            "myaccount.ini": f"[User_admin]\nActive_Mode=1\nUser_Name=alice\nPass_Word={PASSWORD}\n"})
        write_settings(install, self.key, self.cert)
        self.assertEqual(install.start(), 0, install.log_text())
        port = install.settings["Port_Service"]
        plain = ftplib.FTP()
        plain.connect("127.0.0.1", port, timeout=10)
        self.addCleanup(plain.close)
        with self.assertRaises(ftplib.error_perm) as refused:
            plain.login("alice", PASSWORD)
        self.assertEqual(str(refused.exception), "500 Must in tls ssl mode first")
        tls = ftplib.FTP_TLS(context=client_context())
        tls.connect("127.0.0.1", port, timeout=10)
        self.addCleanup(tls.close)
        tls.auth()
        self.assertTrue(tls.login("alice", PASSWORD).startswith("230 "))


if __name__ == "__main__":
    unittest.main()
