"""The address report mail as a real SMTP server receives it: over TLS with a verified
certificate, the refusals that keep the password safe (an unverified certificate, a
login without TLS), and the faults (refused login, a connection closed during DATA, no
server, a silent server): five attempts, each failure logged, the service still
serving, and the next request delivered.

The SMTP server is aiosmtpd, which Debian installs for the system Python only; it runs
as a child process of that Python (smtp_sink.py), so these tests themselves run under
any Python and skip when the system Python lacks it."""
import ftplib
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import dovra

SYSTEM_PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "mail-admin-pw"
MAIL_PASSWORD = "smtp-secret-pw"


def aiosmtpd_available():
    try:
        return subprocess.run([SYSTEM_PYTHON, "-c", "import aiosmtpd"],
                              capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def make_authority(folder, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "2", "-subj", f"/CN={name}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def make_server_cert(folder, authority, name, alt_names):
    with open(os.path.join(folder, f"{name}.ext"), "w") as f:
        f.write(f"subjectAltName={alt_names}\n")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", "/CN=mail-test", cwd=folder)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{authority}.pem", "-CAkey",
            f"{authority}.key", "-CAcreateserial", "-out", f"{name}.pem", "-days", "2",
            "-extfile", f"{name}.ext", cwd=folder)


class Sink:
    """aiosmtpd in a child process; what it received is read from its folder."""

    def __init__(self, port, mode="ok", cert=None, key=None):
        self.folder = tempfile.mkdtemp(prefix="dovra-smtp-")
        args = [SYSTEM_PYTHON, os.path.join(HERE, "smtp_sink.py"), str(port), self.folder, mode]
        if cert:
            args += [cert, key]
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if line.strip() != "ready":
            self.process.stdin.close()
            error = self.process.stderr.read()
            self.close()
            raise AssertionError("SMTP sink did not start: " + error)

    def read(self, name):
        try:
            with open(os.path.join(self.folder, name + ".json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def close(self):
        if self.process.poll() is None:
            if not self.process.stdin.closed:
                self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class FaultServer:
    """A misbehaving SMTP server on loopback: "mid-data" answers well until DATA and
    closes after the first bytes of the message; "silent" accepts and says nothing."""

    def __init__(self, port, mode):
        self.mode = mode
        self.listener = socket.create_server(("127.0.0.1", port))
        self.listener.settimeout(0.2)
        self.stopping = False
        self.connections = 0
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            with conn:
                conn.settimeout(5)
                try:
                    if self.mode == "mid-data":
                        self.talk_until_data(conn)
                    else:
                        deadline = time.monotonic() + 5
                        while not self.stopping and time.monotonic() < deadline:
                            time.sleep(0.05)
                except OSError:
                    pass

    @staticmethod
    def talk_until_data(conn):
        answers = {b"EHLO": b"250-hello\r\n250 AUTH LOGIN\r\n", b"AUTH": b"334 VXNlcm5hbWU6\r\n",
                   b"MAIL": b"250 OK\r\n", b"RCPT": b"250 OK\r\n", b"DATA": b"354 go on\r\n"}
        conn.sendall(b"220 fault ready\r\n")
        stream = conn.makefile("rb")
        logins = 0
        for _ in range(20):
            line = stream.readline(1000)
            if not line:
                return
            word = line[:4].upper()
            if word in answers:
                conn.sendall(answers[word])
                if word == b"DATA":
                    stream.read(40)  # the first bytes of the message, then gone
                    return
            else:
                logins += 1
                conn.sendall(b"334 UGFzc3dvcmQ6\r\n" if logins == 1 else b"235 ok\r\n")

    def close(self):
        self.stopping = True
        self.listener.close()
        self.thread.join(10)


@unittest.skipUnless(shutil.which("openssl"), "openssl command not found")
class MailFixture(dovra.DaemonTestCase):
    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 0}

    @classmethod
    def setUpClass(cls):
        if not aiosmtpd_available():
            raise unittest.SkipTest(f"{SYSTEM_PYTHON} cannot import aiosmtpd")

    def setUp(self):
        super().setUp()
        self.certs = tempfile.mkdtemp(prefix="dovra-mail-certs-")
        self.addCleanup(shutil.rmtree, self.certs, True)
        self.share = os.path.join(self.certs, "share")
        os.makedirs(self.share)
        self.smtp_port = dovra.free_port()

    def cert_path(self, name):
        return os.path.join(self.certs, name)

    def make_certs(self):
        make_authority(self.certs, "ca")
        make_server_cert(self.certs, "ca", "server", "IP:127.0.0.1,DNS:localhost")

    def sink(self, mode="ok", tls=False, name="server"):
        sink = Sink(self.smtp_port, mode, *(
            (self.cert_path(f"{name}.pem"), self.cert_path(f"{name}.key")) if tls else ()))
        self.addCleanup(sink.close)
        return sink

    def start(self, **mail):
        settings = {"Enable_Sendmail": 1, "Server_addr": "127.0.0.1",
                    "Server_port": self.smtp_port, "Mail_username": "reporter",
                    "Mail_password": MAIL_PASSWORD, "Mail_from": "server@example.test",
                    "Mail_sendto": "owner@example.test", "Mail_RetrySeconds": 1,
                    "Mail_TimeoutSeconds": 2}
        settings.update(mail)
        accounts = ("[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=alice\n"
                    f"Pass_Word={PASSWORD}\n")
        self.install = self.make_install(files={"myshare.txt": f"0*pub*{self.share}\n",
                                                "myaccount.ini": accounts})
        with open(self.install.path("config", "set.ini"), "a") as f:
            f.write("[DovraSvrMailSet]\n" + "".join(f"{k}={v}\n" for k, v in settings.items()))
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        return self.install

    def ftp(self):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.install.settings["Port_Service"], timeout=20)
        self.addCleanup(client.close)
        client.login("alice", PASSWORD)
        return client

    def request_report(self):
        client = self.ftp()
        self.assertEqual(client.sendcmd("NMAL"), "200 Command OK")
        client.quit()

    def wait_mail(self, sink, timeout=20):
        self.assertTrue(dovra.wait_until(lambda: sink.read("mail1") is not None, timeout, 0.1),
                        self.install.log_text())
        return sink.read("mail1")

    def failures(self):
        return re.findall(r"Send mail: failed to send mail,error=(-?\d+)(?: \[([^\]]*)\])?",
                          self.install.log_text())


class Delivery(MailFixture):
    def test_report_over_tls_with_a_verified_certificate(self):
        self.make_certs()
        sink = self.sink(tls=True)
        install = self.start(Tls_Sendmail=1, Mail_CaFile=self.cert_path("ca.pem"),
                             Mail_cc="copy@example.test")
        before = int(time.time())
        self.request_report()
        mail = self.wait_mail(sink)
        self.assertTrue(mail["tls"])
        self.assertEqual(mail["login"], ["LOGIN", "reporter", MAIL_PASSWORD])
        self.assertEqual(mail["from"], "server@example.test")
        self.assertEqual(mail["to"], ["owner@example.test", "copy@example.test"])
        head, body = mail["content"].split("\r\n\r\n", 1)
        headers = head.split("\r\n")
        self.assertEqual(headers[0], "From: <server@example.test>")
        self.assertEqual(headers[1], "To: <owner@example.test>")
        self.assertRegex(headers[2], r'^X-dovra-ipv6: "\S+ [0-9a-f]{28} \d+ \d+ '
                         + str(install.settings["Port_Serviceipv6"]) + '"$')
        self.assertEqual(headers[3], "X-dovra-device: 0")
        sent = int(re.fullmatch(r"Subject: _Dovra_dnsmail_(\d+)", headers[4]).group(1))
        self.assertLessEqual(abs(sent - before), 30)
        s = install.settings
        self.assertIn(f"Ftp port [ipv4:ipv6]={s['Port_Service']}:{s['Port_Serviceipv6']} "
                      f"http port [ipv4:ipv6]={s['Http_serviceport']}:", body)
        self.assertRegex(body, r"^Dovra report\(\d+ : 0\):\r\n")
        for line in ("Date time: ", "Verify-Key: ", "Security-IP: ", "Data-id: ", "Ip-token: ",
                     "automatic address report"):
            self.assertIn(line, body)
        self.assertTrue(dovra.wait_until(
            lambda: "Send mail: success to send mail [" in install.log_text(), 10, 0.1))
        log = install.log_text()
        self.assertIn("<Mail> : success start mail thread", log)
        self.assertNotIn(MAIL_PASSWORD, log)
        with open(install.path("config", "sendmail.txt")) as f:
            self.assertLessEqual(abs(int(f.readline()) - time.time()), 30)

    def test_certificate_that_cannot_be_verified_gets_no_password(self):
        self.make_certs()
        make_authority(self.certs, "other")
        make_server_cert(self.certs, "ca", "wrongname", "DNS:mail.example.test")
        cases = [("server", {}, "unable to get local issuer certificate"),
                 ("server", {"Mail_CaFile": self.cert_path("other.pem")},
                  "unable to get local issuer certificate"),
                 ("wrongname", {"Mail_CaFile": self.cert_path("ca.pem")}, "mismatch")]
        for name, settings, reason in cases:
            with self.subTest(cert=name, settings=settings):
                self.smtp_port = dovra.free_port()
                sink = self.sink(tls=True, name=name)
                install = self.start(Tls_Sendmail=1, **settings)
                self.request_report()
                self.assertTrue(dovra.wait_until(lambda: self.failures(), 15, 0.1),
                                install.log_text())
                self.assertEqual(self.failures()[0][0], "-11003")
                self.assertIn(reason, install.log_text())
                self.assertIsNone(sink.read("logins"))
                install.cleanup()
                sink.close()

    def test_verification_switched_off_sends_with_a_warning(self):
        make_authority(self.certs, "ca")
        make_server_cert(self.certs, "ca", "server", "DNS:mail.example.test")
        sink = self.sink(tls=True)
        install = self.start(Tls_Sendmail=1, Cert_Verify=0)
        self.request_report()
        self.assertTrue(self.wait_mail(sink)["tls"])
        self.assertIn("Warning: Cert_Verify=0", install.log_text())

    def test_login_without_tls_needs_explicit_permission(self):
        sink = self.sink()
        install = self.start()
        self.assertIn("Warning: Tls_Sendmail=0, the report mail is not sent", install.log_text())
        self.request_report()
        self.assertTrue(dovra.wait_until(lambda: self.failures(), 15, 0.1), install.log_text())
        self.assertEqual(self.failures()[0][0], "-11009")
        self.assertIsNone(sink.read("logins"))
        install.cleanup()

        install = self.start(Mail_PlainLogin=1)
        self.request_report()
        mail = self.wait_mail(sink)
        self.assertFalse(mail["tls"])
        self.assertEqual(mail["login"], ["LOGIN", "reporter", MAIL_PASSWORD])
        self.assertIn("Warning: Mail_PlainLogin=1", install.log_text())


class Faults(MailFixture):
    """Each fault: five attempts one second apart, each logged with its code, the FTP
    service answering meanwhile, and the next request delivered once the server works."""

    def run_fault(self, fault, code, reply):
        server = None
        if fault in ("mid-data", "silent"):
            server = FaultServer(self.smtp_port, fault)
        elif fault == "refuse":
            server = self.sink(mode="refuse")
        self.start(Mail_PlainLogin=1)
        self.request_report()
        self.assertTrue(dovra.wait_until(lambda: len(self.failures()) >= 5, 40, 0.1),
                        self.install.log_text())
        time.sleep(2.5)  # a sixth attempt would come within the retry wait
        failures = self.failures()
        self.assertEqual(len(failures), 5, failures)
        for got_code, got_reply in failures:
            self.assertEqual(got_code, code)
            if reply is not None:
                self.assertTrue(got_reply.startswith(reply), got_reply)
        client = self.ftp()
        self.assertTrue(client.sendcmd("NOOP").startswith("200"))
        if server is not None:
            server.close()
        sink = self.sink()
        self.request_report()
        self.wait_mail(sink)

    def test_refused_login(self):
        self.run_fault("refuse", "-10050", "535")

    def test_connection_closed_during_data(self):
        self.run_fault("mid-data", "-10033", "354")

    def test_no_server_listening(self):
        self.run_fault("none", "-10022", None)

    def test_silent_server(self):
        self.run_fault("silent", "-10017", None)


if __name__ == "__main__":
    unittest.main()
