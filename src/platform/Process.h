#pragma once
#include <string>
#include <vector>

namespace Platform {

struct CaptureResult {
  bool Started = false;
  std::string Output;  // everything written to stdout
};

// Starts program with args (no shell), stdin from /dev/null, stderr discarded, reads
// stdout to its end and reaps the child; the exit status is not examined. While it
// runs, the child is registered as one of this program's processes.
CaptureResult RunAndCapture(const std::string& program, const std::vector<std::string>& args);

// Ends every running process started by this program through RunAndCapture whose
// executable file name (or whole program path) equals name, ASCII case ignored.
// Returns the result of the last termination attempt; false when none was made.
// Processes of other programs are never touched.
bool KillProcessesByName(const std::string& name);

}  // namespace Platform
