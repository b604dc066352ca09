#pragma once
#include <string>

namespace Platform {

// The name of a hop address through the system resolver, or the address text itself
// when it has none. A text that is not an IP address (such as "???") is first
// resolved forward to its first IPv4 address, 0.0.0.0 when it has none. Blocks for
// as long as the resolver takes.
std::string ResolveIPToName(const std::string& host);

}  // namespace Platform
