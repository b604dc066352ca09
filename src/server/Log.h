#pragma once
// The server's log: one line per event on stderr, stamped in UTC. Never a secret and
// never a report's text.
#include <ctime>
#include <string>

namespace Server {

void LogLine(const std::string& line);
// Off in tests that would only fill their output.
void SetLogQuiet(bool quiet);

// A moment in UTC as strftime's `format` writes it (the log's own stamp by default);
// empty for a moment the calendar cannot hold.
std::string UtcStamp(std::time_t t, const char* format = "%Y-%m-%dT%H:%M:%SZ");

}  // namespace Server
