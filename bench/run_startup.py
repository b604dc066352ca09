#!/usr/bin/python3
"""Start-up time: launch to the first showing of the window, offscreen.

    bench/run_startup.py <build dir> [--repeat 5]

The processes run offscreen in the client namespace of the whole-program tests
(tests/e2e/e2enet.py, with its services), taking turns in every round:
  bare     build/bench/startupbarewindowbench, a bare Qt main window of the same size,
           linked with the libraries the program links beside Qt (libcurl, libzip,
           OpenSSL's libcrypto), the floor a program that uses them can reach: launch to
           the "shown" line it prints from its first show event;
  program  build/bin/mtrkorvane --count 1 with an empty target list: launch to the
           update server's receipt of the request for ver.txt. The update check is the
           first thing the program does when its window is shown for the first time,
           so this is the start-up (folders, tidying, settings, host lookups, console,
           command line, Internet check, window) plus one request on the namespace
           network. The process is ended right after.
The program is timed twice per round: with the update server on plain HTTP, where the
request arrives a millisecond or two after the first show (the figure compared with
the bare window), and on HTTPS as the program's users have it, which adds the TLS set-up
and handshake of the update check (printed beside it).
Prints the medians and their ratios. Needs root.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import e2enet  # noqa: E402
from e2eprogram import Workspace  # noqa: E402


def bare_time(net, ws, exe):
    env = ["%s=%s" % kv for kv in ws.env().items()]
    t0 = time.time()
    proc = net.spawn("client", ["/usr/bin/env", "-i"] + env + [exe],
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    shown = time.time() - t0
    proc.wait(30)
    if not line.startswith("shown"):
        raise RuntimeError("the bare window did not show")
    return shown


def program_time(net, ws):
    """Launch to the update server's receipt of the request for ver.txt."""
    for name in os.listdir(ws.data_dir):
        if name != "mtrkorvane.conf":
            os.remove(os.path.join(ws.data_dir, name))
    args = ["--count", "1", "--source-targets", ws.write_targets([])]
    # Only what the services record from now on is read, a little at a time: the
    # polling must cost next to nothing beside the program it times.
    with open(ws.record, encoding="utf-8") as record:
        record.seek(0, os.SEEK_END)
        t0 = time.time()
        proc = ws.launch(net, args)
        shown = None
        pending = ""
        deadline = t0 + 60
        while time.time() < deadline and proc.poll() is None:
            pending += record.read()
            *lines, pending = pending.split("\n")
            asked = [r for r in map(json.loads, filter(None, lines))
                     if r["service"] == "update" and r["method"] == "GET"]
            if asked:
                shown = asked[0]["time"] - t0
                break
            time.sleep(0.005)
    net.stop(proc)
    if shown is None:
        raise RuntimeError("the program never asked for ver.txt; see " + ws.log_path)
    return shown


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    exe = os.path.join(os.path.abspath(args.build), "bin", "mtrkorvane")
    bare_exe = os.path.join(os.path.abspath(args.build), "bench", "startupbarewindowbench")
    for path in (exe, bare_exe):
        if not os.access(path, os.X_OK):
            print("startup: skipped (%s not built)" % path)
            return 0
    why = e2enet.can_run()
    if why:
        print("startup: skipped (%s)" % why)
        return 0
    plain = Workspace(exe, "bench-startup", scheme="http")
    tls = Workspace(exe, "bench-startup-tls", scheme="https")
    try:
        for ws in (plain, tls):
            ws.write_conf(5, check_pub_hosts=0)
        with e2enet.Network(prefix="mkbench") as net:
            for ws in (plain, tls):
                ws.start_services(net)
            bare, prog, prog_tls = [], [], []
            for _ in range(args.repeat):
                bare.append(bare_time(net, plain, bare_exe))
                prog.append(program_time(net, plain))
                prog_tls.append(program_time(net, tls))
    finally:
        plain.remove()
        tls.remove()
    b, p, t = statistics.median(bare), statistics.median(prog), statistics.median(prog_tls)
    print("startup: program %.0f ms to first show vs bare Qt window with libcurl, libzip and "
          "libcrypto %.0f ms (offscreen, median of %d): ratio %.2f"
          % (p * 1000, b * 1000, args.repeat, p / b))
    print("startup: with the HTTPS update check's handshake, program %.0f ms: ratio %.2f"
          % (t * 1000, t / b))
    return 0


if __name__ == "__main__":
    sys.exit(main())
