"""Starts the two FTP servers the benchmarks compare: this daemon from a temporary
install directory and vsftpd from Debian, both on loopback high ports."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import dovra  # noqa: E402

PASSWORD = "bench-password"


def wait_for_port(port, timeout=10.0):
    import socket
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def make_certificate(folder):
    """A self-signed RSA 2048 certificate and its key for both servers' FTPS; the paths
    (key, certificate)."""
    key = os.path.join(folder, "bench-key.pem")
    cert = os.path.join(folder, "bench-cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
                   check=True, capture_output=True, timeout=60)
    return key, cert


class Dovra:
    name = "dovraftpsvr"

    def __init__(self, share_dir, user_max=63, tls_files=None):
        dovra.ensure_no_daemon()
        self.port = dovra.free_port()
        self.backup = tempfile.mkdtemp(prefix="dovra-bench-backup-")
        self.install = dovra.Install(
            {"Ipv4_Enable": 1, "Port_Service": self.port, "Log_Level": 1, "User_Max": user_max,
             "Port_FixDataConnect": dovra.free_port(), "Port_DataBasic": 40000,
             "ThreadPool_FtpIpv4": 16, "Ipwall_Maxtrytimes": 72,
             # every benchmark client comes from 127.0.0.1: lift the per-address cap
             "User_MaxPerIp": user_max, "Http_serviceport": dovra.free_port()},
            {"myshare.txt": f"0 * share * {share_dir}\n",
             "myaccount.ini": "[User_admin]\nActive_Mode=1\nAccess_Level=9\nAccess_upload=1\n"
                              f"User_Name=bench\nPass_Word={PASSWORD}\nBackup_dir={self.backup}\n"})
        if tls_files:  # FTPS offered beside plain FTP
            self.install.settings["Ftpssl_Ipv4"] = 1
            lines = ["[DovraSvrSet]"] + [f"{k}={v}" for k, v in self.install.settings.items()]
            lines += ["[DovraSvrSetStr]", f"TLS_privatekeyfile={tls_files[0]}",
                      f"TLS_certificatefile={tls_files[1]}"]
            self.install.write_config("set.ini", "\n".join(lines) + "\n")
        self.user = "bench"
        self.upload_user = "bench.back"
        self.password = PASSWORD

    def start(self):
        if self.install.start() != 0:
            raise RuntimeError("dovraftpsvr failed to start: " + self.install.log_text())
        return wait_for_port(self.port)

    def upload_dir(self):
        return self.backup

    def stop(self):
        self.install.cleanup()
        shutil.rmtree(self.backup, ignore_errors=True)


class Vsftpd:
    name = "vsftpd"

    def __init__(self, share_dir, tls_files=None):
        if shutil.which("vsftpd") is None:
            raise RuntimeError("vsftpd is missing: apt-get install -y vsftpd")
        self.port = dovra.free_port()
        self.root = tempfile.mkdtemp(prefix="vsftpd-bench-")
        os.chmod(self.root, 0o755)  # vsftpd refuses a writable anonymous root
        self.share = share_dir
        os.makedirs("/var/run/vsftpd/empty", exist_ok=True)
        self.upload = os.path.join(self.root, "upload")
        os.makedirs(self.upload, mode=0o777)
        os.chmod(self.upload, 0o777)
        self.conf = os.path.join(self.root, "vsftpd.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1",
                f"listen_port={self.port}", "background=NO", "anonymous_enable=YES",
                "no_anon_password=YES", f"anon_root={self.root}", "write_enable=YES",
                "anon_upload_enable=YES", "anon_other_write_enable=YES", "anon_umask=022",
                "local_enable=NO", "seccomp_sandbox=NO", "pasv_enable=YES",
                "pasv_min_port=45000", "pasv_max_port=46000", "max_clients=200",
                "max_per_ip=200", "xferlog_enable=NO", "dual_log_enable=NO",
                "syslog_enable=NO", "use_localtime=YES", "connect_from_port_20=NO",
                "secure_chroot_dir=/var/run/vsftpd/empty", "chown_uploads=NO",
                "ftp_username=ftp", "guest_enable=NO", "", ]))
            if tls_files:  # FTPS offered beside plain FTP; data sessions must be resumed
                f.write("\n".join([
                    "ssl_enable=YES", "allow_anon_ssl=YES", "force_anon_logins_ssl=NO",
                    "force_anon_data_ssl=NO", f"rsa_private_key_file={tls_files[0]}",
                    f"rsa_cert_file={tls_files[1]}", "ssl_ciphers=HIGH", "require_ssl_reuse=YES",
                    "", ]))
        # vsftpd serves anonymous users inside anon_root (chroot), where a symbolic link
        # to the share would lead nowhere: the files are hard-linked in (copied when the
        # share is on another file system).
        inside = os.path.join(self.root, "share")
        os.makedirs(inside)
        for name in os.listdir(share_dir):
            source = os.path.join(share_dir, name)
            if not os.path.isfile(source):
                continue
            try:
                os.link(source, os.path.join(inside, name))
            except OSError:
                shutil.copy2(source, os.path.join(inside, name))
        self.user = "anonymous"
        self.upload_user = "anonymous"
        self.password = "bench@"
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["vsftpd", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        return wait_for_port(self.port)

    def upload_dir(self):
        return self.upload

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)
