"""The ports a started daemon serves: FTP control ports from set.ini, the defaults
without it, the fixed data port broker, a port held by another program, and a restart
while the previous run's connections still hold the ports in TIME_WAIT."""
import errno
import os
import socket
import unittest

import dovra

TCP_TIME_WAIT = 6  # the kernel's number for the state in /proc/net/tcp


def accepts(family, host, port):
    with socket.socket(family, socket.SOCK_STREAM) as sock:
        sock.settimeout(2)
        try:
            sock.connect((host, port))
            return True
        except OSError:
            return False


def closed_without_a_byte(port, host="127.0.0.1", family=socket.AF_INET):
    """Connects and returns True when the server closes at once without sending."""
    with socket.socket(family, socket.SOCK_STREAM) as sock:
        sock.settimeout(5)
        sock.connect((host, port))
        try:
            return sock.recv(16) == b""
        except ConnectionResetError:
            return True


def quit_and_let_the_server_close_first(family, port):
    """Reads the greeting, sends QUIT and keeps the connection open until the server has
    closed it, so that the server's side is the one that goes through TIME_WAIT."""
    host = "::1" if family == socket.AF_INET6 else "127.0.0.1"
    with socket.socket(family, socket.SOCK_STREAM) as sock:
        sock.settimeout(10)
        sock.connect((host, port))
        received = b""
        while b"\r\n" not in received:
            chunk = sock.recv(512)
            if not chunk:
                raise AssertionError(f"closed before the greeting: {received!r}")
            received += chunk
        sock.sendall(b"QUIT\r\n")
        while True:
            chunk = sock.recv(512)  # a time-out here means the server never closed
            if not chunk:
                break
            received += chunk
        if b"\r\n200 " not in received:
            raise AssertionError(f"QUIT was not answered: {received!r}")


def time_wait_on_local_port(port):
    """True when /proc/net/tcp or tcp6 holds a TIME_WAIT socket whose local port is port."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            next(f)  # the column titles
            for line in f:
                fields = line.split()
                local, state = fields[1], fields[3]
                if int(local.rsplit(":", 1)[1], 16) == port and int(state, 16) == TCP_TIME_WAIT:
                    return True
    return False


def plain_bind_error(family, port):
    """The errno of binding the wildcard address of the family to port without
    SO_REUSEADDR, or 0 when the bind succeeds."""
    with socket.socket(family, socket.SOCK_STREAM) as sock:
        if family == socket.AF_INET6:
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            sock.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", port))
            return 0
        except OSError as error:
            return error.errno


def skip_if_taken(*ports):
    """The default ports belong to whoever holds them; such a test cannot run then."""
    for port in ports:
        if accepts(socket.AF_INET, "127.0.0.1", port):
            raise unittest.SkipTest(f"port {port} is in use on this machine")


class ControlPorts(dovra.DaemonTestCase):
    def test_listens_on_exactly_the_configured_ports(self):
        install = self.make_install({"Ipv4_Enable": 1, "Ipv6_Enable": 1})
        settings = install.settings
        self.assertEqual(install.start(), 0)
        self.assertTrue(accepts(socket.AF_INET, "127.0.0.1", settings["Port_Service"]))
        self.assertTrue(accepts(socket.AF_INET6, "::1", settings["Port_Serviceipv6"]))
        self.assertEqual(install.stop().returncode, 0)
        self.assertFalse(accepts(socket.AF_INET, "127.0.0.1", settings["Port_Service"]))

    def test_without_settings_file_serves_port_21_over_ipv4_only(self):
        skip_if_taken(21, 2020)
        install = self.make_install()
        os.unlink(install.path("config", "set.ini"))
        self.assertEqual(install.start(), 0)
        self.assertTrue(accepts(socket.AF_INET, "127.0.0.1", 21))
        self.assertFalse(accepts(socket.AF_INET6, "::1", 21))
        self.assertEqual(install.stop().returncode, 0)

    def test_control_port_in_use_fails_the_start_with_its_message(self):
        install = self.make_install({"Ipv4_Enable": 1})
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", install.settings["Port_Service"]))
        holder.listen(1)
        self.assertEqual(install.start(), 255)
        log = install.log_text()
        self.assertIn("Error: failed to bind ipv4 socket,check user account.\r\n", log)
        self.assertIn("[--Service start failed--] error=0 \r\n", log)
        self.assertFalse(os.path.exists(dovra.PID_FILE))

    def test_restart_binds_at_once_after_clients_connected(self):
        install = self.make_install({"Ipv4_Enable": 1, "Ipv6_Enable": 1})
        ports = {socket.AF_INET: install.settings["Port_Service"],
                 socket.AF_INET6: install.settings["Port_Serviceipv6"]}
        for _ in range(2):
            self.assertEqual(install.start(), 0, install.log_text())
            for family, port in ports.items():
                quit_and_let_the_server_close_first(family, port)
            self.assertEqual(install.stop().returncode, 0)
            # The restart below proves something only while the old connections hold
            # the ports.
            for family, port in ports.items():
                with self.subTest(family=family.name):
                    self.assertTrue(time_wait_on_local_port(port),
                                    "the server's side of the connection is not in TIME_WAIT")
                    self.assertEqual(plain_bind_error(family, port), errno.EADDRINUSE)
        self.assertEqual(install.start(), 0, install.log_text())
        self.assertTrue(accepts(socket.AF_INET, "127.0.0.1", ports[socket.AF_INET]))
        self.assertTrue(accepts(socket.AF_INET6, "::1", ports[socket.AF_INET6]))
        self.assertEqual(install.stop().returncode, 0)


class FixedDataPortBroker(dovra.DaemonTestCase):
    def test_connection_without_waiting_entry_is_closed_without_a_byte(self):
        install = self.make_install({"Ipv4_Enable": 1, "Ipv6_Enable": 1})
        self.assertEqual(install.start(), 0)
        port4 = install.settings["Port_FixDataConnect"]
        port6 = install.settings["Port_FixDataConnectIPV6"]
        self.assertTrue(closed_without_a_byte(port4))
        self.assertTrue(closed_without_a_byte(port6, "::1", socket.AF_INET6))
        self.assertEqual(install.stop().returncode, 0)

    def test_low_broker_port_becomes_2020(self):
        skip_if_taken(2020)
        install = self.make_install({"Ipv4_Enable": 1, "Port_FixDataConnect": 1000})
        self.assertEqual(install.start(), 0)
        self.assertTrue(closed_without_a_byte(2020))
        self.assertEqual(install.stop().returncode, 0)


if __name__ == "__main__":
    unittest.main()
