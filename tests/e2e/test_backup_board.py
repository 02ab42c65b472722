"""The timed backup and the message board as the owner and FTP clients see them: a
scheduled run at start, BKUP runs with sync deletion and its rights, overlapping folder
pairs refused with a log line, a prompt stop, and the board commands' rights, rings and
exact replies."""
import ftplib
import os
import shutil
import tempfile
import time
import unittest

import dovra

PASSWORD = "backup-e2e-pw"
GUEST_PASSWORD = "backup-guest-pw"


def reply(client, line):
    """The server's reply to one line, refusals included (ftplib raises on them)."""
    try:
        return client.sendcmd(line)
    except ftplib.Error as error:
        return str(error)


def tree(folder):
    """Every path below folder with its content, or "<dir>" for a folder."""
    out = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs:
            out[os.path.relpath(os.path.join(top, name), folder)] = "<dir>"
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                out[os.path.relpath(os.path.join(top, name), folder)] = f.read()
    return out


class Fixture(dovra.DaemonTestCase):
    """A source tree "src" (nested folders, a hidden file) and an empty "dst"; alice is
    an administrator, bob a guest."""

    settings = {"Ipv4_Enable": 1, "Ipv6_Enable": 0}

    def setUp(self):
        super().setUp()
        self.tree = tempfile.mkdtemp(prefix="dovra-backup-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.src = os.path.join(self.tree, "src")
        self.dst = os.path.join(self.tree, "dst")
        os.makedirs(os.path.join(self.src, "sub", "deep"))
        os.makedirs(self.dst)
        self.write("a.txt", b"alpha")
        self.write("sub/b.txt", b"beta" * 1000)
        self.write("sub/deep/c.bin", bytes(range(256)) * 64)
        self.write(".hidden", b"not copied")

    def write(self, name, data, folder=None):
        with open(os.path.join(folder or self.src, name), "wb") as f:
            f.write(data)

    def visible_source(self):
        return {k: v for k, v in tree(self.src).items() if not k.startswith(".")}

    def start(self, backup=None, **settings):
        accounts = ("[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=alice\n"
                    f"Pass_Word={PASSWORD}\n"
                    "[User_guest]\nActive_Mode=1\nAccess_Level=9\nUser_Name=bob\n"
                    f"Pass_Word={GUEST_PASSWORD}\n")
        self.install = self.make_install(settings=settings, files={
            "myshare.txt": f"0*pub*{self.src}\n", "myaccount.ini": accounts})
        if backup:
            with open(self.install.path("config", "set.ini"), "a") as f:
                f.write("[DovraTimerBackup]\n" + "".join(f"{k}={v}\n" for k, v in backup.items()))
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.port = self.install.settings["Port_Service"]

    def connect(self, user=None):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.port, timeout=20)
        self.addCleanup(client.close)
        if user == "alice":
            client.login("alice", PASSWORD)
        elif user == "bob":
            client.login("bob", GUEST_PASSWORD)
        return client

    def bktime(self):
        try:
            with open(self.install.path("config", "bktime.txt"), "rb") as f:
                return f.read().decode()
        except OSError:
            return ""

    def final_stamp(self):
        number, _, when = self.bktime().partition(" : ")
        try:
            written = time.mktime(time.strptime(when.strip(), "%Y-%m-%d %H:%M:%S"))
        except ValueError:
            return False
        return abs(int(number) - written) <= 1

    def pair(self, **extra):
        settings = {"Enable_backup": 1, "Backup_source_1": self.src, "Backup_dest_1": self.dst,
                    # An hour that is not now, so only BKUP runs the backup.
                    "Backup_exectime": (time.localtime().tm_hour + 12) % 24}
        settings.update(extra)
        return settings


class ScheduledRun(Fixture):
    def test_run_in_the_backup_hour_mirrors_the_tree_and_stamps_the_time(self):
        hour = time.localtime().tm_hour
        self.start(backup=self.pair(Backup_exectime=hour))
        mirrored = dovra.wait_until(lambda: tree(self.dst) == self.visible_source()
                                    and self.bktime(), 20)
        if not mirrored and time.localtime().tm_hour != hour:
            self.skipTest("the hour changed while the daemon started")
        self.assertTrue(mirrored, tree(self.dst))
        line = self.bktime()
        number, _, when = line.partition(" : ")
        self.assertLessEqual(abs(int(number) - time.time()), 60, line)
        self.assertTrue(line.endswith("\r\n"), line)
        self.assertTrue(when.strip(), line)
        # The run's first stamp lies 10 s before it was written, the closing one is the
        # moment of writing: the run has finished.
        self.assertTrue(dovra.wait_until(self.final_stamp, 20), self.bktime())
        self.assertIn("BackupThread: ready [1] 0", self.install.log_text())
        self.assertNotIn(".hidden", tree(self.dst))


