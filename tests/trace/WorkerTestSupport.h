#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trace/TMTRThread.h"

namespace TraceTest {

// One main-thread step as the worker asked for it.
struct StepEvent {
  std::string Step;                // "ShowCurrentObject", "AppendPendingLines", ...
  std::string CurrentObject;       // for ShowCurrentObject
  std::vector<std::string> Lines;  // for AppendPendingLines
  std::thread::id Thread = std::this_thread::get_id();
};

// The window's side of a run, reduced to a record of the steps. A step that comes
// after RunFinished is a fault of the worker and fails the test.
class RecordingSteps : public Trace::IMainThreadSteps {
 public:
  void ShowCurrentObject(Trace::TMTRThread& worker) override;
  void AppendPendingLines(Trace::TMTRThread& worker) override;
  void ShowProblemsIndicator(Trace::TMTRThread& worker) override;
  void ShowNoProblemsIndicator(Trace::TMTRThread& worker) override;
  void ShowTraceFailedIndicator(Trace::TMTRThread& worker) override;
  void RunFinished(Trace::TMTRThread& worker) override;

  // Called after every recorded step, on the worker's thread (e.g. to request a stop).
  std::function<void(Trace::TMTRThread&, const StepEvent&)> AfterStep;

  std::vector<StepEvent> Events() const;
  // Step names in order, with the object for ShowCurrentObject ("Show:<object>").
  std::vector<std::string> Outline() const;
  // Every handed-over line, in order.
  std::vector<std::string> ConsoleLines() const;
  size_t Count(const std::string& step) const;
  // Waits until RunFinished has run; false after the time-out.
  bool WaitFinished(int seconds);

 private:
  void Record(Trace::TMTRThread& worker, StepEvent event);
  mutable std::mutex m_mutex;
  std::condition_variable m_finishedChanged;
  std::vector<StepEvent> m_events;
  bool m_finished = false;
};

// Writes dir + "mtr/mtr": a script that prints the fixture named like its last
// argument (with "target.test" replaced by that argument), or a line that is not JSON
// when there is no such fixture. Each call appends its target to dir + "mtr-calls".
void WriteFakeMtr(const std::string& exeDir);
// The targets the fake mtr was started for, in order.
std::vector<std::string> FakeMtrCalls(const std::string& exeDir);

bool Contains(const std::vector<std::string>& lines, const std::string& line);
// Index of the first line that starts with prefix, or -1.
long FindPrefix(const std::vector<std::string>& lines, const std::string& prefix);

}  // namespace TraceTest
