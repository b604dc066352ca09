#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/PendingLines.h"
#include "trace/HopAnalysis.h"
#include "trace/ReverseLookup.h"
#include "trace/RunValues.h"
#include "trace/TargetResult.h"

namespace History {
class RunRecorder;
}

namespace Trace {

class TMTRThread;

// The steps the worker asks the GUI thread to carry out. Each call blocks the worker
// until the step has run. The window implements it with a blocking queued call; tests
// implement it with a recorder.
class IMainThreadSteps {
 public:
  virtual ~IMainThreadSteps() = default;
  virtual void ShowCurrentObject(TMTRThread& worker) = 0;
  virtual void AppendPendingLines(TMTRThread& worker) = 0;
  virtual void ShowProblemsIndicator(TMTRThread& worker) = 0;
  virtual void ShowNoProblemsIndicator(TMTRThread& worker) = 0;
  // In place of ShowNoProblemsIndicator when a target could not be traced (mtr did
  // not start, or its report could not be read): such a run must not say "no problems".
  virtual void ShowTraceFailedIndicator(TMTRThread& worker) = 0;
  virtual void RunFinished(TMTRThread& worker) = 0;
};

// One run in the background. Created suspended, filled, then started; it owns
// itself while running (the thread keeps a shared reference until Execute returns).
class TMTRThread : public std::enable_shared_from_this<TMTRThread> {
 public:
  static std::shared_ptr<TMTRThread> Create(std::shared_ptr<IMainThreadSteps> steps,
                                            RunValues values);
  ~TMTRThread();

  int32_t MaxSnt = 30;
  std::vector<std::string> Targets;
  Console::PendingLines PendingLines;
  std::string CurrentObject;
  std::string Criteria;
  // What the run decides by, as the shell handed it in when the worker was created;
  // nothing changed in the window's options later reaches the run.
  RunValues Values;
  // Called on the worker's thread at the end of every target the run finished tracing
  // (not after a stop), after the target was recorded in the history; set before Start.
  std::function<void(const TargetResult&)> OnTargetResult;

  // Starts the thread (detached); it ends by itself when Execute returns.
  void Start();
  // The stop request; polled by the worker at fixed points.
  void RequestStop() { m_stop.store(true); }
  bool StopRequested() const { return m_stop.load(); }

  // The run itself (public so that tests may run it on their own thread).
  void Execute();

  // Replaces the system resolver for hop names (before Start). Tests and benchmarks
  // use it so that no name query leaves the machine.
  void SetNameResolver(NameResolver resolver);

 private:
  TMTRThread(std::shared_ptr<IMainThreadSteps> steps, RunValues values);
  void Run();
  bool CheckPublicSites();
  void PrintPublicAddress();
  // Returns false when mtr was not started (it could not be, or the run was stopped):
  // the remaining targets are skipped.
  bool TraceTarget(size_t index);
  void HandOver();
  void ShowCurrentObject(const std::string& text);
  void Finish();

  std::shared_ptr<IMainThreadSteps> m_steps;
  std::atomic<bool> m_stop{false};
  bool m_finished = false;
  bool m_anyUntraced = false;  // some target could not be traced
  RunState m_run;
  ReverseNameCache m_names;
  // The history of this run's targets; none when the run values name no file.
  std::unique_ptr<History::RunRecorder> m_history;
  int64_t m_startTime = 0;
};

}  // namespace Trace
