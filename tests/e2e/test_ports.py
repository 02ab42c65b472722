"""The ports a started daemon serves: FTP control ports from set.ini, the defaults
without it, the fixed data port broker, and a port held by another program."""
import os
import socket
import unittest

import dovra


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
        install = self.make_install({"Ipv4_Enable": 1})
        for _ in range(2):
            self.assertEqual(install.start(), 0)
            self.assertTrue(accepts(socket.AF_INET, "127.0.0.1", install.settings["Port_Service"]))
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
