/*
 * Reads the stored history back: the targets and their spans, one target's traces in a half-open
 * range [from, to), their hops and runs, range summaries, the path the traces took and the sources
 * they came from. Most queries go through InRange, which binds the target and the range ends as ?1
 * to ?3. The row readers rely on fixed column positions, so a SELECT list and its reader must
 * change together. Charts come either straight from the traces or, for ChartSource::Fastest, from
 * whole chart_rollup buckets plus raw traces at the ragged ends.
 */
#include "history/Queries.h"

#include <algorithm>

#include "history/Schema.h"

namespace History {
namespace {

// The positions here are the indexes that TraceFrom reads, so the two change together.
constexpr const char* kTraceColumns =
    "id, run_id, time, target, destination, verdict, send_outcome, target_loss, target_avg, "
    "worst_middle_loss";

StoredTrace TraceFrom(const Statement& s) {
  StoredTrace t;
  t.Id = s.Int(0);
  t.RunId = s.Int(1);
  t.Trace.Time = s.Int(2);
  t.Trace.Target = s.Text(3);
  t.Trace.Destination = s.Text(4);
  t.Trace.TraceVerdict = VerdictFromInt(s.Int(5));
  t.Trace.Send = SendOutcomeFromInt(s.Int(6));
  // A NULL target_loss marks a trace stored without hop figures.
  t.Summary.HasHops = !s.IsNull(7);
  t.Summary.TargetLoss = s.Real(7);
  t.Summary.TargetAvg = s.Real(8);
  t.Summary.WorstMiddleLoss = s.Real(9);
  return t;
}

// A query over one target's traces in [from, to): ?1 is the target, ?2 and ?3 the ends.
Statement InRange(Database& db, const std::string& sql, const std::string& target, int64_t from,
                  int64_t to) {
  // Callers whose SQL has more parameters bind them on the returned statement.
  Statement s(db.Conn(), sql);
  s.Bind(1, target);
  s.Bind(2, from);
  s.Bind(3, to);
  return s;
}

// The traces of the range, in the given order.
std::string TracesInRange(const std::string& order) {
  // The order is pasted in as text because ORDER BY terms cannot be bound; every caller passes a
  // fixed string.
  return std::string("SELECT ") + kTraceColumns +
         " FROM traces WHERE target = ?1 AND time >= ?2 AND time < ?3 ORDER BY " + order;
}

std::optional<StoredTrace> OneTrace(Database& db, const std::string& order,
                                    const std::string& target, int64_t from, int64_t to) {
  Statement s = InRange(db, TracesInRange(order) + " LIMIT 1", target, from, to);
  // No row gives an empty optional.
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return TraceFrom(s);
}

}  // namespace

std::vector<TargetEntry> ListTargets(Database& db) {
  std::vector<TargetEntry> targets;
  Statement s(db.Conn(),
              "SELECT target, min(time), max(time), count(*) FROM traces GROUP BY target "
              "ORDER BY target");
  // The list is sorted by target, and each entry has its first and last trace time and its trace
  // count.
  while (s.Step() == SQLITE_ROW)
    targets.push_back(TargetEntry{s.Text(0), s.Int(1), s.Int(2), s.Int(3)});
  return targets;
}

std::optional<std::pair<int64_t, int64_t>> TargetSpan(Database& db, const std::string& target) {
  // Two lookups at the ends of the target's stretch of the index.
  Statement first(db.Conn(), "SELECT min(time) FROM traces WHERE target = ?1");
  Statement last(db.Conn(), "SELECT max(time) FROM traces WHERE target = ?1");
  first.Bind(1, target);
  last.Bind(1, target);
  // min() over no rows still yields one row holding NULL, so IsNull is what detects an unknown
  // target.
  if (first.Step() != SQLITE_ROW || first.IsNull(0) || last.Step() != SQLITE_ROW) return {};
  return std::make_pair(first.Int(0), last.Int(0));
}

std::vector<StoredTrace> ReadTraces(Database& db, const std::string& target, int64_t from,
                                    int64_t to) {
  std::vector<StoredTrace> traces;
  // The id breaks ties between traces that have the same time.
  Statement s = InRange(db, TracesInRange("time, id"), target, from, to);
  while (s.Step() == SQLITE_ROW) traces.push_back(TraceFrom(s));
  return traces;
}

std::vector<HopRecord> ReadHops(Database& db, int64_t traceId) {
  std::vector<HopRecord> hops;
  Statement s(db.Conn(),
              "SELECT number, host, name, loss, snt, last, avg, best, wrst, stdev, problem "
              "FROM hops WHERE trace_id = ?1 ORDER BY number");
  s.Bind(1, traceId);
  while (s.Step() == SQLITE_ROW) {
    HopRecord h;
    h.Number = static_cast<int>(s.Int(0));
    h.Host = s.Text(1);
    h.Name = s.Text(2);
    h.Loss = s.Real(3);
    h.Snt = static_cast<int>(s.Int(4));
    h.Last = s.Real(5);
    h.Avg = s.Real(6);
    h.Best = s.Real(7);
    h.Wrst = s.Real(8);
    h.StDev = s.Real(9);
    h.Problem = s.Int(10) != 0;
    hops.push_back(std::move(h));
  }
  return hops;
}

std::optional<RunInfo> ReadRun(Database& db, int64_t runId) {
  Statement s(db.Conn(),
              "SELECT start_time, criteria, loss_low, loss_high, public_ip, network, provider "
              "FROM runs WHERE id = ?1");
  s.Bind(1, runId);
  // An id with no run row gives an empty optional.
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  RunInfo run;
  run.StartTime = s.Int(0);
  run.Criteria = s.Text(1);
  run.LossLow = s.Real(2);
  run.LossHigh = s.Real(3);
  run.PublicIP = s.Text(4);
  run.Network = s.Text(5);
  run.Provider = s.Text(6);
  return run;
}

int64_t BucketWidth(int64_t from, int64_t to, int maxPoints) {
  // This is the ceiling of span over points, with both held at 1 or more: from 0 to 1000 with 300
  // points gives (1000 + 299) / 300 = 4, so 250 buckets.
  const int64_t span = std::max<int64_t>(1, to - from);
  const int64_t points = std::max(1, maxPoints);
  return std::max<int64_t>(1, (span + points - 1) / points);
}

namespace {

ChartPoint PointFrom(const Statement& s) {
  ChartPoint p;
  // Column 0, the bucket number, is skipped; both chart queries keep columns 1 to 10 in this
  // order.
  p.FirstTime = s.Int(1);
  p.LastTime = s.Int(2);
  p.Traces = s.Int(3);
  p.HasValues = s.Int(4) > 0;
  p.TargetLoss = s.Real(5);
  p.TargetAvg = s.Real(6);
  p.WorstMiddleLoss = s.Real(7);
  p.PeakLoss = s.Real(8);
  p.Problems = s.Int(9);
  p.FurthestVerdict = VerdictFromInt(s.Int(10));
  return p;
}

std::vector<ChartPoint> ReadChartFromTraces(Database& db, const std::string& target, int64_t from,
                                            int64_t to, int64_t width) {
  // The peak is, for each trace, the larger of the target loss and the worst middle loss, with
  // NULL counted as 0; max(verdict) keeps the highest verdict code.
  std::vector<ChartPoint> points;
  // Served from the chart index alone: the range of one target, in time order.
  Statement s = InRange(db,
                        "SELECT (time - ?2) / ?4 AS bucket, min(time), max(time), count(*), "
                        "count(target_loss), avg(target_loss), avg(target_avg), "
                        "avg(worst_middle_loss), "
                        "max(max(coalesce(target_loss, 0), coalesce(worst_middle_loss, 0))), "
                        "sum(verdict <> 0), max(verdict) "
                        "FROM traces WHERE target = ?1 AND time >= ?2 AND time < ?3 "
                        "GROUP BY bucket ORDER BY bucket",
                        target, from, to);
  // With from 1000 and width 60, a trace at 1130 lands in bucket (1130 - 1000) / 60 = 2; buckets
  // with no traces give no point.
  s.Bind(4, width);
  while (s.Step() == SQLITE_ROW) points.push_back(PointFrom(s));
  return points;
}

// One trace as a rollup row. Each ragged end is a range of its own so that it is
// looked up in the chart index rather than scanned for.
#define RAW_PART                                                                          \
  "SELECT time, time, time, 1, target_loss IS NOT NULL, coalesce(target_loss, 0),"        \
  " coalesce(target_avg, 0), coalesce(worst_middle_loss, 0),"                             \
  " max(coalesce(target_loss, 0), coalesce(worst_middle_loss, 0)), verdict <> 0, verdict" \
  " FROM traces"

// Whole rollup buckets inside the range, single traces at its two ragged ends; every
// chart bucket is a whole number of rollup buckets counted from the first whole one.
std::vector<ChartPoint> ReadChartFromRollup(Database& db, const std::string& target, int64_t from,
                                            int64_t to, int64_t level, int64_t width,
                                            int64_t innerFrom, int64_t innerTo) {
  std::vector<ChartPoint> points;
  // Raw traces are shaped like rollup rows: valued is 1 only when target_loss is set, and the sums
  // use 0 for NULL. So sum(sum_loss) / sum(valued) averages as avg() would, and gives NULL where
  // no trace has figures.
  Statement s =
      InRange(db,
              "WITH parts (at, first_time, last_time, traces, valued, sum_loss, sum_avg, "
              "sum_middle, peak_loss, problems, furthest) AS ("
              " SELECT bucket, first_time, last_time, traces, valued, sum_loss, sum_avg,"
              " sum_middle, peak_loss, problems, furthest FROM chart_rollup"
              " WHERE target = ?1 AND level = ?4 AND bucket >= ?5 AND bucket < ?6"
              " UNION ALL " RAW_PART
              " WHERE target = ?1 AND time >= ?2 AND time < ?5"
              " UNION ALL " RAW_PART
              " WHERE target = ?1 AND time >= ?6 AND time < ?3)"
              "SELECT (at - ?5) / ?7 AS b, min(first_time), max(last_time), sum(traces),"
              " sum(valued), sum(sum_loss) / sum(valued), sum(sum_avg) / sum(valued),"
              " sum(sum_middle) / sum(valued), max(peak_loss), sum(problems), max(furthest)"
              " FROM parts GROUP BY b ORDER BY b",
              target, from, to);
  s.Bind(4, level);
  s.Bind(5, innerFrom);
  s.Bind(6, innerTo);
  // With innerFrom 3600 and width 7200, a rollup bucket at 10800 lands in b = 1.
  s.Bind(7, width);
  while (s.Step() == SQLITE_ROW) points.push_back(PointFrom(s));
  return points;
}

}  // namespace

std::vector<ChartPoint> ReadChart(Database& db, const std::string& target, int64_t from, int64_t to,
                                  int maxPoints, ChartSource source) {
  // Two fewer points are asked for because each ragged end may add one; other sources, or no
  // usable level, read the raw traces with the full maxPoints.
  if (source == ChartSource::Fastest) {
    // The two ragged ends may each add a point.
    const int64_t wanted = BucketWidth(from, to, std::max(1, maxPoints - 2));
    // Walks kRollupLevels from the last entry back and takes the first level no wider than wanted.
    for (size_t i = kRollupLevelCount; i-- > 0;) {
      const int64_t level = kRollupLevels[i];
      if (level > wanted) continue;
      // The ends are rounded inward to multiples of level: level 3600, from 5000 and to 20000 give
      // 7200 and 18000.
      const int64_t innerFrom = (from + level - 1) / level * level;
      const int64_t innerTo = to / level * level;
      // When no whole rollup bucket fits, the loop stops and the raw traces are read instead.
      if (innerTo <= innerFrom) break;
      // Rounded up so that each chart bucket holds whole rollup buckets: wanted 5000 at level 3600
      // gives 7200.
      const int64_t width = (wanted + level - 1) / level * level;
      return ReadChartFromRollup(db, target, from, to, level, width, innerFrom, innerTo);
    }
  }
  return ReadChartFromTraces(db, target, from, to, BucketWidth(from, to, maxPoints));
}

RangeSummary SummariseRange(Database& db, const std::string& target, int64_t from, int64_t to) {
  RangeSummary r;
  // WorstDelay is the largest, over the range, of each trace's last-hop wrst.
  Statement s = InRange(db,
                        "SELECT count(*), sum(verdict = 1), sum(verdict = 2), sum(verdict = 3), "
                        "count(target_loss), max(target_loss), avg(target_avg), "
                        "max((SELECT wrst FROM hops WHERE trace_id = traces.id "
                        "ORDER BY number DESC LIMIT 1)) "
                        "FROM traces WHERE target = ?1 AND time >= ?2 AND time < ?3",
                        target, from, to);
  // A failed step leaves the default summary.
  if (s.Step() != SQLITE_ROW) return r;
  r.Traces = s.Int(0);
  r.ByVerdict[1] = s.Int(1);
  r.ByVerdict[2] = s.Int(2);
  r.ByVerdict[3] = s.Int(3);
  // Verdict 0 takes whatever codes 1 to 3 leave: 10 traces with 2, 1 and 0 of those codes give 7
  // here and Problems = 3.
  r.ByVerdict[0] = r.Traces - r.ByVerdict[1] - r.ByVerdict[2] - r.ByVerdict[3];
  r.Problems = r.Traces - r.ByVerdict[0];
  r.HasValues = s.Int(4) > 0;
  r.WorstTargetLoss = s.Real(5);
  r.AverageDelay = s.Real(6);
  r.WorstDelay = s.Real(7);
  return r;
}

std::optional<StoredTrace> WorstTrace(Database& db, const std::string& target, int64_t from,
                                      int64_t to) {
  // Problem traces come first, then higher target loss and middle loss. NULL counts as -1, so a
  // trace without figures ranks below one with zero loss; the newest wins ties.
  return OneTrace(db,
                  "(verdict <> 0) DESC, coalesce(target_loss, -1) DESC, "
                  "coalesce(worst_middle_loss, -1) DESC, time DESC, id DESC",
                  target, from, to);
}

std::optional<StoredTrace> LatestTrace(Database& db, const std::string& target, int64_t from,
                                       int64_t to) {
  return OneTrace(db, "time DESC, id DESC", target, from, to);
}

std::vector<PathHop> PathInRange(Database& db, const std::string& target, int64_t from,
                                 int64_t to, int64_t maxTraces) {
  std::vector<PathHop> path;
  // Only the newest maxTraces traces count. Hops group by number and host, so a hop answered by
  // several hosts gives one entry for each host, the most seen first.
  Statement s = InRange(db,
                        "SELECT h.number, h.host, max(h.name), count(*), sum(h.loss > 0), "
                        "sum(h.problem), avg(h.loss), max(h.loss), avg(h.avg), max(h.wrst) "
                        "FROM (SELECT id FROM traces "
                        "WHERE target = ?1 AND time >= ?2 AND time < ?3 "
                        "ORDER BY time DESC, id DESC LIMIT ?4) t JOIN hops h ON h.trace_id = t.id "
                        "GROUP BY h.number, h.host ORDER BY h.number, count(*) DESC, h.host",
                        target, from, to);
  // A negative limit means no limit in SQLite.
  s.Bind(4, maxTraces);
  while (s.Step() == SQLITE_ROW) {
    PathHop hop;
    hop.Number = static_cast<int>(s.Int(0));
    hop.Host = s.Text(1);
    hop.Name = s.Text(2);
    hop.Traces = s.Int(3);
    hop.WithLoss = s.Int(4);
    hop.Problems = s.Int(5);
    hop.MeanLoss = s.Real(6);
    hop.MaxLoss = s.Real(7);
    hop.MeanAvg = s.Real(8);
    hop.MaxWrst = s.Real(9);
    path.push_back(std::move(hop));
  }
  return path;
}

std::vector<RunInfo> SourcesInRange(Database& db, const std::string& target, int64_t from,
                                    int64_t to) {
  std::vector<RunInfo> sources;
  // Gives one entry for each public address, network and provider of the runs behind the range's
  // traces, with each one's latest start, newest first; the other RunInfo fields stay at their
  // defaults.
  Statement s = InRange(db,
                        "SELECT max(r.start_time), r.public_ip, r.network, r.provider FROM runs r "
                        "WHERE r.id IN (SELECT run_id FROM traces "
                        "WHERE target = ?1 AND time >= ?2 AND time < ?3) "
                        "GROUP BY r.public_ip, r.network, r.provider ORDER BY 1 DESC",
                        target, from, to);
  while (s.Step() == SQLITE_ROW) {
    RunInfo run;
    run.StartTime = s.Int(0);
    run.PublicIP = s.Text(1);
    run.Network = s.Text(2);
    run.Provider = s.Text(3);
    sources.push_back(std::move(run));
  }
  return sources;
}

}  // namespace History
