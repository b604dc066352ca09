/*
 * Writes each line to stderr with a UTC stamp, under one mutex so concurrent lines never
 * interleave; an atomic quiet flag lets any thread silence all output.
 */
#include "server/Log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace Server {

namespace {
std::mutex g_logMutex;
std::atomic<bool> g_quiet{false};
}  // namespace

void SetLogQuiet(bool quiet) { g_quiet = quiet; }

std::string UtcStamp(std::time_t t, const char* format) {
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  char text[64];
  // strftime returns 0 when the text does not fit the 64-byte buffer, which also gives an empty
  // stamp.
  if (std::strftime(text, sizeof text, format, &tm) == 0) return {};
  return text;
}

void LogLine(const std::string& line) {
  if (g_quiet) return;
  const std::string stamp = UtcStamp(std::time(nullptr));
  std::lock_guard lock(g_logMutex);
  std::fprintf(stderr, "%s %s\n", stamp.c_str(), line.c_str());
  std::fflush(stderr);
}

}  // namespace Server
