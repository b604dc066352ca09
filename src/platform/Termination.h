#pragma once
#include <functional>

namespace Platform {

// Requests from outside to end the program: SIGTERM, SIGINT and SIGHUP on Linux; on Windows
// Ctrl+C and Ctrl+Break, the close of its console, and the end of the Windows session
// (log-off, shut-down). While watched, such a request no longer ends the process at once:
// onRequest runs instead, on a thread of the watcher's own (never inside a signal handler).
//
// On Windows the system ends the process shortly after a console close or a session end
// has been answered, so the answer waits until TerminationHandled() says the program has
// done what closing takes (boxes closed, run stopped, result file written), at most a few
// seconds. One watcher per process; false when one is already watching or none can be made.
bool WatchTerminationRequests(std::function<void()> onRequest);
// Ends the watching; the requests have their default effect again.
void StopWatchingTerminationRequests();
// The program has finished what a termination request asks of it.
void TerminationHandled();

}  // namespace Platform
