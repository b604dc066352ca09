#!/usr/bin/python3
"""Whole-program runs of mtrkorvane in a closed network of namespaces.

    run_e2e.py --exe build/bin/mtrkorvane --scenario loss_middle_public
    run_e2e.py --exe build/bin/mtrkorvane --server build/bin/mtrkorvane-server \
               --scenario crowd_three_players
    run_e2e.py --exe build/bin/mtrkorvane --all
    run_e2e.py --list

Each scenario builds the network (e2enet.py), starts the HTTPS services (e2eservices.py)
in their namespace, runs the real program offscreen in cycle mode from a fresh copy of
its folder inside the client namespace, and checks what the run left behind: the
result file, the marker files, the cache files, the requests the services received and
the exit code. Exit code 0 when every check passed, 1 when one failed, 77 when the
scenario cannot run here (no root, a tool missing).

The runs against the real report server (e2ereport.py) start it in the services
namespace with a real SMTP server and a Bot API stand-in, and run several copies of the
program, each in a client namespace of its own; without --server they report themselves
skipped.

E2E_KEEP=1 keeps the temporary folders of a run for inspection.
"""

import argparse
import hashlib
import json
import os
import re
import signal
import sqlite3
import struct
import subprocess
import sys
import time
import urllib.parse
import zipfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2enet  # noqa: E402
from e2enet import (BLACKHOLE_IP, CLIENT_IP, MISSING_NAME, R1_IP, R2_IP, R3_IP,  # noqa: E402
                    SERVICE_IPS, T1_IP, T2_IP, T2_NAME)
from e2eprogram import (ALL_SITES, BASE_SERVICES, IPINFO1, IPINFO_PEERS, ISP,  # noqa: E402
                        OTHER, OTHER_ISP, TRANSIT, TRANSIT_OF_ISP, Workspace)
import e2eprogram  # noqa: E402
import e2ereport  # noqa: E402
import e2eupdate  # noqa: E402

SKIP = 77
MAX_SNT = 5
PAUSE = 10
CRITERIA = "Высокие ( Loss >= 1..4 % )"

# The public address block as the result file must show it, for each client's address.
def address_block(ip):
    info = dict(IPINFO1, ip=ip, **IPINFO_PEERS.get(ip, {}))
    net = next(n for n in (ISP, OTHER_ISP, OTHER) if ip.startswith(n[0]))
    fields = [("ip", ip), ("cidr", net[1]), ("first_ip", net[2]), ("last_ip", net[3])]
    fields += [(k, str(info[k])) for k in (
        "country", "country_iso", "country_eu", "region_name", "region_code", "zip_code",
        "city", "latitude", "longitude", "time_zone", "asn", "asn_org", "hostname")]
    return ["%12s : %s" % kv for kv in fields]


def network_of(ip):
    """(cidr, first_ip, last_ip) of a client's address as the network database gives it."""
    return tuple(next(n for n in (ISP, OTHER_ISP, OTHER) if ip.startswith(n[0]))[1:4])


class Line(str):
    """A text that must match a whole line (blanks around it ignored)."""


def holds(text, wanted):
    if isinstance(wanted, Line):
        return any(line.strip() == wanted for line in text.split("\n"))
    return wanted in text


CLIENT_LINES = [Line("Проблема в оборудовании клиента."), Line("Обратитесь за помощью к своему"),
                Line("системному администратору.")]
PROVIDER_LINES = [Line("Проблема в оборудовании провайдера клиента."),
                  Line("Обратитесь за помощью к своему провайдеру.")]
ALREADY_SENT = "Ранее отчёт об этой проблеме уже отправлялся."
NOT_SENT = "Отчёт не отправлен."
SENT_OK = "Отчёт отправлен (200)"
PROBLEMS_HEAD = "Обнаружены проблемы для объектов:"
NO_INTERNET = "Без доступа в Интернет или высокая задержка"
MTR_NOT_STARTED = "Не удалось запустить mtr"
REPORT_NOT_READ = "Отчёт mtr не прочитан: нет данных об узлах"


def path_of(target, loss_at=None, unreachable=False):
    """Expected rows (host, loss, snt) of the bare path to a target."""
    last = {T1_IP: T1_IP, T2_NAME: T2_IP, T2_IP: T2_IP}.get(target)
    hosts = [R1_IP, R2_IP, R3_IP, last] if not unreachable else [R1_IP, R2_IP, "???"]
    rows = []
    for i, host in enumerate(hosts):
        loss = 0.0
        if host == "???":
            loss = 100.0
        elif loss_at is not None and i + 1 == loss_at:
            loss = 20.0
        rows.append((host, loss, MAX_SNT))
    return rows


# -- scenarios -----------------------------------------------------------------

class Scenario:
    def __init__(self, name, doc, targets, cycles=1, loss=(), services=None, netdb=None,
                 check_pub_hosts=1, send_report=1, path_env=None, local_mtr=None,
                 extra_args=(), target_option=False, prepare=None, max_snt=MAX_SNT,
                 netdb_delay=None, during=None):
        self.name = name
        self.doc = doc
        self.targets = targets
        self.cycles = cycles
        self.loss = loss
        self.services = services if services is not None else list(BASE_SERVICES)
        self.netdb = netdb or [ISP, TRANSIT, OTHER]
        self.check_pub_hosts = check_pub_hosts
        self.send_report = send_report
        self.path_env = path_env        # "empty": PATH without mtr
        self.local_mtr = local_mtr      # "not-executable": <exe>/mtr/mtr without x bits;
                                        # "recording": <exe>/mtr/mtr runs /usr/bin/mtr and
                                        # keeps a copy of every report it prints
        self.extra_args = list(extra_args)
        self.target_option = target_option  # the one target by --target, not a file
        self.prepare = prepare          # prepare(data_dir): files left by earlier runs
        self.max_snt = max_snt
        self.netdb_delay = netdb_delay or {}  # address -> seconds the network database waits
        self.during = during            # during(c, ws, net, proc): acts on the running program


SCENARIOS = {}


def scenario(**kw):
    def wrap(fn):
        s = Scenario(name=fn.__name__, doc=fn.__doc__.strip(), **kw)
        s.check = fn
        SCENARIOS[s.name] = s
        return fn
    return wrap


@scenario(targets=[T1_IP, T2_NAME], cycles=2)
def no_loss(c):
    """No loss anywhere: two cycles, clean tables, no verdicts, nothing posted."""
    c.common_run_checks()
    for block in c.blocks:
        c.expect_rows(block, path_of(block.target))
        c.expect(not block.problem_lines, "no problem line for %s" % block.target)
    c.expect_absent(PROBLEMS_HEAD, *CLIENT_LINES, *PROVIDER_LINES, ALREADY_SENT, NOT_SENT,
                    "Отчёт отправлен")
    c.expect(c.posts("report") == [], "no report posted")
    c.expect(c.markers() == [], "no marker file written")
    c.expect_caches({CLIENT_IP})
    # The user's network was looked up once; the second cycle read the cache.
    c.expect(len(c.posts("netdb")) == 1, "one network-database request over two cycles "
             "(got %d)" % len(c.posts("netdb")))
    c.expect_ptr_suffixes_absent()


@scenario(targets=[T1_IP], loss=("r1",))
def loss_hop1(c):
    """20 % loss at hop 1: the client's own equipment; no report."""
    c.common_run_checks()
    block = c.only_block()
    c.expect_rows(block, path_of(T1_IP, loss_at=1), problems={1})
    c.expect_problem_line(block, r"#\s+1 Loss: 20\.0% 5\.44\.0\.1 \(gw\.home\.e2e\.test\)$")
    c.expect_in_block(block, *CLIENT_LINES)
    c.expect_absent(*PROVIDER_LINES, "Отчёт отправлен", NOT_SENT)
    c.expect_problem_summary([T1_IP])
    c.expect(c.posts("report") == [] and c.heads("report") == [], "the report server was not asked")
    c.expect(c.markers() == [], "no marker file written")


