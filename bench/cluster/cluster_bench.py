#!/usr/bin/python3
"""Benchmark of several receivers on one PostgreSQL database (run by bench/cluster_bench.sh).

1. Accepted reports a second and latency percentiles (wrk, loopback, bounded in time) for
   (i) one receiver on SQLite, directly; (ii) one receiver on PostgreSQL through HAProxy;
   (iii) two receivers on PostgreSQL through HAProxy; (iv) as (iii) with TLS at HAProxy.
   Every request posts a report of its own (a distinct host field), composed by the
   desktop program's own code (report_tool compose).
2. The support pages' queries (storequeries) on PostgreSQL filled by `report_tool dataset`
   with each of the given numbers of reports.

All parts are started here, on loopback, and stopped at the end; the PostgreSQL cluster
lives in a temporary folder (or --pg-dir, kept for a later run, so that a large data set is
generated once).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE, "tests", "cluster"))
import clusterlib as cl  # noqa: E402


def wrk(url, text_file, seconds, connections, threads=2):
    env = dict(os.environ, TEXT_FILE=text_file)
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds,
                          "--latency", "--timeout", "20s", "-s", os.path.join(HERE, "post.lua"),
                          url + "/report"], env=env, check=True, stdout=subprocess.PIPE,
                         timeout=seconds + 60).stdout.decode()
    m = re.search(r"(\d+) requests in ([\d.]+)(m?s)", out)
    requests = int(m.group(1))
    duration = float(m.group(2)) / (1000 if m.group(3) == "ms" else 1)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    rejected = int(non2xx.group(1)) if non2xx else 0
    pct = dict(re.findall(r"^\s+(50|75|90|99)%\s+(\S+)", out, re.M))
    return {"accepted_per_s": (requests - rejected) / duration, "requests": requests,
            "rejected": rejected, "p50": pct.get("50"), "p90": pct.get("90"),
            "p99": pct.get("99"), "socket_errors": errors.group(1) if errors else ""}


def stored(db, name):
    return int(db.sql(name, "SELECT count(*) FROM reports", timeout=None)[0][0])


def throughput(args, ws, pg, text_file):
    results = []

    def run(label, url, db, name, receivers):
        before = stored(db, name)
        r = wrk(url, text_file, args.seconds, args.connections)
        after = stored(db, name)
        r["stored"] = after - before
        r["rss_mb"] = [round(rss_kb(x.process.pid) / 1024) for x in receivers]
        results.append((label, r))
        print("%-44s %8.0f accepted/s  p50 %8s  p90 %8s  p99 %8s  rejected %d  stored %d  "
              "receivers' RSS %s MB %s" % (label, r["accepted_per_s"], r["p50"], r["p90"],
                                            r["p99"], r["rejected"], r["stored"], r["rss_mb"],
                                            r["socket_errors"]), flush=True)

    r0 = cl.Receiver(ws, args.server, "sqlite")
    r0.start()
    run("(i) one receiver, SQLite, direct", "http://127.0.0.1:%d" % r0.port,
        cl.SqliteDb(r0.data), None, [r0])
    r0.stop()

    for count, tls in ((1, False), (2, False), (2, True)):
        name = "tp%d%s" % (count, "tls" if tls else "")
        pg.create_database(name)
        receivers = []
        for i in range(count):
            r = cl.Receiver(ws, args.server, "%s-r%d" % (name, i + 1), database=pg.url(name))
            r.start()
            receivers.append(r)
        lb = cl.Balancer(ws, receivers, tls=tls, name=name)
        lb.start()
        for r in receivers:
            if not lb.wait_status(r.name, "UP", 10):
                raise RuntimeError("receiver %s not up: %s" % (r.name, lb.servers()))
        label = "(%s) %s receiver%s, PostgreSQL, HAProxy%s" % (
            {1: "ii", 2: "iii"}[count] if not tls else "iv", {1: "one", 2: "two"}[count],
            "s" if count > 1 else "", " TLS" if tls else "")
        run(label, lb.url(), pg, name, receivers)
        lb.stop()
        for r in receivers:
            r.stop()
    return results


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def columns(pg, db, table):
    return [r[0] for r in pg.sql(db, "SELECT column_name FROM information_schema.columns "
                                     "WHERE table_name = '%s' ORDER BY ordinal_position" % table)]


def grow(pg, base, name, factor):
    """A data set `factor` times the size of `base`: a copy of it, then factor-1 more copies
    of its incidents (each a generation of its own, so under keys of their own), their
    players and their reports, with the same texts and times."""
    pg.sql("postgres", "CREATE DATABASE %s TEMPLATE %s" % (name, base), timeout=None)
    top_incident = int(pg.sql(name, "SELECT max(id) FROM incidents")[0][0])
    top_report = int(pg.sql(name, "SELECT max(id) FROM reports")[0][0])
    shifted = {
        "incidents": {"id": "id + %(i)d", "generation": "generation + %(k)d * 1000000",
                      "first_report_id": "first_report_id + %(r)d"},
        "incident_players": {"incident_id": "incident_id + %(i)d"},
        "reports": {"id": "id + %(r)d", "incident_id": "incident_id + %(i)d"},
    }
    limits = {"incidents": "id <= %d" % top_incident,
              "incident_players": "incident_id <= %d" % top_incident,
              "reports": "id <= %d" % top_report}
    for k in range(1, factor):
        began = time.monotonic()
        offsets = {"i": k * top_incident, "r": k * top_report, "k": k}
        for table, shift in shifted.items():
            cols = columns(pg, name, table)
            exprs = [shift.get(c, c) % offsets for c in cols]
            pg.sql(name, "INSERT INTO %s (%s) SELECT %s FROM %s WHERE %s" % (
                table, ", ".join(cols), ", ".join(exprs), table, limits[table]), timeout=None)
        print("   copy %d of %d: %.0f s" % (k, factor - 1, time.monotonic() - began), flush=True)
    pg.sql(name, "SELECT setval(pg_get_serial_sequence('incidents', 'id'), max(id)) FROM incidents")
    pg.sql(name, "SELECT setval(pg_get_serial_sequence('reports', 'id'), max(id)) FROM reports")
    pg.sql(name, "VACUUM ANALYZE", timeout=None)


def queries(args, pg):
    for n in args.reports:
        name = "ds%d" % n
        have = [r[0] for r in pg.sql("postgres", "SELECT datname FROM pg_database")]
        base = "ds%d" % args.copy_from if args.copy_from else None
        if name not in have and base and n > args.copy_from and base in have:
            print("== %d reports: %d copies of the %d written by report_tool" % (
                n, n // args.copy_from, args.copy_from), flush=True)
            began = time.monotonic()
            grow(pg, base, name, n // args.copy_from)
            print("   took %.0f s" % (time.monotonic() - began), flush=True)
            have.append(name)
        if name not in have:
            pg.create_database(name)
        count = stored(pg, name) if name in have else 0
        if count < n:
            if count:
                raise RuntimeError("database %s holds %d reports of %d: drop it" % (name, count, n))
            incidents = max(1000, n // 100)
            print("== generating %d reports over %d incidents into %s" % (n, incidents, name),
                  flush=True)
            began = time.monotonic()
            subprocess.run([args.report_tool, "dataset", "--database", pg.url(name),
                            "--reports", str(n), "--incidents", str(incidents),
                            "--players", str(max(20000, n // 20)), "--days", "300"],
                           check=True)
            print("   took %.0f s" % (time.monotonic() - began), flush=True)
        size = pg.sql(name, "SELECT pg_size_pretty(pg_database_size(current_database()))")[0][0]
        inc = pg.sql(name, "SELECT count(*) FROM incidents")[0][0]
        pg.sql(name, "ANALYZE", timeout=None)
        print("== queries at %d reports (%s incidents, database %s), %d runs each" % (
            n, inc, size, args.runs), flush=True)
        subprocess.run([args.storequeries, "--database", pg.url(name), "--runs",
                        str(args.runs)], check=True)
        if args.drop_after:
            pg.sql("postgres", "DROP DATABASE %s" % name)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(SOURCE, "build"))
    p.add_argument("--seconds", type=int, default=20)
    p.add_argument("--connections", type=int, default=32)
    p.add_argument("--reports", default="1000000,10000000",
                   help="data set sizes for the queries, comma-separated (0: none)")
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--pg-dir", help="keep the PostgreSQL cluster (and its data sets) here")
    p.add_argument("--no-throughput", action="store_true")
    p.add_argument("--drop-after", action="store_true", help="drop each data set after use")
    p.add_argument("--copy-from", type=int, default=0,
                   help="build larger data sets by copying the one of this size in SQL "
                        "(when writing them all with report_tool takes too long)")
    args = p.parse_args()
    args.server = os.path.join(args.build, "bin", "mtrkorvane-server")
    args.report_tool = os.path.join(args.build, "tests", "report_tool")
    args.storequeries = os.path.join(args.build, "bench", "storequeries")
    args.reports = [int(x) for x in args.reports.split(",") if int(x) > 0]
    for exe in (args.server, args.report_tool, args.storequeries, shutil.which("wrk"),
                shutil.which("haproxy"), cl.PG_BIN + "/initdb"):
        if not exe or not os.access(exe, os.X_OK):
            print("cluster bench: skipped (%s missing)" % exe)
            return 0

    ws = cl.Workspace()
    pg = None
    try:
        pg = cl.PgCluster(ws, folder=args.pg_dir)
        if not pg.exists():
            pg.init(bulk=True)
        elif pg.run(cl.PG_BIN + "/pg_ctl", "-D", pg.data, "status", check=False).returncode:
            pg.start()
        print("cluster bench: %d cores, PostgreSQL in %s (fsync on, synchronous_commit on)"
              % (os.cpu_count(), pg.dir), flush=True)
        text_file = os.path.join(ws.path, "text")
        with open(text_file, "w") as f:
            f.write(cl.encode(cl.report_text(args.report_tool)))
        print("report text: %d bytes encoded" % os.path.getsize(text_file), flush=True)
        if not args.no_throughput:
            print("== throughput: wrk -t2 -c%d -d%ds, each request a report of its own"
                  % (args.connections, args.seconds), flush=True)
            throughput(args, ws, pg, text_file)
            for name in ("tp1", "tp2", "tp2tls"):
                pg.sql("postgres", "DROP DATABASE IF EXISTS %s" % name)
        queries(args, pg)
    finally:
        if pg:
            pg.stop("fast")
        ws.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
