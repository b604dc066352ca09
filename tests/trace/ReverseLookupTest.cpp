#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "support/NetNs.h"
#include "support/TempDir.h"
#include "trace/ReverseLookup.h"
#include "trace/TraceTestSupport.h"

namespace {

// Counts calls and how many run at the same time; each call waits until `expected`
// calls have started (or a generous safety time has passed), so a serial caller shows
// up as a peak of one.
class GatedResolver {
 public:
  explicit GatedResolver(size_t expected) : m_expected(expected) {}

  std::string operator()(const std::string& host) {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_calls[host];
    ++m_running;
    m_peak = std::max(m_peak, m_running);
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_peak >= m_expected; });
    --m_running;
    return host == "10.0.0.7" ? "named.test" : host;
  }

  size_t Peak() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peak;
  }
  std::map<std::string, int> Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  size_t m_expected;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, int> m_calls;
  size_t m_running = 0;
  size_t m_peak = 0;
};

TEST(ReverseNameCacheTest, LooksUpAllDistinctAddressesAtOnceAndKeepsTheAnswers) {
  std::vector<std::string> hosts;
  for (int i = 1; i <= 30; ++i) hosts.push_back("10.0.0." + std::to_string(i));
  hosts.push_back("10.0.0.7");  // repeated hops are looked up once
  hosts.push_back("???");

  auto gate = std::make_shared<GatedResolver>(31);
  Trace::ReverseNameCache cache([gate](const std::string& h) { return (*gate)(h); });
  cache.Prefetch(hosts);

  EXPECT_EQ(gate->Peak(), 31u) << "the lookups did not run side by side";
  EXPECT_EQ(cache.Size(), 31u);
  EXPECT_EQ(cache.Name("10.0.0.7"), "named.test");
  EXPECT_EQ(cache.Name("10.0.0.8"), "10.0.0.8");

  cache.Prefetch(hosts);  // a second report over the same hops asks nothing again
  for (const auto& [host, calls] : gate->Calls()) EXPECT_EQ(calls, 1) << host;
}

TEST(ReverseNameCacheTest, UnknownHostIsLookedUpWhenAskedAndThenKept) {
  int calls = 0;
  Trace::ReverseNameCache cache([&calls](const std::string& h) {
    ++calls;
    return h + ".name";
  });
  EXPECT_EQ(cache.Name("10.1.1.1"), "10.1.1.1.name");
  EXPECT_EQ(cache.Name("10.1.1.1"), "10.1.1.1.name");
  EXPECT_EQ(calls, 1);
}

TEST(ReverseNameCacheTest, FailingResolverLeavesTheAddressUnnamed) {
  Trace::ReverseNameCache cache(
      [](const std::string&) -> std::string { throw std::runtime_error("resolver broke"); });
  cache.Prefetch({"10.2.2.2"});
  EXPECT_EQ(cache.Name("10.2.2.2"), "10.2.2.2");
}

TEST(ReportHubHostsTest, CollectsHostsOfReadableHubs) {
  EXPECT_EQ(Trace::ReportHubHosts(TraceTest::Report("unanswered-first-and-second")),
            (std::vector<std::string>{"???", "???", "11.0.0.1", "12.0.0.1"}));
  EXPECT_TRUE(Trace::ReportHubHosts("").empty());
  EXPECT_TRUE(Trace::ReportHubHosts("mtr: Failed to resolve host").empty());
  EXPECT_TRUE(Trace::ReportHubHosts(R"({"report":{"mtr":{}}})").empty());
  EXPECT_EQ(Trace::ReportHubHosts(
                R"({"report":{"hubs":[{"host":"10.0.0.1"},{"count":2},7,{"host":"x"}]}})"),
            (std::vector<std::string>{"10.0.0.1", ""}));
  // A report nested deeper than any real one is not read at all.
  EXPECT_TRUE(Trace::ReportHubHosts(R"({"deep":)" + std::string(40, '[') + std::string(40, ']') +
                                    R"(,"report":{"hubs":[{"host":"10.0.0.1"}]}})")
                  .empty());
}

// The system resolver, asked for real: this test runs itself again inside a mount and
// network namespace of its own, where /etc/resolv.conf names a dnsmasq on 127.0.0.1
// that knows one PTR record. No query leaves that namespace.
constexpr const char* kInsideVariable = "MTRK_TRACE_RESOLVER_NS";

void CheckSystemResolver() {
  EXPECT_EQ(Trace::ResolveIPToName("10.20.30.40"), "hop.isp.test");
  EXPECT_EQ(Trace::ResolveIPToName("10.20.30.41"), "10.20.30.41");
  EXPECT_EQ(Trace::ResolveIPToName("127.0.0.1"), "localhost");  // /etc/hosts
  // A hop that never answered resolves forward to nothing, so 0.0.0.0 is looked up.
  EXPECT_EQ(Trace::ResolveIPToName("???"), "0.0.0.0");

  Trace::ReverseNameCache cache;
  cache.Prefetch({"10.20.30.40", "10.20.30.41", "???"});
  EXPECT_EQ(cache.Name("10.20.30.40"), "hop.isp.test");
  EXPECT_EQ(cache.Name("???"), "0.0.0.0");
}

TEST(ReverseLookupSystemTest, NamesComeFromTheSystemResolver) {
  if (std::getenv(kInsideVariable) != nullptr) {
    CheckSystemResolver();
    return;
  }
  std::string reason;
  if (!TestSupport::NetNsAvailable(&reason))
    GTEST_SKIP() << "SKIPPED LOUDLY: namespaces unavailable: " << reason;
  if (TestSupport::RunCommand({"sh", "-c", "command -v dnsmasq unshare"}).ExitCode != 0)
    GTEST_SKIP() << "SKIPPED LOUDLY: dnsmasq or unshare missing";

  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir.Path() / "resolv.conf",
                         "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string script =
      "ip link set lo up || exit 90\n"
      "mount --bind \"$1/resolv.conf\" /etc/resolv.conf || exit 91\n"
      "dnsmasq -k -u root --conf-file=/dev/null --no-resolv --no-hosts --bogus-priv "
      "--listen-address=127.0.0.1 --bind-interfaces "
      "--ptr-record=40.30.20.10.in-addr.arpa,hop.isp.test & D=$!\n"
      "i=0; until getent hosts 10.20.30.40 >/dev/null; do i=$((i+1)); "
      "[ $i -gt 50 ] && { kill $D; exit 92; }; sleep 0.1; done\n"
      "env " +
      std::string(kInsideVariable) +
      "=1 \"$2\" "
      "--gtest_filter=ReverseLookupSystemTest.NamesComeFromTheSystemResolver; R=$?\n"
      "kill $D; wait $D; exit $R\n";
  auto result =
      TestSupport::RunCommand({"unshare", "-m", "-n", "sh", "-c", script, "sh", dir.Dir(), self});
  ASSERT_TRUE(result.Started);
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  EXPECT_NE(result.Output.find("[  PASSED  ] 1 test"), std::string::npos) << result.Output;
}

}  // namespace
