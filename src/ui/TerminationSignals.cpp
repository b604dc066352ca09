#include "ui/TerminationSignals.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include "platform/Termination.h"

namespace Ui {
namespace {

bool g_requested = false;

// Closes the open modal boxes, innermost first, as the user's close of each would: a
// message box takes its escape button (No, or its only button), a dialog is rejected.
void CloseOpenBoxes() {
  // Bounded: a box that would not go away must not hold the program here.
  for (int i = 0; i < 32; ++i) {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    if (!box->close()) {
      if (auto* dialog = qobject_cast<QDialog*>(box))
        dialog->reject();
      else
        box->hide();
    }
  }
}

}  // namespace

TerminationSignals::TerminationSignals(QWidget* window) : m_window(window) {
  g_requested = false;
  // The platform's watcher calls from a thread of its own; the event loop does the rest.
  m_watching = Platform::WatchTerminationRequests(
      [this] { QMetaObject::invokeMethod(this, &TerminationSignals::OnSignal, Qt::QueuedConnection); });
}

TerminationSignals::~TerminationSignals() {
  if (!m_watching) return;
  Platform::StopWatchingTerminationRequests();
  g_requested = false;
}

void TerminationSignals::OnSignal() {
  g_requested = true;
  CloseOpenBoxes();
  if (m_window) m_window->close();
  // The window has closed (run stopped, result file written): a system that ends the
  // process once the request is answered may do so now.
  Platform::TerminationHandled();
  // Ends the event loop when it runs; before it runs (a box of the start-up) the caller
  // of the box sees Requested().
  QCoreApplication::quit();
}

bool TerminationSignals::Requested() { return g_requested; }

}  // namespace Ui
