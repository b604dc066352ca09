#!/usr/bin/python3
"""Several receivers on one PostgreSQL database behind HAProxy, under load.

    cluster_test.py --server build/bin/mtrkorvane-server --report-tool build/tests/report_tool
                    [ClusterTest.test_name ...]
    cluster_test.py --list

Every part is real and started here on loopback: a throwaway PostgreSQL cluster (as
`nobody` when run as root), the receivers (the built program), HAProxy with the shipped
packaging/haproxy.cfg, an SMTP server. Exit code 77 when a part is missing on this machine.
CLUSTER_KEEP=1 keeps the temporary folder (logs, config, database) of each case.
"""

import argparse
import collections
import os
import shutil
import sys
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clusterlib as cl  # noqa: E402

SKIP = 77
SERVER = None
REPORT_TOOL = None
# The longest a player may see failures after a receiver dies: the balancer retries a
# refused connection on the other receiver at once, and takes the dead one out after
# `fall` checks; a post that was inside the receiver when it died fails (its player
# posts again). Far above what it takes (well under a second), far below "noticeable".
MAX_FAILURE_GAP = 5.0


def missing_parts():
    parts = [cl.PG_BIN + "/initdb", cl.PG_BIN + "/pg_ctl", shutil.which("psql"),
             shutil.which("haproxy"), shutil.which("openssl"), SERVER]
    missing = [p for p in parts if not p or not os.access(p, os.X_OK)]
    try:
        import aiosmtpd  # noqa: F401
    except ImportError:
        missing.append("python3-aiosmtpd")
    return missing


