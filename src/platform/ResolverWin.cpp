#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <cstring>

#include "platform/Resolver.h"
#include "platform/WinText.h"

namespace Platform {

namespace {

bool StartWinsock() {
  static const bool started = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  // The result of the first WSAStartup is kept; a failed start is not retried.
  return started;
}

struct Address {
  sockaddr_storage Storage{};
  int Length = 0;
  std::string Text;
};

bool FirstAddress(const std::string& host, int flags, int family, Address& out) {
  ADDRINFOW hints{};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(Widen(host).c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  // Only the first entry is copied, and an entry longer than the storage is refused.
  const bool ok = found->ai_addrlen <= sizeof(out.Storage);
  if (ok) {
    std::memcpy(&out.Storage, found->ai_addr, found->ai_addrlen);
    out.Length = static_cast<int>(found->ai_addrlen);
  }
  FreeAddrInfoW(found);
  return ok;
}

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
  StartWinsock();
  Address address;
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
  wchar_t name[NI_MAXHOST] = {};
  // NI_NAMEREQD makes the call fail when there is no name, and an empty name is treated the same
  // way, so either case returns the address text.
  if (GetNameInfoW(reinterpret_cast<const sockaddr*>(&address.Storage), address.Length, name, NI_MAXHOST,
                   nullptr, 0, NI_NAMEREQD) == 0 &&
      name[0] != L'\0')
    return Narrow(name);
  return address.Text;
}

}  // namespace Platform
#endif
