#pragma once
#include <cstddef>

namespace History {

// The numbered migrations: entry i takes a file from schema version i to i + 1.
// A released entry is never changed; a new schema adds an entry.
extern const char* const kMigrations[];
extern const size_t kMigrationCount;

// The bucket sizes (seconds) of chart_rollup, finest first, and the SQL that sums a
// group of traces into the columns after (target, level, bucket).
extern const int kRollupLevels[];
extern const size_t kRollupLevelCount;
extern const char* const kRollupSums;

}  // namespace History
