#pragma once
// The server's log: one line per event on stderr, stamped in UTC. Never a secret and
// never a report's text.
#include <string>

namespace Server {

void LogLine(const std::string& line);
// Off in tests that would only fill their output.
void SetLogQuiet(bool quiet);

}  // namespace Server
