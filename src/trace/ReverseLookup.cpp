/*
 * Keeps the names of hop addresses behind one mutex that guards both the resolver and the map of
 * answers. Prefetch looks up the hosts not yet known in batches of threads and stores each answer.
 * A lookup that throws stores nothing, so Name tries it again later. Name asks the resolver only
 * when the map has no entry, and on a throw stores the address itself. ReportHubHosts supplies the
 * host list from mtr's JSON.
 */
#include "trace/ReverseLookup.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>

#include "base/BoundedJson.h"
#include "platform/Resolver.h"

namespace Trace {

std::string ResolveIPToName(const std::string& host) { return Platform::ResolveIPToName(host); }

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
    // Skips hosts already known and repeats within the list, all under the lock.
    std::set<std::string> seen;
    for (const auto& host : hosts)
      if (!m_names.count(host) && seen.insert(host).second) unknown.push_back(host);
  }
  // Each batch is joined before the next starts; 130 unknown hosts run as 64, 64 and 2 threads.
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
          // emplace leaves an answer that Name stored meanwhile in place.
          m_names.emplace(host, std::move(name));
        });
      } catch (const std::system_error&) {
        // Hosts of this batch that were never started stay unknown; the threads already started
        // are still joined.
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
  // If another thread stored an answer during the lookup, emplace keeps it, so every caller gets
  // the same name.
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
    // A hub that is not an object ends the list. A hub without a string host adds "", so positions
    // still line up with hops.
    if (!hub.is_object()) break;
    auto host = hub.find("host");
    hosts.push_back(host != hub.end() && host->is_string() ? host->get<std::string>() : "");
  }
  return hosts;
}

}  // namespace Trace
