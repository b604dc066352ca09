/*
 * Implements the test doubles for the trace worker. RecordingSteps keeps each main-thread step the
 * worker requests in a mutex-guarded list, marks the run finished at RunFinished and wakes anyone
 * blocked in WaitFinished; the query methods (Outline, ConsoleLines, Count) each work on a copied
 * snapshot of that list. WriteFakeMtr puts a shell script in the executable's folder that logs
 * every target it is started for to a calls file, and FakeMtrCalls reads that file back. Contains
 * and FindPrefix search plain line lists.
 */
#include "trace/WorkerTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/TempDir.h"

namespace TraceTest {

void RecordingSteps::Record(Trace::TMTRThread& worker, StepEvent event) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A step after RunFinished is still appended, so Outline also shows where the stray step fell.
    if (m_finished) ADD_FAILURE() << "step " << event.Step << " after RunFinished";
    m_events.push_back(event);
    if (event.Step == "RunFinished") m_finished = true;
  }
  // The notification is sent after the lock is released, so a woken WaitFinished does not block at
  // once on the mutex.
  m_finishedChanged.notify_all();
  // AfterStep runs outside the lock and on the calling thread, because a callback that calls
  // Events or Count would otherwise try to lock the non-recursive mutex a second time and
  // deadlock.
  if (AfterStep) AfterStep(worker, event);
}

void RecordingSteps::ShowCurrentObject(Trace::TMTRThread& worker) {
  // The object name is copied at the moment of the step, so later changes on the worker do not
  // alter the record.
  Record(worker, {"ShowCurrentObject", worker.CurrentObject, {}});
}

void RecordingSteps::AppendPendingLines(Trace::TMTRThread& worker) {
  Record(worker, {"AppendPendingLines", {}, worker.PendingLines.Entries()});
}

void RecordingSteps::ShowProblemsIndicator(Trace::TMTRThread& worker) {
  Record(worker, {"ShowProblemsIndicator", {}, {}});
}

void RecordingSteps::ShowNoProblemsIndicator(Trace::TMTRThread& worker) {
  Record(worker, {"ShowNoProblemsIndicator", {}, {}});
}

void RecordingSteps::ShowTraceFailedIndicator(Trace::TMTRThread& worker) {
  Record(worker, {"ShowTraceFailedIndicator", {}, {}});
}

void RecordingSteps::RunFinished(Trace::TMTRThread& worker) {
  Record(worker, {"RunFinished", {}, {}});
}

// Returns a copy, so callers can iterate while the worker keeps appending under the lock.
std::vector<StepEvent> RecordingSteps::Events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

std::vector<std::string> RecordingSteps::Outline() const {
  std::vector<std::string> outline;
  for (const auto& e : Events())
    outline.push_back(e.Step == "ShowCurrentObject" ? "Show:" + e.CurrentObject : e.Step);
  return outline;
}

std::vector<std::string> RecordingSteps::ConsoleLines() const {
  std::vector<std::string> lines;
  for (const auto& e : Events()) lines.insert(lines.end(), e.Lines.begin(), e.Lines.end());
  return lines;
}

size_t RecordingSteps::Count(const std::string& step) const {
  auto events = Events();
  return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                           [&step](const StepEvent& e) { return e.Step == step; }));
}

// The predicate is checked before waiting and after every wake-up, so this returns true at once if
// RunFinished already ran and ignores spurious wake-ups.
bool RecordingSteps::WaitFinished(int seconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_finishedChanged.wait_for(lock, std::chrono::seconds(seconds),
                                    [this] { return m_finished; });
}

void WriteFakeMtr(const std::string& exeDir) {
  const std::filesystem::path script = std::filesystem::path(exeDir) / "mtr" / "mtr";
  std::filesystem::create_directories(script.parent_path());
  // The loop "for last; do :; done" leaves the final argument in $last, the fixture path is built
  // by literal concatenation with MTRK_TEST_FIXTURES, and a missing fixture produces a line that
  // is not JSON.
  TestSupport::WriteFile(script,
                         "#!/bin/sh\n"
                         "for last; do :; done\n"
                         "echo \"$last\" >> \"$(dirname \"$0\")/../mtr-calls\"\n"
                         "f=\"" MTRK_TEST_FIXTURES
                         "/trace/$last.json\"\n"
                         "if [ -f \"$f\" ]; then sed \"s/target\\.test/$last/\" \"$f\"; "
                         "else echo \"mtr: cannot trace $last\"; fi\n");
  // Without the execute bits the worker could not start the script.
  chmod(script.c_str(), 0755);
}

std::vector<std::string> FakeMtrCalls(const std::string& exeDir) {
  std::vector<std::string> targets;
  // If no call was ever made the file does not exist, the stream fails and the result is empty.
  std::ifstream in(std::filesystem::path(exeDir) / "mtr-calls");
  for (std::string line; std::getline(in, line);) targets.push_back(line);
  return targets;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

long FindPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
  return -1;
}

}  // namespace TraceTest
