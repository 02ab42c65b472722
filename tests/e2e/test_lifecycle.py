"""The executable's life: version request, start, single instance, stop and failures."""
import os
import signal
import stat
import subprocess
import unittest

import dovra
from dovra import PID_FILE, SEMAPHORE_FILE

VERSION_LINE = b"Dovra service:3.80 [release:1]\n"


class VersionAndStopClient(dovra.DaemonTestCase):
    def test_version_words_print_the_version_and_touch_nothing(self):
        install = self.make_install()
        for word in ("--version", "version", "-version", "-VERSION", "Version"):
            with self.subTest(word=word):
                result = install.run(word)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, VERSION_LINE)
                self.assertFalse(os.path.exists(SEMAPHORE_FILE))
                self.assertFalse(os.path.exists(PID_FILE))

    def test_stop_client_without_daemon_fails_silently(self):
        install = self.make_install()
        for word in ("stop", "-stop", "STOP"):
            with self.subTest(word=word):
                result = install.run(word)
                self.assertEqual(result.returncode, 255)
                self.assertEqual(result.stdout + result.stderr, b"")


class DaemonLifecycle(dovra.DaemonTestCase):
    def test_start_writes_pid_file_and_log_then_stop_removes_everything(self):
        install = self.make_install()
        self.assertEqual(install.start(), 0)
        self.assertIsNotNone(install.pid)
        self.assertTrue(dovra.process_alive(install.pid))
        with open(PID_FILE) as f:
            self.assertEqual(f.read(), f"{install.pid}\n")
        self.assertEqual(stat.S_IMODE(os.stat(PID_FILE).st_mode) & 0o022, 0)
        self.assertTrue(os.path.exists(SEMAPHORE_FILE))
        self.assertIn("Dovraftpsvr service starting\r\n", install.log_text())

        result = install.stop()
        self.assertEqual(result.returncode, 0)
        self.assertTrue(install.wait_stopped())
        self.assertFalse(os.path.exists(PID_FILE))
        self.assertFalse(os.path.exists(SEMAPHORE_FILE))
        log = install.log_text()
        self.assertIn("Dovraftpsvr service exit: free memory!\r\n", log)
        self.assertTrue(log.rstrip("\r\n").endswith("Dovraftpsvr service exit: done!"))

    def test_stop_words_ignore_letter_case(self):
        install = self.make_install()
        for word in ("STOP", "-Stop"):
            with self.subTest(word=word):
                self.assertEqual(install.start(), 0)
                self.assertEqual(install.run(word).returncode, 0)
                self.assertTrue(install.wait_stopped())

    def test_sigterm_stops_like_the_stop_client(self):
        install = self.make_install()
        self.assertEqual(install.start(), 0)
        os.kill(install.pid, signal.SIGTERM)
        self.assertTrue(install.wait_stopped())
        self.assertFalse(os.path.exists(PID_FILE))
        self.assertFalse(os.path.exists(SEMAPHORE_FILE))
        self.assertIn("Dovraftpsvr service exit: done!", install.log_text())

    def test_second_daemon_is_refused_and_leaves_the_first_untouched(self):
        first = self.make_install()
        self.assertEqual(first.start(), 0)
        second = self.make_install()
        for word in ([], ["stopx"]):
            with self.subTest(args=word):
                result = second.run(*word)
                self.assertEqual(result.returncode, 255)
                self.assertEqual(dovra.read_pid_file(), first.pid)
                self.assertTrue(dovra.process_alive(first.pid))
        self.assertEqual(first.stop().returncode, 0)

    def test_stale_semaphore_after_hard_kill_is_cleared_by_one_stop(self):
        install = self.make_install()
        self.assertEqual(install.start(), 0)
        install.kill_hard()
        os.unlink(PID_FILE)
        self.assertEqual(install.start(), 255)
        self.assertEqual(install.run("-stop").returncode, 0)
        self.assertEqual(install.start(), 0)
        self.assertEqual(install.stop().returncode, 0)


class StartFailures(dovra.DaemonTestCase):
    def test_both_families_disabled_fails_in_the_foreground(self):
        install = self.make_install({"Ipv4_Enable": 0, "Ipv6_Enable": 0})
        self.assertEqual(install.start(), 255)
        log = install.log_text()
        self.assertIn("Error: bad setting found , ipv4 and ipv4 are disabled\r\n", log)
        self.assertRegex(log, r"\r\n\d\d:\d\d:\d\d \d\d-\d\d-\d{4} \[--Service start failed--\] "
                              r"error=0 \r\n")
        self.assertFalse(os.path.exists(PID_FILE))
        self.assertFalse(os.path.exists(SEMAPHORE_FILE))

    def test_log_level_zero_opens_no_log(self):
        install = self.make_install({"Log_Level": 0})
        self.assertEqual(install.start(), 0)
        self.assertEqual(install.stop().returncode, 0)
        self.assertFalse(os.path.exists(install.path("config", "xlog.txt")))


if __name__ == "__main__":
    unittest.main()
