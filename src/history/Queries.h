#pragma once
// Reading the history back: the targets it holds, the traces of a target in a time
// range with their hops and runs, and the chart's points aggregated per time bucket.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/Database.h"
#include "history/Records.h"

namespace History {

struct TargetEntry {
  std::string Target;
  int64_t FirstTime = 0;
  int64_t LastTime = 0;
  int64_t Traces = 0;
};

// Every target in the history, in text order. Empty when the file cannot be read.
std::vector<TargetEntry> ListTargets(Database& db);

struct StoredTrace {
  int64_t Id = 0;
  int64_t RunId = 0;
  TraceRecord Trace;  // without hops unless read with them
};

// The traces of target with from <= time < to, oldest first, without their hops.
std::vector<StoredTrace> ReadTraces(Database& db, const std::string& target, int64_t from,
                                    int64_t to);
// The hops of one trace in hop order.
std::vector<HopRecord> ReadHops(Database& db, int64_t traceId);
std::optional<RunInfo> ReadRun(Database& db, int64_t runId);

}  // namespace History
