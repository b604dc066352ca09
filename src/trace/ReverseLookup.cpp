#include "trace/ReverseLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>

#include "base/BoundedJson.h"

namespace Trace {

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

ReverseNameCache::ReverseNameCache(NameResolver resolver) : m_resolver(std::move(resolver)) {}

size_t ReverseNameCache::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_names.size();
}

void ReverseNameCache::SetResolver(NameResolver resolver) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_resolver = std::move(resolver);
  m_names.clear();
}

void ReverseNameCache::Prefetch(const std::vector<std::string>& hosts) {
  std::vector<std::string> unknown;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::set<std::string> seen;
    for (const auto& host : hosts)
      if (!m_names.count(host) && seen.insert(host).second) unknown.push_back(host);
  }
  for (size_t start = 0; start < unknown.size(); start += MaxConcurrent) {
    const size_t end = std::min(unknown.size(), start + MaxConcurrent);
    std::vector<std::thread> lookups;
    lookups.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
      try {
        lookups.emplace_back([this, host = unknown[i]] {
          std::string name;
          try {
            name = m_resolver(host);
          } catch (...) {
            return;  // left for Name() to try again
          }
          std::lock_guard<std::mutex> lock(m_mutex);
          m_names.emplace(host, std::move(name));
        });
      } catch (const std::system_error&) {
        break;  // no more threads now: the rest is looked up when judged
      }
    }
    for (auto& lookup : lookups) lookup.join();
  }
}

std::string ReverseNameCache::Name(const std::string& host) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_names.find(host);
    if (it != m_names.end()) return it->second;
  }
  std::string name;
  try {
    name = m_resolver(host);
  } catch (...) {
    name = host;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_names.emplace(host, name).first->second;
}

std::vector<std::string> ReportHubHosts(const std::string& output) {
  std::vector<std::string> hosts;
  auto document = Base::ParseOutsideJson<nlohmann::json>(output);
  if (document.is_discarded() || !document.is_object()) return hosts;
  auto report = document.find("report");
  if (report == document.end() || !report->is_object()) return hosts;
  auto hubs = report->find("hubs");
  if (hubs == report->end() || !hubs->is_array()) return hosts;
  for (const auto& hub : *hubs) {
    if (!hub.is_object()) break;
    auto host = hub.find("host");
    hosts.push_back(host != hub.end() && host->is_string() ? host->get<std::string>() : "");
  }
  return hosts;
}

}  // namespace Trace
