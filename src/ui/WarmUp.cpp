/*
 * Runs slow set-up work on other threads so it overlaps start-up. The host look-up's future sits
 * under a mutex: the first TakeSourceHost gets its answer, while later calls, or calls after a
 * failed start, look the host up on their own thread.
 */
#include "ui/WarmUp.h"

#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/HttpClient.h"
#include "platform/HostInfo.h"

namespace Ui {
namespace {

template <typename Work>
void OnThreadOfItsOwn(Work work) {
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    // No thread: the work is done when first needed.
  }
}

SourceHost LookUpSourceHost() { return {Platform::GetSourceHostName(), Platform::GetLocalIPs()}; }

std::mutex g_sourceHostMutex;
std::future<SourceHost> g_sourceHost;

}  // namespace

void StartCurlWarmUp() {
  OnThreadOfItsOwn([] { Net::Detail::PrepareLibrary(); });
}

void StartSourceHostLookUp() {
  const std::lock_guard<std::mutex> lock(g_sourceHostMutex);
  // A second start while a look-up is pending or still untaken does nothing.
  if (g_sourceHost.valid()) return;
  try {
    g_sourceHost = std::async(std::launch::async, LookUpSourceHost);
  } catch (const std::system_error&) {
    // No thread: the window looks the name up itself.
  }
}

SourceHost TakeSourceHost() {
  std::future<SourceHost> started;
  {
    const std::lock_guard<std::mutex> lock(g_sourceHostMutex);
    started = std::move(g_sourceHost);
  }
  // Waits outside the lock; moving the future out left it invalid, so every later call looks the
  // host up afresh.
  return started.valid() ? started.get() : LookUpSourceHost();
}

}  // namespace Ui
