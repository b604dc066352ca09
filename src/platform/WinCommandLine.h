#pragma once
// How a list of arguments becomes one Windows command line that the C runtime's (and
// CommandLineToArgvW's) splitting gives back unchanged. Pure text work, tested everywhere.
#include <string>
#include <vector>

namespace Platform {

// The file name our own tracer has on Windows, where it stands in for mtr.
inline constexpr const char* kOwnTracerFileName = "mtrkorvane-trace.exe";

// One argument quoted for the command line: bare when it needs nothing, else in double
// quotes with backslashes doubled before a quote and before the closing quote.
std::string QuoteWindowsArgument(const std::string& arg);

// The program (quoted like any argument) and the arguments, separated by single spaces.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace Platform
