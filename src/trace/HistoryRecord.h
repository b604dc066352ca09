#pragma once
// What the history keeps of a run and of each traced target, made from the worker's
// own records.
#include <cstdint>
#include <functional>
#include <string>

#include "history/Records.h"
#include "trace/HopAnalysis.h"
#include "trace/RunValues.h"
#include "trace/TargetResult.h"

namespace Trace {

// The run as the history keeps it: its start, its criterion and thresholds, and where
// it ran from (the public address, the network block and the provider, when known).
History::RunInfo HistoryRunOf(const RunValues& values, const std::string& criteria,
                              const RunState& run, int64_t startTime);

// One target's trace as the history keeps it. nameOf gives a hop's resolved name, or
// the address text itself when it has none (the history then keeps no name).
History::TraceRecord HistoryTraceOf(const TargetResult& result, int64_t time,
                                    const std::function<std::string(const std::string&)>& nameOf);

}  // namespace Trace
