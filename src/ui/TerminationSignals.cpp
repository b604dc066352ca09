#include "ui/TerminationSignals.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>

namespace Ui {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler only writes a byte; the event loop does the rest.
int g_fds[2] = {-1, -1};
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

void OnSignalHandler(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(g_fds[0], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QWidget* window) : m_window(window) {
  if (g_fds[0] >= 0) return;  // another one is installed
  g_requested = false;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
    g_fds[0] = g_fds[1] = -1;
    return;
  }
  m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::OnSignal);
  struct sigaction action {};
  action.sa_handler = OnSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (!m_notifier) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
  delete m_notifier;
  m_notifier = nullptr;
  ::close(g_fds[0]);
  ::close(g_fds[1]);
  g_fds[0] = g_fds[1] = -1;
  g_requested = false;
}

void TerminationSignals::OnSignal() {
  char bytes[16];
  while (::read(g_fds[1], bytes, sizeof bytes) > 0) {
  }
  g_requested = true;
  CloseOpenBoxes();
  if (m_window) m_window->close();
  // Ends the event loop when it runs; before it runs (a box of the start-up) the caller
  // of the box sees Requested().
  QCoreApplication::quit();
}

bool TerminationSignals::Requested() { return g_requested; }

}  // namespace Ui
