#pragma once
#include <functional>
#include <string>
#include <vector>

namespace Platform {

struct CaptureResult {
  bool Started = false;
  bool Cancelled = false;  // cancelled() said so: the program was not started
  std::string Output;      // everything written to stdout
};

// Starts program with args (no shell), stdin from /dev/null, stderr discarded, reads
// stdout to its end and reaps the child; the exit status is not examined. While it
// runs, the child is registered as one of this program's processes.
//
// cancelled, when given, is asked right before the start, in one step with it as far as
// KillProcessesByName is concerned: whoever sets the condition and then kills either
// finds the child registered or keeps it from being started.
CaptureResult RunAndCapture(const std::string& program, const std::vector<std::string>& args,
                            const std::function<bool()>& cancelled = {});

// Ends every running process started by this program through RunAndCapture whose
// executable file name (or whole program path) equals name, ASCII case ignored.
// Returns the result of the last termination attempt; false when none was made.
// Processes of other programs are never touched.
bool KillProcessesByName(const std::string& name);

// The mtr the worker runs: exeDir + "mtr/mtr" when that file exists, else "mtr" from PATH.
// On Windows: exeDir + "mtr/mtr.exe" when it exists, else our own tracer,
// exeDir + "mtrkorvane-trace.exe", which takes mtr's arguments and prints mtr's report.
// KillProcessesByName("mtr") ends whichever of them runs.
std::string MtrProgram(const std::string& exeDir);

}  // namespace Platform
