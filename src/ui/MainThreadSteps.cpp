#include "ui/MainThreadSteps.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "ui/TFormMain.h"

namespace Ui {

void MainThreadSteps::OnGuiThread(const std::function<void(TFormMain&)>& step) {
  auto run = [this, &step] {
    if (m_window) step(*m_window);
  };
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // the program is ending
  if (QThread::currentThread() == app->thread()) {
    run();
    return;
  }
  QMetaObject::invokeMethod(app, run, Qt::BlockingQueuedConnection);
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
