#include "history/Schema.h"

namespace History {

// The sums of a group of traces as chart_rollup keeps them.
#define ROLLUP_SUMS                                                                         \
  " count(*), count(target_loss), total(target_loss), total(target_avg),"                   \
  " total(worst_middle_loss),"                                                              \
  " max(max(coalesce(target_loss, 0), coalesce(worst_middle_loss, 0))), sum(verdict <> 0)," \
  " max(verdict), min(time), max(time)"

const char* const kRollupSums = ROLLUP_SUMS;
const int kRollupLevels[] = {300, 1800};
const size_t kRollupLevelCount = sizeof(kRollupLevels) / sizeof(kRollupLevels[0]);

const char* const kMigrations[] = {
    // 0 -> 1: runs, the trace of each target, and the hops of each trace.
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " start_time INTEGER NOT NULL,"
    " criteria TEXT NOT NULL,"
    " loss_low REAL NOT NULL,"
    " loss_high REAL NOT NULL,"
    " public_ip TEXT NOT NULL,"
    " network TEXT NOT NULL,"
    " provider TEXT NOT NULL);"
    "CREATE TABLE traces ("
    " id INTEGER PRIMARY KEY,"
    " run_id INTEGER NOT NULL REFERENCES runs(id),"
    " time INTEGER NOT NULL,"
    " target TEXT NOT NULL,"
    " destination TEXT NOT NULL,"
    " verdict INTEGER NOT NULL,"
    " send_outcome INTEGER NOT NULL);"
    "CREATE INDEX traces_by_target_time ON traces (target, time);"
    "CREATE TABLE hops ("
    " trace_id INTEGER NOT NULL REFERENCES traces(id),"
    " number INTEGER NOT NULL,"
    " host TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " loss REAL NOT NULL,"
    " snt INTEGER NOT NULL,"
    " last REAL NOT NULL,"
    " avg REAL NOT NULL,"
    " best REAL NOT NULL,"
    " wrst REAL NOT NULL,"
    " stdev REAL NOT NULL,"
    " problem INTEGER NOT NULL,"
    " PRIMARY KEY (trace_id, number)) WITHOUT ROWID;",

    // 1 -> 2: the chart's figures of each trace kept beside it (loss and delay at the
    // last hop, the worst loss of the middle hops; NULL for a trace without hops), an
    // index that answers the chart's range query without touching the table, and the
    // traces summed per target in five-minute and half-hour buckets, so that a month
    // charts from as few rows as a day.
    "ALTER TABLE traces ADD COLUMN target_loss REAL;"
    "ALTER TABLE traces ADD COLUMN target_avg REAL;"
    "ALTER TABLE traces ADD COLUMN worst_middle_loss REAL;"
    "UPDATE traces SET"
    " target_loss = (SELECT loss FROM hops WHERE trace_id = traces.id"
    "  ORDER BY number DESC LIMIT 1),"
    " target_avg = (SELECT avg FROM hops WHERE trace_id = traces.id"
    "  ORDER BY number DESC LIMIT 1),"
    " worst_middle_loss = (SELECT coalesce(max(h.loss), 0) FROM hops h"
    "  WHERE h.trace_id = traces.id AND h.number >= 3"
    "  AND h.number < (SELECT max(number) FROM hops WHERE trace_id = traces.id))"
    " WHERE EXISTS (SELECT 1 FROM hops WHERE trace_id = traces.id);"
    "DROP INDEX traces_by_target_time;"
    "CREATE INDEX traces_chart ON traces"
    " (target, time, target_loss, target_avg, worst_middle_loss, verdict);"
    "CREATE TABLE chart_rollup ("
    " target TEXT NOT NULL,"
    " level INTEGER NOT NULL,"   // seconds a bucket covers
    " bucket INTEGER NOT NULL,"  // its start, a multiple of level
    " traces INTEGER NOT NULL,"
    " valued INTEGER NOT NULL,"  // traces with hops
    " sum_loss REAL NOT NULL,"
    " sum_avg REAL NOT NULL,"
    " sum_middle REAL NOT NULL,"
    " peak_loss REAL NOT NULL,"
    " problems INTEGER NOT NULL,"
    " furthest INTEGER NOT NULL,"
    " first_time INTEGER NOT NULL,"
    " last_time INTEGER NOT NULL,"
    " PRIMARY KEY (target, level, bucket)) WITHOUT ROWID;"
    "INSERT INTO chart_rollup SELECT target, 300, (time / 300) * 300," ROLLUP_SUMS
    " FROM traces GROUP BY target, time / 300;"
    "INSERT INTO chart_rollup SELECT target, 1800, (time / 1800) * 1800," ROLLUP_SUMS
    " FROM traces GROUP BY target, time / 1800;",
};

const size_t kMigrationCount = sizeof(kMigrations) / sizeof(kMigrations[0]);

const char* const kRetentionIndexes =
    "CREATE INDEX IF NOT EXISTS traces_by_time ON traces (time);"
    "CREATE INDEX IF NOT EXISTS traces_by_run ON traces (run_id, time);";

const RetentionStatements kRetention = {
    "SELECT min(time) FROM traces",
    "DELETE FROM hops WHERE trace_id IN (SELECT id FROM traces WHERE time < ?1)",
    "DELETE FROM runs WHERE id IN (SELECT run_id FROM traces WHERE time < ?1) "
    "AND NOT EXISTS (SELECT 1 FROM traces WHERE run_id = runs.id AND time >= ?1)",
    "DELETE FROM traces WHERE time < ?1",
};

}  // namespace History