class ClusterTest(unittest.TestCase):
    def setUp(self):
        self.ws = cl.Workspace()
        self.addCleanup(self.ws.close)
        self.pg = cl.PgCluster(self.ws)
        self.pg.init()
        self.addCleanup(self.pg.close)
        self.text = cl.report_text(REPORT_TOOL)

    def receivers(self, db, count, smtp=None, first=1):
        self.pg.create_database(db)
        out = []
        for i in range(first, first + count):
            r = cl.Receiver(self.ws, SERVER, "%s-r%d" % (db, i), database=self.pg.url(db),
                            smtp=smtp)
            r.start()
            self.addCleanup(r.stop)
            out.append(r)
        return out

    def balancer(self, receivers):
        lb = cl.Balancer(self.ws, receivers)
        lb.start()
        for r in receivers:
            self.assertTrue(lb.wait_status(r.name, "UP", 10), lb.servers())
        return lb

    def wait(self, predicate, timeout, what):
        self.assertTrue(cl.wait_for(predicate, timeout), "gave up waiting: " + what)

    def check_promise(self, posts, db, name):
        """Every report answered 2xx is stored exactly once; nothing is stored twice or
        from nowhere; the players' addresses are the ones the balancer saw."""
        stored = cl.stored_markers(db, name)
        ok = [p.marker for p in posts if 200 <= p.status < 300]
        self.assertTrue(ok)
        missing = [m for m in ok if m not in stored]
        self.assertEqual(missing, [], "answered 2xx but not stored")
        twice = {m: n for m, n in stored.items() if n != 1}
        self.assertEqual(twice, {}, "stored more than once")
        posted = {p.marker for p in posts}
        self.assertEqual(sorted(set(stored) - posted), [], "stored but never posted")
        # Reports without a 2xx may or may not be stored (the receiver may have committed
        # and died before it answered); they are counted, not judged.
        forged = db.sql(name, "SELECT count(*) FROM reports WHERE remote_addr NOT LIKE '127.%'")
        self.assertEqual(forged, [["0"]], "a player's own X-Forwarded-For was believed")
        return stored

    # a) kill -9 one receiver under load, restart it.
    def test_receiver_killed_under_load(self):
        r1, r2 = self.receivers("killed", 2)
        lb = self.balancer([r1, r2])
        load = cl.Load(lb.url(), self.text, ca=lb.ca, threads=8, limit=20000, seconds=45)
        load.start()
        try:
            self.wait(lambda: load.ok_since(0) >= 150, 20, "posts before the kill")
            killed_at = time.monotonic()
            r1.kill()
            self.assertTrue(lb.wait_status(r1.name, "DOWN", 10), lb.servers())
            marked_down = time.monotonic() - killed_at
            self.wait(lambda: load.ok_since(killed_at + marked_down + 1.0) >= 100, 20,
                      "posts through the other receiver")
            served_before = lb.servers()[r1.name][1]
            r1.start()
            self.assertTrue(lb.wait_status(r1.name, "UP", 10), lb.servers())
            # The restarted receiver takes its share again.
            self.wait(lambda: lb.servers()[r1.name][1] >= served_before + 50, 20,
                      "posts through the restarted receiver")
        finally:
            posts = load.stop()
        after_kill = [p for p in posts if p.started >= killed_at]
        statuses = collections.Counter(p.status or p.error for p in posts)
        failed = [p for p in after_kill if not 200 <= p.status < 300]
        gap = cl.longest_failure_gap(posts, killed_at)
        print("\nkill -9 under load: %d posts %s; marked down after %.2f s; failures after "
              "the kill: %d, longest gap %.3f s" % (len(posts), dict(statuses), marked_down,
                                                    len(failed), gap))
        stored = self.check_promise(posts, self.pg, "killed")
        print("stored %d reports, %d of them without a 2xx" % (
            len(stored), len(stored) - sum(1 for p in posts if 200 <= p.status < 300)))
        # Only posts that were inside the dead receiver fail: the balancer answers 502 for
        # them (no retry, they may be stored); a refused connection is tried elsewhere.
        self.assertTrue(all(p.status in (200, 502, 503) for p in posts), dict(statuses))
        self.assertTrue(all(p.started <= killed_at + marked_down + 0.5 for p in failed),
                        "failures long after the receiver was taken out")
        self.assertLess(gap, MAX_FAILURE_GAP)
        self.assertIsNone(r2.process.poll())

    # b) PostgreSQL restarted under load.
    def test_database_restarted_under_load(self):
        r1, r2 = self.receivers("restarted", 2)
        pids = [r1.process.pid, r2.process.pid]
        lb = self.balancer([r1, r2])
        load = cl.Load(lb.url(), self.text, ca=lb.ca, threads=6, limit=20000, seconds=60)
        load.start()
        try:
            self.wait(lambda: load.ok_since(0) >= 150, 20, "posts before the restart")
            stopping = time.monotonic()
            self.pg.stop("fast")
            stopped = time.monotonic()
            # Meanwhile each receiver refuses reports and says so to the balancer.
            for r in (r1, r2):
                direct = cl.Load("http://127.0.0.1:%d" % r.port, self.text, threads=1, limit=3,
                                 prefix="direct-%s-" % r.name).start().join()
                self.assertEqual([p.status for p in direct], [503] * 3, r.name)
                self.assertEqual(r.get("/healthz"), 503)
            for r in (r1, r2):
                self.assertTrue(lb.wait_status(r.name, "DOWN", 10), lb.servers())
            self.wait(lambda: load.answered_since(stopped) >= 50, 10,
                      "posts while the database is down")
            starting = time.monotonic()
            self.pg.start()
            for r in (r1, r2):
                self.assertTrue(lb.wait_status(r.name, "UP", 30), lb.servers())
            up = time.monotonic()
            self.wait(lambda: load.ok_since(up) >= 100, 20, "posts after the restart")
        finally:
            posts = load.stop()
        during = [p for p in posts if p.started > stopped and p.ended < starting]
        statuses = collections.Counter(p.status or p.error for p in posts)
        print("\ndatabase stopped under load: %d posts %s; stop took %.2f s; %d posts while "
              "down; receivers back %.2f s after the start" % (
                  len(posts), dict(statuses), stopped - stopping, len(during), up - starting))
        self.assertTrue(during)
        self.assertEqual({p.status for p in during}, {503})
        self.check_promise(posts, self.pg, "restarted")
        # The same processes: they recovered by themselves.
        self.assertEqual([r1.process.pid, r2.process.pid], pids)
        self.assertIsNone(r1.process.poll())
        self.assertIsNone(r2.process.poll())

    # c) one incident's flood taken by one receiver, then by two at once.
    def test_flood_of_one_incident_notifies_as_one_receiver(self):
        sink = cl.SmtpSink(self.ws)
        players, per_player = 120, 2  # the incident passes 10 and 100 players

        def flood(db, count):
            receivers = self.receivers(db, count, smtp=sink.port)
            mails_before = sink.count()
            if count == 1:
                url, ca = "http://127.0.0.1:%d" % receivers[0].port, None
            else:
                lb = self.balancer(receivers)
                url, ca = lb.url(), lb.ca
            posts = cl.Load(url, self.text, ca=ca, threads=16, limit=players * per_player,
                            seconds=60, players=players, prefix=db).start().join()
            self.assertEqual(collections.Counter(p.status for p in posts),
                             {200: players * per_player})
            self.wait(lambda: self.pg.sql(db, "SELECT count(*) FROM outbox WHERE state <> 'sent'")
                      == [["0"]], 30, "notices sent")
            time.sleep(1.0)  # a second sending of one notice would land by now
            incidents = self.pg.sql(db, "SELECT count(*), sum(reports), sum(players) FROM incidents")
            kinds = self.pg.sql(db, "SELECT kind, count(*) FROM outbox GROUP BY kind ORDER BY kind")
            return incidents, kinds, sink.count() - mails_before

        one = flood("alone", 1)
        two = flood("pair", 2)
        print("\nflood of %d reports from %d players: one receiver %s, two receivers %s" % (
            players * per_player, players, one, two))
        self.assertEqual(one[0], [["1", str(players * per_player), str(players)]])
        self.assertEqual(one[1], [["milestone", "2"], ["opened", "1"]])
        self.assertEqual(one[2], 3)
        self.assertEqual(two, one)


def main():
    global SERVER, REPORT_TOOL
    parser = argparse.ArgumentParser()
    parser.add_argument("--server")
    parser.add_argument("--report-tool")
    parser.add_argument("--list", action="store_true")
    args, rest = parser.parse_known_args()
    if args.list:
        for name in unittest.defaultTestLoader.getTestCaseNames(ClusterTest):
            print(name)
        return 0
    SERVER, REPORT_TOOL = args.server, args.report_tool
    missing = missing_parts()
    if missing:
        print("cluster tests skipped: missing %s" % ", ".join(str(m) for m in missing))
        return SKIP
    names = ["ClusterTest." + n if "." not in n else n for n in rest] or None
    suite = (unittest.defaultTestLoader.loadTestsFromNames(names, sys.modules[__name__]) if names
             else unittest.defaultTestLoader.loadTestsFromTestCase(ClusterTest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
