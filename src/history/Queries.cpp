#include "history/Queries.h"

namespace History {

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
  Statement s(db.Conn(),
              "SELECT id, run_id, time, target, destination, verdict, send_outcome FROM traces "
              "WHERE target = ?1 AND time >= ?2 AND time < ?3 ORDER BY time, id");
  s.Bind(1, target);
  s.Bind(2, from);
  s.Bind(3, to);
  while (s.Step() == SQLITE_ROW) {
    StoredTrace t;
    t.Id = s.Int(0);
    t.RunId = s.Int(1);
    t.Trace.Time = s.Int(2);
    t.Trace.Target = s.Text(3);
    t.Trace.Destination = s.Text(4);
    t.Trace.TraceVerdict = VerdictFromInt(s.Int(5));
    t.Trace.Send = SendOutcomeFromInt(s.Int(6));
    traces.push_back(std::move(t));
  }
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

}  // namespace History
