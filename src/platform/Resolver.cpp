#include "platform/Resolver.h"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include "platform/WinText.h"
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace Platform {

namespace {

// Storage large enough for either family, the length that is valid in it, and the text returned
// when no name is found.
struct Address {
  sockaddr_storage Storage{};
#ifdef _WIN32
  int Length = 0;
#else
  socklen_t Length = 0;
#endif
  std::string Text;
};

#ifdef _WIN32
void StartNetworking() {
  // The static initializer runs WSAStartup once per process, thread-safely, however many lookups
  // follow.
  static const bool started = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  (void)started;
}

// The wide calls, so that a host name outside the ANSI code page resolves as well.
bool FirstAddress(const std::string& host, int flags, int family, Address& out) {
  ADDRINFOW hints{};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(Widen(host).c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  // Only the first entry is copied, and an entry longer than the storage is refused rather than
  // cut short.
  const bool ok = found->ai_addrlen <= sizeof(out.Storage);
  if (ok) {
    std::memcpy(&out.Storage, found->ai_addr, found->ai_addrlen);
    out.Length = static_cast<int>(found->ai_addrlen);
  }
  FreeAddrInfoW(found);
  return ok;
}

std::string NameOf(const Address& address) {
  wchar_t name[NI_MAXHOST] = {};
  // NI_NAMEREQD makes the call fail instead of returning the numeric form, so an empty result
  // tells the caller to use Text.
  if (GetNameInfoW(reinterpret_cast<const sockaddr*>(&address.Storage), address.Length, name, NI_MAXHOST,
                   nullptr, 0, NI_NAMEREQD) != 0)
    return {};
  return Narrow(name);
}
#else
void StartNetworking() {}

bool FirstAddress(const std::string& host, int flags, int family, Address& out) {
  addrinfo hints{};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  const bool ok = found->ai_addrlen <= sizeof(out.Storage);
  if (ok) {
    std::memcpy(&out.Storage, found->ai_addr, found->ai_addrlen);
    out.Length = found->ai_addrlen;
  }
  freeaddrinfo(found);
  return ok;
}

std::string NameOf(const Address& address) {
  char name[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address.Storage), address.Length, name,
                  sizeof(name), nullptr, 0, NI_NAMEREQD) != 0)
    return {};
  return name;
}
#endif

std::string NumericText(const Address& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (address.Storage.ss_family == AF_INET)
    raw = &reinterpret_cast<const sockaddr_in*>(&address.Storage)->sin_addr;
  else
    raw = &reinterpret_cast<const sockaddr_in6*>(&address.Storage)->sin6_addr;
  if (inet_ntop(address.Storage.ss_family, raw, text, sizeof(text)) == nullptr) return "0.0.0.0";
  return text;
}

}  // namespace

std::string ResolveIPToName(const std::string& host) {
  StartNetworking();
  Address address;
  // A numeric text keeps its own spelling as Text: "::1" stays "::1" rather than being reprinted.
  if (FirstAddress(host, AI_NUMERICHOST, AF_UNSPEC, address)) {
    address.Text = host;
  } else {
    if (!FirstAddress(host, 0, AF_INET, address)) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address.Storage);
      std::memset(&address.Storage, 0, sizeof(address.Storage));
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_ANY);
      address.Length = sizeof(sockaddr_in);
    }
    address.Text = NumericText(address);
  }
  const std::string name = NameOf(address);
  return name.empty() ? address.Text : name;
}

}  // namespace Platform
