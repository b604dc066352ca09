#!/usr/bin/env python3
"""Our Windows tracer (mtrkorvane-trace.exe under wine64) against Linux mtr on the same
namespaced network, for the same probe count: wall time of the whole run and CPU time.

    client --- r1 --- r2 --- r3 --- target        (namespaces made here, removed after)

CPU time counts the program's own process tree (wait4) and, for wine, the CPU its
wineserver spent meanwhile (the ICMP work of wine runs partly there and in winedevice,
which the wineserver starts). Needs root and wine64.

    bench/win_tracer_bench.py build-win/src/tracer/mtrkorvane-trace.exe [--count 10] [--runs 3]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

IP = "/usr/sbin/ip"
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
TICKS = os.sysconf("SC_CLK_TCK")


def sh(*args, check=True):
    return subprocess.run(args, check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class Net:
    """client - r1 - r2 - r3 - target, each link a veth pair with its own /24."""

    def __init__(self, routers=3):
        self.tag = f"mtrkb{os.getpid()}"
        self.names = [f"{self.tag}c"] + [f"{self.tag}r{i}" for i in range(1, routers + 1)] + [f"{self.tag}t"]
        for n in self.names:
            sh(IP, "netns", "add", n)
        for i in range(len(self.names) - 1):
            left, right = self.names[i], self.names[i + 1]
            a, b = f"{self.tag}{i}a", f"{self.tag}{i}b"
            sh(IP, "link", "add", a, "type", "veth", "peer", "name", b)
            sh(IP, "link", "set", a, "netns", left)
            sh(IP, "link", "set", b, "netns", right)
            sh(IP, "-n", left, "addr", "add", f"10.250.{i}.2/24" if i == 0 else f"10.250.{i}.1/24", "dev", a)
            sh(IP, "-n", right, "addr", "add", f"10.250.{i}.1/24" if i == 0 else f"10.250.{i}.2/24", "dev", b)
            sh(IP, "-n", left, "link", "set", a, "up")
            sh(IP, "-n", right, "link", "set", b, "up")
        for n in self.names:
            sh(IP, "-n", n, "link", "set", "lo", "up")
        # client's gateway is r1 (10.250.0.1); every router forwards and answers every probe
        sh(IP, "-n", self.names[0], "route", "add", "default", "via", "10.250.0.1")
        for idx in range(1, len(self.names) - 1):
            n = self.names[idx]
            sh(IP, "netns", "exec", n, "sysctl", "-qw", "net.ipv4.ip_forward=1", "net.ipv4.icmp_ratelimit=0")
            # towards the client through the link on the left, to the rest through the right
            if idx > 1:
                sh(IP, "-n", n, "route", "add", "10.250.0.0/16", "via", f"10.250.{idx - 1}.1")
            if idx < len(self.names) - 2:
                sh(IP, "-n", n, "route", "add", "default", "via", f"10.250.{idx}.2")
        last = len(self.names) - 2
        sh(IP, "-n", self.names[-1], "route", "add", "default", "via", f"10.250.{last}.1")
        self.target = f"10.250.{last}.2"
        self.client = self.names[0]

    def close(self):
        for n in self.names:
            sh(IP, "netns", "del", n, check=False)


def run(argv, env=None):
    start = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime, out


def wineserver_cpu(prefix):
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() not in ("wineserver", "wineserver64"):
                    continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / TICKS
        except OSError:
            continue
    return 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tracer")
    ap.add_argument("--count", type=int, default=10)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    if os.geteuid() != 0 or not os.access(WINE, os.X_OK) or not shutil.which("mtr"):
        print("win_tracer_bench: skipped (needs root, wine64 and mtr)")
        return 0
    tmp = tempfile.mkdtemp()
    prefix = os.path.join(tmp, "prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    net = Net()
    try:
        inns = [IP, "netns", "exec", net.client]
        # The prefix is made, and its wineserver kept, inside the client: the runs then pay
        # for the tracer, not for wine's first start.
        subprocess.run(inns + [WINE, "wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server = subprocess.Popen(inns + ["env", f"WINEPREFIX={prefix}", WINESERVER, "-f", "-p"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        args_mtr = ["-4", "-n", "-r", "-w", f"-c {args.count}", "-j", net.target]
        rows = []
        for _ in range(args.runs):
            m_wall, m_cpu, _ = run(inns + ["mtr"] + args_mtr)
            before = wineserver_cpu(prefix)
            t_wall, t_cpu, out = run(inns + [WINE, args.tracer] + args_mtr, env=env)
            t_server = wineserver_cpu(prefix) - before
            ok = b'"hubs"' in out and net.target.encode() in out
            rows.append((m_wall, m_cpu, t_wall, t_cpu, t_server, ok))
        print(f"win_tracer_bench: {len(net.names) - 1} hops, -c {args.count}, {args.runs} runs each")
        for m_wall, m_cpu, t_wall, t_cpu, t_server, ok in rows:
            print(f"  mtr {m_wall:6.2f} s wall {m_cpu:6.3f} s cpu | tracer {t_wall:6.2f} s wall "
                  f"{t_cpu:6.3f} s cpu + wineserver {t_server:6.3f} s | wall ratio {t_wall / m_wall:5.2f}"
                  f"{'' if ok else '  (REPORT MISSING)'}")
        mw = sum(r[0] for r in rows) / len(rows)
        tw = sum(r[2] for r in rows) / len(rows)
        mc = sum(r[1] for r in rows) / len(rows)
        tc = sum(r[3] + r[4] for r in rows) / len(rows)
        print(f"win_tracer_bench: mean wall mtr {mw:.2f} s, tracer {tw:.2f} s (ratio {tw / mw:.2f}); "
              f"mean cpu mtr {mc:.3f} s, tracer+wineserver {tc:.3f} s")
        server.terminate()
    finally:
        subprocess.run(["env", f"WINEPREFIX={prefix}", WINESERVER, "-k"], stderr=subprocess.DEVNULL)
        net.close()
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
