#ifndef _WIN32
#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace Platform {

namespace {

struct Address {
  sockaddr_storage Storage{};
  socklen_t Length = 0;
  std::string Text;
};

bool FirstAddress(const std::string& host, int flags, int family, Address& out) {
  addrinfo hints{};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool ok = found->ai_addrlen <= sizeof(out.Storage);
  if (ok) {
    std::memcpy(&out.Storage, found->ai_addr, found->ai_addrlen);
    out.Length = found->ai_addrlen;
  }
  freeaddrinfo(found);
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
  char name[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address.Storage), address.Length, name,
                  sizeof(name), nullptr, 0, NI_NAMEREQD) == 0 &&
      name[0] != '\0')
    return name;
  return address.Text;
}

}  // namespace Platform
#endif
