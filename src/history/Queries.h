#pragma once
// Reading the history back: the targets it holds, the traces of a target in a time
// range with their hops and runs, and the chart's points aggregated per time bucket.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
  TraceSummary Summary;
};

// The first and last trace time of target; nullopt when it has none.
std::optional<std::pair<int64_t, int64_t>> TargetSpan(Database& db, const std::string& target);

// The traces of target with from <= time < to, oldest first, without their hops.
std::vector<StoredTrace> ReadTraces(Database& db, const std::string& target, int64_t from,
                                    int64_t to);
// The hops of one trace in hop order.
std::vector<HopRecord> ReadHops(Database& db, int64_t traceId);
std::optional<RunInfo> ReadRun(Database& db, int64_t runId);

// The chart never holds more points than this per series.
constexpr int kMaxChartPoints = 1000;

// The seconds one chart point covers so that [from, to) gives at most maxPoints.
int64_t BucketWidth(int64_t from, int64_t to, int maxPoints = kMaxChartPoints);

// The traces of one time bucket, aggregated.
struct ChartPoint {
  int64_t FirstTime = 0;  // the first and last trace in the bucket
  int64_t LastTime = 0;
  int64_t Traces = 0;
  bool HasValues = false;  // some trace of the bucket had hops
  double TargetLoss = 0;   // averages over the traces with hops
  double TargetAvg = 0;
  double WorstMiddleLoss = 0;
  double PeakLoss = 0;   // the greatest loss at the target or a middle hop
  int64_t Problems = 0;  // traces with a verdict other than none
  Verdict FurthestVerdict = Verdict::None;
};

// Where the chart's points are summed from: the traces one by one, or the fastest
// way, which takes the rollup buckets for long ranges (the same sums; a point may then
// begin up to one rollup bucket off the even grid).
enum class ChartSource { Fastest, Traces };

// The chart of target over [from, to): one point per non-empty bucket, oldest first,
// never more than maxPoints.
std::vector<ChartPoint> ReadChart(Database& db, const std::string& target, int64_t from, int64_t to,
                                  int maxPoints = kMaxChartPoints,
                                  ChartSource source = ChartSource::Fastest);

// What a range of one target's traces comes to.
struct RangeSummary {
  int64_t Traces = 0;
  int64_t Problems = 0;
  int64_t ByVerdict[4] = {0, 0, 0, 0};  // indexed by Verdict
  bool HasValues = false;               // some trace had hops
  double WorstTargetLoss = 0;
  double AverageDelay = 0;  // mean of the last hop's average delay
  double WorstDelay = 0;    // the greatest delay seen at the last hop (its Wrst)
};
RangeSummary SummariseRange(Database& db, const std::string& target, int64_t from, int64_t to);

// The trace of the range that shows the problem best: one with a problem before one
// without, then the greater loss at the target, then the greater middle loss, then
// the later one.
std::optional<StoredTrace> WorstTrace(Database& db, const std::string& target, int64_t from,
                                      int64_t to);
std::optional<StoredTrace> LatestTrace(Database& db, const std::string& target, int64_t from,
                                       int64_t to);

// One address at one place of a target's path over a range of traces: the hop number,
// the address (with a name it had), and how it did in the traces it answered in.
struct PathHop {
  int Number = 0;
  std::string Host;
  std::string Name;
  int64_t Traces = 0;    // traces in which it answered at this hop
  int64_t WithLoss = 0;  // of them, those with loss at this hop
  int64_t Problems = 0;  // of them, those in which it was a problem hop
  double MeanLoss = 0;
  double MaxLoss = 0;
  double MeanAvg = 0;  // the mean of its average delays
  double MaxWrst = 0;  // the worst delay it showed
};

// The most traces the path is summed over: the latest ones of a longer range (a week
// of one-minute cycles, read in a fraction of a second where three months of them
// would take seconds).
constexpr int64_t kPathMaxTraces = 10000;

// The path of target over [from, to): every address the traces saw at every hop, in
// hop order and, at one hop, the address seen most often first. Only the latest
// maxTraces traces of the range count.
std::vector<PathHop> PathInRange(Database& db, const std::string& target, int64_t from,
                                 int64_t to, int64_t maxTraces = kPathMaxTraces);

// The distinct places the range's traces were made from (address, network block,
// provider), the latest first; StartTime is that of the latest run with them.
std::vector<RunInfo> SourcesInRange(Database& db, const std::string& target, int64_t from,
                                    int64_t to);

}  // namespace History
