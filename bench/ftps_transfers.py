"""FTPS transfers for the transfer benchmark: one download and one upload over explicit
TLS (AUTH TLS, PROT P), with the data connections resuming the control connection's TLS
session as common clients do (vsftpd insists on it). The client decrypts with large
receives and encrypts 1 MiB writes, so each record carries 16 KiB, as with curl."""
import ftplib
import os
import ssl
import time

MIB = 1 << 20
RECV_BYTES = 4 * MIB


class ResumingFtpTls(ftplib.FTP_TLS):
    """FTP_TLS whose data connections offer the control connection's session."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
        return conn, size


def connect(server, user, timeout):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    ftp = ResumingFtpTls(context=context, timeout=timeout)
    ftp.connect("127.0.0.1", server.port)
    ftp.auth()
    ftp.login(user, server.password)
    ftp.prot_p()
    ftp.voidcmd("TYPE I")
    return ftp


def download(server, path, timeout):
    """Bytes and bytes per second of one protected RETR, up to the final reply."""
    ftp = connect(server, server.user, timeout)
    view = memoryview(bytearray(RECV_BYTES))
    received = 0
    start = time.perf_counter()
    with ftp.transfercmd(f"RETR {path}") as data:
        data.settimeout(timeout)
        while True:
            got = data.recv_into(view)
            if not got:
                break
            received += got
    ftp.voidresp()
    elapsed = time.perf_counter() - start
    ftp.quit()
    return received, received / elapsed


def upload(server, source, name, timeout):
    """Bytes and bytes per second of one protected STOR, up to the final reply."""
    ftp = connect(server, server.upload_user, timeout)
    size = os.path.getsize(source)
    start = time.perf_counter()
    with open(source, "rb") as f, ftp.transfercmd(f"STOR {name}") as data:
        data.settimeout(timeout)
        while True:
            chunk = f.read(MIB)
            if not chunk:
                break
            data.sendall(chunk)
        data.unwrap()  # the close notify ends the data, as FTPS clients do
    ftp.voidresp()
    elapsed = time.perf_counter() - start
    ftp.quit()
    return size, size / elapsed


def run_pair(server, path, source, upload_name, stored, expected, measured, timeout):
    """One protected download of `path` and one protected upload of `source`, each
    checked by size; (kind, bytes per second, server processor seconds) for both.
    `measured` wraps a transfer and adds the server's processor time."""
    size, rate, cpu = measured(server, lambda: download(server, path, timeout))
    if size != expected:
        raise RuntimeError(f"{server.name} sent {size} bytes over TLS")
    pair = [("ftps download", rate, cpu)]
    size, rate, cpu = measured(server, lambda: upload(server, source, upload_name, timeout))
    if os.path.getsize(stored) != size:
        raise RuntimeError(f"{server.name} stored a short TLS upload")
    os.unlink(stored)
    pair.append(("ftps upload", rate, cpu))
    return pair
