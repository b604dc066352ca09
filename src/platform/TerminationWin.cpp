#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/Termination.h"

namespace Platform {
namespace {

// How long an answer to a console close or a session end waits for the program; the
// system allows about five seconds before it ends the process anyway.
constexpr DWORD kHandledWaitMs = 4500;

std::mutex g_mutex;
std::function<void()> g_onRequest;
HANDLE g_handled = nullptr;        // set by TerminationHandled
HWND g_sessionWindow = nullptr;    // receives the session's end
std::thread g_sessionThread;
std::atomic<bool> g_watching{false};

void RequestAndWait(bool wait) {
  if (!g_watching) return;
  ResetEvent(g_handled);
  g_onRequest();
  if (wait) WaitForSingleObject(g_handled, kHandledWaitMs);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RequestAndWait(false);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning ends the process: first the program closes as it would by itself.
      RequestAndWait(true);
      return TRUE;
    default:
      return FALSE;
  }
}

// A program with windows hears of the session's end through WM_ENDSESSION, sent to every
// top-level window; this hidden one belongs to the watcher, not to the window toolkit.
LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    if (wParam) RequestAndWait(true);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void SessionThread(HANDLE ready) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = SessionWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"mtrkorvane-session-end";
  RegisterClassW(&wc);
  g_sessionWindow = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                    wc.hInstance, nullptr);
  SetEvent(ready);
  if (!g_sessionWindow) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  DestroyWindow(g_sessionWindow);
  g_sessionWindow = nullptr;
}

}  // namespace

bool WatchTerminationRequests(std::function<void()> onRequest) {
  std::lock_guard lock(g_mutex);
  if (g_watching) return false;
  g_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_handled) return false;
  g_onRequest = std::move(onRequest);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_sessionThread = std::thread(SessionThread, ready);
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
  g_watching = true;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return true;
}

void StopWatchingTerminationRequests() {
  std::lock_guard lock(g_mutex);
  if (!g_watching) return;
  g_watching = false;
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  if (g_sessionWindow) PostMessageW(g_sessionWindow, WM_QUIT, 0, 0);
  if (g_sessionThread.joinable()) g_sessionThread.join();
  SetEvent(g_handled);
  CloseHandle(g_handled);
  g_handled = nullptr;
  g_onRequest = nullptr;
}

void TerminationHandled() {
  if (g_handled) SetEvent(g_handled);
}

}  // namespace Platform
#endif
