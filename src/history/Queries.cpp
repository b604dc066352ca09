#include "history/Queries.h"

#include <algorithm>

namespace History {
namespace {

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
  t.Summary.HasHops = !s.IsNull(7);
  t.Summary.TargetLoss = s.Real(7);
  t.Summary.TargetAvg = s.Real(8);
  t.Summary.WorstMiddleLoss = s.Real(9);
  return t;
}

std::optional<StoredTrace> OneTrace(Database& db, const std::string& order,
                                    const std::string& target, int64_t from, int64_t to) {
  Statement s(db.Conn(), std::string("SELECT ") + kTraceColumns +
                             " FROM traces WHERE target = ?1 AND time >= ?2 AND time < ?3 "
                             "ORDER BY " +
                             order + " LIMIT 1");
  s.Bind(1, target);
  s.Bind(2, from);
  s.Bind(3, to);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return TraceFrom(s);
}

}  // namespace

std::vector<TargetEntry> ListTargets(Database& db) {
  std::vector<TargetEntry> targets;
  Statement s(db.Conn(),
              "SELECT target, min(time), max(time), count(*) FROM traces GROUP BY target "
              "ORDER BY target");
  while (s.Step() == SQLITE_ROW)
    targets.push_back(TargetEntry{s.Text(0), s.Int(1), s.Int(2), s.Int(3)});
  return targets;
}

std::vector<StoredTrace> ReadTraces(Database& db, const std::string& target, int64_t from,
                                    int64_t to) {
  std::vector<StoredTrace> traces;
  Statement s(db.Conn(), std::string("SELECT ") + kTraceColumns +
                             " FROM traces WHERE target = ?1 AND time >= ?2 AND time < ?3 "
                             "ORDER BY time, id");
  s.Bind(1, target);
  s.Bind(2, from);
  s.Bind(3, to);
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
  const int64_t span = std::max<int64_t>(1, to - from);
  const int64_t points = std::max(1, maxPoints);
  return std::max<int64_t>(1, (span + points - 1) / points);
}

std::vector<ChartPoint> ReadChart(Database& db, const std::string& target, int64_t from, int64_t to,
                                  int maxPoints) {
  std::vector<ChartPoint> points;
  // Served from the chart index alone: the range of one target, in time order.
  Statement s(db.Conn(),
              "SELECT (time - ?2) / ?4 AS bucket, min(time), max(time), count(*), "
              "count(target_loss), avg(target_loss), avg(target_avg), avg(worst_middle_loss), "
              "max(max(coalesce(target_loss, 0), coalesce(worst_middle_loss, 0))), "
              "sum(verdict <> 0), max(verdict) "
              "FROM traces WHERE target = ?1 AND time >= ?2 AND time < ?3 "
              "GROUP BY bucket ORDER BY bucket");
  s.Bind(1, target);
  s.Bind(2, from);
  s.Bind(3, to);
  s.Bind(4, BucketWidth(from, to, maxPoints));
  while (s.Step() == SQLITE_ROW) {
    ChartPoint p;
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
    points.push_back(p);
  }
  return points;
}

RangeSummary SummariseRange(Database& db, const std::string& target, int64_t from, int64_t to) {
  RangeSummary r;
  Statement s(db.Conn(),
              "SELECT count(*), sum(verdict = 1), sum(verdict = 2), sum(verdict = 3), "
              "count(target_loss), max(target_loss), avg(target_avg), "
              "max((SELECT wrst FROM hops WHERE trace_id = traces.id "
              "ORDER BY number DESC LIMIT 1)) "
              "FROM traces WHERE target = ?1 AND time >= ?2 AND time < ?3");
  s.Bind(1, target);
  s.Bind(2, from);
  s.Bind(3, to);
  if (s.Step() != SQLITE_ROW) return r;
  r.Traces = s.Int(0);
  r.ByVerdict[1] = s.Int(1);
  r.ByVerdict[2] = s.Int(2);
  r.ByVerdict[3] = s.Int(3);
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
  return OneTrace(db,
                  "(verdict <> 0) DESC, coalesce(target_loss, -1) DESC, "
                  "coalesce(worst_middle_loss, -1) DESC, time DESC, id DESC",
                  target, from, to);
}

std::optional<StoredTrace> LatestTrace(Database& db, const std::string& target, int64_t from,
                                       int64_t to) {
  return OneTrace(db, "time DESC, id DESC", target, from, to);
}

std::vector<RunInfo> SourcesInRange(Database& db, const std::string& target, int64_t from,
                                    int64_t to) {
  std::vector<RunInfo> sources;
  Statement s(db.Conn(),
              "SELECT max(r.start_time), r.public_ip, r.network, r.provider FROM runs r "
              "WHERE r.id IN (SELECT run_id FROM traces "
              "WHERE target = ?1 AND time >= ?2 AND time < ?3) "
              "GROUP BY r.public_ip, r.network, r.provider ORDER BY 1 DESC");
  s.Bind(1, target);
  s.Bind(2, from);
  s.Bind(3, to);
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
