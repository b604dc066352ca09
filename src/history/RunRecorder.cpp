/*
 * Writes each target's trace into the history file, opening the file only on the first Record.
 * Write puts the run row (once per open file), the trace with its summary figures, its hops and
 * its chart_rollup buckets into one IMMEDIATE transaction. Record replaces a damaged file and
 * retries once; on any other failure it shows one line and closes the connection. m_runId carries
 * the run's row id between targets and is 0 whenever the current file has no row for the run yet,
 * and Finish checkpoints and closes.
 */
#include "history/RunRecorder.h"

#include <algorithm>

#include "history/Schema.h"

namespace History {

std::string HistoryFailureLine(const std::string& path, const std::string& reason) {
  return "<span style=\"color:#FF0000;\">История трассировок не записана</span> " + path + ": " +
         reason;
}

std::string HistoryDamagedLine(const std::string& movedTo) {
  return "<span style=\"color:#FF0000;\">Файл истории трассировок повреждён</span>, он "
         "переименован в " +
         movedTo + ", начата новая история";
}

RunRecorder::RunRecorder(std::string path) : m_path(std::move(path)) {}

RunRecorder::~RunRecorder() = default;

// Clearing m_runId means a Record after Finish inserts a fresh run row; the checkpoint's result is
// not checked.
void RunRecorder::Finish() {
  if (!m_db.IsOpen()) return;
  // A reader in the middle of a query holds the checkpoint off; the file's log
  // keeps the traces safe until the next one.
  m_db.Conn().Exec("PRAGMA wal_checkpoint(TRUNCATE);");
  m_db.Close();
  m_runId = 0;
}

// m_failureShown is set here and never cleared, so only the first failure of this recorder's
// lifetime reaches the console.
void RunRecorder::Fail(std::vector<std::string>& lines, const std::string& reason) {
  if (m_failureShown) return;
  m_failureShown = true;
  lines.push_back(HistoryFailureLine(m_path, reason));
}

// A damaged file moved aside is reported even when the open then fails; the open failure goes
// through Fail, so it stays quiet if a failure was already shown.
bool RunRecorder::EnsureOpen(std::vector<std::string>& lines) {
  if (m_db.IsOpen()) return true;
  const OpenOutcome opened = m_db.Open(m_path, Database::Role::Writer);
  if (!opened.MovedAside.empty()) lines.push_back(HistoryDamagedLine(opened.MovedAside));
  if (!opened.Ok) {
    Fail(lines, opened.Error);
    return false;
  }
  return true;
}

std::vector<std::string> RunRecorder::Record(const RunInfo& run, const TraceRecord& trace) {
  std::vector<std::string> lines;
  if (!EnsureOpen(lines)) return lines;
  int code = Write(run, trace);
  if (IsDamageCode(code)) {
    // The file went bad under us: keep it for inspection and go on in a new one.
    m_runId = 0;
    const OpenOutcome replaced = m_db.ReplaceDamaged();
    if (!replaced.MovedAside.empty()) lines.push_back(HistoryDamagedLine(replaced.MovedAside));
    if (!replaced.Ok) {
      Fail(lines, replaced.Error);
      return lines;
    }
    code = Write(run, trace);
  }
  if (code != SQLITE_OK) {
    std::string reason = m_reason;
    // When SQLite's own text is empty or only says that no error occurred, the code's generic text
    // is used instead.
    if (reason.empty() || reason == "not an error") reason = sqlite3_errstr(code);
    Fail(lines, reason);
    // A file that cannot be written now may be writable for the next target
    // (a lock released, space freed): open afresh then.
    m_db.Close();
    m_runId = 0;
  }
  return lines;
}

// BEGIN IMMEDIATE takes the write lock before anything is inserted, so a busy file fails here with
// nothing to undo; every later failure rolls the whole target back and returns SQLite's code.
int RunRecorder::Write(const RunInfo& run, const TraceRecord& trace) {
  Connection& c = m_db.Conn();
  m_reason.clear();
  int code = c.Exec("BEGIN IMMEDIATE;");
  if (code != SQLITE_OK) {
    m_reason = c.ErrorText();
    return code;
  }
  auto fail = [&](int failure) {
    // The reason is read before the rollback replaces it.
    m_reason = c.ErrorText();
    c.Exec("ROLLBACK;");
    return failure;
  };
  const bool newRun = m_runId == 0;
  if (newRun) {
    Statement insertRun(c,
                        "INSERT INTO runs (start_time, criteria, loss_low, loss_high, public_ip, "
                        "network, provider) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insertRun.Bind(1, run.StartTime);
    insertRun.Bind(2, run.Criteria);
    insertRun.Bind(3, run.LossLow);
    insertRun.Bind(4, run.LossHigh);
    insertRun.Bind(5, run.PublicIP);
    insertRun.Bind(6, run.Network);
    insertRun.Bind(7, run.Provider);
    code = insertRun.Step();
    if (code != SQLITE_DONE) return fail(code);
    m_runId = c.LastInsertRowId();
  }
  // Only a run row inserted by this call is rolled back with the trace, so only then does m_runId
  // return to 0; a row from an earlier commit stays valid.
  auto undo = [&](int failure) {
    if (newRun) m_runId = 0;
    return fail(failure);
  };

  Statement insertTrace(c,
                        "INSERT INTO traces (run_id, time, target, destination, verdict, "
                        "send_outcome, target_loss, target_avg, worst_middle_loss) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  insertTrace.Bind(1, m_runId);
  insertTrace.Bind(2, trace.Time);
  insertTrace.Bind(3, trace.Target);
  insertTrace.Bind(4, trace.Destination);
  insertTrace.Bind(5, static_cast<int>(trace.TraceVerdict));
  insertTrace.Bind(6, static_cast<int>(trace.Send));
  const TraceSummary summary = Summarise(trace.Hops);
  if (summary.HasHops) {
    insertTrace.Bind(7, summary.TargetLoss);
    insertTrace.Bind(8, summary.TargetAvg);
    insertTrace.Bind(9, summary.WorstMiddleLoss);
  }  // else the three stay NULL: an unread report has no figures
  code = insertTrace.Step();
  if (code != SQLITE_DONE) return undo(code);
  const int64_t traceId = c.LastInsertRowId();

  Statement insertHop(c,
                      "INSERT INTO hops (trace_id, number, host, name, loss, snt, last, avg, "
                      "best, wrst, stdev, problem) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                      "?10, ?11, ?12)");
  for (const HopRecord& hop : trace.Hops) {
    // The one prepared statement is reset and rebound for each hop; a failed hop rolls back the
    // trace and every hop before it.
    insertHop.Reset();
    insertHop.Bind(1, traceId);
    insertHop.Bind(2, hop.Number);
    insertHop.Bind(3, hop.Host);
    insertHop.Bind(4, hop.Name);
    insertHop.Bind(5, hop.Loss);
    insertHop.Bind(6, hop.Snt);
    insertHop.Bind(7, hop.Last);
    insertHop.Bind(8, hop.Avg);
    insertHop.Bind(9, hop.Best);
    insertHop.Bind(10, hop.Wrst);
    insertHop.Bind(11, hop.StDev);
    insertHop.Bind(12, hop.Problem ? 1 : 0);
    code = insertHop.Step();
    if (code != SQLITE_DONE) return undo(code);
  }

  // The trace joins its bucket of every rollup level.
  Statement rollup(c,
                   "INSERT INTO chart_rollup (target, level, bucket, traces, valued, sum_loss, "
                   "sum_avg, sum_middle, peak_loss, problems, furthest, first_time, last_time) "
                   "VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11) "
                   "ON CONFLICT (target, level, bucket) DO UPDATE SET "
                   "traces = traces + 1, valued = valued + excluded.valued, "
                   "sum_loss = sum_loss + excluded.sum_loss, sum_avg = sum_avg + excluded.sum_avg, "
                   "sum_middle = sum_middle + excluded.sum_middle, "
                   "peak_loss = max(peak_loss, excluded.peak_loss), "
                   "problems = problems + excluded.problems, "
                   "furthest = max(furthest, excluded.furthest), "
                   "first_time = min(first_time, excluded.first_time), "
                   "last_time = max(last_time, excluded.last_time)");
  for (size_t i = 0; i < kRollupLevelCount; ++i) {
    const int64_t level = kRollupLevels[i];
    rollup.Reset();
    rollup.Bind(1, trace.Target);
    rollup.Bind(2, level);
    // Integer division floors the time to its bucket: a trace at 1000 joins bucket 900 at level
    // 300 and bucket 0 at level 1800. A trace without hops adds 1 to traces and 0 to valued and to
    // every sum.
    rollup.Bind(3, trace.Time / level * level);
    rollup.Bind(4, summary.HasHops ? 1 : 0);
    rollup.Bind(5, summary.TargetLoss);
    rollup.Bind(6, summary.TargetAvg);
    rollup.Bind(7, summary.WorstMiddleLoss);
    rollup.Bind(8, std::max(summary.TargetLoss, summary.WorstMiddleLoss));
    rollup.Bind(9, trace.TraceVerdict != Verdict::None ? 1 : 0);
    rollup.Bind(10, static_cast<int>(trace.TraceVerdict));
    rollup.Bind(11, trace.Time);
    code = rollup.Step();
    if (code != SQLITE_DONE) return undo(code);
  }

  // The hook runs after every row is written and before COMMIT; a failed commit also goes through
  // undo.
  if (m_beforeCommit) m_beforeCommit();
  code = c.Exec("COMMIT;");
  if (code != SQLITE_OK) return undo(code);
  return SQLITE_OK;
}

}  // namespace History