@scenario(targets=[T1_IP], loss=("r2",))
def loss_hop2(c):
    """20 % loss at hop 2: the provider's equipment; no report."""
    c.common_run_checks()
    block = c.only_block()
    c.expect_rows(block, path_of(T1_IP, loss_at=2), problems={2})
    c.expect_problem_line(block, r"#\s+2 Loss: 20\.0% 5\.44\.1\.2 \(core\.isp\.e2e\.test\)$")
    c.expect_in_block(block, *PROVIDER_LINES)
    c.expect_absent(*CLIENT_LINES, "Отчёт отправлен", NOT_SENT)
    c.expect_problem_summary([T1_IP])
    c.expect(c.posts("report") == [] and c.heads("report") == [], "the report server was not asked")
    c.expect(c.markers() == [], "no marker file written")


@scenario(targets=[T1_IP, T2_NAME], cycles=2, loss=("r3",))
def loss_middle_public(c):
    """20 % loss at a public middle hop outside the user's network: reported once."""
    c.common_run_checks()
    for block in c.blocks:
        c.expect_rows(block, path_of(block.target, loss_at=3), problems={3})
        c.expect_problem_line(block, r"#\s+3 Loss: 20\.0% 11\.0\.2\.2$")
        c.expect(not any(holds(block.text, x) for x in CLIENT_LINES + PROVIDER_LINES),
                 "no client or provider verdict for %s" % block.target)
        if block.cycle == 1:
            c.expect_in_block(block, SENT_OK, "Email  : OK", "Telegram : OK")
            c.expect(ALREADY_SENT not in block.text, "cycle 1 of %s sends" % block.target)
        else:
            c.expect_in_block(block, ALREADY_SENT, NOT_SENT)
            c.expect("Отчёт отправлен" not in block.text, "cycle 2 of %s sends nothing"
                     % block.target)
    c.expect_problem_summary([T1_IP, T2_NAME])
    # The stand-in answers the crowd question with a text that is no JSON: nothing added.
    c.expect_absent(CROWD_HEAD)
    posts = c.posts("report")
    hosts = sorted(p.form_host for p in posts)
    c.expect(hosts == sorted([T1_IP, T2_NAME]),
             "exactly one report per target over two cycles (hosts posted: %s)" % hosts)
    for post in posts:
        c.check_report_post(post)
    c.expect_markers([T1_IP, T2_NAME])
    c.expect_caches({CLIENT_IP, R3_IP})
    netdb = sorted(p.form_ip for p in c.posts("netdb"))
    c.expect(netdb == sorted([CLIENT_IP, R3_IP]),
             "the network database was asked once per address (asked: %s)" % netdb)


@scenario(targets=[T1_IP], loss=("r3",), netdb=[ISP, TRANSIT_OF_ISP, OTHER])
def loss_middle_provider(c):
    """20 % loss at a middle hop of the user's own provider (same organisation): no report."""
    c.common_run_checks()
    block = c.only_block()
    c.expect_rows(block, path_of(T1_IP, loss_at=3), problems={3})
    c.expect_problem_line(block, r"#\s+3 Loss: 20\.0% 11\.0\.2\.2$")
    c.expect_in_block(block, *PROVIDER_LINES)
    c.expect_absent("Отчёт отправлен", NOT_SENT)
    c.expect(c.posts("report") == [], "no report posted")
    c.expect(c.markers() == [], "no marker file written")
    c.expect_caches({CLIENT_IP, R3_IP})


@scenario(targets=[T1_IP], loss=("t1",))
def loss_last_hop(c):
    """20 % loss at the destination itself: a public last hop outside the network, reported."""
    c.common_run_checks()
    block = c.only_block()
    c.expect_rows(block, path_of(T1_IP, loss_at=4), problems={4})
    c.expect_problem_line(block, r"#\s+4 Loss: 20\.0% 11\.0\.3\.2 &#127937;$")
    c.expect_in_block(block, SENT_OK)
    posts = c.posts("report")
    c.expect(len(posts) == 1, "one report posted (got %d)" % len(posts))
    for post in posts:
        c.check_report_post(post)
    c.expect_markers([T1_IP])


@scenario(targets=[BLACKHOLE_IP, MISSING_NAME, T1_IP])
def unreachable_target(c):
    """A target lost in a black hole and a name that does not resolve; the run goes on."""
    c.common_run_checks()
    c.expect(len(c.blocks) == 3, "three iterations (got %d)" % len(c.blocks))
    if len(c.blocks) == 3:
        hole, missing, good = c.blocks
        c.expect_rows(hole, path_of(BLACKHOLE_IP, unreachable=True))
        c.expect(not hole.problem_lines, "a silent ??? hop is not a problem")
        c.expect(missing.rows == [] and missing.heading,
                 "the unresolved name gets the table heading and no rows")
        c.expect("Объект трассировки" not in missing.text,
                 "no report header for the unresolved name")
        c.expect_in_block(missing, Line(REPORT_NOT_READ))
        c.expect_rows(good, path_of(T1_IP))
    c.expect_absent(PROBLEMS_HEAD)
    c.expect(c.posts("report") == [], "no report posted")
    c.expect(c.markers() == [], "no marker file written")


@scenario(targets=[T1_IP], loss=("r3",), services=[s for s in BASE_SERVICES if s != "report"])
def report_server_down(c):
    """The report server is down: the report fails visibly; the marker is written anyway."""
    c.common_run_checks()
    block = c.only_block()
    c.expect_rows(block, path_of(T1_IP, loss_at=3), problems={3})
    c.expect_in_block(block, NOT_SENT, "Не доступен адрес: https://%s/" % SERVICE_IPS["report"])
    c.expect_absent("Отчёт отправлен")
    c.expect_markers([T1_IP])


@scenario(targets=[T1_IP], services=[s for s in BASE_SERVICES if not s.startswith("site")])
def no_public_site(c):
    """No public site answers: six failed probes, the failure text, no trace."""
    c.common_run_checks(traced=False)
    c.expect(c.text.count("Не доступен") == 6, "six failed probes (got %d)"
             % c.text.count("Не доступен"))
    c.expect_present("Обнаружена проблема", NO_INTERNET, "(свыше 60 секунд)!")
    c.expect_absent("Итерация", "Коммандная строка", "Информация о публичном адресе",
                    "Старт трассировки выбранных объектов", "Проблем не обнаружено")
    c.expect(c.requests("ipinfo1") == [], "no address lookup after the failed check")


@scenario(targets=[T1_IP, T2_IP], path_env="empty")
def mtr_missing(c):
    """No mtr on the PATH: a red line names the program, the run ends in order."""
    c.common_run_checks(traced=False)
    c.expect_present(MTR_NOT_STARTED + ": mtr")
    c.expect(c.text.count(MTR_NOT_STARTED) == 1, "the failure is told once, not per target")
    c.expect(c.markers() == [], "no marker file written")


@scenario(targets=[T1_IP], local_mtr="not-executable")
def mtr_not_executable(c):
    """A non-executable mtr/mtr beside the program: named in a red line; the run ends in order."""
    c.common_run_checks(traced=False)
    c.expect_present(MTR_NOT_STARTED + ": " + os.path.join(c.exe_dir, "mtr", "mtr"))


REPORT_PATH = "/e2e/reports"


@scenario(targets=[T1_IP], cycles=2, loss=("r3",), send_report=0,
          extra_args=["--send-report-to", "https://%s%s" % (SERVICE_IPS["report"], REPORT_PATH)])
