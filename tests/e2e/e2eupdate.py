"""Whole-program runs of the self-update: the real program of this build, installed with
its real installer into a temporary folder, updated by the real installer of the next
build number (made from the same source) from the HTTPS update server of the namespace
network, the question answered Yes on the real box.

The program runs on an X server of its own (Xvfb); xdotool finds its windows by their
titles and presses Return on the question, whose default button is Yes. The titles
tell which build is up.

    run_e2e.py --exe build/bin/mtrkorvane --installer <this build's installer>
               --next-installer <next build's installer> --scenario update_replaces_copy
"""

import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2enet  # noqa: E402
from e2enet import SERVICE_IPS, T1_IP  # noqa: E402
from e2eprogram import Workspace  # noqa: E402

SKIP = 77
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIGN = os.path.join(SOURCE_DIR, "scripts", "sign-release.sh")
XVFB = "/usr/bin/Xvfb"
XDOTOOL = "/usr/bin/xdotool"
QUESTION = "Требуется подтверждение"
UP_TO_DATE = "Актуальная версия. Обновление не требуется"
PROGRAM_FILES = ("mtrkorvane", "mtrkorvane.png")
STAGING = ".mtrkorvane-update"


def title(version):
    return "Travenox of KØrvane [ %s ] for Linux x64" % version


def version_of(installer):
    m = re.search(r"mtrkorvane-(\d+\.\d+\.\d+\.\d+)-setup\.run$", installer)
    return m.group(1) if m else None


def can_run(args):
    why = e2enet.can_run()
    if why:
        return why
    for tool in (XVFB, XDOTOOL, "/usr/bin/setsid"):
        if not os.path.exists(tool):
            return "missing " + tool
    if not args.installer or not args.next_installer:
        return "no installers given (--installer, --next-installer): makeself missing or a sanitizer build"
    for path in (args.installer, args.next_installer):
        if not os.path.isfile(path):
            return "installer %s not built (cmake --build build --target e2e_installers)" % path
    return ""


def expect(c, cond, what):
    if cond:
        c["passed"] += 1
        print("  ok   " + what)
    else:
        c["failures"].append(what)
        print("  FAIL " + what)
    return cond


def wait_until(fn, timeout, step=0.2):
    deadline = time.time() + timeout
    while True:
        value = fn()
        if value or time.time() > deadline:
            return value
        time.sleep(step)


class Display:
    """An X server of our own: Xvfb picks a free display number and tells it."""

    def __init__(self):
        read, write = os.pipe()
        # -noreset: by default the server starts over each time its last client leaves,
        # and a program connecting in that moment is turned away ("could not connect to
        # display"); between two launches of the program nothing else may be connected.
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([XVFB, "-displayfd", str(write), "-nolisten", "tcp",
                                     "-noreset", "-screen", "0", "1280x1024x24"],
                                    pass_fds=(write,), stdout=subprocess.DEVNULL,
                                    stderr=self.log, start_new_session=True)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode()

    def env(self):
        return {"DISPLAY": self.name, "QT_QPA_PLATFORM": "xcb"}

    def xdotool(self, *args):
        env = {"DISPLAY": self.name, "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"}
        return subprocess.run([XDOTOOL] + list(args), env=env, capture_output=True, text=True)

    def windows(self):
        """(window id, title) of every window with a title."""
        found = []
        for wid in self.xdotool("search", "--name", ".").stdout.split():
            res = self.xdotool("getwindowname", wid)
            if res.returncode == 0:
                found.append((wid, res.stdout.rstrip("\n")))
        return found

    def titles(self):
        return {name for _, name in self.windows()}

    def wait_window(self, match, timeout):
        found = wait_until(lambda: [w for w in self.windows() if match(w[1])], timeout, 0.3)
        return found[0] if found else None

    def press_return(self, wid):
        self.xdotool("windowfocus", "--sync", wid)
        return self.xdotool("key", "Return").returncode == 0

    def report(self):
        """What the X server said, and whether it still runs: for a failed scenario."""
        state = "running" if self.proc.poll() is None else "ended with %s" % self.proc.returncode
        self.log.seek(0)
        return "X server %s (%s)\n%s" % (self.name, state,
                                         self.log.read()[-2000:].decode("utf-8", "replace"))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def user_files(app, ignore=()):
    """Every file beside the program that is not the program's own, with its digest."""
    files = {}
    for root, dirs, names in os.walk(app):
        rel_root = os.path.relpath(root, app)
        if rel_root.split(os.sep)[0] == STAGING:
            continue
        for name in names:
            rel = os.path.normpath(os.path.join(rel_root, name))
            if rel in PROGRAM_FILES or rel in ignore:
                continue
            files[rel] = file_digest(os.path.join(root, name))
    return files


