#pragma once
// The worker's side of the history: each target of a run is written at its end in
// one transaction, so a crash or a kill loses at most the target being traced.
#include <functional>
#include <string>
#include <vector>

#include "history/Database.h"
#include "history/Records.h"

namespace History {

class RunRecorder {
 public:
  // Nothing is opened or written until the first target is recorded, so a run that
  // traces nothing leaves no trace.
  explicit RunRecorder(std::string path);
  ~RunRecorder();
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // Records one target's trace; the run's row goes with its first trace. Returns
  // the console lines to show: a damaged file replaced, and the first failure of
  // the run (later failures of the same run stay quiet). The run goes on either way.
  std::vector<std::string> Record(const RunInfo& run, const TraceRecord& trace);

  // The run has ended: its traces are folded from the log into the file itself and the
  // file is let go. A later Record opens it again.
  void Finish();

  // Called inside the transaction after the hops are written, before the commit.
  // Lets a test kill the process in the middle of a target.
  void SetBeforeCommit(std::function<void()> hook) { m_beforeCommit = std::move(hook); }

 private:
  bool EnsureOpen(std::vector<std::string>& lines);
  int Write(const RunInfo& run, const TraceRecord& trace);
  void Fail(std::vector<std::string>& lines, const std::string& reason);

  std::string m_path;
  Database m_db;
  int64_t m_runId = 0;
  bool m_failureShown = false;
  std::string m_reason;  // SQLite's words for the last failed write
  std::function<void()> m_beforeCommit;
};

// Console lines of the history's faults.
std::string HistoryFailureLine(const std::string& path, const std::string& reason);
std::string HistoryDamagedLine(const std::string& movedTo);

}  // namespace History
