"""The companion tool's tree and digest commands against the running daemon: get-tree
and put-tree move a tree (empty files, blanks and UTF-8 in names, nested and empty
folders) byte-exact both ways; hash equals sha256sum and --check catches a difference;
missing paths and failed files give a non-zero exit status."""
import os
import subprocess

import test_joint
from test_joint import PASSWORD, UTF8_NAME, snapshot

EXIT_REFUSED = 3
EXIT_INCOMPLETE = 4


class TreeClient(test_joint.JointFixture):
    def ctl(self, *args, user="user"):
        ctl = os.environ.get("DOVRA_CTL")
        if not ctl or not os.path.exists(ctl):
            self.skipTest("DOVRA_CTL does not name the companion tool")
        return subprocess.run([ctl, "-p", str(self.port), "-u", user, *args],
                              input=(PASSWORD + "\n").encode(), capture_output=True, timeout=120)

    def assert_summary(self, result, word, files, failed=0):
        # Not a terminal: no progress line, only the summary.
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(f"{word}: {files} files, "), lines[0])
        self.assertIn(f" {failed} failed, ", lines[0])

    def test_tree_both_ways_is_byte_exact(self):
        os.makedirs(os.path.join(self.share, "only empty folders", "a", "b"))
        file_count = sum(len(files) for _, _, files in os.walk(self.share))
        down = os.path.join(self.local, "down")
        result = self.ctl("get-tree", "/share", down)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_summary(result, "get-tree", file_count)
        self.assertEqual(snapshot(self.share), snapshot(down))
        self.assertIn(UTF8_NAME, os.listdir(down))

        result = self.ctl("put-tree", down, "/", user="user.back")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_summary(result, "put-tree", file_count)
        self.assertEqual(snapshot(self.share), snapshot(self.backup))
        # The upload keeps the files' modification times.
        inner = os.path.join("sub dir", "inner.txt")
        self.assertEqual(int(os.path.getmtime(os.path.join(down, inner))),
                         int(os.path.getmtime(os.path.join(self.backup, inner))))

    def test_a_subfolder_downloads_alone(self):
        down = os.path.join(self.local, "part")
        result = self.ctl("get-tree", "/share/sub dir", down)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(snapshot(os.path.join(self.share, "sub dir")), snapshot(down))

    def test_missing_paths_and_failed_files_give_a_failing_status(self):
        result = self.ctl("get-tree", "/share/missing", os.path.join(self.local, "x"))
        self.assertEqual(result.returncode, EXIT_REFUSED)
        self.assertFalse(os.path.exists(os.path.join(self.local, "x")))
        result = self.ctl("put-tree", os.path.join(self.local, "missing"), "/", user="user.back")
        self.assertNotEqual(result.returncode, 0)
        # A local folder where a file belongs: that file fails, the others still arrive.
        down = os.path.join(self.local, "blocked")
        os.makedirs(os.path.join(down, "empty.bin"))
        result = self.ctl("get-tree", "/share", down)
        self.assertEqual(result.returncode, EXIT_INCOMPLETE, result.stdout)
        self.assertIn(b"empty.bin", result.stderr)
        self.assertIn(b" 1 failed, ", result.stdout)
        got = snapshot(down)
        for relative, digest in snapshot(self.share).items():
            if relative != "empty.bin":
                self.assertEqual(got.get(relative), digest, relative)

    def test_hash_equals_sha256sum_and_check_finds_a_difference(self):
        for name in ["multi frame.bin", "empty.bin", UTF8_NAME]:
            with self.subTest(name=name):
                path = os.path.join(self.share, name)
                want = subprocess.run(["sha256sum", path], capture_output=True, check=True,
                                      text=True).stdout.split()[0]
                result = self.ctl("hash", "/share/" + name)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode().split()[0], want)
                result = self.ctl("hash", "/share/" + name, "--check", path)
                self.assertEqual(result.returncode, 0, result.stdout)
        other = os.path.join(self.local, "other.bin")
        with open(os.path.join(self.share, "multi frame.bin"), "rb") as f:
            data = bytearray(f.read())
        data[-1] ^= 1
        with open(other, "wb") as f:
            f.write(data)
        result = self.ctl("hash", "/share/multi frame.bin", "--check", other)
        self.assertEqual(result.returncode, EXIT_INCOMPLETE)
        self.assertIn(b"mismatch", result.stdout)
        result = self.ctl("hash", "/share/missing.bin")
        self.assertEqual(result.returncode, EXIT_REFUSED)
        self.assertIn(b"505 File not exist", result.stderr)