def programs_running(exe):
    """Ids of the processes that run the file exe (or the file that was there)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            target = os.readlink("/proc/%s/exe" % entry)
        except OSError:
            continue
        if target == exe or target == exe + " (deleted)":
            pids.append(int(entry))
    return pids


def others_in_client(net, known=()):
    """Processes of the client namespace but the known ones: what the installer left."""
    res = e2enet.run(e2enet.IP, "netns", "pids", net.ns("client"), check=False)
    return [int(p) for p in res.stdout.split() if int(p) not in known]


class UpdateRun:
    """A copy of this build installed into a temporary folder, with the user's files and
    settings that trust a test key, and an update server offering the next build."""

    def __init__(self, exe, installer, next_installer, label):
        self.version = version_of(installer)
        self.next_version = version_of(next_installer)
        self.next_name = os.path.basename(next_installer)
        self.ws = Workspace(exe, label)
        self.app = self.ws.exe_dir
        self.exe = os.path.realpath(self.ws.exe)
        work = self.ws.work
        # The copy the user runs, installed by hand the way a person does it.
        os.remove(self.ws.exe)
        env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(work, "home"),
               "XDG_DATA_HOME": os.path.join(work, "xdg"), "MTRKORVANE_INSTALL_DIR": self.app}
        os.makedirs(env["HOME"], exist_ok=True)
        res = subprocess.run(["/bin/sh", installer], env=env, cwd=work, capture_output=True,
                             text=True)
        if res.returncode != 0 or "mtrkorvane установлен в " + self.app not in res.stdout:
            raise RuntimeError("installing %s failed:\n%s%s" % (installer, res.stdout, res.stderr))
        self.old_program = file_digest(self.exe)
        # What the next build's installer carries.
        unpacked = os.path.join(work, "next-unpacked")
        subprocess.run(["/bin/sh", next_installer, "--noexec", "--quiet", "--target", unpacked],
                       check=True, capture_output=True)
        self.new_program = file_digest(os.path.join(unpacked, "mtrkorvane"))

        # The release as the publisher puts it up: the installer and its signature.
        site = os.path.join(work, "site")
        os.makedirs(site)
        self.site_installer = os.path.join(site, self.next_name)
        shutil.copy(next_installer, self.site_installer)
        key = os.path.join(work, "release-key.pem")
        res = subprocess.run(["/bin/bash", SIGN, "keygen", key], capture_output=True, text=True)
        self.public_key = res.stdout.strip()
        subprocess.run(["/bin/bash", SIGN, "sign", key, self.site_installer], check=True,
                       capture_output=True)
        base = "/soft/mtrkorvane/"
        self.files = {base + self.next_name: self.site_installer,
                      base + self.next_name + ".sig": self.site_installer + ".sig"}
        self.version_file = "version: %s\r\nurl-install: %s\r\n" % (
            self.next_version, self.ws.url("update", base + self.next_name))

        self.ws.write_conf(5)
        with open(os.path.join(self.ws.data_dir, "mtrkorvane.conf"), "a", encoding="utf-8") as f:
            f.write("UpdatePublicKey=%s\n" % self.public_key)
        self.put_user_files()

    def put_user_files(self):
        data = self.ws.data_dir
        today = time.strftime("%Y.%m.%d")
        with open(os.path.join(data, "MTR-Result-%s 09.00.00.txt" % today), "wb") as f:
            f.write("Проверка завершена\r\n".encode())
        with open(os.path.join(data, T1_IP + ".md5"), "wb") as f:
            f.write(b"0123456789abcdef0123456789abcdef\r\n")
        with open(os.path.join(data, "11.0.2.2.json"), "wb") as f:
            f.write(b'{\r\n  "network": {\r\n    "cidr": "11.0.0.0/16"\r\n  }\r\n}')
        with zipfile.ZipFile(os.path.join(data, "2020.01.02.zip"), "w") as z:
            z.writestr("MTR-Result-2020.01.02 10.00.00.txt", "an old run\r\n")
        download = os.path.join(self.app, "download")
        with open(os.path.join(download, "mtrkorvane-0.1.0.140-setup.run"), "wb") as f:
            f.write(b"an older installer the user kept")
        os.makedirs(os.path.join(self.app, "mtr"))
        mtr = os.path.join(self.app, "mtr", "mtr")
        with open(mtr, "w") as f:
            f.write("#!/bin/sh\nexec /usr/bin/mtr \"$@\"\n")
        os.chmod(mtr, 0o755)
        with open(os.path.join(self.app, "targets.txt"), "w") as f:
            f.write(T1_IP + "\r\n")
        with open(os.path.join(self.app, "sendreportto.txt"), "w") as f:
            f.write("https://%s/e2e/reports\r\n" % SERVICE_IPS["report"])

    def user_files(self):
        return user_files(self.app, ignore=(os.path.join("download", self.next_name),))

    def start_services(self, net):
        return self.ws.start_services(net, version_file=self.version_file, files=self.files)

    def version_checks(self):
        return [e for e in self.ws.records()
                if e["service"] == "update" and e["path"] == "/soft/mtrkorvane/ver.txt"]

    def downloads(self):
        return [e for e in self.ws.records()
                if e["service"] == "update" and e["path"].startswith("/soft/mtrkorvane/" +
                                                                      self.next_name)]


def ask_and_answer_yes(c, x, run):
    """Waits for the old build's window and its question, and answers Yes."""
    question = x.wait_window(lambda t: t.startswith(QUESTION), 90)
    if not expect(c, question is not None, "the update question is shown"):
        return False
    expect(c, title(run.version) in x.titles(), "the window of build %s is up" % run.version)
    # A key that came before the box took the focus is lost: press again while it stays.
    answered = False
    for _ in range(3):
        x.press_return(question[0])
        answered = wait_until(lambda: not [t for t in x.titles() if t.startswith(QUESTION)], 10)
        if answered:
            break
    return expect(c, answered, "Return on the question closed it")


