#pragma once
#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QWidget;

namespace Ui {

// While it lives, SIGTERM, SIGINT and SIGHUP end the program the way closing the window
// does: the window closes (a running worker is told to stop and the program's mtr
// processes end), then the event loop returns. Without it such a signal would end the
// process at once and leave a running mtr behind. One at a time per process.
class TerminationSignals : public QObject {
 public:
  explicit TerminationSignals(QWidget* window);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void OnSignal();

  QPointer<QWidget> m_window;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace Ui
