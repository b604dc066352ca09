#pragma once
#include <QObject>
#include <QPointer>

class QWidget;

namespace Ui {

// While it lives, SIGTERM, SIGINT and SIGHUP (on Windows: Ctrl+C, the console's close, the
// end of the session) end the program the way closing the window does: the window closes
// (a running worker is told to stop and the program's mtr processes end), then the event
// loop returns. A box open in its own event loop (the
// help, an error, a question, a file dialog) is closed first as the user's own close
// would close it, so that the code that opened it goes on and sees Requested(). Without
// it such a signal would end the process at once and leave a running mtr behind. One at
// a time per process.
class TerminationSignals : public QObject {
 public:
  explicit TerminationSignals(QWidget* window);
  // A termination signal has arrived: whoever opened a box must not go on as if the
  // user had answered it, and the program must not wait for its event loop.
  static bool Requested();
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void OnSignal();

  QPointer<QWidget> m_window;
  bool m_watching = false;
};

}  // namespace Ui
