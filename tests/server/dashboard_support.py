"""The real report server with its support pages, for the browser tests and screenshots.

Starts a real SMTP sink (smtp_sink.py, so e-mail notices are sent) and the server on
ports of the system's choosing with a fresh data folder; Telegram notices go to a closed
port and fail, so the outbox holds both. Adds a user with the server's own add-user
(password on standard input) and posts reports with report_tool, the desktop program's
own composer and sender. A headless Chromium with the project's usual flags.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
USER = "anna"
PASSWORD = "пароль-поддержки-1"


def closed_port():
    """A loopback port nobody listens on (bound and released at once)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DashboardServer:
    def __init__(self, server, report_tool, extra_args=()):
        self.server = server
        self.report_tool = report_tool
        self.tmp = tempfile.mkdtemp(prefix="mtrk-dashboard-")
        self.data = os.path.join(self.tmp, "data")
        self.extra_args = list(extra_args)
        self.procs = []

    def start(self, dataset=()):
        """dataset: report_tool dataset options; those reports are written first."""
        if dataset:
            subprocess.run([self.report_tool, "dataset", "--data", self.data] + list(dataset),
                           check=True, capture_output=True, timeout=600)
        mail = os.path.join(self.tmp, "mail")
        os.makedirs(mail)
        sink = subprocess.Popen([sys.executable, os.path.join(HERE, "smtp_sink.py"), "--dir", mail],
                                stdout=subprocess.PIPE, text=True)
        self.sink_out = sink.stdout
        self.procs.append(sink)
        line = sink.stdout.readline()
        m = re.match(r"PORT (\d+)", line)
        if not m:
            raise RuntimeError("the SMTP sink did not start: %r" % line)
        smtp_port = int(m.group(1))
        token = os.path.join(self.tmp, "bot-token")
        with open(token, "w") as f:
            f.write("123:test\n")
        os.chmod(token, 0o600)

        added = subprocess.run([self.server, "add-user", USER, "--data", self.data],
                               input=PASSWORD + "\n", capture_output=True, text=True, timeout=60)
        if added.returncode != 0:
            raise RuntimeError("add-user failed: " + added.stderr)

        self.log_path = os.path.join(self.tmp, "server.log")
        self.log = open(self.log_path, "w")
        self.procs.append(subprocess.Popen([
            self.server, "--listen", "127.0.0.1:0", "--support-listen", "127.0.0.1:0",
            "--data", self.data,
            "--smtp-url", "smtp://127.0.0.1:%d" % smtp_port,
            "--smtp-from", "bot@example.test", "--smtp-to", "support@example.test",
            "--telegram-api", "http://127.0.0.1:%d" % closed_port(),
            "--telegram-token-file", token, "--telegram-chat", "1",
        ] + self.extra_args, stdout=self.log, stderr=self.log))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            with open(self.log_path) as f:
                text = f.read()
            intake = re.search(r"listening on 127\.0\.0\.1:(\d+)", text)
            support = re.search(r"support pages on 127\.0\.0\.1:(\d+)", text)
            if intake and support:
                self.intake_port = int(intake.group(1))
                self.support_port = int(support.group(1))
                return self
            if self.procs[-1].poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("the server did not start:\n" + open(self.log_path).read())

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.support_port, path)

    def post(self, *options):
        """Posts one report composed by the desktop program's own code."""
        done = subprocess.run([self.report_tool, "post", "http://127.0.0.1:%d/" % self.intake_port]
                              + list(options), capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError("report_tool post failed: %s %s" % (done.stdout, done.stderr))
        return done.stdout

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if getattr(self, "log", None):
            self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def chromium(width=1400, height=1000):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="mtrk-chromium-")
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--no-proxy-server", "--lang=ru", "--user-data-dir=" + profile,
                 "--window-size=%d,%d" % (width, height)]:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.profile_dir = profile
    return driver


from selenium.webdriver.common.by import By  # noqa: E402


def quit_chromium(driver):
    driver.quit()
    shutil.rmtree(driver.profile_dir, ignore_errors=True)


def log_in(driver, server, user=USER, password=PASSWORD):

    driver.get(server.url("/login"))
    driver.find_element(By.NAME, "name").send_keys(user)
    driver.find_element(By.NAME, "password").send_keys(password)
    submit_and_wait(driver, driver.find_element(By.CSS_SELECTOR, "form.login button[type=submit]"))


def submit_and_wait(driver, button):
    """Clicks a form's button and waits until the page it leads to has replaced this one."""
    from selenium.webdriver.support.ui import WebDriverWait

    from selenium.common.exceptions import WebDriverException

    old = driver.find_element(By.TAG_NAME, "html")
    button.click()

    # While the next page replaces this one, chromedriver may answer for the old element
    # with an error other than "stale" ("does not belong to the document"): gone all the same.
    def replaced(_):
        try:
            old.is_enabled()
            return False
        except WebDriverException:
            return True

    WebDriverWait(driver, 20).until(replaced)
    WebDriverWait(driver, 20).until(
        lambda d: d.execute_script("return document.readyState") == "complete")
