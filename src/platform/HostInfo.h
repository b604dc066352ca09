#pragma once
#include <string>
#include <vector>

namespace Platform {

// An interface that is up, not loopback, and a default route.
bool IsInternetConnected();

// The machine's host name; "127.0.0.1" when the system gives none.
std::string GetSourceHostName();

// The IPv4 addresses of the interfaces that are up and not loopback, one per line (CR LF
// between lines); when there is none, every address the resolver gives for the host
// name; "0.0.0.0" when none either.
std::string GetLocalIPs();

// The folder of the running executable, with a trailing '/'.
std::string ExecutableDir();

// The program's arguments after its name, in UTF-8 (on Windows from the UTF-16 command
// line, whatever the system's code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The system's name as the window title gives it: "Linux", "Windows".
std::string SystemName();

}  // namespace Platform