def send_report_off(c):
    """Sending switched off in the settings: cycle mode sends in cycle 1 only, to --send-report-to."""
    c.common_run_checks()
    for block in c.blocks:
        c.expect_rows(block, path_of(T1_IP, loss_at=3), problems={3})
    if len(c.blocks) == 2:
        first, second = c.blocks
        c.expect_in_block(first, SENT_OK)
        c.expect(not any(t in second.text for t in ("Отчёт отправлен", NOT_SENT, ALREADY_SENT)),
                 "cycle 2 follows the setting: no report step at all")
    posts = c.posts("report")
    c.expect(len(posts) == 1, "one report posted (got %d)" % len(posts))
    for post in posts:
        c.check_report_post(post, REPORT_PATH)
    probes = [e["path"] for e in c.heads("report")]
    c.expect(probes == [REPORT_PATH], "the report address was probed before the post (%s)" % probes)
    asked = [e["path"] for e in c.requests("report") if e["method"] == "GET"]
    c.expect(asked == ["/v1/crowd?target=" + T1_IP], "the crowd question went to the report "
             "server's own address, not the report path (asked %s)" % asked)
    c.expect_markers([T1_IP])


@scenario(targets=[T1_IP], loss=("r3",), check_pub_hosts=0, target_option=True)
def no_site_check(c):
    """The public-site check switched off, the target given by --target: no probes at all."""
    c.common_run_checks()
    block = c.only_block()
    c.expect_rows(block, path_of(T1_IP, loss_at=3), problems={3})
    c.expect_in_block(block, SENT_OK)
    c.expect(c.heads("report") == [], "no probe of the report server before the post")
    c.expect(len(c.posts("report")) == 1, "one report posted")
    c.expect_markers([T1_IP])


FORCED_NOTICE = ["Но т.к. активирован режим принудительной",
                 "отправки отчётов о проблемах, то отчёт об этой",
                 "проблеме будет отправлен ещё раз."]


@scenario(targets=[T1_IP], cycles=2, loss=("r1",), extra_args=["--fsr"])
def force_send(c):
    """--fsr: even a client-side problem is reported, and again when nothing changed."""
    c.common_run_checks()
    for block in c.blocks:
        c.expect_rows(block, path_of(T1_IP, loss_at=1), problems={1})
        c.expect_in_block(block, *CLIENT_LINES, SENT_OK)
    if len(c.blocks) == 2:
        c.expect(ALREADY_SENT not in c.blocks[0].text, "cycle 1 sends without a notice")
        c.expect_in_block(c.blocks[1], ALREADY_SENT, *FORCED_NOTICE)
    posts = c.posts("report")
    c.expect(len(posts) == 2, "one report per cycle (got %d)" % len(posts))
    for post in posts:
        c.check_report_post(post)
        c.expect(not any(n in post.form_text for n in FORCED_NOTICE),
                 "the report text holds no notice lines")
    if len(posts) == 2:
        head = [p.form_text.split("Дата трассировки")[0] for p in posts]
        c.expect(head[0] == head[1] and head[0], "both reports open with the same header")
    c.expect_markers([T1_IP])


OLD_RESULT = "MTR-Result-2020.01.02 10.00.00.txt"
OLD_RESULT_TEXT = b"an old run\r\n"


def leave_old_files(data_dir):
    with open(os.path.join(data_dir, OLD_RESULT), "wb") as f:
        f.write(OLD_RESULT_TEXT)
    with open(os.path.join(data_dir, "5.6.7.8.cidr"), "w") as f:
        f.write("stale")
    with open(os.path.join(data_dir, "game.example.md5"), "w") as f:
        f.write("0" * 32 + "\r\n")


@scenario(targets=[], prepare=leave_old_files)
def empty_list_and_tidy(c):
    """No target at all, and files of earlier days: archived, stale lookups removed."""
    c.common_run_checks()
    c.expect_absent("Итерация", PROBLEMS_HEAD)
    c.expect_present("Старт трассировки выбранных объектов")
    names = sorted(os.listdir(c.data_dir))
    c.expect(OLD_RESULT not in names, "the old result file left the folder")
    c.expect("5.6.7.8.cidr" not in names, "the stale .cidr file was deleted")
    c.expect("game.example.md5" in names, "marker files stay")
    archive = os.path.join(c.data_dir, "2020.01.02.zip")
    held = None
    if c.expect(os.path.isfile(archive), "2020.01.02.zip made"):
        with zipfile.ZipFile(archive) as z:
            if OLD_RESULT in z.namelist():
                held = z.read(OLD_RESULT)
    c.expect(held == OLD_RESULT_TEXT, "the archive holds the old result file unchanged")


# -- what reaches the target ------------------------------------------------------

def write_recording_mtr(ws):
    """<exe>/mtr/mtr: the real mtr, each report also kept in <work>/mtr-reports."""
    folder = os.path.join(ws.work, "mtr-reports")
    os.makedirs(folder)
    os.makedirs(os.path.join(ws.exe_dir, "mtr"))
    script = os.path.join(ws.exe_dir, "mtr", "mtr")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nf=\"%s/$(date +%%s%%N).json\"\n/usr/bin/mtr \"$@\" > \"$f\"\n"
                "cat \"$f\"\n" % folder)
    os.chmod(script, 0o755)


def recorded_mtr_reports(ws):
    folder = os.path.join(ws.work, "mtr-reports")
    if not os.path.isdir(folder):
        return []
    reports = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            reports.append(json.load(f))
    return reports


def as_printed(value):
    """A figure of mtr's report as the program prints it: narrowed to a 32-bit float,
    then one decimal."""
    return "%.1f" % struct.unpack("f", struct.pack("f", float(value)))[0]


# The program's own lines are broken to the width of the console's fixed texts.
STOPS_AT_HOP_NOTE = ["Узел 3: потери на нём не доходят до цели.",
                     "Вероятно, узел ограничивает ответы на пакеты",
                     "трассировки; обычно это не влияет на соединение."]
FURTHER_OUT = "Проблема дальше сети вашего провайдера:"


@scenario(targets=[T1_IP], cycles=2, loss=("r3",), local_mtr="recording")
def loss_stops_at_middle_hop(c):
    """Loss at a middle router only: the target's figures and a note, never posted; cycle 2 declines."""
    c.common_run_checks()
    c.expect(len(c.mtr_reports) == len(c.blocks),
             "one recorded mtr report per iteration (got %d)" % len(c.mtr_reports))
    for block, report in zip(c.blocks, c.mtr_reports):
        c.expect_rows(block, path_of(T1_IP, loss_at=3), problems={3})
        last = report["report"]["hubs"][-1]
        figures = tuple(as_printed(last[k]) for k in ("Loss%", "Avg", "Best", "Wrst", "StDev"))
        want = ["Итог до цели: потери %s %%, задержка %s мс" % figures[:2],
                "(мин. %s, макс. %s, разброс %s)" % figures[2:]]
        lines = [line.strip() for line in block.lines]
        c.expect(all(len(line) <= 53 for line in want + STOPS_AT_HOP_NOTE),
                 "the program's own lines fit 53 characters")

        def start_of(group):
            return next((i for i in range(len(lines)) if lines[i:i + len(group)] == group), -1)

        c.expect(start_of(want) >= 0, "cycle %d: %r" % (block.cycle, want))
        c.expect(start_of(STOPS_AT_HOP_NOTE) >= 0, "cycle %d: the note for hop 3" % block.cycle)
        outcome = SENT_OK if block.cycle == 1 else NOT_SENT
        at_outcome = next((i for i, line in enumerate(lines) if outcome in line), -1)
        at_verdict = next((i for i, line in enumerate(lines) if FURTHER_OUT in line), -1)
        note_end = start_of(STOPS_AT_HOP_NOTE) + len(STOPS_AT_HOP_NOTE)
        c.expect(-1 < at_outcome < at_verdict < start_of(want) < start_of(STOPS_AT_HOP_NOTE),
                 "cycle %d: the report's outcome, the verdict, the summary, then the note"
                 % block.cycle)
        c.expect(lines[note_end:note_end + 2] == ["", ""],
                 "cycle %d: an empty line after them, then the target's own" % block.cycle)
    if len(c.blocks) == 2:
        c.expect_in_block(c.blocks[1], ALREADY_SENT, NOT_SENT)
    posts = c.posts("report")
    c.expect(len(posts) == 1, "one report posted over two cycles (got %d)" % len(posts))
    for post in posts:
        c.check_report_post(post)
        c.expect("Итог до цели" not in post.form_text and "Узел 3:" not in post.form_text
                 and FURTHER_OUT not in post.form_text,
                 "the posted report holds neither the summary, the note nor the verdict line")
    c.expect_markers([T1_IP])


