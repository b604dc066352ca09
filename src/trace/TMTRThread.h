#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/PendingLines.h"
#include "trace/HopAnalysis.h"
#include "trace/ReverseLookup.h"

namespace Trace {

class TMTRThread;

// The five steps the worker asks the GUI thread to carry out. Each call blocks the
// worker until the step has run. The window implements it with a blocking queued
// call; tests implement it with a recorder.
class IMainThreadSteps {
 public:
  virtual ~IMainThreadSteps() = default;
  virtual void ShowCurrentObject(TMTRThread& worker) = 0;
  virtual void AppendPendingLines(TMTRThread& worker) = 0;
  virtual void ShowProblemsIndicator(TMTRThread& worker) = 0;
  virtual void ShowNoProblemsIndicator(TMTRThread& worker) = 0;
  virtual void RunFinished(TMTRThread& worker) = 0;
};

// One run in the background. Created suspended, filled, then started; it owns
// itself while running (the thread keeps a shared reference until Execute returns).
class TMTRThread : public std::enable_shared_from_this<TMTRThread> {
 public:
  static std::shared_ptr<TMTRThread> Create(std::shared_ptr<IMainThreadSteps> steps);
  ~TMTRThread();

  int32_t MaxSnt = 30;
  std::vector<std::string> Targets;
  Console::PendingLines PendingLines;
  std::string CurrentObject;
  std::string Criteria;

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
  explicit TMTRThread(std::shared_ptr<IMainThreadSteps> steps);
  void Run();
  bool CheckPublicSites();
  void PrintPublicAddress();
  // Returns false when mtr could not be started: the remaining targets are skipped.
  bool TraceTarget(size_t index);
  void HandOver();
  void ShowCurrentObject(const std::string& text);
  void Finish();

  std::shared_ptr<IMainThreadSteps> m_steps;
  std::atomic<bool> m_stop{false};
  bool m_finished = false;
  RunState m_run;
  ReverseNameCache m_names;
};

}  // namespace Trace
