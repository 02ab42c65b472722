"""A real SMTP server for the mail tests, run with the system Python that has aiosmtpd.

Usage: smtp_sink.py PORT OUTDIR MODE [CERT KEY]
MODE: "ok" accepts every login; "refuse" refuses every login (535). With CERT and KEY
the server speaks TLS from the first byte. Each accepted message is written to OUTDIR
as one JSON file (envelope, content, the login it came with, whether TLS carried it).
Prints "ready" once listening; runs until its standard input closes.
"""
import json
import os
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Sink:
    def __init__(self, outdir, mode, tls):
        self.outdir, self.mode, self.tls = outdir, mode, tls
        self.count = 0
        self.logins = []

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        self.logins.append([mechanism, auth_data.login.decode(), auth_data.password.decode()])
        self.dump("logins", {"logins": self.logins, "tls": self.tls})
        if self.mode == "ok":
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False, message="535 5.7.8 login refused")

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        self.dump(f"mail{self.count}", {
            "from": envelope.mail_from, "to": envelope.rcpt_tos,
            "content": envelope.original_content.decode("latin-1"),
            "login": self.logins[-1] if self.logins else None, "tls": self.tls})
        return "250 OK"

    def dump(self, name, value):
        path = os.path.join(self.outdir, name + ".json")
        with open(path + ".tmp", "w") as f:
            json.dump(value, f)
        os.replace(path + ".tmp", path)


class TlsController(Controller):
    def _trigger_server(self):
        # The readiness probe of the library would speak TLS with the server's own
        # context; a plain connect is enough to know it listens.
        import socket
        with socket.create_connection((self.hostname, self.port), 1.0):
            pass


def main():
    port, outdir, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    context = None
    if len(sys.argv) > 5:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
    sink = Sink(outdir, mode, context is not None)
    kind = TlsController if context else Controller
    controller = kind(sink, hostname="127.0.0.1", port=port, ssl_context=context,
                      authenticator=sink.authenticate, auth_require_tls=False,
                      auth_exclude_mechanism=["PLAIN"])
    controller.start()
    print("ready", flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
