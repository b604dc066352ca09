#!/usr/bin/env python3
"""Posts COUNT reports of one incident from PLAYERS players (X-Forwarded-For) to the
report server on loopback, then counts the notices its outbox holds per channel and
kind. Bounded: exactly COUNT posts, each with a 10 s time-out."""
import concurrent.futures
import http.client
import sqlite3
import sys

port, body_file, data_dir = int(sys.argv[1]), sys.argv[2], sys.argv[3]
count, players = int(sys.argv[4]), int(sys.argv[5])
body = open(body_file, "rb").read()


def post(i):
    player = "10.9.%d.%d" % (i % players // 250, i % players % 250 + 1)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("POST", "/report", body, {
        "Content-Type": "application/x-www-form-urlencoded", "X-Forwarded-For": player})
    status = conn.getresponse().status
    conn.close()
    return status


with concurrent.futures.ThreadPoolExecutor(16) as pool:
    statuses = list(pool.map(post, range(count)))
ok = sum(1 for s in statuses if s == 200)
db = sqlite3.connect(data_dir + "/reports.sqlite")
incidents = db.execute("SELECT count(*), max(reports), max(players) FROM incidents").fetchone()
print("flood: %d posts, %d answered 200; incidents %d (reports %d, players %d)"
      % (count, ok, *incidents))
for channel, kind, n in db.execute(
        "SELECT channel, kind, count(*) FROM outbox GROUP BY channel, kind ORDER BY 1, 2"):
    print("flood: notices %s %s: %d" % (channel, kind, n))
print("flood: notices in all: %d" % db.execute("SELECT count(*) FROM outbox").fetchone())
