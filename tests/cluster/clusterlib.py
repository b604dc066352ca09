"""The parts of a cluster of report receivers, started for real on loopback.

- PgCluster: a throwaway PostgreSQL cluster (initdb in a temporary folder, Unix socket only),
  run as `nobody` when the test runs as root.
- Receiver: the real mtrkorvane-server program.
- Balancer: HAProxy with the config of packaging/haproxy.cfg, rewritten only where the
  addresses, the certificate and the check interval differ on loopback.
- SmtpSink: tests/server/smtp_sink.py, a real SMTP server.
- Load: a bounded pool of posting threads, each post a report with a marker of its own,
  every reply recorded.

Players are told apart by their source address: every post leaves from an address of
127.0.0.0/8 of its own choosing, so the balancer sees many players and the receivers see
them through its X-Forwarded-For.
"""

import http.client
import os
import pwd
import re
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PG_BIN = "/usr/lib/postgresql/15/bin"
SINK = os.path.join(SOURCE, "tests", "server", "smtp_sink.py")
SHIPPED_CONFIG = os.path.join(SOURCE, "packaging", "haproxy.cfg")
# The balancer's health checks in the tests: the shipped shape, a shorter interval.
CHECK_INTER_MS = 300
CHECK_FALL = 2
CHECK_RISE = 2


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), 0.5).close()
        return True
    except OSError:
        return False