# -- stopping the program -------------------------------------------------------

def mtr_processes(net, settle=0.0, ns="client"):
    """(pid, name) of every mtr and mtr-packet still running in a client namespace;
    with settle, waits up to that many seconds for them to go."""
    deadline = time.time() + settle
    while True:
        found = []
        res = e2enet.run(e2enet.IP, "netns", "pids", net.ns(ns), check=False)
        for pid in res.stdout.split():
            try:
                with open("/proc/%s/stat" % pid) as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.find("(") + 1:stat.rfind(")")]
            state = stat[stat.rfind(")") + 2:stat.rfind(")") + 3]
            if name in ("mtr", "mtr-packet") and state != "Z":
                found.append((int(pid), name))
        if not found or time.time() >= deadline:
            return found
        time.sleep(0.05)


def terminate_when(c, proc, what, ready, timeout=60):
    """Sends SIGTERM to the program (as a desktop session ending it would) once
    ready() holds; notes in c.signalled whether it did."""
    deadline = time.time() + timeout
    while proc.poll() is None and time.time() < deadline:
        if ready():
            print("  (SIGTERM: %s)" % what)
            os.kill(proc.pid, signal.SIGTERM)
            c.signalled = True
            return
        time.sleep(0.05)


def term_during_slow_lookup(c, ws, net, proc):
    def asked():
        return any(e["service"] == "netdb" and "ip=" + R3_IP in e["body"]
                   for e in ws.records_so_far())
    terminate_when(c, proc, "the network database is being asked about %s" % R3_IP, asked)


def term_while_mtr_runs(c, ws, net, proc):
    terminate_when(c, proc, "mtr is tracing", lambda: bool(mtr_processes(net)))


def expect_ended_by_signal(c):
    c.expect(c.signalled, "the program was signalled at the chosen moment")
    c.expect(not c.timed_out, "the program ended after the signal")
    c.expect(c.exit_code == 0, "exit code 0 (got %s)" % c.exit_code)
    c.expect(c.mtr_left == [], "no mtr outlives the program (left: %s)" % c.mtr_left)
    c.expect(c.result_files == [], "closing writes no result file (found %s)" % c.result_files)
    c.expect_data_folder()


@scenario(targets=[T1_IP], loss=("r3",), netdb_delay={R3_IP: 60},
          during=term_during_slow_lookup)
def stop_during_slow_lookup(c):
    """Ended while the problem hop's network is looked up: nothing posted, no marker left."""
    expect_ended_by_signal(c)
    c.expect(c.requests("report") == [], "the report server was not asked")
    c.expect(c.markers() == [], "no marker file written")
    c.expect_caches({CLIENT_IP})


@scenario(targets=[BLACKHOLE_IP], max_snt=60, during=term_while_mtr_runs)
def stop_while_mtr_runs(c):
    """Ended while mtr traces: the program's mtr ends with it."""
    expect_ended_by_signal(c)
    c.expect(c.requests("report") == [], "the report server was not asked")


# -- the real report server ------------------------------------------------------

CROWD_HEAD = "Игроков вашей сети с той же проблемой"
CROWD_LINE = re.compile(r"Игроков вашей сети с той же проблемой: ещё (\d+) \(с (\d\d):(\d\d)\), "
                        r"потери начинаются на узле (\S+)")
SERVER_NETDB = [ISP, OTHER_ISP, TRANSIT, OTHER]
SERVER_SCENARIOS = {}


def server_scenario(fn):
    SERVER_SCENARIOS[fn.__name__] = (fn.__doc__.strip(), fn)
    return fn


def crowd_lines(check):
    """The crowd lines of a copy's result file, each as one line even where the console
    broke it."""
    flat = re.sub(r"\s+", " ", check.text)
    found = [m.groups() for m in CROWD_LINE.finditer(flat)]
    return found if found or CROWD_HEAD not in flat else [("?",) * 4]


def untagged_lines(text):
    """The lines of a report text as the console shows them: markup removed."""
    plain = re.sub(r"<[^>]*>", "", text)
    return [line.rstrip() for line in plain.split("\r\n")]


class ServerRun:
    """One scenario against the real report server: copies of the program, each from a
    folder of its own, in the client namespaces of one network."""

    def __init__(self, exe, net, base, server, top):
        self.exe = exe
        self.net = net
        self.base = base      # the workspace of the services (their record, certificates)
        self.server = server
        self.top = top        # the scenario's own checks
        self.copies = []      # (check, workspace) of every copy run

    def run_copy(self, ns, label, url=e2ereport.URL, targets=(T1_IP,)):
        """Runs one copy of the program in client namespace ns, one cycle, posting to url;
        its Check, with the requests that copy made and its running time."""
        ip = e2enet.CLIENT_IPS[ns]
        sc = Scenario(name=label, doc="", targets=list(targets), loss=SERVER_LOSS,
                      extra_args=["--send-report-to", url])
        ws = Workspace(self.exe, "e2e-" + label, certs=(self.base.ca, self.base.cert, self.base.key))
        c = Check(sc, ws, client_ip=ip, label="%s: " % label)
        c.ws = ws
        self.copies.append((c, ws))
        ws.write_conf(MAX_SNT)
        args = ["--count", "1", "--source-targets", ws.write_targets(sc.targets)] + sc.extra_args
        since = len(self.base.records_so_far())
        print("  -- %s in %s (%s)" % (label, ns, ip))
        t0 = time.time()
        proc = ws.launch(self.net, args, ns=ns, extra_env={"TZ": "UTC"})
        try:
            c.exit_code = proc.wait(90 + 30 * len(sc.targets))
        except subprocess.TimeoutExpired:
            c.timed_out = True
            self.net.stop(proc)
        c.seconds = time.time() - t0
        print("  (%s ran %.1f s)" % (label, c.seconds))
        c.records = [e for e in self.base.records_so_far()[since:] if e.get("peer") == ip]
        c.mtr_left = mtr_processes(self.net, settle=2.0, ns=ns)
        c.result_files = ws.result_files()
        parse_result(c)
        return c

    def expect_sent(self, c):
        """A copy that traced the loss at r3, reaching the target, and whose report the
        server took."""
        c.common_run_checks()
        block = c.only_block()
        rows = path_of(T1_IP, loss_at=3)
        rows[0] = (e2enet.GATEWAYS[c.client_ip],) + rows[0][1:]
        rows[3] = (rows[3][0], rows[2][1]) + rows[3][2:]
        c.expect_rows(block, rows, problems={3, 4})
        c.expect_problem_line(block, r"#\s+3 Loss: 20\.0% 11\.0\.2\.2$")
        c.expect_in_block(block, SENT_OK, "Email  : OK", "Telegram : OK")
        c.expect(c.mtr_left == [], "no mtr outlives the program")
        c.expect_markers([T1_IP])
        c.expect_caches({c.client_ip, R3_IP})

    def expect_report_row(self, row, c):
        """A row of the server's table reports holds the copy's report as composed."""
        t = self.top
        t.expect(row.get("host") == T1_IP.encode(), "%sthe row's host is %s (got %r)"
                 % (c.label, T1_IP, row.get("host")))
        t.expect(row.get("remote_addr") == c.client_ip.encode(), "%sthe row's sender is %s "
                 "(got %r)" % (c.label, c.client_ip, row.get("remote_addr")))
        raw = row.get("text") or b""
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            t.expect(False, "%sthe stored text is UTF-8" % c.label)
            return
        t.expect(raw.endswith(b"\r\n") and b"\n" not in raw.replace(b"\r\n", b""),
                 "%sthe stored text keeps its CR LF breaks" % c.label)
        t.expect("<span" in text, "%sthe stored text keeps the console markup" % c.label)
        t.expect("Отчёт отправлен" not in text and CROWD_HEAD not in text,
                 "%sthe stored text holds no sending outcome" % c.label)
        block = c.blocks[0] if c.blocks else Block(0, [])
        cidr, first, last = network_of(c.client_ip)
        for line in ("Публичный IP источника : " + c.client_ip, "CIDR источника         : " + cidr,
                     "FirstIP источника      : " + first, "LastIP источника       : " + last,
                     "Объект трассировки     : " + T1_IP, "Критерии качества сети : " + CRITERIA,
                     "Версия mtr-korvane     : " + e2eprogram.VERSION,
                     "Режим ForceSendReport  : Off"):
            t.expect(line + "\r\n" in text, "%sthe stored text holds %r" % (c.label, line))
        # Without its markup, the stored text is what the result file shows of the report:
        # its lines stand there in the same order.
        shown = [line.rstrip() for line in block.lines]
        at = 0
        missing = []
        for line in untagged_lines(text):
            if not line.strip():
                continue
            try:
                at = shown.index(line, at) + 1
            except ValueError:
                missing.append(line)
        t.expect(missing == [] and block.raw_rows, "%severy line of the stored text stands "
                 "in the result file, in order (missing: %s)" % (c.label, missing[:3]))
        for r in block.raw_rows:
            t.expect(r.strip() in text, "%sthe stored text holds row %r" % (c.label, r.strip()))
        # What the server read from the text.
        want = {"parsed": 1, "public_ip": c.client_ip.encode(), "public_ip_differs": 0,
                "source_network": cidr.encode(), "target": T1_IP.encode(),
                "client_version": e2eprogram.VERSION.encode(), "forced": 0,
                "first_problem_hop": R3_IP.encode(), "loss_stops_at_hop": 0}
        got = {k: row.get(k) for k in want}
        t.expect(got == want, "%sthe fields read from the text %s (got %s)"
                 % (c.label, want, got))

    def botapi_posts(self):
        return [e for e in self.base.records_so_far() if e["service"] == "botapi"]


