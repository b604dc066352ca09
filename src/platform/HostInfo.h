#pragma once
#include <string>

namespace Platform {

// An interface that is up, not loopback, and a default route.
bool IsInternetConnected();

// The machine's host name; "127.0.0.1" when the system gives none.
std::string GetSourceHostName();

// Every address the resolver gives for the host name, one per line (CR LF between
// lines); "0.0.0.0" when none.
std::string GetLocalIPs();

// The folder of the running executable, with a trailing '/'.
std::string ExecutableDir();

}  // namespace Platform
