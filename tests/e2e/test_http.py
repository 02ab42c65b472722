"""HTTP map links as people use them: a file mapped over FTP is fetched by curl, wget
and a real browser, whole, by ranges and resumed, over HTTP and HTTPS on both families,
byte-exact. Hostile and broken requests get the service's refusals and never stop it
serving others."""
import ftplib
import hashlib
import http.server
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import dovra
import test_ftps

PASSWORD = "http-test-pw"
SIZE = 3 * 1024 * 1024 + 777
HTTP_SETTINGS = {"Ipv4_Enable": 1, "Ipv6_Enable": 1, "Log_Level": 100, "User_Max": 8,
                 "Media_Subtitle": 1}


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def raw_request(host, port, data, timeout=10, use_tls=False):
    """Sends `data` and returns everything the server sent before it closed."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.create_connection((host, port), timeout=timeout)
    if use_tls:
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        sock = context.wrap_socket(sock)
    del family
    with sock:
        sock.sendall(data)
        received = b""
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received += chunk
        except (ConnectionResetError, ssl.SSLError):
            pass
        return received


class HttpFixture(dovra.DaemonTestCase):
    """A daemon with one shared folder "pub" holding a random file and an account alice
    (administrator) that maps files."""

    settings = HTTP_SETTINGS
    tls = False

    def setUp(self):
        super().setUp()
        self.tree = tempfile.mkdtemp(prefix="dovra-http-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.pub = os.path.join(self.tree, "pub")
        os.makedirs(self.pub)
        self.payload = os.urandom(SIZE)
        self.write("random.bin", self.payload)
        files = {"myshare.txt": f"0*pub*{self.pub}\n",
                 "myaccount.ini": "[User_admin]\nActive_Mode=1\nAccess_Level=9\n"
                                  f"Access_upload=1\nUser_Name=alice\nPass_Word={PASSWORD}\n"}
        self.install = self.make_install(files=files)
        if self.tls:
            key, cert = test_ftps.make_certificate(self.tree)
            lines = ["[DovraSvrSet]"] + [f"{k}={v}" for k, v in self.install.settings.items()]
            lines += ["Http_ipv4ssl=1", "Http_ipv6ssl=1", "[DovraSvrSetStr]",
                      f"HttpTLS_certificatefile={cert}", f"HttpTLS_privatekeyfile={key}"]
            self.install.write_config("set.ini", "\n".join(lines) + "\n")
        self.assertEqual(self.install.start(), 0, self.install.log_text())
        self.ftp_port = self.install.settings["Port_Service"]
        self.ftp_port6 = self.install.settings["Port_Serviceipv6"]
        self.http_port = self.install.settings["Http_serviceport"]

    def write(self, name, data):
        with open(os.path.join(self.pub, name), "wb") as f:
            f.write(data)

    def ftp(self, host="127.0.0.1"):
        client = ftplib.FTP()
        client.connect(host, self.ftp_port6 if ":" in host else self.ftp_port, timeout=30)
        client.login("alice", PASSWORD)
        self.addCleanup(client.close)
        return client

    def map(self, path, command="MAPF", host="127.0.0.1", client=None):
        """Maps `path` and returns the link text of the reply."""
        reply = (client or self.ftp(host)).sendcmd(f"{command} {path}")
        match = re.match(r"^(\d{3}) (\S+)$", reply)
        self.assertIsNotNone(match, reply)
        return match.group(2)

    def url(self, link, host="127.0.0.1"):
        scheme = "https" if self.tls else "http"
        shown = f"[{host}]" if ":" in host else host
        return f"{scheme}://{shown}:{self.http_port}/{link}"

    def curl(self, *args, timeout=60):
        return subprocess.run(["curl", "-sS", "-k", "--max-time", "50", *args],
                              capture_output=True, timeout=timeout)

    def fetch(self, url, *args):
        """Body and status code of one curl request."""
        out = os.path.join(self.tree, "fetched")
        result = self.curl("-o", out, "-w", "%{http_code}", *args, url)
        body = b""
        if os.path.exists(out):
            with open(out, "rb") as f:
                body = f.read()
            os.unlink(out)
        return result.stdout.decode(), body

    def wlog(self):
        try:
            with open(self.install.path("config", "wlog.txt"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""


class CurlAndWget(HttpFixture):
    def test_whole_file_ranges_and_several_requests_are_byte_exact(self):
        url = self.url(self.map("/pub/random.bin"))
        code, body = self.fetch(url)
        self.assertEqual(code, "200")
        self.assertEqual(sha256(body), sha256(self.payload))
        cases = [("0-99", self.payload[:100]),
                 ("1000000-1999999", self.payload[1000000:2000000]),
                 ("-500", self.payload[-500:]),
                 ("1000-", self.payload[1000:]),
                 # an end past the last byte is clamped to it
                 (f"{SIZE - 10}-{SIZE + 500}", self.payload[-10:])]
        for spec, expected in cases:
            with self.subTest(range=spec):
                code, body = self.fetch(url, "-r", spec)
                self.assertEqual(code, "206")
                self.assertEqual(body, expected)
        head = self.curl("-D", "-", "-o", "/dev/null", "-r", "10-19", url).stdout.decode()
        self.assertIn(f"Content-Range: bytes 10-19/{SIZE}", head)
        # Several URLs in one curl run: each request gets its own connection and answer.
        out = self.curl("-r", "0-9", "-o", "/dev/null", "-o", "/dev/null", "-w", "%{http_code} ",
                        url, url).stdout.decode()
        self.assertEqual(out.split(), ["206", "206"])

    def test_start_past_the_end_is_refused_and_head_is_not_served(self):
        url = self.url(self.map("/pub/random.bin"))
        code, _ = self.fetch(url, "-r", f"{SIZE}-")
        self.assertEqual(code, "416")
        code, _ = self.fetch(url, "-I")
        self.assertEqual(code, "400")

    def test_curl_and_wget_resume_an_interrupted_download(self):
        url = self.url(self.map("/pub/random.bin"))
        partial = os.path.join(self.tree, "partial.bin")
        with open(partial, "wb") as f:
            f.write(self.payload[:1234567])
        result = self.curl("-C", "-", "-o", partial, url)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(partial, "rb") as f:
            self.assertEqual(sha256(f.read()), sha256(self.payload))
        with open(partial, "wb") as f:
            f.write(self.payload[:777777])
        wget = subprocess.run(["wget", "-q", "-c", "--no-check-certificate", "-O", partial, url],
                              capture_output=True, timeout=60)
        self.assertEqual(wget.returncode, 0, wget.stderr)
        with open(partial, "rb") as f:
            self.assertEqual(sha256(f.read()), sha256(self.payload))

    def test_ordinary_maps_serve_only_their_host_and_long_time_maps_serve_anyone(self):
        own = self.map("/pub/random.bin", host="::1")
        code, body = self.fetch(self.url(own, host="::1"))
        self.assertEqual((code, sha256(body)), ("200", sha256(self.payload)))
        code, _ = self.fetch(self.url(own, host="127.0.0.1"))
        self.assertEqual(code, "400")
        shared = self.map("/pub/random.bin", command="LMPF", host="::1")
        for host in ("::1", "127.0.0.1"):
            with self.subTest(host=host):
                code, body = self.fetch(self.url(shared, host=host))
                self.assertEqual((code, sha256(body)), ("200", sha256(self.payload)))

    def test_a_subtitle_beside_the_video_is_served_under_the_same_url(self):
        video = os.urandom(200000)
        subtitle = b"1\n00:00:01,000 --> 00:00:02,000\nHello\n\n" * 60
        self.write("movie.mp4", video)
        self.write("movie.srt", subtitle)
        reply = self.ftp().sendcmd("MAPS /pub/movie.mp4")
        match = re.match(r"^202 (\S+)\|(\S+)$", reply)
        self.assertIsNotNone(match, reply)
        self.assertTrue(match.group(2).endswith(".srt"))
        code, body = self.fetch(self.url(match.group(1)))
        self.assertEqual((code, body), ("200", video))
        code, body = self.fetch(self.url(match.group(2)))
        self.assertEqual((code, body), ("200", subtitle))


class Refusals(HttpFixture):
    def test_wrong_links_are_refused_and_others_keep_being_served(self):
        link = self.map("/pub/random.bin")
        first, rest = link.split("/", 1)
        key, tag = re.match(r"fx_([0-9a-f]+)_([0-9a-f]+)\.bin", rest).groups()
        wrong = [f"{first}/fx_{int(key, 16) ^ 1:x}_{tag}.bin",
                 f"{first}/fx_{key}_{int(tag, 16) ^ 1:x}.bin",
                 f"{int(first, 16) ^ 0x10000:x}/fx_{key}_{tag}.bin",
                 f"{first}/fx_{key}_{tag}.txt",
                 f"{first}/fx_zz_{tag}.bin",
                 "nothing/here.bin",
                 f"{'1' * 60}/fx_{key}_{tag}.bin"]
        for bad in wrong:
            with self.subTest(link=bad):
                code, _ = self.fetch(self.url(bad))
                self.assertEqual(code, "400")
        code, body = self.fetch(self.url(link))
        self.assertEqual((code, body), ("200", self.payload))

    def test_removed_and_deleted_maps_stop_working(self):
        client = self.ftp()
        link = self.map("/pub/random.bin", client=client)
        self.assertEqual(client.sendcmd(f"RMAP {link}"), "200 Command done(1)")
        self.assertEqual(self.fetch(self.url(link))[0], "400")
        self.write("gone.bin", b"x" * 5000)
        link = self.map("/pub/gone.bin", client=client)
        os.unlink(os.path.join(self.pub, "gone.bin"))
        self.assertEqual(self.fetch(self.url(link))[0], "400")

    def test_a_truncated_file_ends_the_download_short_and_leaves_the_service_up(self):
        self.write("shrinks.bin", self.payload)
        link = self.map("/pub/shrinks.bin")
        sock = socket.create_connection(("127.0.0.1", self.http_port), timeout=10)
        with sock:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.sendall(f"GET /{link} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            head = sock.recv(4096)
            self.assertTrue(head.startswith(b"HTTP/1.1 200 OK"), head)
            with open(os.path.join(self.pub, "shrinks.bin"), "r+b") as f:
                f.truncate(1000)
            received = len(head)
            sock.settimeout(20)
            try:
                while True:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    received += len(chunk)
            except ConnectionResetError:
                pass
            self.assertLess(received, SIZE)
        link = self.map("/pub/random.bin")
        self.assertEqual(self.fetch(self.url(link))[1], self.payload)

    def test_malformed_heads_get_400_or_silence_and_count_as_failures(self):
        cases = [(b"POST / HTTP/1.1\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n\r\n"),
                 (b"GET /\r\n\r\n", b""),  # no space after the target: no answer
                 (b"GET / HTTP/1.1\r\n\r\n", b"HTTP/1.1 200 Command OK\r\n"),
                 (b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n", b"")]
        for request, expected in cases:
            with self.subTest(request=request[:30]):
                answer = raw_request("127.0.0.1", self.http_port, request)
                self.assertTrue(answer.startswith(expected), answer[:100])
                if not expected:
                    self.assertEqual(answer, b"")

    def test_repeated_bad_requests_get_the_address_blocked(self):
        link = self.map("/pub/random.bin")
        for _ in range(40):
            raw_request("127.0.0.1", self.http_port, b"GET /x/y HTTP/1.1\r\n\r\n")
        # Blocked: the connection is closed without a byte, even for a good link.
        answer = raw_request("127.0.0.1", self.http_port, f"GET /{link} HTTP/1.1\r\n\r\n".encode())
        self.assertEqual(answer, b"")
        self.assertIn("Http login denied by ipwall", self.wlog_after_flush())
        # Another address is still served.
        link6 = self.map("/pub/random.bin", host="::1")
        self.assertEqual(self.fetch(self.url(link6, host="::1"))[1], self.payload)

    def wlog_after_flush(self):
        deadline = time.time() + 30
        while time.time() < deadline:
            text = self.wlog()
            if "denied by ipwall" in text:
                return text
            time.sleep(1)
        return self.wlog()

    def test_more_connections_than_slots_are_refused_and_the_table_recovers(self):
        link = self.map("/pub/random.bin")
        held = []
        try:
            for _ in range(137):
                sock = socket.create_connection(("127.0.0.1", self.http_port), timeout=10)
                held.append(sock)
            time.sleep(1)
            closed = 0
            for sock in held:
                sock.settimeout(0.2)
                try:
                    if sock.recv(1) == b"":
                        closed += 1
                except socket.timeout:
                    pass
                except ConnectionResetError:
                    closed += 1
            self.assertGreater(closed, 0)  # the table is smaller than 137
            self.assertLess(closed, 137)   # and some were admitted
        finally:
            for sock in held:
                sock.close()
        deadline = time.time() + 20
        code = ""
        while time.time() < deadline and code != "200":
            code = self.fetch(self.url(link))[0]
        self.assertEqual(code, "200")


class SlowHead(HttpFixture):
    def test_a_head_that_never_ends_is_dropped_after_the_head_time(self):
        link = self.map("/pub/random.bin")
        sock = socket.create_connection(("127.0.0.1", self.http_port), timeout=10)
        with sock:
            sock.sendall(b"GET /")
            started = time.time()
            sock.settimeout(1)
            closed = False
            while time.time() - started < 90 and not closed:
                try:
                    sock.sendall(b"a")
                    closed = sock.recv(1) == b""
                except socket.timeout:
                    continue
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
            self.assertTrue(closed)
            self.assertGreater(time.time() - started, 55)
        self.assertEqual(self.fetch(self.url(link))[1], self.payload)


class Https(HttpFixture):
    tls = True

    def test_whole_and_ranges_over_tls_on_both_families(self):
        for host in ("127.0.0.1", "::1"):
            with self.subTest(host=host):
                url = self.url(self.map("/pub/random.bin", host=host), host=host)
                code, body = self.fetch(url)
                self.assertEqual((code, sha256(body)), ("200", sha256(self.payload)))
                code, body = self.fetch(url, "-r", "5-104")
                self.assertEqual((code, body), ("206", self.payload[5:105]))

    def test_map_reply_says_https_and_garbage_on_the_tls_port_harms_nobody(self):
        reply = self.ftp().sendcmd("MAPF /pub/random.bin")
        self.assertTrue(reply.startswith("211 "), reply)
        answer = raw_request("127.0.0.1", self.http_port, os.urandom(3000))
        self.assertNotIn(b"HTTP/1.1", answer)
        link = self.map("/pub/random.bin")
        self.assertEqual(self.fetch(self.url(link))[1], self.payload)


class _Hold(http.server.BaseHTTPRequestHandler):
    """Keeps the page's load event waiting until the page reports (or 30 s pass), so
    that the browser's DOM dump shows the playback result."""

    done = None

    def do_GET(self):
        if self.path.startswith("/done"):
            self.done.set()
        else:
            self.done.wait(30)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