# Loss at r3 that reaches the target: the report server notifies and counts only such
# loss (a hop that merely answers less is not worth a notice).
SERVER_LOSS = ("r3", "t1")


@server_scenario
def report_server_real(run):
    """Loss at r3: the program posts to the real report server; stored, e-mailed, sent to Telegram."""
    t = run.top
    c = run.run_copy("client", "player")
    run.expect_sent(c)
    probes = [e["path"] for e in c.records if e["service"] == "report"]
    t.expect(probes == [], "the stand-in report service was not asked (asked %s)" % probes)
    t.expect(crowd_lines(c) == [], "the only player sees no crowd line")
    rows = run.server.reports()
    if t.expect(len(rows) == 1, "the server holds one report (got %d)" % len(rows)):
        run.expect_report_row(rows[0], c)
        received = rows[0].get("received_at")
        t.expect(isinstance(received, int) and abs(received - time.time()) < 600,
                 "received_at is the time of the post, in seconds (got %r)" % received)

    mails = run.server.mails(wait=10)
    if t.expect(len(mails) == 1, "one e-mail arrived (got %d)" % len(mails)):
        mail = mails[0]
        t.expect(e2ereport.MAIL_TO in str(mail["To"]), "the e-mail goes to %s (To: %s)"
                 % (e2ereport.MAIL_TO, mail["To"]))
        t.expect(e2ereport.MAIL_FROM in str(mail["From"]), "the e-mail comes from %s (From: %s)"
                 % (e2ereport.MAIL_FROM, mail["From"]))
        t.expect(bool(str(mail["Subject"] or "").strip()), "the e-mail has a subject")
        body = e2ereport.mail_text(mail)
        for what in (T1_IP, R3_IP):
            t.expect(what in body, "the e-mail names %s" % what)
        t.expect("<span" not in body, "the e-mail's text holds no console markup")

    bot = run.botapi_posts()
    path = "/bot%s/sendMessage" % e2ereport.BOT_TOKEN
    sent = [e for e in bot if e["method"] == "POST" and e["path"] == path]
    t.expect(len(bot) == 1 and len(sent) == 1, "the Bot API got one sendMessage (got %s)"
             % [(e["method"], e["path"]) for e in bot])
    for e in sent:
        body = e["body"].encode("latin-1").decode("utf-8", "replace")
        decoded = urllib.parse.unquote_plus(body) if body.startswith(("chat_id", "text")) else body
        t.expect(e2ereport.BOT_CHAT in decoded, "the message goes to chat %s" % e2ereport.BOT_CHAT)
        t.expect(T1_IP in decoded and R3_IP in decoded, "the message names %s and %s"
                 % (T1_IP, R3_IP))
    t.expect(e2ereport.BOT_TOKEN not in run.server.log(), "the server's log holds no bot token")


@server_scenario
def crowd_three_players(run):
    """Three players of one network report the same loss: the third is told of two more."""
    t = run.top
    players = [run.run_copy(ns, "player%d" % (i + 1))
               for i, ns in enumerate(("client", "client2", "client3"))]
    for c in players:
        run.expect_sent(c)
    first, second, third = players
    t.expect(crowd_lines(first) == [], "player 1 sees no crowd line (got %s)" % crowd_lines(first))
    for c, others in ((second, "1"), (third, "2")):
        lines = crowd_lines(c)
        t.expect([x[0] for x in lines] == [others] and all(x[3] == R3_IP for x in lines),
                 "%s sees \"... ещё %s (с ЧЧ:ММ), потери начинаются на узле %s\" (got %s)"
                 % (c.label.rstrip(": "), others, R3_IP, lines))
    rows = run.server.reports()
    t.expect([r.get("remote_addr") for r in rows] == [c.client_ip.encode() for c in players],
             "the server holds the three reports, one per player (got %s)"
             % [r.get("remote_addr") for r in rows])
    if rows and crowd_lines(third) and isinstance(rows[0].get("received_at"), int):
        # The incident opened with the first report; the program shows its time (UTC here).
        opened = time.gmtime(rows[0]["received_at"])
        shown = crowd_lines(third)[0][1:3]
        minutes = int(shown[0]) * 60 + int(shown[1])
        t.expect(abs(opened.tm_hour * 60 + opened.tm_min - minutes) in (0, 1, 1439),
                 "the crowd line's time is the first report's (%s; shown %s:%s)"
                 % (time.strftime("%H:%M:%S", opened), *shown))
    mails = run.server.mails(wait=10)
    t.expect(len(mails) == 1, "one e-mail for the one incident of three reports (got %d)"
             % len(mails))
    bot = e2ereport.wait_for(run.botapi_posts, 5)
    t.expect(len(bot) == 1, "one Telegram message for the one incident (got %d)" % len(bot))

    other = run.run_copy("client4", "elsewhere")
    run.expect_sent(other)
    t.expect(crowd_lines(other) == [], "a player of another network sees no crowd line (got %s)"
             % crowd_lines(other))
    normal = max(c.seconds for c in players + [other])
    # Two incidents: the three players of 5.44.0.0/16, and the one of 7.1.0.0/16; the
    # loss reaches the target, so neither is marked as a hop that only answers less.
    incidents = sorted((i.get("source_network"), i.get("players"), i.get("reports"),
                        i.get("hop_address"), i.get("rate_limited"))
                       for i in run.server.rows("incidents"))
    want = [(b"5.44.0.0/16", 3, 3, R3_IP.encode(), 0), (b"7.1.0.0/16", 1, 1, R3_IP.encode(), 0)]
    t.expect(incidents == want, "incidents (network, players, reports, hop, rate-limited) %s "
             "(got %s)" % (want, incidents))

    # The server gone: the report fails as it always did, with no crowd line and no delay.
    run.server.stop()
    down = run.run_copy("client2", "server-gone")
    down.common_run_checks()
    block = down.only_block()
    down.expect_in_block(block, NOT_SENT, "Не доступен адрес: " + e2ereport.URL)
    down.expect_absent("Отчёт отправлен", CROWD_HEAD)
    t.expect(down.seconds < normal + 10, "with the server gone the run took %.1f s (others "
             "at most %.1f s)" % (down.seconds, normal))

    # A server that takes the report and never answers the crowd question (the stand-in):
    # the program gives up after its 3 seconds and ends as before.
    hang = run.run_copy("client3", "crowd-unanswered", url="https://%s/" % SERVICE_IPS["report"])
    hang.common_run_checks()
    hang.expect_in_block(hang.only_block(), SENT_OK)
    hang.expect_absent(CROWD_HEAD)
    asked = [e for e in hang.records if e["service"] == "report" and e["method"] == "GET"
             and e["path"].startswith("/v1/crowd?")]
    t.expect(len(asked) == 1 and asked[0]["path"] == "/v1/crowd?target=" + T1_IP,
             "the copy asked the stand-in /v1/crowd?target=%s once (asked %s)"
             % (T1_IP, [e["path"] for e in asked]))
    waited = [e["waited"] for e in hang.records if e["service"] == "crowd_hang"]
    t.expect(len(waited) == 1 and waited[0] < 6, "the copy gave up the unanswered crowd "
             "question within about 3 s (waited %s)" % ["%.1f" % w for w in waited])
    t.expect(hang.seconds < normal + 10, "with the crowd question unanswered the run took "
             "%.1f s (others at most %.1f s)" % (hang.seconds, normal))


