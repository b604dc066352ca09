#include "ui/MainThreadSteps.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "ui/TFormMain.h"

namespace Ui {
namespace {

// A step waiting to be run on the GUI thread, and whether it has run.
struct StepCall {
  const std::function<void()>* Run = nullptr;
  bool Done = false;
};

// The hand-over between a worker and the GUI thread is our own mutex and condition:
// whatever the worker prepared (its lines, its caption) is visible to the step, and
// whatever the step did is visible to the worker once it goes on, without leaning on
// the synchronisation inside Qt's event queue (which tools such as ThreadSanitizer
// cannot see). Several workers may wait at once: a stopped one winds down while the
// next run's worker is already going.
std::mutex g_mutex;
std::condition_variable g_stepDone;
std::deque<StepCall*> g_waiting;

// Runs on the GUI thread, once per posted call: takes one waiting step (any: they all
// run on this thread), runs it outside the lock (a step processes events, which may
// run the step of another worker), then lets its worker go on.
void RunOneWaitingStep() {
  StepCall* call = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_waiting.empty()) return;
    call = g_waiting.front();
    g_waiting.pop_front();
  }
  (*call->Run)();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    call->Done = true;
  }
  g_stepDone.notify_all();
}

}  // namespace

void MainThreadSteps::OnGuiThread(const std::function<void(TFormMain&)>& step) {
  const std::function<void()> run = [this, &step] {
    if (m_window) step(*m_window);
  };
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // the program is ending
  if (QThread::currentThread() == app->thread()) {
    run();
    return;
  }
  StepCall call;
  call.Run = &run;
  std::unique_lock<std::mutex> lock(g_mutex);
  g_waiting.push_back(&call);
  // Posted while the lock is held, so the GUI thread cannot take the call before the
  // worker waits for it. The posted function carries nothing of its own.
  QMetaObject::invokeMethod(
      app, [] { RunOneWaitingStep(); }, Qt::QueuedConnection);
  g_stepDone.wait(lock, [&call] { return call.Done; });
}

void MainThreadSteps::ShowCurrentObject(Trace::TMTRThread& worker) {
  OnGuiThread([&worker](TFormMain& window) { window.ShowCurrentObject(worker); });
}

void MainThreadSteps::AppendPendingLines(Trace::TMTRThread& worker) {
  OnGuiThread([&worker](TFormMain& window) { window.AppendPendingLines(worker); });
}

void MainThreadSteps::ShowProblemsIndicator(Trace::TMTRThread& worker) {
  OnGuiThread([&worker](TFormMain& window) { window.ShowProblemsIndicator(worker); });
}

void MainThreadSteps::ShowNoProblemsIndicator(Trace::TMTRThread& worker) {
  OnGuiThread([&worker](TFormMain& window) { window.ShowNoProblemsIndicator(worker); });
}

void MainThreadSteps::ShowTraceFailedIndicator(Trace::TMTRThread& worker) {
  OnGuiThread([&worker](TFormMain& window) { window.ShowTraceFailedIndicator(worker); });
}

void MainThreadSteps::RunFinished(Trace::TMTRThread& worker) {
  OnGuiThread([&worker](TFormMain& window) { window.RunFinished(worker); });
}

void MainThreadSteps::TraceRecorded(Trace::TMTRThread& worker, const std::string& target) {
  OnGuiThread([&worker, &target](TFormMain& window) { window.TraceRecorded(worker, target); });
}

}  // namespace Ui