PAGE = """<!DOCTYPE html><html><body><div id="out">pending</div>
<video id="v" muted autoplay preload="auto" src="{video}"></video>
<script>
const v = document.getElementById('v'), out = document.getElementById('out');
let seeked = false, finished = false;
function finish(text) {{
  if (finished) return;
  finished = true;
  out.textContent = text;
  fetch('http://127.0.0.1:{hold}/done').catch(() => {{}});
}}
v.addEventListener('error', () => finish('error ' + (v.error && v.error.code)));
v.addEventListener('loadedmetadata', () => {{ v.currentTime = v.duration / 2; }});
v.addEventListener('seeked', () => {{ seeked = true; v.play(); }});
v.addEventListener('timeupdate', () => {{
  if (seeked && v.currentTime > v.duration / 2 + 1)
    finish('played ' + v.currentTime.toFixed(2) + ' of ' + v.duration.toFixed(2));
}});
</script>
<iframe src="http://127.0.0.1:{hold}/hold"></iframe>
</body></html>
"""


@unittest.skipUnless(shutil.which("chromium") and shutil.which("ffmpeg"),
                     "needs chromium and ffmpeg")
class Browser(HttpFixture):
    def play(self, video_url):
        """Plays the video in headless Chromium, seeks to the middle and returns what
        the page reported."""
        done = threading.Event()
        handler = type("Hold", (_Hold,), {"done": done})
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        page = os.path.join(self.tree, "page.html")
        with open(page, "w") as f:
            f.write(PAGE.format(video=video_url, hold=server.server_address[1]))
        profile = tempfile.mkdtemp(prefix="dovra-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        result = subprocess.run(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--mute-audio",
             "--autoplay-policy=no-user-gesture-required", "--ignore-certificate-errors",
             f"--user-data-dir={profile}", "--dump-dom", f"file://{page}"],
            capture_output=True, timeout=120)
        match = re.search(r'<div id="out">([^<]*)<', result.stdout.decode())
        return match.group(1) if match else result.stdout.decode()[-300:]

    def make_video(self):
        video = os.path.join(self.pub, "clip.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=duration=8:size=320x240:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=8", "-c:v", "libx264", "-pix_fmt",
                        "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart", video],
                       check=True, capture_output=True, timeout=120)

    def test_chromium_plays_and_seeks_a_mapped_video(self):
        self.make_video()
        report = self.play(self.url(self.map("/pub/clip.mp4")))
        match = re.match(r"played ([\d.]+) of ([\d.]+)", report)
        self.assertIsNotNone(match, report)
        self.assertGreater(float(match.group(1)), float(match.group(2)) / 2)


class BrowserTls(Browser):
    tls = True


if __name__ == "__main__":
    unittest.main()
