#pragma once
#include <functional>
#include <string>

#include "trace/TMTRThread.h"

namespace Ui {

class TFormMain;

// The worker's way into the window. Each step is carried out on the GUI thread while
// the worker waits (a blocking queued call). One proxy serves one run; the window
// detaches it when it stops or forgets the run or closes, and from then on the
// worker's steps do nothing, so a late worker never touches a window that is gone
// nor completes a run twice.
class MainThreadSteps final : public Trace::IMainThreadSteps {
 public:
  explicit MainThreadSteps(TFormMain* window) : m_window(window) {}

  // GUI thread only.
  void Detach() { m_window = nullptr; }
  bool Attached() const { return m_window != nullptr; }

  void ShowCurrentObject(Trace::TMTRThread& worker) override;
  void AppendPendingLines(Trace::TMTRThread& worker) override;
  void ShowProblemsIndicator(Trace::TMTRThread& worker) override;
  void ShowNoProblemsIndicator(Trace::TMTRThread& worker) override;
  void ShowTraceFailedIndicator(Trace::TMTRThread& worker) override;
  void RunFinished(Trace::TMTRThread& worker) override;
  // A target of the run has been recorded in the history.
  void TraceRecorded(Trace::TMTRThread& worker, const std::string& target);

 private:
  void OnGuiThread(const std::function<void(TFormMain&)>& step);

  // Read and written on the GUI thread only.
  TFormMain* m_window;
};

}  // namespace Ui
