#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Trace {

// The name of a hop address through the system resolver, or the address text itself
// when it has none. A text that is not an IP address (such as "???") is first
// resolved forward to its first IPv4 address, 0.0.0.0 when it has none. Blocks for
// as long as the resolver takes.
std::string ResolveIPToName(const std::string& host);

using NameResolver = std::function<std::string(const std::string& host)>;

// The names of a run's hop addresses. A report's addresses are looked up all at once
// before its hops are judged, so that unnamed hops cost about one resolver time-out
// together instead of one each; the answers are kept for the rest of the run.
class ReverseNameCache {
 public:
  explicit ReverseNameCache(NameResolver resolver = ResolveIPToName);

  // Looks up every host not known yet, concurrently, and waits for all answers.
  void Prefetch(const std::vector<std::string>& hosts);
  // The known answer, or a lookup now.
  std::string Name(const std::string& host);
  size_t Size() const;
  // Replaces the resolver and forgets every answer.
  void SetResolver(NameResolver resolver);

  // Most lookups running at the same time.
  static constexpr size_t MaxConcurrent = 64;

 private:
  NameResolver m_resolver;
  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_names;
};

// The "host" texts of "report.hubs" in mtr's JSON output, in order; only what can be
// read (nothing for an unreadable report). Judges nothing.
std::vector<std::string> ReportHubHosts(const std::string& output);

}  // namespace Trace
