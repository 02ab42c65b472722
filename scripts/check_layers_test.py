#!/usr/bin/env python3
"""Self-test of check_layers.py: a small clean tree passes, and the same tree with one
violation added fails with that violation's path and line, once per rule."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# Files that keep every rule, including the look-alikes the call check must pass over.
CLEAN_TREE = {
    "base/file_ops.cpp": '#include <sys/stat.h>\n#include <unistd.h>\n'
                         'int closeRaw(int fd) { return ::close(fd); }\n',
    "log/ZK_Log.h": '#include "base/file_ops.h"\nclass ZK_Log { bool open(const char* p); void close(); };\n',
    "log/ZK_Log.cpp": '#include "log/ZK_Log.h"\n'
                      'bool ZK_Log::open(const char* p) { close(); return true; }\n',
    "config/accounts.cpp": '#include "log/ZK_Log.h"\n#include "base/file_ops.h"\n',
    "guard/blocklist.cpp": '#include "config/accounts.h"\n',
    "broker/broker.cpp": '#include "ftp/reply.h"\n#include "core/ZK_DovraFtpSvr.h"\n',
    "ftp/FtpSession.h": '#include "base/ZK_Lock.h"\nclass ZK_DovraFtpSvr;\n',
    "ftp/reply.cpp": '#include "ftp/reply.h"\n'
                     '// close(fd) in a comment\n'
                     'const char* k = "read(fd) in a string";\n'
                     'void f(Conn* c, Conn& d) { c->send(1); d.recv(2); log.open("x"); }\n'
                     'void g() { ZK_Fd::close(3); }\n',
    "ftp/command_processor.cpp": '#include "ftpdata/data_connection.h"\n',
    "ftpdata/data_connection.cpp": '#include "ftp/FtpSession.h"\n#include "ftp/reply.h"\n',
    "client/client_login.cpp": '#include "ftp/login_proof.h"\n#include "config/accounts.h"\n',
    "tools/ctl/main.cpp": '#include "client/client_login.h"\n',
    "app/main.cpp": '#include "core/ZK_DovraFtpSvr.h"\n#include "base/file_ops.h"\n',
    "core/server.cpp": '#include "ftp/FtpSession.h"\n#include "guard/blocklist.h"\n',
    "tests/ftp/reply_test.cpp": '#include <sys/socket.h>\nint t() { return socket(1, 2, 3); }\n',
}

# label, file added to the clean tree, its text, the path:line the check must report.
VIOLATIONS = [
    ("base reaches up", "base/clock.cpp", '#include "log/ZK_Log.h"\n', "base/clock.cpp:1"),
    ("log reaches config", "log/ZK_MemLog.cpp", '\n#include "config/accounts.h"\n',
     "log/ZK_MemLog.cpp:2"),
    ("config reaches a service", "config/shares.cpp", '#include "guard/blocklist.h"\n',
     "config/shares.cpp:1"),
    ("guard reaches a service", "guard/gate.cpp", '#include "ftp/reply.h"\n', "guard/gate.cpp:1"),
    ("service reaches core machinery", "ftp/login.cpp", '#include "core/server_start.h"\n',
     "ftp/login.cpp:1"),
    ("service header includes core", "ftp/login.h", '#include "core/ZK_DovraFtpSvr.h"\n',
     "ftp/login.h:1"),
    ("client reaches a service", "client/ZK_FtpClient.cpp", '#include "ftp/reply.h"\n',
     "client/ZK_FtpClient.cpp:1"),
    ("tools reach core", "tools/ctl/run.cpp", '#include "core/ZK_DovraFtpSvr.h"\n',
     "tools/ctl/run.cpp:1"),
    ("core reaches the tool", "core/report.cpp", '#include "client/client_login.h"\n',
     "core/report.cpp:1"),
    ("app reaches a service", "app/start.cpp", '#include "ftp/reply.h"\n', "app/start.cpp:1"),
    ("ftpdata reaches past the allowed ftp headers", "ftpdata/listing.cpp",
     '#include "ftp/file_commands.h"\n', "ftpdata/listing.cpp:1"),
    ("ftp other than a dispatcher reaches ftpdata", "ftp/file_commands.cpp",
     '#include "ftpdata/data_connection.h"\n', "ftp/file_commands.cpp:1"),
    ("free system call", "ftp/control.cpp", 'void f(int fd) {\n    int n = recv(fd, 0, 0, 0);\n}\n',
     "ftp/control.cpp:2"),
    ("global system call", "log/ZK_Log2.cpp", 'void f() { (void)::close(3); }\n',
     "log/ZK_Log2.cpp:1"),
    ("std-qualified system call", "app/fail.cpp", 'void f() { std::fopen("x", "a"); }\n',
     "app/fail.cpp:1"),
    ("returned system call", "guard/clock.cpp", 'int f() {\n    return write(1, "", 0);\n}\n',
     "guard/clock.cpp:2"),
    ("system header", "config/net.cpp", '#include <sys/socket.h>\n', "config/net.cpp:1"),
    ("folder without a row", "extra/thing.cpp", 'int x;\n', "extra/thing.cpp:1"),
]


def write_tree(root, files):
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, CLEAN_TREE)
            self.assertEqual([], check_layers.find_violations(root))

    def test_each_rule_reports_its_violation(self):
        for label, path, text, where in VIOLATIONS:
            with self.subTest(label), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**CLEAN_TREE, path: text})
                found = check_layers.find_violations(root)
                self.assertEqual(1, len(found), found)
                self.assertTrue(found[0].startswith(where + ":"), found)

    def test_command_fails_and_names_the_file(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**CLEAN_TREE, "log/bad.cpp": '#include "ftp/reply.h"\n'})
            result = subprocess.run(
                [sys.executable, check_layers.__file__, root], capture_output=True, text=True)
            self.assertEqual(1, result.returncode)
            self.assertIn("log/bad.cpp:1: log/ must not include ftp/reply.h", result.stdout)


if __name__ == "__main__":
    unittest.main()