class Workspace:
    """A temporary folder that the unprivileged user of the database may enter."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="mtrk-cluster-")
        os.chmod(self.path, 0o755)
        self.processes = []

    def sub(self, name):
        path = os.path.join(self.path, name)
        os.makedirs(path, exist_ok=True)
        return path

    def spawn(self, args, log_name, **kw):
        log = open(os.path.join(self.path, log_name), "ab")
        p = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             **kw)
        log.close()
        self.processes.append(p)
        return p

    def log(self, name):
        try:
            with open(os.path.join(self.path, name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def close(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        if os.environ.get("CLUSTER_KEEP"):
            print("kept", self.path)
        else:
            shutil.rmtree(self.path, ignore_errors=True)


# --- PostgreSQL -----------------------------------------------------------------------

class PgCluster:
    """initdb in a folder of the workspace; listens on a Unix socket in that folder only."""

    def __init__(self, ws, folder=None):
        self.ws = ws
        self.dir = ws.sub("pg") if not folder else os.path.abspath(folder)
        os.makedirs(self.dir, exist_ok=True)
        self.data = os.path.join(self.dir, "data")
        self.port = 5432  # only names the socket file inside our own folder
        self.user = None
        self.as_user = []
        if os.geteuid() == 0:
            who = pwd.getpwnam("nobody")
            os.chown(self.dir, who.pw_uid, who.pw_gid)
            self.user = "nobody"
            self.as_user = ["setpriv", "--reuid=%d" % who.pw_uid, "--regid=%d" % who.pw_gid,
                            "--clear-groups", "--"]
        else:
            self.user = pwd.getpwuid(os.geteuid()).pw_name

    def run(self, *args, check=True):
        env = dict(os.environ, LC_ALL="C.UTF-8", HOME=self.dir)
        return subprocess.run(self.as_user + list(args), cwd=self.dir, env=env, check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)

    def exists(self):
        return os.path.exists(os.path.join(self.data, "PG_VERSION"))

    def init(self, bulk=False):
        """A new cluster; `bulk` sizes it for loading millions of reports."""
        self.run(PG_BIN + "/initdb", "-D", self.data, "-A", "trust", "-E", "UTF8",
                 "--locale=C.UTF-8", "-U", self.user)
        with open(os.path.join(self.data, "postgresql.conf"), "a") as conf:
            conf.write("listen_addresses = ''\n"
                       "unix_socket_directories = '%s'\n"
                       "port = %d\n"
                       "fsync = on\n"
                       "synchronous_commit = on\n"
                       "max_connections = 200\n"
                       "logging_collector = off\n" % (self.dir, self.port))
            conf.write("shared_buffers = 2GB\nmax_wal_size = 8GB\ncheckpoint_timeout = 15min\n"
                       "work_mem = 32MB\nmaintenance_work_mem = 512MB\n" if bulk
                       else "shared_buffers = 64MB\n")
        self.start()

    def start(self):
        self.run(PG_BIN + "/pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "server.log"),
                 "-w", "-t", "60", "start")

    def stop(self, mode="fast"):
        self.run(PG_BIN + "/pg_ctl", "-D", self.data, "-m", mode, "-w", "-t", "60", "stop",
                 check=False)

    def restart(self, mode="fast"):
        self.run(PG_BIN + "/pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "server.log"),
                 "-m", mode, "-w", "-t", "60", "restart")

    def create_database(self, name):
        self.sql("postgres", "CREATE DATABASE %s" % name)

    def url(self, db):
        return "postgresql://%s@/%s?host=%s&port=%d" % (
            self.user, db, urllib.parse.quote(self.dir, safe="/"), self.port)

    def sql(self, db, query, timeout=60):
        """Rows of a query as lists of texts."""
        out = subprocess.run(["psql", "-X", "-q", "-h", self.dir, "-p", str(self.port), "-U",
                              self.user, "-d", db, "-At", "-F", "\t", "-v", "ON_ERROR_STOP=1",
                              "-c", query],
                             check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=timeout).stdout.decode()
        return [line.split("\t") for line in out.splitlines() if line]

    def close(self):
        if os.path.exists(os.path.join(self.data, "postmaster.pid")):
            self.stop("immediate")


class SqliteDb:
    """The default store of one receiver, read the same way as a PostgreSQL database."""

    def __init__(self, data_dir):
        self.data_dir = data_dir

    def sql(self, _db, query, timeout=None):
        con = sqlite3.connect(os.path.join(self.data_dir, "reports.sqlite"), timeout=30)
        try:
            return [[str(v) for v in row] for row in con.execute(query)]
        finally:
            con.close()


# --- The receivers, the balancer, the SMTP sink -----------------------------------------

class Receiver:
    def __init__(self, ws, exe, name, database=None, smtp=None, extra=()):
        self.ws, self.exe, self.name = ws, exe, name
        self.port = free_port()
        self.support_port = free_port()
        self.data = ws.sub("data-" + name)
        self.args = [exe, "--listen", "127.0.0.1:%d" % self.port,
                     "--support-listen", "127.0.0.1:%d" % self.support_port,
                     "--data", self.data, "--trusted-proxy", "127.0.0.1/32",
                     "--rate-per-minute", "1000000"]
        if database:
            self.args += ["--database", database]
        if smtp:
            self.args += ["--smtp-url", "smtp://127.0.0.1:%d" % smtp,
                          "--smtp-from", "bot@example.test", "--smtp-to", "support@example.test"]
        self.args += list(extra)
        self.process = None

    def start(self):
        self.process = self.ws.spawn(self.args, "receiver-%s.log" % self.name)
        if not wait_for(lambda: port_open(self.port) or self.process.poll() is not None, 30):
            raise RuntimeError("receiver %s did not open its port" % self.name)
        if self.process.poll() is not None:
            raise RuntimeError("receiver %s exited: %s" % (self.name, self.log()))

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def log(self):
        return self.ws.log("receiver-%s.log" % self.name)

    def get(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("GET", path)
            return conn.getresponse().status
        finally:
            conn.close()


def make_certificate(ws):
    """A self-signed certificate for 127.0.0.1; the PEM the balancer reads (cert + key)."""
    cert = os.path.join(ws.path, "lb.crt")
    key = os.path.join(ws.path, "lb.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pem = os.path.join(ws.path, "lb.pem")
    with open(pem, "wb") as out:
        for part in (cert, key):
            with open(part, "rb") as f:
                out.write(f.read())
    return cert, pem


def loopback_config(shipped, port, pem, servers, stats_socket, inter_ms=CHECK_INTER_MS):
    """The shipped config with loopback addresses. Every rewrite must find its line, so a
    change of the shipped file that the tests no longer follow fails loudly."""
    text = shipped
    rewrites = [
        # Foreground, no chroot or user switch, the log on its output: the test owns the
        # process. Fewer connections, so that no higher limit of open files is needed.
        (r"(?m)^    (chroot .*|user .*|group .*|daemon)\n", ""),
        (r"(?m)^    log /dev/log local0$", "    log stdout format raw local0"),
        (r"(?m)^    maxconn \d+$", "    maxconn 2000\n    stats socket %s level admin" % stats_socket),
        (r"(?m)^    bind :443 ssl crt \S+ alpn \S+",
         "    bind 127.0.0.1:%d ssl crt %s alpn http/1.1" % (port, pem) if pem else
         "    bind 127.0.0.1:%d" % port),
        (r"(?m)^    default-server inter 1s fall 2 rise 2",
         "    default-server inter %dms fall %d rise %d" % (inter_ms, CHECK_FALL, CHECK_RISE)),
        (r"(?m)^    server r1 .*\n    server r2 .*\n",
         "".join("    server %s 127.0.0.1:%d check\n" % (name, p) for name, p in servers)),
    ]
    for pattern, replacement in rewrites:
        text, n = re.subn(pattern, replacement, text)
        if n == 0:
            raise AssertionError("packaging/haproxy.cfg no longer has a line for: " + pattern)
    return text


class Balancer:
    """HAProxy with the shipped config: TLS at the balancer, or its plain :80 variant."""

    def __init__(self, ws, receivers, tls=True, name="haproxy"):
        self.ws, self.name, self.tls = ws, name, tls
        self.port = free_port()
        self.ca, pem = make_certificate(ws) if tls else (None, None)
        self.stats_socket = os.path.join(ws.path, name + ".sock")
        with open(SHIPPED_CONFIG, encoding="utf-8") as f:
            shipped = f.read()
        self.config = os.path.join(ws.path, name + ".cfg")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(loopback_config(shipped, self.port, pem,
                                    [(r.name, r.port) for r in receivers], self.stats_socket))
        self.process = None

    def start(self):
        check = subprocess.run(["haproxy", "-c", "-q", "-f", self.config],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if check.returncode != 0:
            raise RuntimeError("haproxy -c: " + check.stdout.decode())
        self.process = self.ws.spawn(["haproxy", "-db", "-f", self.config], self.name + ".log")
        if not wait_for(lambda: port_open(self.port) and os.path.exists(self.stats_socket), 20):
            raise RuntimeError("haproxy did not start: " + self.ws.log(self.name + ".log"))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(15)

    def command(self, line):
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect(self.stats_socket)
            s.sendall(line.encode() + b"\n")
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        return b"".join(chunks).decode()

    def servers(self):
        """{server name: (status, sessions in all)} of the receivers' backend."""
        lines = self.command("show stat").splitlines()
        head = lines[0].lstrip("# ").split(",")
        out = {}
        for line in lines[1:]:
            row = dict(zip(head, line.split(",")))
            if row.get("pxname") == "receivers" and row.get("svname") not in (
                    "BACKEND", "FRONTEND", None):
                out[row["svname"]] = (row["status"], int(row["stot"] or 0))
        return out

    def wait_status(self, name, status, timeout):
        return wait_for(lambda: self.servers().get(name, ("", 0))[0].startswith(status), timeout)

    def url(self):
        return "%s://127.0.0.1:%d" % ("https" if self.tls else "http", self.port)


