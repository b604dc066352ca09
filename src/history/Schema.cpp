#include "history/Schema.h"

namespace History {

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
    // last hop, the worst loss of the middle hops; NULL for a trace without hops), and
    // an index that answers the chart's range query without touching the table.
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
    " (target, time, target_loss, target_avg, worst_middle_loss, verdict);",
};

const size_t kMigrationCount = sizeof(kMigrations) / sizeof(kMigrations[0]);

}  // namespace History