def update_replaces_copy(c, args, net, x, run):
    before = run.user_files()
    proc = run.ws.launch(net, [], extra_env=x.env())
    if not ask_and_answer_yes(c, x, run):
        return
    try:
        code = proc.wait(90)
    except subprocess.TimeoutExpired:
        code = None
    expect(c, code == 0, "the old program ends with 0 once the installer runs (got %s)" % code)

    window = x.wait_window(lambda t: t == title(run.next_version), 90)
    expect(c, window is not None, "the new build comes up: %r" % title(run.next_version))
    running = programs_running(run.exe)
    expect(c, len(running) == 1, "one program runs from the copy's folder (%s)" % running)
    expect(c, file_digest(run.exe) == run.new_program,
           "the folder holds the program of build %s" % run.next_version)
    expect(c, os.path.isfile(os.path.join(run.app, "mtrkorvane.png")), "the icon is there")
    expect(c, not os.path.exists(os.path.join(run.app, STAGING)), "no staging folder left")
    after = run.user_files()
    expect(c, after == before, "every user file byte-identical (changed: %s)"
           % sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k)))
    downloaded = os.path.join(run.app, "download", run.next_name)
    expect(c, os.path.isfile(downloaded) and file_digest(downloaded) == file_digest(
        run.site_installer), "the installer lies in download/ as served")
    # The new build asked the server once more, by itself, at its first show (which may
    # reach the server a moment after the window is up).
    wait_until(lambda: len(run.version_checks()) >= 2, 30)
    checks = run.version_checks()
    fetched = run.downloads()
    expect(c, len(checks) == 2 and fetched and checks[1]["time"] > fetched[-1]["time"],
           "the new build checked for updates after the update (%d checks)" % len(checks))

    # A second check, in a run of the new build whose console ends up in a result file.
    for pid in running:
        os.kill(pid, signal.SIGTERM)
    wait_until(lambda: not programs_running(run.exe), 30)
    proc = run.ws.launch(net, ["--count", "1"])
    try:
        code = proc.wait(180)
    except subprocess.TimeoutExpired:
        net.stop(proc)
        code = None
    expect(c, code == 0, "the cycle run of the new build ends with 0 (got %s)" % code)
    # The newest file: the user's own result file of today, kept from before the update,
    # is named 09.00.00 and sorts after this run's before nine in the morning.
    results = sorted((os.path.getmtime(os.path.join(run.ws.data_dir, n)), n)
                     for n in os.listdir(run.ws.data_dir) if n.startswith("MTR-Result-"))
    text = ""
    if results:
        with open(os.path.join(run.ws.data_dir, results[-1][1]), "rb") as f:
            text = f.read().decode("utf-8", "replace")
    expect(c, UP_TO_DATE in text, "the second check says %r" % UP_TO_DATE)
    expect(c, "На сервере обнаружена новая версия" not in text, "no newer version offered")
    expect(c, "Версия mtr-korvane     : %s" % run.next_version in text,
           "the target header shows version %s" % run.next_version)
    expect(c, "Коммандная строка : mtr -4 -n -r -w -c 5 -j " + T1_IP in text,
           "the target of targets.txt was traced")