def run_server_scenario(name, exe, server_exe, prefix="mke2e"):
    doc, fn = SERVER_SCENARIOS[name]
    why = e2enet.can_run() or e2ereport.can_run(server_exe)
    if why:
        print("SKIPPED %s: %s" % (name, why))
        return SKIP
    print("== %s: %s" % (name, doc))
    top = Check(None, None)
    base = None
    run = None
    try:
        base = Workspace(exe, "e2e-" + name)
        with e2enet.Network(prefix=prefix, loss=SERVER_LOSS, extra_clients=True) as net:
            base.start_services(net, netdb=SERVER_NETDB, botapi=list(e2ereport.BOTAPI),
                                crowd_hang=True)
            server = e2ereport.ReportServer(net, server_exe, base.work)
            server.start()
            run = ServerRun(exe, net, base, server, top)
            fn(run)
    except Exception as exc:  # a broken harness is a failed scenario, never a pass
        top.failures.append("harness error: %r" % exc)
        print("  FAIL harness error: %r" % exc)
    finally:
        copies = run.copies if run else []
        failures = top.failures + [f for c, _ in copies for f in c.failures]
        passed = top.passed + sum(c.passed for c, _ in copies)
        if failures:
            for c, ws in copies:
                if c.failures:
                    print("---- result file of %s ----" % c.label.rstrip(": "))
                    print(c.text)
                    if os.path.exists(ws.log_path):
                        with open(ws.log_path, errors="replace") as f:
                            print("---- its output ----\n" + f.read()[-3000:])
            if run:
                print("---- report server log ----\n" + run.server.log()[-4000:])
        for _, ws in copies:
            ws.remove()
        if base:
            base.remove()
    verdict = "PASSED" if not failures else "FAILED"
    print("%s %s: %d checks passed, %d failed" % (verdict, name, passed, len(failures)))
    return 0 if not failures else 1


# -- the run -------------------------------------------------------------------

class Post:
    def __init__(self, entry):
        self.entry = entry
        self.body = entry["body"].encode("latin-1")
        self.headers = {k.lower(): v for k, v in entry["headers"]}
        self.fields = {}
        for part in self.body.split(b"&"):
            key, _, value = part.partition(b"=")
            self.fields[key.decode("latin-1")] = value
        self.form_host = urllib.parse.unquote_to_bytes(self.fields.get("host", b"")).decode(
            "utf-8", "replace")
        self.form_ip = urllib.parse.unquote(self.fields.get("ip", b"").decode("latin-1"))
        self.form_text = urllib.parse.unquote_to_bytes(self.fields.get("text", b"")).decode(
            "utf-8", "replace")


class Block:
    """One target's part of one cycle in the result file."""

    def __init__(self, cycle, lines):
        self.cycle = cycle
        self.lines = lines
        self.text = "\n".join(lines)
        self.target = None
        self.snt_arg = None
        self.rows = []       # (host, loss, snt) of every table row
        self.raw_rows = []   # the same rows as printed
        self.heading = False
        self.problem_lines = []
        self.date = None
        for line in lines:
            m = re.match(r"^\s+Коммандная строка : mtr -4 -n -r -w -c (\d+) -j (.*)$", line)
            if m:
                self.target = m.group(2)
                self.snt_arg = int(m.group(1))
            m = re.match(r"^Дата трассировки       : (\d{4}\.\d\d\.\d\d) \d\d:\d\d:\d\d$", line)
            if m:
                self.date = m.group(1)
            if re.match(r"^ {5}Host\s+Loss%\s+Snt\s*$", line):
                self.heading = True
                continue
            m = re.match(r"^\s*(\d+) (\S+)\s+(\d+\.\d)%\s+(\d+) ?$", line)
            if m and self.heading and not self.problem_lines:
                self.rows.append((m.group(2), float(m.group(3)), int(m.group(4))))
                self.raw_rows.append(line)
            if re.search(r"#\s+\d+ Loss: ", line):
                self.problem_lines.append(line.strip())