class SmtpSink:
    def __init__(self, ws):
        self.dir = ws.sub("mail")
        self.process = ws.spawn(["/usr/bin/python3", "-u", SINK, "--dir", self.dir],
                                "smtp.log")
        self.port = None
        if not wait_for(lambda: "PORT " in ws.log("smtp.log"), 20):
            raise RuntimeError("smtp sink did not start: " + ws.log("smtp.log"))
        self.port = int(re.search(r"PORT (\d+)", ws.log("smtp.log")).group(1))

    def count(self):
        return len([n for n in os.listdir(self.dir) if n.endswith(".json")])


# --- Reports and the load --------------------------------------------------------------

def encode(text):
    keep = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$'()*,")
    return "".join(chr(b) if b in keep else "%%%02X" % b for b in text.encode())


def report_text(report_tool):
    """The text part of the form body, composed by the desktop program's own code through
    report_tool."""
    out = subprocess.run([report_tool, "compose"], check=True, stdout=subprocess.PIPE,
                         timeout=30).stdout.decode()
    fields = urllib.parse.parse_qs(out.strip(), keep_blank_values=True)
    return fields["text"][0]


def player_address(i):
    """The i-th player's source address, 127.1.0.1 and up."""
    return "127.%d.%d.%d" % (1 + i // 62500, i // 250 % 250, i % 250 + 1)


class Post:
    __slots__ = ("marker", "player", "status", "started", "ended", "error")


class Load:
    """Posts reports through `url` from `threads` threads until stopped, `limit` posts were
    made or `seconds` passed. Each report's host field is its marker."""

    def __init__(self, url, text, ca=None, threads=8, limit=20000, seconds=60, players=1000,
                 prefix="m"):
        parsed = urllib.parse.urlsplit(url)
        self.host, self.port, self.tls = parsed.hostname, parsed.port, parsed.scheme == "https"
        self.context = None
        if self.tls:
            self.context = ssl.create_default_context(cafile=ca)
        self.encoded_text = encode(text)
        self.threads, self.limit, self.seconds = threads, limit, seconds
        self.players, self.prefix = players, prefix
        self.posts = []
        self.lock = threading.Lock()
        self.next = 0
        self.stopping = threading.Event()
        self.workers = []

    def one(self, n):
        post = Post()
        post.marker = "%s%07d.game.test" % (self.prefix, n)
        post.player = player_address(n % self.players)
        post.status, post.error = 0, ""
        body = "host=%s&text=%s" % (post.marker, self.encoded_text)
        post.started = time.monotonic()
        try:
            if self.tls:
                conn = http.client.HTTPSConnection(self.host, self.port, timeout=20,
                                                   context=self.context,
                                                   source_address=(post.player, 0))
            else:
                conn = http.client.HTTPConnection(self.host, self.port, timeout=20,
                                                  source_address=(post.player, 0))
            try:
                conn.request("POST", "/report", body.encode("ascii"), {
                    "Content-Type": "application/x-www-form-urlencoded",
                    # A forged player address: the balancer must drop it.
                    "X-Forwarded-For": "203.0.113.%d" % (n % 250 + 1)})
                reply = conn.getresponse()
                reply.read()
                post.status = reply.status
            finally:
                conn.close()
        except (OSError, http.client.HTTPException) as e:
            post.error = type(e).__name__
        post.ended = time.monotonic()
        return post

    def work(self, deadline):
        while not self.stopping.is_set() and time.monotonic() < deadline:
            with self.lock:
                n = self.next
                if n >= self.limit:
                    return
                self.next += 1
            post = self.one(n)
            with self.lock:
                self.posts.append(post)

    def start(self):
        deadline = time.monotonic() + self.seconds
        self.workers = [threading.Thread(target=self.work, args=(deadline,), daemon=True)
                        for _ in range(self.threads)]
        for w in self.workers:
            w.start()
        return self

    def stop(self):
        self.stopping.set()
        return self.join()

    def join(self):
        for w in self.workers:
            w.join(60)
        return self.posts

    def answered_since(self, t):
        with self.lock:
            return sum(1 for p in self.posts if p.started >= t)

    def ok_since(self, t):
        with self.lock:
            return sum(1 for p in self.posts if p.started >= t and 200 <= p.status < 300)


def longest_failure_gap(posts, since):
    """Seconds of the longest stretch after `since` in which every post that ended failed:
    from the first failed post's start to the start of the next post that succeeded."""
    gap = 0.0
    first_fail = None
    for p in sorted((p for p in posts if p.started >= since), key=lambda p: p.started):
        if 200 <= p.status < 300:
            if first_fail is not None:
                gap = max(gap, p.started - first_fail)
                first_fail = None
        elif first_fail is None:
            first_fail = p.started
    if first_fail is not None:
        gap = max(gap, max(p.ended for p in posts) - first_fail)
    return gap


def stored_markers(db, name):
    """{host field: times stored} of every report in the database."""
    rows = db.sql(name, "SELECT host, count(*) FROM reports GROUP BY host")
    return {host: int(n) for host, n in rows}
