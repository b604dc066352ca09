"""The real report server, mtrkorvane-server, inside the services namespace of the
namespace network, with the two channels of its notices:

  - a real SMTP server (aiosmtpd, its Maildir handler) on the namespace's loopback,
    which keeps every message it takes in a folder;
  - a stand-in of the Telegram Bot API (the "botapi" service of e2eservices.py) on the
    namespace's loopback, which answers ok and records every request.

The server speaks plain HTTP on REPORT_SERVER_IP:REPORT_SERVER_PORT and keeps its data
(reports.sqlite) in a folder of the workspace.
"""

import email
import email.policy
import mailbox
import os
import sqlite3
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2enet  # noqa: E402
from e2enet import REPORT_SERVER_IP, REPORT_SERVER_PORT  # noqa: E402

PYTHON = "/usr/bin/python3"
SMTP_PORT = 2525
BOTAPI_PORT = 8081
BOTAPI = ("127.0.0.1", BOTAPI_PORT)
BOT_TOKEN = "123456789:e2e-TOKEN-of-the-support-bot"
BOT_CHAT = "-1001234567890"
MAIL_FROM = "mtrkorvane-server@e2e.test"
MAIL_TO = "support@e2e.test"
URL = "http://%s:%d/" % (REPORT_SERVER_IP, REPORT_SERVER_PORT)


def can_run(server_exe):
    """Empty text when the server can run here, else the reason."""
    if not server_exe:
        return "no report server given (--server): the build has no mtrkorvane-server"
    if not os.access(server_exe, os.X_OK):
        return "no report server at %s" % server_exe
    res = subprocess.run([PYTHON, "-c", "import aiosmtpd"], capture_output=True)
    if res.returncode != 0:
        return "python3-aiosmtpd missing"
    return ""


class ReportServer:
    """Starts the SMTP server and the report server in the services namespace of net;
    the Bot API stand-in is started with the other services (botapi=BOTAPI)."""

    def __init__(self, net, exe, folder):
        self.net = net
        self.exe = exe
        self.folder = folder
        self.data_dir = os.path.join(folder, "server-data")
        self.maildir = os.path.join(folder, "mail")
        self.log_path = os.path.join(folder, "server.log")
        self.smtp_log_path = os.path.join(folder, "smtp.log")
        self.token_file = os.path.join(folder, "telegram-token")
        self.proc = None
        self.smtp = None
        os.makedirs(self.data_dir, exist_ok=True)
        with open(self.token_file, "w") as f:
            f.write(BOT_TOKEN + "\n")
        os.chmod(self.token_file, 0o600)

    def start_smtp(self):
        log = open(self.smtp_log_path, "a")
        self.smtp = self.net.spawn("svc", [
            PYTHON, "-m", "aiosmtpd", "-n", "-u", "-l", "127.0.0.1:%d" % SMTP_PORT,
            "-c", "aiosmtpd.handlers.Mailbox", self.maildir], stdout=log, stderr=log)
        self.net.wait_port("svc", "127.0.0.1", SMTP_PORT)

    def start(self):
        if self.smtp is None:
            self.start_smtp()
        log = open(self.log_path, "a")
        self.proc = self.net.spawn("svc", [
            self.exe,
            "--listen", "%s:%d" % (REPORT_SERVER_IP, REPORT_SERVER_PORT),
            # The support pages on a port of the system's choosing: never the Bot API's.
            "--support-listen", "127.0.0.1:0",
            "--data", self.data_dir,
            "--smtp-url", "smtp://127.0.0.1:%d" % SMTP_PORT,
            "--smtp-from", MAIL_FROM,
            "--smtp-to", MAIL_TO,
            "--telegram-api", "http://%s:%d" % BOTAPI,
            "--telegram-token-file", self.token_file,
            "--telegram-chat", BOT_CHAT,
        ], stdout=log, stderr=log)
        try:
            self.net.wait_port("svc", REPORT_SERVER_IP, REPORT_SERVER_PORT, timeout=15)
        except RuntimeError:
            raise RuntimeError("the report server did not start:\n" + self.log()[-3000:])

    def stop(self):
        """Ends the server as an operator would (SIGTERM); the SMTP server stays."""
        if self.proc is not None:
            self.net.stop(self.proc, timeout=10)
            self.proc = None

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # -- what the server kept -------------------------------------------------------

    def rows(self, table):
        """Every row of a table of the server's database, as dicts, in the order written;
        texts as bytes, byte for byte."""
        path = os.path.join(self.data_dir, "reports.sqlite")
        if not os.path.exists(path):
            return []
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        try:
            db.row_factory = sqlite3.Row
            db.text_factory = bytes
            return [dict(row) for row in db.execute("SELECT * FROM %s ORDER BY id" % table)]
        finally:
            db.close()

    def reports(self):
        return self.rows("reports")

    def mails(self, wait=0.0):
        """The messages the SMTP server took, as email.message objects; with wait, waits
        up to that many seconds for at least one."""
        deadline = time.time() + wait
        while True:
            found = []
            if os.path.isdir(self.maildir):
                box = mailbox.Maildir(self.maildir, create=False)
                for key in sorted(box.keys()):
                    raw = box.get_bytes(key)
                    found.append(email.message_from_bytes(raw, policy=email.policy.default))
            if found or time.time() >= deadline:
                return found
            time.sleep(0.1)


def wait_for(predicate, timeout):
    """Polls predicate until it holds or timeout seconds passed; its last value."""
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value or time.time() >= deadline:
            return value
        time.sleep(0.1)


def mail_text(message):
    """The plain text of a message (its text/plain part, else its first text part)."""
    part = message.get_body(preferencelist=("plain", "html"))
    return part.get_content() if part is not None else ""