class Check:
    def __init__(self, sc, ws, client_ip=CLIENT_IP, label=""):
        self.sc = sc
        self.client_ip = client_ip  # the public address of the client that ran the program
        self.label = label          # names the copy in the lines printed
        self.exe_dir = ws.exe_dir if ws else ""
        self.data_dir = ws.data_dir if ws else ""
        self.failures = []
        self.passed = 0
        self.text = ""
        self.blocks = []
        self.records = []
        self.exit_code = None
        self.timed_out = False
        self.result_files = []
        self.mtr_left = []
        self.signalled = False
        self.mtr_reports = []

    # reporting
    def expect(self, cond, what):
        if cond:
            self.passed += 1
            print("  ok   " + self.label + what)
        else:
            self.failures.append(self.label + what)
            print("  FAIL " + self.label + what)
        return cond

    def expect_present(self, *texts):
        for t in texts:
            self.expect(holds(self.text, t), "result file holds %r" % t)

    def expect_absent(self, *texts):
        for t in texts:
            self.expect(not holds(self.text, t), "result file does not hold %r" % t)

    def expect_in_block(self, block, *texts):
        for t in texts:
            self.expect(holds(block.text, t), "cycle %d, %s: holds %r" % (block.cycle, block.target, t))

    # the services' records
    def requests(self, service):
        return [e for e in self.records if e["service"] == service]

    def posts(self, service):
        return [Post(e) for e in self.requests(service) if e["method"] == "POST"]

    def heads(self, service):
        return [e for e in self.requests(service) if e["method"] == "HEAD"]

    # files of the data folder
    def markers(self):
        return sorted(n for n in os.listdir(self.data_dir) if n.endswith(".md5"))

    def expect_markers(self, targets):
        names = sorted(t + ".md5" for t in targets)
        self.expect(self.markers() == names, "marker files %s (found %s)" % (names, self.markers()))
        for target in targets:
            path = os.path.join(self.data_dir, target + ".md5")
            if not os.path.exists(path):
                continue
            with open(path, "rb") as f:
                content = f.read()
            ok = re.fullmatch(rb"[0-9a-f]{32}\r\n", content) is not None
            self.expect(ok, "%s.md5 holds 32 lower-case hex digits and CR LF" % target)
            blocks = [b for b in self.blocks if b.target == target]
            if ok and blocks:
                want = digest_of(blocks[-1])
                self.expect(content[:32].decode() == want,
                            "%s.md5 is the MD5 of the date and the plain table" % target)

    def expect_caches(self, addresses):
        found = sorted(n for n in os.listdir(self.data_dir) if n.endswith(".json"))
        want = sorted(a + ".json" for a in addresses)
        self.expect(found == want, "cache files %s (found %s)" % (want, found))
        for name in found:
            with open(os.path.join(self.data_dir, name), "rb") as f:
                raw = f.read()
            try:
                obj = json.loads(raw.decode("utf-8"))
                parsed = isinstance(obj, dict) and "network" in obj
            except ValueError:
                parsed = False
            self.expect(parsed and b"\r\n  \"" in raw and b"\n" not in raw.replace(b"\r\n", b""),
                        "%s is indented JSON with CR LF breaks" % name)

    # the result file
    def common_run_checks(self, traced=True):
        sc = self.sc
        self.expect(not self.timed_out, "the program ended by itself")
        self.expect(self.exit_code == 0, "exit code 0 (got %s)" % self.exit_code)
        self.expect(len(self.result_files) == 1,
                    "exactly one result file (found %s)" % self.result_files)
        if not self.result_files:
            return
        name = self.result_files[0]
        self.expect(re.fullmatch(r"MTR-Result-\d{4}\.\d\d\.\d\d \d\d\.\d\d\.\d\d\.txt", name)
                    is not None, "result file name %r" % name)
        with open(os.path.join(self.data_dir, name), "rb") as f:
            raw = f.read()
        self.expect(not raw.startswith(b"\xef\xbb\xbf"), "no byte-order mark")
        self.expect(raw.endswith(b"\r\n") and b"\n" not in raw.replace(b"\r\n", b""),
                    "every line ends with CR LF")
        try:
            raw.decode("utf-8")
            self.expect(True, "valid UTF-8")
        except UnicodeDecodeError:
            self.expect(False, "valid UTF-8")
        for tag in ("<span", "</span>", "<b>", "<h3>", "<small>"):
            self.expect(tag.encode() not in raw, "no %s tag in the plain text" % tag)
        self.expect_present("Проверка завершена", "Актуальная версия. Обновление не требуется",
                            "Все циклы отработаны [ всего: %d ]" % sc.cycles)
        self.expect(self.text.count("Проверка завершена") == sc.cycles,
                    "one completion banner per cycle")
        for n in range(1, sc.cycles):
            self.expect_present("Завершён цикл %d [ всего: %d ]" % (n, sc.cycles),
                                "Пауза до следующего цикла %d секунд..." % PAUSE)
        # Only the program's own kinds of files: no temporary name left behind.
        self.expect_data_folder()
        self.expect(len([e for e in self.requests("update") if e["method"] == "GET"]) == 1,
                    "one update check at the first show")
        if not traced:
            self.expect(not self.blocks or all(not b.rows for b in self.blocks),
                        "no trace table")
            return
        self.expect_present("Текущий цикл", *address_block(self.client_ip))
        self.expect_present("(Loss) Потерь не более   : 1.0..4.0 %")
        if sc.check_pub_hosts:
            self.expect_present("Проблем не обнаружено")
            site_heads = [e for e in self.heads("site1")]
            self.expect(len(site_heads) == sc.cycles,
                        "the first public site probed once per cycle (got %d)" % len(site_heads))
            self.expect(all(self.requests(s) == [] for s in ALL_SITES[1:]),
                        "no further site probed once the first answered")
        else:
            self.expect_absent("Старт проверки доступности публичных серверов")
            self.expect(all(self.requests(s) == [] for s in ALL_SITES), "no site probed")
        self.expect(len(self.blocks) == sc.cycles * len(sc.targets),
                    "%d iterations (got %d)" % (sc.cycles * len(sc.targets), len(self.blocks)))
        for block in self.blocks:
            self.expect(block.snt_arg == MAX_SNT, "mtr is run with -c %d" % MAX_SNT)
            if block.rows:
                cidr, first, last = network_of(self.client_ip)
                for line in ("Публичный IP источника : " + self.client_ip,
                             "CIDR источника         : " + cidr,
                             "FirstIP источника      : " + first,
                             "LastIP источника       : " + last,
                             "Объект трассировки     : " + block.target,
                             "Критерии качества сети : " + CRITERIA,
                             "Версия mtr-korvane     : " + e2eprogram.VERSION,
                             "Режим ForceSendReport  : " + self.force_mode()):
                    self.expect(line in block.lines, "cycle %d, %s: line %r"
                                % (block.cycle, block.target, line))
        self.expect_history()
        if sc.cycles > 1:
            for target in sc.targets:
                tables = [b.rows for b in self.blocks if b.target == target]
                self.expect(len(set(map(tuple, tables))) == 1,
                            "%s: the same table in every cycle" % target)

    def expect_history(self):
        """Every traced target of every cycle is in the history, with the table's hops."""
        path = os.path.join(self.data_dir, "history.sqlite")
        if not self.blocks:
            self.expect(not os.path.exists(path), "no target traced, no history file made")
            return
        if not self.expect(os.path.isfile(path), "the history file was written"):
            return
        db = sqlite3.connect(path)
        try:
            runs = db.execute("SELECT public_ip, network FROM runs").fetchall()
            traces = db.execute("SELECT id, target FROM traces ORDER BY id").fetchall()
            self.expect(len(runs) == self.sc.cycles, "one history run per cycle (got %d)" % len(runs))
            self.expect(all(r == (self.client_ip, network_of(self.client_ip)[0]) for r in runs),
                        "the runs keep the public address and network block (got %s)" % runs)
            self.expect([t for _, t in traces] == [b.target for b in self.blocks],
                        "one history trace per traced target, in order")
            for (trace_id, target), block in zip(traces, self.blocks):
                hops = db.execute("SELECT host, loss, snt FROM hops WHERE trace_id = ? "
                                  "ORDER BY number", (trace_id,)).fetchall()
                self.expect([(h, round(l, 1), s) for h, l, s in hops] == block.rows,
                            "cycle %d, %s: the history holds the table's hops"
                            % (block.cycle, target))
        finally:
            db.close()

    def force_mode(self):
        return "On" if "--fsr" in self.sc.extra_args else "Off"

    def expect_data_folder(self):
        entries = sorted(os.listdir(self.data_dir))
        allowed = re.compile(r"^(mtrkorvane\.conf|MTR-Result-[\d. ]+\.txt|[\d.]+\.json|.+\.md5"
                             r"|\d{4}\.\d\d\.\d\d\.zip|history\.sqlite(-wal|-shm)?)$")
        odd = [n for n in entries if not allowed.match(n)
               or not os.path.isfile(os.path.join(self.data_dir, n))]
        self.expect(odd == [], "nothing else in the data folder (extra: %s)" % odd)

    def only_block(self):
        self.expect(len(self.blocks) == 1, "one iteration")
        return self.blocks[0] if self.blocks else Block(0, [])

    def expect_rows(self, block, rows, problems=()):
        self.expect(block.rows == rows, "cycle %d, %s: table %s (got %s)"
                    % (block.cycle, block.target, rows, block.rows))
        want = sorted("#%d" % p for p in problems)
        got = sorted("#" + re.search(r"#\s+(\d+)", p).group(1) for p in block.problem_lines)
        self.expect(got == want, "cycle %d, %s: problem hops %s (got %s)"
                    % (block.cycle, block.target, want, got))

    def expect_problem_line(self, block, pattern):
        self.expect(any(re.search(pattern, line) for line in block.problem_lines),
                    "cycle %d, %s: problem line /%s/ (got %s)"
                    % (block.cycle, block.target, pattern, block.problem_lines))

    def expect_problem_summary(self, targets):
        lines = self.text.split("\n")
        heads = [i for i, line in enumerate(lines) if PROBLEMS_HEAD in line]
        self.expect(len(heads) == self.sc.cycles, "one problem summary per cycle")
        for i in heads:
            listed = []
            for line in lines[i + 1:]:
                if not line.strip():
                    break
                listed.append(line.strip())
            self.expect(listed == targets, "summary lists %s (got %s)" % (targets, listed))

    def expect_ptr_suffixes_absent(self):
        self.expect("(gw.home.e2e.test)" not in self.text, "names appear only on problem lines")

    def check_report_post(self, post, path="/"):
        self.expect(post.entry["path"] == path, "report posted to %s (got %s)"
                    % (path, post.entry["path"]))
        self.expect(post.headers.get("content-type", "").startswith(
            "application/x-www-form-urlencoded"), "form content type")
        self.expect(list(post.fields) == ["host", "text"], "the form holds host and text only")
        allowed = re.compile(rb"^(?:[A-Za-z0-9\-._~!$'()*,]|%[0-9A-F]{2})*$")
        self.expect(all(allowed.match(v) for v in post.fields.values()),
                    "every reserved byte percent-encoded with upper-case hex")
        text = post.form_text
        block = next((b for b in self.blocks if b.target == post.form_host), None)
        self.expect("Объект трассировки     : " + post.form_host + "\r\n" in text,
                    "report text names its target, CR LF breaks")
        self.expect("Режим ForceSendReport  : %s\r\n" % self.force_mode() in text,
                    "report text holds the header")
        self.expect(text.endswith("\r\n"), "report text ends with CR LF")
        self.expect("<span style=\"color:#FFFFFF;background:#990000;\">" in text
                    or "<span style=\"color:white; background:red;\">" in text,
                    "report text keeps the console markup")
        self.expect("Отчёт отправлен" not in text and ALREADY_SENT not in text,
                    "report text holds no sending outcome")
        if block is not None:
            for raw in block.raw_rows:
                self.expect(raw.strip() in text, "report text holds row %r" % raw.strip())


