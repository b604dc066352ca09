#!/usr/bin/env bash
# Several receivers on one PostgreSQL database, on loopback only, bounded in time:
#   bench/cluster_bench.sh [--build DIR] [--seconds 20] [--reports 1000000,10000000]
#                          [--copy-from N] [--pg-dir DIR] [--no-throughput] [--drop-after]
# 1. accepted reports a second and p50/p90/p99 (wrk) for one receiver on SQLite, one and
#    two receivers on PostgreSQL through HAProxy (plain HTTP and TLS), in one run;
# 2. the support pages' queries at each data set size, the data sets written by
#    `report_tool dataset` (the desktop program's composer). 10,000,000 reports take
#    about 21 GB; written through the store at several hundred a second they take hours
#    on two cores, so `--copy-from 100000` writes 100,000 with report_tool and builds the
#    larger sets from copies of them in SQL (about 25 minutes for 10,000,000 here).
#    Keep them with --pg-dir for later runs. A full run here:
#      bench/cluster_bench.sh --reports 100000,1000000,10000000 --copy-from 100000 \
#        --pg-dir /var/tmp/mtrk-cluster-bench --runs 3
# Needs a build with the server, report_tool and storequeries, plus wrk, HAProxy and
# PostgreSQL 15; as root the database runs as `nobody`.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/cluster/cluster_bench.py" "$@"
