#!/usr/bin/python3
"""Overhead of a whole run against bare mtr.

    bench/run_overhead.py build/bin/mtrkorvane [--snt 10] [--repeat 2]

In the closed namespace network of the whole-program tests (tests/e2e/e2enet.py, with
its HTTPS services), for three targets:
  bare     the sum of the wall times of `mtr -4 -n -r -w -c N -j <target>` run one
           after the other in the client namespace;
  program  the real program, offscreen, `--count 1` with the same three targets and
           MaxSnt N, from launch to the appearance of its result file (the result file
           is written when the run completes; the program's fixed 5-second wait before
           it exits is therefore not counted).
The program's time includes its start-up, the update check, the public-site probe,
the public address lookups, the reverse name lookups and the result file.
Prints one line with both times and their ratio (goal: at most 1.10). Needs root.
"""

import argparse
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

TARGETS = [e2enet.T1_IP, e2enet.T2_IP, e2enet.R3_IP]


def bare_time(net, snt):
    t0 = time.monotonic()
    for target in TARGETS:
        res = e2enet.run(*net.exec_argv("client"), "/usr/bin/mtr", "-4", "-n", "-r", "-w",
                         "-c", str(snt), "-j", target, check=False)
        if '"hubs"' not in res.stdout:
            raise RuntimeError("bare mtr failed for %s: %s" % (target, res.stderr))
    return time.monotonic() - t0


def program_time(net, ws, snt):
    for name in ws.result_files():
        os.remove(os.path.join(ws.data_dir, name))
    for name in os.listdir(ws.data_dir):  # no cached lookups from an earlier round
        if name.endswith(".json") or name.endswith(".md5"):
            os.remove(os.path.join(ws.data_dir, name))
    args = ["--count", "1", "--source-targets", ws.write_targets(TARGETS)]
    t0 = time.monotonic()
    proc = ws.launch(net, args)
    found = None
    deadline = t0 + 60 + len(TARGETS) * (snt + 30)
    while time.monotonic() < deadline:
        if ws.result_files():
            found = time.monotonic() - t0
            break
        if proc.poll() is not None:
            break
        time.sleep(0.01)
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        net.stop(proc)
    if found is None:
        raise RuntimeError("the program wrote no result file; see " + ws.log_path)
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("exe")
    ap.add_argument("--snt", type=int, default=10, help="probes per hop (MaxSnt, 5..300)")
    ap.add_argument("--repeat", type=int, default=2)
    args = ap.parse_args()
    why = e2enet.can_run()
    if why:
        print("overhead: skipped (%s)" % why)
        return 0
    ws = Workspace(os.path.abspath(args.exe), "bench-overhead")
    try:
        ws.write_conf(args.snt)
        with e2enet.Network(prefix="mkbench") as net:
            ws.start_services(net)
            bare, prog = [], []
            for _ in range(args.repeat):
                bare.append(bare_time(net, args.snt))
                prog.append(program_time(net, ws, args.snt))
    finally:
        ws.remove()
    b, p = statistics.median(bare), statistics.median(prog)
    print("overhead: whole run %.2f s vs bare mtr %.2f s for %d targets (-c %d, median of %d): "
          "ratio %.3f (goal <= 1.10)" % (p, b, len(TARGETS), args.snt, args.repeat, p / b))
    return 0


if __name__ == "__main__":
    sys.exit(main())
