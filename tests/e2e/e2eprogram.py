"""Launching the real program in the namespace network (shared by the tests and benches).

A Workspace is a temporary folder holding a fresh copy of the program's folder
(app/mtrkorvane, app/data/mtrkorvane.conf), the run-time CA and server certificate,
the services' configuration and their record of requests.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2enet  # noqa: E402
from e2enet import CLIENT_IP, CLIENT_IPS, SERVICE_IPS  # noqa: E402

PYTHON = "/usr/bin/python3"
API_KEY = "0badc0de-1111-4222-8333-444455556666"
# The version of the program under test (run_e2e.py --version sets it from the build):
# the update server offers it, so the program finds itself up to date.
VERSION = "0.1.0.141"
ALL_SITES = ["site%d" % i for i in range(1, 7)]
BASE_SERVICES = ["report", "update", "ipinfo1", "ipinfo2", "ipinfo3", "netdb"] + ALL_SITES

IPINFO1 = {
    "ip": CLIENT_IP, "ip_decimal": 87818242, "country": "Russia", "country_iso": "RU",
    "country_eu": False, "region_name": "Moscow", "region_code": "MOW", "zip_code": "101000",
    "city": "Moscow", "latitude": 55.7522, "longitude": 37.6156, "time_zone": "Europe/Moscow",
    "asn": "AS64500", "asn_org": "E2E Home ISP", "hostname": "client.isp.e2e.test",
    "user_agent": {"product": "ignored"},
}

# What the address service tells the further clients besides their own address.
IPINFO_PEERS = {
    CLIENT_IPS["client2"]: {"hostname": "client2.isp.e2e.test"},
    CLIENT_IPS["client3"]: {"hostname": "client3.isp.e2e.test"},
    CLIENT_IPS["client4"]: {"asn": "AS64510", "asn_org": "E2E Other ISP",
                            "hostname": "client4.other.e2e.test"},
}

# Network-database answers: [address prefix, cidr, first_ip, last_ip, org id, org name].
# Every answer carries an organisation id: two empty ids count as the same provider.
ISP = ["5.44.", "5.44.0.0/16", "5.44.0.0", "5.44.255.255", "ORG-E2E-ISP", "E2E Home ISP"]
TRANSIT = ["11.0.", "11.0.0.0/16", "11.0.0.0", "11.0.255.255", "ORG-E2E-TRANSIT", "E2E Transit"]
# The network of client4: another provider.
OTHER_ISP = ["7.1.", "7.1.0.0/16", "7.1.0.0", "7.1.255.255", "ORG-E2E-OTHER-ISP", "E2E Other ISP"]
OTHER = ["", "0.0.0.0/0", "0.0.0.0", "255.255.255.255", "ORG-E2E-OTHER", "Elsewhere"]
# r3's block held by the user's own provider: the same organisation, another block.
TRANSIT_OF_ISP = ["11.0.", "11.0.0.0/16", "11.0.0.0", "11.0.255.255", "ORG-E2E-ISP",
                  "E2E Home ISP"]


def make_certs(folder):
    """A CA and a server certificate for every service address; returns (ca, cert, key)."""
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("srv.key", "srv.csr", "srv.pem"))
    ext = os.path.join(folder, "ext.cnf")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    e2enet.run("openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
               "-subj", "/CN=mtrkorvane e2e CA", "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    e2enet.run("openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=e2e services")
    sans = ",".join("IP:" + ip for ip in SERVICE_IPS.values())
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                "keyUsage=critical,digitalSignature\n" % sans)
    e2enet.run("openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
               "-CAcreateserial", "-out", pem, "-days", "2", "-extfile", ext)
    return ca_pem, pem, key


class Workspace:
    def __init__(self, exe, label, scheme=None, certs=None):
        """certs: (ca, cert, key) of another workspace whose services this one uses."""
        self.scheme = scheme or os.environ.get("E2E_SCHEME", "https")
        self.work = tempfile.mkdtemp(prefix="mtrk-%s-" % label)
        self.exe_dir = os.path.join(self.work, "app")
        self.data_dir = os.path.join(self.exe_dir, "data")
        self.exe = os.path.join(self.exe_dir, "mtrkorvane")
        self.record = os.path.join(self.work, "requests.jsonl")
        self.log_path = os.path.join(self.work, "program.log")
        os.makedirs(self.data_dir)
        shutil.copy2(exe, self.exe)
        if certs:
            self.ca, self.cert, self.key = certs
        elif self.scheme == "https":
            self.ca, self.cert, self.key = make_certs(os.path.join(self.work, "certs"))
        else:
            self.ca = self.cert = self.key = ""

    def url(self, service, path=""):
        return "%s://%s%s" % (self.scheme, SERVICE_IPS[service], path)

    def write_conf(self, max_snt, send_report=1, check_pub_hosts=1):
        lines = [
            "[State]",
            "MaxSnt=%d" % max_snt,
            "NetworkQualityCriteria=0",
            "SendReport=%d" % send_report,
            "CheckPubHosts=%d" % check_pub_hosts,
            "",
            "[Services]",
            "DefaultReportURL=" + self.url("report"),
            "UpdateInfoURL=" + self.url("update", "/soft/mtrkorvane/ver.txt"),
            "IPInfoService1URL=" + self.url("ipinfo1", "/json"),
            "IPInfoService2URL=" + self.url("ipinfo2", "/json"),
            "IPInfoService3URL=" + self.url("ipinfo3", "/"),
            "NetworkDbURL=" + self.url("netdb", "/api/ip-info"),
            "NetworkDbApiKey=" + API_KEY,
            "PublicSites=" + ",".join(self.url(s) for s in ALL_SITES),
            "CaFile=" + self.ca,
            "",
        ]
        with open(os.path.join(self.data_dir, "mtrkorvane.conf"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines))

    def write_targets(self, targets):
        path = os.path.join(self.work, "targets.txt")
        with open(path, "w") as f:
            f.write("".join(t + "\n" for t in targets))
        return path

    def env(self, path_env=None, extra_env=None):
        home = os.path.join(self.work, "home")
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(home, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        path = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
        if path_env == "empty":
            path = os.path.join(self.work, "emptybin")
            os.makedirs(path, exist_ok=True)
        # A Russian locale, as the program's users have it: numbers must still print
        # with a decimal point.
        env = {"PATH": path, "HOME": home, "XDG_RUNTIME_DIR": runtime,
               "QT_QPA_PLATFORM": "offscreen", "LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8",
               "TZ": os.environ.get("TZ", "UTC")}
        env.update(extra_env or {})
        return env

    def start_services(self, net, services=None, netdb=None, version_file=None, files=None,
                       netdb_delay=None, botapi=None, crowd_hang=False):
        open(self.record, "w").close()
        ready = self.record + ".ready"
        if os.path.exists(ready):
            os.remove(ready)
        cfg = {
            "record": self.record, "cert": self.cert, "key": self.key,
            "services": services if services is not None else BASE_SERVICES,
            "ips": SERVICE_IPS, "ipinfo1": IPINFO1, "netdb": netdb or [ISP, TRANSIT, OTHER],
            "report_reply": "email:1\r\ntelegram:1",
            "version_file": version_file or "version: %s\r\n" % VERSION, "files": files or {},
            "netdb_delay": netdb_delay or {}, "ipinfo_peers": IPINFO_PEERS,
            "botapi": botapi, "crowd_hang": crowd_hang,
        }
        cfg_path = os.path.join(self.work, "services.json")
        with open(cfg_path, "w") as f:
            json.dump(cfg, f)
        here = os.path.dirname(os.path.abspath(__file__))
        log = open(os.path.join(self.work, "services.log"), "w")
        proc = net.spawn("svc", [PYTHON, os.path.join(here, "e2eservices.py"), cfg_path],
                         stdout=log, stderr=log)
        deadline = time.time() + 15
        while not os.path.exists(ready):
            if proc.poll() is not None or time.time() > deadline:
                log.close()
                with open(log.name, errors="replace") as f:
                    raise RuntimeError("the services did not start:\n" + f.read()[-3000:])
            time.sleep(0.05)
        return proc

    def records(self):
        with open(self.record) as f:
            return [json.loads(line) for line in f if line.strip()]

    def records_so_far(self):
        """The requests recorded until now, while the services still write (a line
        being written is left out)."""
        found = []
        with open(self.record) as f:
            for line in f:
                try:
                    found.append(json.loads(line))
                except ValueError:
                    pass
        return found

    def launch(self, net, args, path_env=None, extra_env=None, ns="client"):
        """Starts the program in a client namespace; output goes to program.log."""
        out = open(self.log_path, "a")
        env = ["%s=%s" % kv for kv in self.env(path_env, extra_env).items()]
        return net.spawn(ns, ["/usr/bin/env", "-i"] + env + [self.exe] + list(args),
                         stdout=out, stderr=subprocess.STDOUT, cwd=self.work)

    def result_files(self):
        return sorted(n for n in os.listdir(self.data_dir) if n.startswith("MTR-Result-"))

    def remove(self):
        if os.environ.get("E2E_KEEP") == "1":
            print("  (kept %s)" % self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)
