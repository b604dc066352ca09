/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls of onRequest on a watcher thread: the handler writes
 * a byte into one end of a socket pair and the thread reads the other end. Watching makes the
 * pair, starts the thread with all signals blocked and installs the handlers. Stopping restores
 * default handling, sends the stop byte, joins the thread and closes both ends. A mutex serialises
 * the two, and g_fds[0] below zero means nothing is watched.
 */
#ifndef _WIN32
#include "platform/Termination.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace Platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr char kSignalByte = 1;
constexpr char kStopByte = 0;

// The handler only writes a byte; the watcher thread does the rest.
int g_fds[2] = {-1, -1};
std::mutex g_mutex;
std::thread g_watcher;

void OnSignalHandler(int) {
  // errno is saved and restored because write may change it under the code the signal interrupted.
  const int saved = errno;
  [[maybe_unused]] ssize_t written = ::write(g_fds[0], &kSignalByte, 1);
  errno = saved;
}

void Watch(int fd, std::function<void()> onRequest) {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // The zero byte sent on stopping, end of stream or a read error ends the thread; any other
    // byte runs onRequest once.
    if (n <= 0 || byte == kStopByte) return;
    onRequest();
  }
}

void SetHandlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
}

}  // namespace

bool WatchTerminationRequests(std::function<void()> onRequest) {
  std::lock_guard lock(g_mutex);
  if (g_fds[0] >= 0) return false;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) {
    g_fds[0] = g_fds[1] = -1;
    return false;
  }
  // Signals go to any thread that does not block them; the watcher blocks them so that a
  // handler never runs on it.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  g_watcher = std::thread(Watch, g_fds[1], std::move(onRequest));
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  SetHandlers(OnSignalHandler);
  return true;
}

void StopWatchingTerminationRequests() {
  std::lock_guard lock(g_mutex);
  if (g_fds[0] < 0) return;
  SetHandlers(SIG_DFL);
  [[maybe_unused]] ssize_t written = ::write(g_fds[0], &kStopByte, 1);
  if (g_watcher.joinable()) g_watcher.join();
  ::close(g_fds[0]);
  ::close(g_fds[1]);
  g_fds[0] = g_fds[1] = -1;
}

void TerminationHandled() {}

}  // namespace Platform
#endif
