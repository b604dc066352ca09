#pragma once
// UTF-8 inside the program, UTF-16 at the edge of every Windows call.
#ifdef _WIN32
#include <string>

namespace Platform {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
// A path with the system's backslashes as the program's forward slashes.
std::string ForwardSlashes(std::string path);

}  // namespace Platform
#endif
