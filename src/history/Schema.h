#pragma once
#include <cstddef>

namespace History {

// The numbered migrations: entry i takes a file from schema version i to i + 1.
// A released entry is never changed; a new schema adds an entry.
extern const char* const kMigrations[];
extern const size_t kMigrationCount;

// Indexes that retention needs to find old traces and their runs without reading the
// whole file, "IF NOT EXISTS" (which reads the schema only, no write lock, when they
// are there). They are added to a file on its first retention, whatever its version:
// an index changes nothing that any build reads or writes, so a file keeps opening in
// the build that made it. A later migration that wants them creates them the same way.
extern const char* const kRetentionIndexes;

// Retention's statements on traces, hops and runs; ?1 is the cutoff. Each reaches its
// rows through an index (the plans are checked by the tests).
struct RetentionStatements {
  const char* Oldest;  // the time of the oldest trace (no parameter)
  const char* Hops;    // the hops of the old traces
  const char* Runs;    // the runs of the old traces that have no newer trace
  const char* Traces;  // the old traces
};
extern const RetentionStatements kRetention;

// The bucket sizes (seconds) of chart_rollup, finest first, and the SQL that sums a
// group of traces into the columns after (target, level, bucket).
extern const int kRollupLevels[];
extern const size_t kRollupLevelCount;
extern const char* const kRollupSums;

}  // namespace History