def update_killed_halfway(c, args, net, x, run):
    # The installer is killed the moment it would put the new program in place: every
    # other file is written and switched by then. Its mv is ours for this: it kills the
    # installer's whole process group instead of making that one rename.
    tools = os.path.join(run.ws.work, "killing-tools")
    os.makedirs(tools)
    marker = os.path.join(run.ws.work, "installer-killed")
    real_mv = shutil.which("mv", path="/usr/bin:/bin")
    with open(os.path.join(tools, "mv"), "w") as f:
        f.write("#!/bin/sh\nfor last in \"$@\"; do :; done\n"
                "if [ \"$last\" = '%s' ]; then\n  echo killed > '%s'\n  kill -9 0\nfi\n"
                "exec '%s' \"$@\"\n" % (run.exe, marker, real_mv))
    os.chmod(os.path.join(tools, "mv"), 0o755)
    path = tools + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"

    before = run.user_files()
    env = dict(x.env(), PATH=path)
    proc = run.ws.launch(net, [], extra_env=env)
    if not ask_and_answer_yes(c, x, run):
        return
    try:
        code = proc.wait(90)
    except subprocess.TimeoutExpired:
        code = None
    expect(c, code == 0, "the old program ends with 0 once the installer runs (got %s)" % code)
    expect(c, wait_until(lambda: os.path.exists(marker), 60), "the installer was killed halfway")
    expect(c, wait_until(lambda: not others_in_client(net), 30),
           "no part of the installer runs on (%s)" % others_in_client(net))
    expect(c, os.path.isdir(os.path.join(run.app, STAGING)),
           "the staged files of the stopped installer are still there")
    time.sleep(2)
    expect(c, title(run.next_version) not in x.titles() and not programs_running(run.exe),
           "nothing was started")
    expect(c, file_digest(run.exe) == run.old_program, "the folder holds the old program, whole")
    after = run.user_files()
    expect(c, after == before, "every user file byte-identical (changed: %s)"
           % sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k)))

    # The old copy starts as before, offers the update again, and this time it goes through.
    proc = run.ws.launch(net, [], extra_env=x.env())
    if not ask_and_answer_yes(c, x, run):
        return
    try:
        proc.wait(90)
    except subprocess.TimeoutExpired:
        pass
    window = x.wait_window(lambda t: t == title(run.next_version), 90)
    expect(c, window is not None, "the next try brings up build %s" % run.next_version)
    expect(c, file_digest(run.exe) == run.new_program, "the folder holds the new program")
    expect(c, not os.path.exists(os.path.join(run.app, STAGING)),
           "the next installer cleared what the stopped one left")
    after = run.user_files()
    expect(c, after == before, "every user file still byte-identical")


