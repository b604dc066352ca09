"""A small closed network of Linux network namespaces for whole-program runs.

    client --- r1 --- r2 --- r3 --- t1
                |             \\--- t2
                |              \\-- 11.0.9.0/24 (black hole)
                +--- svc  (HTTPS services of the program, the report server)
                +--- dns  (dnsmasq: names and reverse names)
                +--- client2, client3  (optional: more players of the user's network)
                +--- client4           (optional: a player of another provider's network)

Every address looks public (the program treats private ranges differently), yet no
namespace has a link to the machine's own network, so no packet can leave it.
Loss is made deterministic with nftables counters (every fifth reply dropped), so
two runs over the same path print the same table.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

IP = "/usr/sbin/ip"
NFT = "/usr/sbin/nft"
DNSMASQ = "/usr/sbin/dnsmasq"

CLIENT_IP = "5.44.0.2"
R1_IP = "5.44.0.1"        # hop 1, as the client sees it
R2_IP = "5.44.1.2"        # hop 2, inside the user's provider network
R3_IP = "11.0.2.2"        # hop 3, a transit network outside the provider
T1_IP = "11.0.3.2"        # hop 4 for target 1
T2_IP = "11.0.4.2"        # hop 4 for target 2
BLACKHOLE_IP = "11.0.9.9"  # routed into a black hole at r3
DNS_IP = "11.0.101.2"
# The real report server listens here, in the services namespace, over plain HTTP.
REPORT_SERVER_IP = "11.0.100.30"
REPORT_SERVER_PORT = 8080

# Optional further clients, each on a link of its own to r1:
# name -> (the client's address, r1's address on the link).
# client2 and client3 are in the user's own provider network 5.44.0.0/16, client4 in
# another provider's network 7.1.0.0/16.
EXTRA_CLIENTS = {
    "client2": ("5.44.0.6", "5.44.0.5"),
    "client3": ("5.44.2.2", "5.44.2.1"),
    "client4": ("7.1.0.2", "7.1.0.1"),
}
CLIENT_IPS = dict({"client": CLIENT_IP}, **{n: a for n, (a, _) in EXTRA_CLIENTS.items()})
# Each client's first hop.
GATEWAYS = dict({CLIENT_IP: R1_IP}, **{a: g for a, g in EXTRA_CLIENTS.values()})
T2_NAME = "t2.e2e.test"
MISSING_NAME = "nosuch.e2e.test"

# Service addresses, one per service, all on the services namespace.
SERVICE_IPS = {
    "report": "11.0.100.10",
    "update": "11.0.100.11",
    "ipinfo1": "11.0.100.12",
    "ipinfo2": "11.0.100.13",
    "ipinfo3": "11.0.100.14",
    "netdb": "11.0.100.15",
    "site1": "11.0.100.21",
    "site2": "11.0.100.22",
    "site3": "11.0.100.23",
    "site4": "11.0.100.24",
    "site5": "11.0.100.25",
    "site6": "11.0.100.26",
}

# Reverse names the resolver knows; r3 and t1 deliberately have none.
PTR_NAMES = {
    R1_IP: "gw.home.e2e.test",
    R2_IP: "core.isp.e2e.test",
    T2_IP: T2_NAME,
}

# Drop every fifth packet of a kind: with a multiple of five probes per hop the loss
# is exactly 20 % in every run, whatever the counter's phase.
LOSS_RULE = "numgen inc mod 5 < 1 drop"


def log(*args):
    print("[e2e]", *args, file=sys.stderr, flush=True)


def run(*cmd, check=True, input=None):
    res = subprocess.run(list(cmd), input=input, capture_output=True, text=True)
    if check and res.returncode != 0:
        raise RuntimeError("command failed (%d): %s\n%s%s" % (
            res.returncode, " ".join(cmd), res.stdout, res.stderr))
    return res


def can_run():
    """Empty text when namespaces can be made here, else the reason."""
    if os.geteuid() != 0:
        return "needs root for network namespaces"
    for tool in (IP, NFT, DNSMASQ, "/usr/bin/mtr", "/usr/bin/openssl"):
        if not os.path.exists(tool):
            return "missing " + tool
    return ""


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def list_namespaces():
    res = run(IP, "netns", "list", check=False)
    return [line.split()[0] for line in res.stdout.splitlines() if line.strip()]


class Network:
    """Builds the namespaces on enter and removes all of them on exit.

    loss: a set of places where every fifth packet is dropped:
      "r1", "r2", "r3"  -- the router's time-exceeded replies (its hop shows loss)
      "t1"              -- target 1's probes (the last hop shows loss)
    """

    def __init__(self, prefix="mke2e", loss=(), extra_clients=False):
        # The driver's process id in every name: runs from two build folders at once
        # (two ctest invocations) must not take each other's namespaces for stale.
        self.family = prefix
        self.prefix = "%s%d" % (prefix, os.getpid())
        self.loss = set(loss)
        self.clients = ["client"] + (list(EXTRA_CLIENTS) if extra_clients else [])
        self.made = []
        self.procs = []
        self.netns_etcs = []
        self.made_etc_netns = False

    def ns(self, name):
        return "%s-%s" % (self.prefix, name)

    def exec_argv(self, name):
        return [IP, "netns", "exec", self.ns(name)]

    # -- building -------------------------------------------------------------

    def remove_stale(self):
        """Removes namespaces of this family whose driver process is gone."""
        pattern = re.compile(r"^%s(\d+)-" % re.escape(self.family))
        for ns in list_namespaces():
            m = pattern.match(ns)
            if not m:
                continue
            pid = int(m.group(1))
            if pid != os.getpid() and process_alive(pid):
                continue
            log("removing stale namespace", ns)
            self._kill_ns_processes(ns)
            run(IP, "netns", "del", ns, check=False)
            shutil.rmtree("/etc/netns/" + ns, ignore_errors=True)

    def _add_ns(self, name, router=False):
        ns = self.ns(name)
        run(IP, "netns", "add", ns)
        self.made.append(ns)
        run(IP, "-n", ns, "link", "set", "lo", "up")
        sysctls = {
            "net.ipv4.icmp_ratelimit": "0",
            "net.ipv4.icmp_msgs_per_sec": "100000",
            "net.ipv4.icmp_msgs_burst": "100000",
            "net.ipv4.conf.all.rp_filter": "0",
            "net.ipv4.conf.default.rp_filter": "0",
        }
        if router:
            sysctls["net.ipv4.ip_forward"] = "1"
        args = []
        for k, v in sysctls.items():
            args.append("%s=%s" % (k, v))
        run(*self.exec_argv(name), "sysctl", "-q", "-w", *args)

    def _link(self, a, a_if, a_addr, b, b_if, b_addr, plen=30):
        run(IP, "-n", self.ns(a), "link", "add", a_if, "type", "veth",
            "peer", "name", b_if, "netns", self.ns(b))
        run(IP, "-n", self.ns(a), "addr", "add", "%s/%d" % (a_addr, plen), "dev", a_if)
        run(IP, "-n", self.ns(b), "addr", "add", "%s/%d" % (b_addr, plen), "dev", b_if)
        run(IP, "-n", self.ns(a), "link", "set", a_if, "up")
        run(IP, "-n", self.ns(b), "link", "set", b_if, "up")

    def _route(self, name, *route):
        run(IP, "-n", self.ns(name), "route", "add", *route)

    def _nft(self, name, rules):
        run(*self.exec_argv(name), NFT, "-f", "-", input=rules)

    def __enter__(self):
        try:
            self.build()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def build(self):
        self.remove_stale()
        for name in self.clients + ["svc", "dns", "t1", "t2"]:
            self._add_ns(name)
        for name in ("r1", "r2", "r3"):
            self._add_ns(name, router=True)

        self._link("client", "eth0", CLIENT_IP, "r1", "c0", R1_IP)
        self._link("r1", "up0", "5.44.1.1", "r2", "down0", R2_IP)
        self._link("r2", "up0", "11.0.2.1", "r3", "down0", R3_IP)
        self._link("r3", "t1", "11.0.3.1", "t1", "eth0", T1_IP)
        self._link("r3", "t2", "11.0.4.1", "t2", "eth0", T2_IP)
        self._link("r1", "svc0", "11.0.100.1", "svc", "eth0", "11.0.100.2", plen=24)
        self._link("r1", "dns0", "11.0.101.1", "dns", "eth0", DNS_IP, plen=24)
        for addr in list(SERVICE_IPS.values()) + [REPORT_SERVER_IP]:
            run(IP, "-n", self.ns("svc"), "addr", "add", addr + "/24", "dev", "eth0")
        for name in self.clients[1:]:
            addr, gateway = EXTRA_CLIENTS[name]
            self._link(name, "eth0", addr, "r1", name, gateway)
            self._route(name, "default", "via", gateway)

        self._route("client", "default", "via", R1_IP)
        self._route("svc", "default", "via", "11.0.100.1")
        self._route("dns", "default", "via", "11.0.101.1")
        self._route("r1", "default", "via", R2_IP)
        self._route("r2", "5.44.0.0/24", "via", "5.44.1.1")
        self._route("r2", "11.0.100.0/23", "via", "5.44.1.1")
        if "client3" in self.clients:
            self._route("r2", "5.44.2.0/24", "via", "5.44.1.1")
        if "client4" in self.clients:
            self._route("r2", "7.1.0.0/16", "via", "5.44.1.1")
        self._route("r2", "default", "via", R3_IP)
        # No default route at the far end: a packet for anywhere else is answered
        # "unreachable" at r3 instead of circling between the routers.
        self._route("r3", "5.44.0.0/16", "via", "11.0.2.1")
        self._route("r3", "11.0.100.0/23", "via", "11.0.2.1")
        if "client4" in self.clients:
            self._route("r3", "7.1.0.0/16", "via", "11.0.2.1")
        self._route("r3", "blackhole", "11.0.9.0/24")
        self._route("t1", "default", "via", "11.0.3.1")
        self._route("t2", "default", "via", "11.0.4.1")

        for router in ("r1", "r2", "r3"):
            if router in self.loss:
                self._nft(router, "table inet e2e {\n chain out {\n"
                          "  type filter hook output priority 0; policy accept;\n"
                          "  icmp type time-exceeded %s\n }\n}\n" % LOSS_RULE)
        if "t1" in self.loss:
            # Only the probes sent with the target's own hop count arrive with TTL 1;
            # probes sent with a larger count also reach the target but belong to
            # no hop of the table, and counting them would shift the phase.
            self._nft("t1", "table inet e2e {\n chain in {\n"
                      "  type filter hook input priority 0; policy accept;\n"
                      "  ip ttl 1 icmp type echo-request %s\n }\n}\n" % LOSS_RULE)

        # The clients' resolver: ip netns exec bind-mounts this over /etc/resolv.conf.
        self.made_etc_netns = not os.path.isdir("/etc/netns")
        for name in self.clients:
            folder = "/etc/netns/" + self.ns(name)
            self.netns_etcs.append(folder)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "resolv.conf"), "w") as f:
                f.write("nameserver %s\noptions timeout:2 attempts:2\n" % DNS_IP)
        self._start_dns()

    def _start_dns(self):
        args = [DNSMASQ, "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                "--no-hosts", "--no-poll", "--bind-interfaces", "--listen-address=" + DNS_IP,
                "--local=/test/", "--local=/in-addr.arpa/", "--user=root", "--pid-file",
                "--cache-size=0"]
        for addr, name in PTR_NAMES.items():
            args.append("--host-record=%s,%s" % (name, addr))
        proc = self.spawn("dns", args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_port("client", DNS_IP, 53, proto="udp")
        return proc

    # -- processes ------------------------------------------------------------

    def spawn(self, name, argv, **kw):
        proc = subprocess.Popen(self.exec_argv(name) + list(argv), start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def stop(self, proc, timeout=5):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        if proc in self.procs:
            self.procs.remove(proc)

    def wait_port(self, name, addr, port, proto="tcp", timeout=10):
        """Waits until something listens on addr:port inside namespace name."""
        deadline = time.time() + timeout
        flag = "-u" if proto == "udp" else "-t"
        while time.time() < deadline:
            ns = self.ns("dns" if proto == "udp" else name)
            res = run(IP, "netns", "exec", ns, "ss", "-H", "-l", "-n", flag, check=False)
            if ("%s:%d" % (addr, port)) in res.stdout:
                return
            time.sleep(0.05)
        raise RuntimeError("nothing listens on %s:%d" % (addr, port))

    def _kill_ns_processes(self, ns):
        res = run(IP, "netns", "pids", ns, check=False)
        for pid in res.stdout.split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass

    def close(self):
        for proc in list(self.procs):
            try:
                self.stop(proc)
            except Exception as exc:  # the namespaces must go whatever happened here
                log("could not stop", proc.args[4:5], exc)
        for ns in reversed(self.made):
            self._kill_ns_processes(ns)
            run(IP, "netns", "del", ns, check=False)
        self.made = []
        for folder in self.netns_etcs:
            shutil.rmtree(folder, ignore_errors=True)
        if self.netns_etcs and self.made_etc_netns:
            try:
                os.rmdir("/etc/netns")  # only when nothing else lives there
            except OSError:
                pass
        self.netns_etcs = []


if __name__ == "__main__":
    # Manual check: build the network and trace both targets with bare mtr
    # (--extra: the further clients too, each tracing target 1).
    extra = "--extra" in sys.argv[1:]
    loss = [a for a in sys.argv[1:] if a != "--extra"]
    with Network(loss=loss, extra_clients=extra) as net:
        traces = [("client", t) for t in (T1_IP, T2_NAME, BLACKHOLE_IP, MISSING_NAME)]
        traces += [(name, T1_IP) for name in net.clients[1:]]
        for name, target in traces:
            for _ in range(2):
                t0 = time.time()
                res = run(*net.exec_argv(name), "mtr", "-4", "-r", "-w", "-c", "5", target,
                          check=False)
                print(name, target, "%.1fs rc=%d" % (time.time() - t0, res.returncode))
                print(res.stdout, res.stderr)