def digest_of(block):
    """The MD5 of the date and the plain table, as the program keeps it in markers."""
    width = max((len(h.encode()) for h, _, _ in block.rows), default=0)
    text = (block.date or "") + "\r\n"
    for host, loss, snt in block.rows:
        text += host.ljust(width) + " " + ("%7.1f%% " % loss) + ("%6d " % snt) + "\r\n"
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def parse_result(c):
    text = ""
    if c.result_files:
        with open(os.path.join(c.data_dir, c.result_files[0]), "rb") as f:
            text = f.read().decode("utf-8", "replace")
    c.text = text.replace("\r\n", "\n")
    lines = c.text.split("\n")
    cycle = 1 if c.sc.cycles else 0
    current = None
    blocks = []
    for line in lines:
        m = re.search(r"Текущий цикл (\d+) \[", line)
        if m:
            cycle = int(m.group(1))
        if re.match(r"^\s+Итерация : \d+ из \d+$", line):
            current = []
            blocks.append((cycle, current))
        if current is not None:
            if PROBLEMS_HEAD in line or "Проверка завершена" in line:
                current = None
                continue
            current.append(line)
    c.blocks = [Block(cy, ls) for cy, ls in blocks]


def run_scenario(sc, exe, prefix="mke2e"):
    why = e2enet.can_run()
    if why:
        print("SKIPPED %s: %s" % (sc.name, why))
        return SKIP
    if not os.access(exe, os.X_OK):
        print("FAILED %s: no program at %s" % (sc.name, exe))
        return 1
    print("== %s: %s" % (sc.name, sc.doc))
    ws = None
    c = Check(sc, None)
    try:
        ws = Workspace(exe, "e2e-" + sc.name)
        c = Check(sc, ws)
        if sc.local_mtr == "not-executable":
            os.makedirs(os.path.join(ws.exe_dir, "mtr"))
            with open(os.path.join(ws.exe_dir, "mtr", "mtr"), "w") as f:
                f.write("#!/bin/sh\nexec /usr/bin/mtr \"$@\"\n")
            os.chmod(os.path.join(ws.exe_dir, "mtr", "mtr"), 0o644)
        if sc.local_mtr == "recording":
            write_recording_mtr(ws)
        ws.write_conf(sc.max_snt, send_report=sc.send_report, check_pub_hosts=sc.check_pub_hosts)
        if sc.prepare:
            sc.prepare(ws.data_dir)
        args = ["--count", str(sc.cycles)]
        if sc.cycles > 1:
            args += ["--pause", str(PAUSE)]
        if sc.target_option:
            args += ["--target", sc.targets[0]]
        else:
            args += ["--source-targets", ws.write_targets(sc.targets)]
        args += sc.extra_args
        budget = 90 + sc.cycles * len(sc.targets) * 30 + (sc.cycles - 1) * PAUSE

        with e2enet.Network(prefix=prefix, loss=sc.loss) as net:
            ws.start_services(net, sc.services, sc.netdb, netdb_delay=sc.netdb_delay)
            t0 = time.time()
            proc = ws.launch(net, args, path_env=sc.path_env)
            if sc.during:
                sc.during(c, ws, net, proc)
            try:
                c.exit_code = proc.wait(budget)
            except subprocess.TimeoutExpired:
                c.timed_out = True
                net.stop(proc)
            print("  (program ran %.1f s)" % (time.time() - t0))
            c.records = ws.records()
            c.mtr_left = mtr_processes(net, settle=2.0)
        c.result_files = ws.result_files()
        c.mtr_reports = recorded_mtr_reports(ws)
        parse_result(c)
        sc.check(c)
    except Exception as exc:  # a broken harness is a failed scenario, never a pass
        c.failures.append("harness error: %r" % exc)
        print("  FAIL harness error: %r" % exc)
    except BaseException:  # interrupted: leave no temporary folder behind
        if ws:
            ws.remove()
        raise
    if c.failures:
        print("---- result file ----")
        print(c.text)
        if ws and os.path.exists(ws.log_path):
            print("---- program output ----")
            with open(ws.log_path, errors="replace") as f:
                print(f.read()[-4000:])
    if ws:
        ws.remove()
    verdict = "PASSED" if not c.failures else "FAILED"
    print("%s %s: %d checks passed, %d failed" % (verdict, sc.name, c.passed, len(c.failures)))
    return 0 if not c.failures else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--exe", help="the built program (build/bin/mtrkorvane)")
    ap.add_argument("--scenario", action="append", default=[])
    ap.add_argument("--all", action="store_true")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--installer", help="this build's installer (the self-update runs)")
    ap.add_argument("--next-installer", help="the installer of the next build number")
    ap.add_argument("--server", help="the built report server (build/bin/mtrkorvane-server)")
    ap.add_argument("--version", default=e2eprogram.VERSION,
                    help="the program's version (default %(default)s)")
    args = ap.parse_args()
    e2eprogram.VERSION = args.version
    if args.list:
        for sc in SCENARIOS.values():
            print("%-22s %s" % (sc.name, sc.doc))
        for name, (doc, _) in list(SERVER_SCENARIOS.items()) + list(e2eupdate.SCENARIOS.items()):
            print("%-22s %s" % (name, doc))
        return 0
    names = (list(SCENARIOS) + list(SERVER_SCENARIOS) + list(e2eupdate.SCENARIOS) if args.all
             else args.scenario)
    if not names or not args.exe:
        ap.error("give --exe and --scenario NAME or --all")
    results = {}
    for name in names:
        if name in e2eupdate.SCENARIOS:
            results[name] = e2eupdate.run(name, os.path.abspath(args.exe), args)
            continue
        if name in SERVER_SCENARIOS:
            server = os.path.abspath(args.server) if args.server else None
            results[name] = run_server_scenario(name, os.path.abspath(args.exe), server)
            continue
        if name not in SCENARIOS:
            ap.error("no scenario %r" % name)
        results[name] = run_scenario(SCENARIOS[name], os.path.abspath(args.exe))
    passed = sum(1 for r in results.values() if r == 0)
    skipped = sum(1 for r in results.values() if r == SKIP)
    failed = len(results) - passed - skipped
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    if failed:
        return 1
    return SKIP if skipped == len(results) else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))  # ctest's time-out: clean up
    sys.exit(main())