class RunOnRequest(Fixture):
    def test_bkup_runs_at_once_and_sync_deletes_what_the_source_lost(self):
        self.start(backup=self.pair(Backup_syncmode=1))
        time.sleep(1)
        self.assertEqual(tree(self.dst), {})  # not the backup hour: nothing ran
        alice = self.connect("alice")
        self.assertEqual(reply(alice, "BKUP"), "200 Command done")
        self.assertTrue(dovra.wait_until(lambda: tree(self.dst) == self.visible_source(), 20),
                        tree(self.dst))
        self.assertTrue(dovra.wait_until(lambda: self.bktime(), 10))
        os.remove(os.path.join(self.src, "sub", "b.txt"))
        shutil.rmtree(os.path.join(self.src, "sub", "deep"))
        self.write("new.txt", b"new")
        self.write(".kept", b"hidden in the backup", folder=self.dst)
        self.assertEqual(reply(alice, "BKUP"), "200 Command done")
        want = dict(self.visible_source())
        want[".kept"] = b"hidden in the backup"  # hidden names are neither copied nor deleted
        self.assertTrue(dovra.wait_until(lambda: tree(self.dst) == want, 20), tree(self.dst))

    def test_bkup_rights(self):
        self.start(backup=self.pair())
        cases = [(self.connect(), "500 Unknown command"),
                 (self.connect("bob"), "500 Unknown command")]
        for client, want in cases:
            with self.subTest(want=want):
                self.assertEqual(reply(client, "BKUP"), want)
        time.sleep(1)
        self.assertEqual(tree(self.dst), {})

    def test_bkup_without_a_backup_thread_is_unknown(self):
        self.start(backup=self.pair(Enable_backup=0))
        self.assertEqual(reply(self.connect("alice"), "BKUP"), "500 Unknown command")

    def test_stop_does_not_wait_for_the_backup_thread_to_wake(self):
        self.start(backup=self.pair())
        started = time.monotonic()
        self.install.stop()
        self.assertTrue(self.install.wait_stopped(1))
        self.assertLess(time.monotonic() - started, 8)


class OverlappingPairs(Fixture):
    def test_source_inside_its_destination_is_refused_and_nothing_runs(self):
        inner = os.path.join(self.dst, "inner")
        os.makedirs(inner)
        self.write("keep.txt", b"must survive", folder=self.dst)
        self.start(backup=self.pair(Backup_source_1=inner, Backup_dest_1=self.dst,
                                    Backup_syncmode=1, Backup_exectime=time.localtime().tm_hour))
        self.assertIn("Warning: backup pair 1 refused: source and destination overlap\r\n",
                      self.install.log_text())
        self.assertEqual(reply(self.connect("alice"), "BKUP"), "500 Unknown command")
        self.assertEqual(tree(self.dst), {"inner": "<dir>", "keep.txt": b"must survive"})

    def test_second_pair_writing_into_the_first_source_is_refused(self):
        other = os.path.join(self.tree, "other")
        os.makedirs(other)
        self.write("o.txt", b"other", folder=other)
        link = os.path.join(self.tree, "alias")
        os.symlink(self.src, link)
        self.start(backup=self.pair(Backup_source_2=other,
                                    Backup_dest_2=os.path.join(link, "sub")))
        self.assertIn("Warning: backup pair 2 refused: it overlaps backup pair 1\r\n",
                      self.install.log_text())
        self.assertEqual(reply(self.connect("alice"), "BKUP"), "200 Command done")
        self.assertTrue(dovra.wait_until(lambda: tree(self.dst) == self.visible_source(), 20))
        self.assertFalse(os.path.exists(os.path.join(self.src, "sub", "o.txt")))


class Board(Fixture):
    def test_board_commands_rights_and_exact_replies(self):
        self.start(BBS_Enable=1)
        anonymous = self.connect()
        for command in ("GBBS", "ABBS hi", "DBBS"):
            with self.subTest(command):
                self.assertEqual(reply(anonymous, command), "500 Login first")
        alice, bob = self.connect("alice"), self.connect("bob")
        self.assertEqual(reply(bob, "GBBS"), "200-========\n200 .")
        self.assertEqual(reply(alice, "ABBS from the admin"), "200 Command done")
        self.assertEqual(reply(bob, "ABBS from a user"), "200 Command done")
        self.assertEqual(reply(bob, "ABBS " + "x" * 221), "200 Command done")  # not stored
        self.assertEqual(reply(bob, "ABBS"), "200 Command done")  # nothing to store
        self.assertEqual(reply(bob, "GBBS"),
                         "200-from the admin\n200-========\n200-from a user\n200 .")
        for i in range(2, 10):
            self.assertEqual(reply(bob, f"ABBS u{i} " + "y" * 200), "200 Command done")
        users = "\n".join(f"200-u{i} " + "y" * 200 for i in range(2, 10))
        self.assertEqual(reply(alice, "GBBS"),
                         f"200-from the admin\n200-========\n{users}\n200 .")
        self.assertEqual(reply(bob, "DBBS"), "200 BBS cleared")
        self.assertEqual(reply(alice, "GBBS"), "200-========\n200 .")

    def test_board_switched_off(self):
        self.start(BBS_Enable=0)
        alice = self.connect("alice")
        for command in ("GBBS", "ABBS hi", "DBBS"):
            with self.subTest(command):
                self.assertEqual(reply(alice, command), "550 Unknown command")


if __name__ == "__main__":
    unittest.main()