def update_read_only_folder(c, args, net, x, run):
    # The folder refuses new entries (for root: the immutable attribute); its data/ and
    # download/ keep their rights, as a folder set up by an administrator would.
    res = subprocess.run(["chattr", "+i", run.app], capture_output=True, text=True)
    if res.returncode != 0:
        print("SKIPPED update_read_only_folder: chattr +i failed here: " + res.stderr.strip())
        c["skipped"] = True
        return
    try:
        before = run.user_files()
        proc = run.ws.launch(net, [], extra_env=x.env())
        if not ask_and_answer_yes(c, x, run):
            return
        fetched = wait_until(lambda: any(e["path"].split("?")[0].endswith(".sig")
                                         for e in run.downloads()), 60)
        expect(c, fetched, "the installer and its signature were downloaded")
        time.sleep(3)
        expect(c, proc.poll() is None, "the old program keeps running")
        expect(c, title(run.version) in x.titles() and title(run.next_version) not in x.titles(),
               "its window still shows build %s" % run.version)
        ours = [proc.pid] + programs_running(run.exe)
        expect(c, not others_in_client(net, ours), "the installer was not started (%s)"
               % others_in_client(net, ours))
        expect(c, file_digest(run.exe) == run.old_program, "the folder holds the old program")
        expect(c, not os.path.exists(os.path.join(run.app, STAGING)), "no staging folder")
        after = run.user_files()
        expect(c, after == before, "every user file byte-identical (changed: %s)"
               % sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k)))
        net.stop(proc)
    finally:
        subprocess.run(["chattr", "-i", run.app], capture_output=True)
    # Still the user's working program: it starts again.
    proc = run.ws.launch(net, [], extra_env=x.env())
    expect(c, x.wait_window(lambda t: t.startswith(QUESTION), 90) is not None
           and title(run.version) in x.titles(), "the old copy starts again")
    net.stop(proc)


SCENARIOS = {
    "update_replaces_copy": (
        "Update answered Yes: the copy's folder holds the next build, which comes up; "
        "user files kept", update_replaces_copy),
    "update_killed_halfway": (
        "The installer killed before the program's rename: the old copy is whole and "
        "starts; the next try completes", update_killed_halfway),
    "update_read_only_folder": (
        "A read-only program folder: told, nothing started, the old copy keeps running",
        update_read_only_folder),
}


def run(name, exe, args):
    why = can_run(args)
    if why:
        print("SKIPPED %s: %s" % (name, why))
        return SKIP
    doc, fn = SCENARIOS[name]
    print("== %s: %s" % (name, doc))
    c = {"passed": 0, "failures": [], "skipped": False}
    x = run_ = None
    try:
        x = Display()
        run_ = UpdateRun(exe, os.path.abspath(args.installer),
                         os.path.abspath(args.next_installer), "e2e-" + name)
        with e2enet.Network() as net:
            run_.start_services(net)
            fn(c, args, net, x, run_)
    except Exception as exc:  # a broken harness is a failed scenario, never a pass
        c["failures"].append("harness error: %r" % exc)
        print("  FAIL harness error: %r" % exc)
    except BaseException:
        if run_:
            run_.ws.remove()
        if x:
            x.close()
        raise
    if c["failures"] and run_ and os.path.exists(run_.ws.log_path):
        print("---- program output ----")
        with open(run_.ws.log_path, errors="replace") as f:
            print(f.read()[-4000:])
    if c["failures"] and x:
        print("---- " + x.report())
    if run_:
        run_.ws.remove()
    if x:
        x.close()
    if c["skipped"] and not c["failures"]:
        return SKIP
    verdict = "PASSED" if not c["failures"] else "FAILED"
    print("%s %s: %d checks passed, %d failed" % (verdict, name, c["passed"], len(c["failures"])))
    return 0 if not c["failures"] else 1
