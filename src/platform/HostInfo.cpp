#ifndef _WIN32
#include "platform/HostInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace Platform {

namespace {

constexpr unsigned long kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned long kRouteReject = 0x0200;  // RTF_REJECT

// Names of the interfaces that are up, running, not loopback and hold an address.
std::set<std::string> ConnectedInterfaces() {
  std::set<std::string> names;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return names;
  for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || !ifa->ifa_name) continue;
    const int family = ifa->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const unsigned flags = ifa->ifa_flags;
    if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK))
      names.insert(ifa->ifa_name);
  }
  freeifaddrs(list);
  return names;
}

// A usable IPv4 default route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ...".
bool HasIPv4DefaultRoute(const std::set<std::string>& interfaces) {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask))
      continue;
    const unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination == "00000000" && mask == "00000000" && (f & kRouteUp) && !(f & kRouteReject) &&
        interfaces.count(iface))
      return true;
  }
  return false;
}

// A usable IPv6 default route: "dest plen src plen nexthop metric refcnt use flags dev".
bool HasIPv6DefaultRoute(const std::set<std::string>& interfaces) {
  std::ifstream in("/proc/net/ipv6_route");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string dest, destLen, src, srcLen, nextHop, metric, refCnt, use, flags, dev;
    if (!(fields >> dest >> destLen >> src >> srcLen >> nextHop >> metric >> refCnt >> use >>
          flags >> dev))
      continue;
    const unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (dest == std::string(32, '0') && destLen == "00" && (f & kRouteUp) && !(f & kRouteReject) &&
        interfaces.count(dev))
      return true;
  }
  return false;
}

}  // namespace

bool IsInternetConnected() {
  const auto interfaces = ConnectedInterfaces();
  if (interfaces.empty()) return false;
  return HasIPv4DefaultRoute(interfaces) || HasIPv6DefaultRoute(interfaces);
}

std::string GetSourceHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "127.0.0.1";
  return name;
}

namespace {

void AddOnce(std::vector<std::string>& addresses, const std::string& text) {
  if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
    addresses.push_back(text);
}

// The IPv4 addresses of the interfaces that are up and not loopback, in the system's order.
std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr, text,
                  sizeof text))
      AddOnce(addresses, text);
  }
  freeifaddrs(list);
  return addresses;
}

// Every address the resolver gives for the host name.
std::vector<std::string> HostNameAddresses() {
  std::vector<std::string> addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address rather than one per socket type
  addrinfo* result = nullptr;
  if (getaddrinfo(GetSourceHostName().c_str(), nullptr, &hints, &result) == 0) {
    for (const addrinfo* ai = result; ai; ai = ai->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw = nullptr;
      if (ai->ai_family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
      else if (ai->ai_family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
      if (!raw || !inet_ntop(ai->ai_family, raw, text, sizeof text)) continue;
      AddOnce(addresses, text);
    }
    freeaddrinfo(result);
  }
  return addresses;
}

}  // namespace

std::string GetLocalIPs() {
  // On Linux the host name usually resolves to 127.0.1.1 from the hosts file, which says
  // nothing of the machine's networks; the resolver is asked only when no interface has one.
  std::vector<std::string> addresses = InterfaceAddresses();
  if (addresses.empty()) addresses = HostNameAddresses();
  if (addresses.empty()) return "0.0.0.0";
  std::string joined;
  for (const auto& a : addresses) joined += (joined.empty() ? "" : "\r\n") + a;
  return joined;
}

std::string ExecutableDir() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "./";
  std::string path(buffer.data(), static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

std::string SystemName() { return "Linux"; }

}  // namespace Platform
#endif
