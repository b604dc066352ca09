#pragma once
// Hiding who sent a report where it is shown outside the support pages' login (a
// notice read in a group chat, an export for a provider's engineers), as the desktop
// program's own support report hides its user.
#include <string>
#include <vector>

namespace Server {

// "5.44.0.x" for an IPv4 address, else "скрыто".
std::string HiddenAddress(const std::string& address);
// The text with every whole occurrence of the addresses (not part of a longer address)
// and of the machine's name (when at least three characters) hidden.
std::string HideReporter(std::string text, const std::vector<std::string>& addresses,
                         const std::string& sourceName);

}  // namespace Server
