/*
 * Tests the host-name, local-address and connectivity queries. Tests that need a controlled
 * network run their body through InFreshNamespaces, where a forked child unshares its network and
 * host-name namespaces, sets a host name, builds interfaces with ip commands and sends the query's
 * answer back as text through a pipe. A child that cannot unshare answers with a "SKIP " prefix,
 * which the parent turns into skip, and SKIP_LOUDLY_IF reports it to stderr and to gtest. A setup
 * command that fails comes back as "FAILED ..." text, so it shows up as a mismatch in the expected
 * result.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "base/Text.h"
#include "platform/HostInfo.h"

using namespace Platform;

namespace {

// Runs body in a forked child that first moves into fresh network and host-name
// namespaces (loopback only, down; nothing reaches the host's network), and returns
// what body returned. Sets skip when the namespaces cannot be made.
std::string InFreshNamespaces(const std::function<std::string()>& body, std::string& skip) {
  // The pipe carries the child's whole answer; the parent reads it until end of file.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    // Making the namespaces needs privileges; without them the error text is sent up as a SKIP
    // line instead of running body.
    if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0)
      out = "SKIP unshare: " + std::string(strerror(errno));
    else
      out = body();
    size_t done = 0;
    // Loops because write may take only part of the text; it stops on error.
    while (done < out.size()) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit ends the child without running exit handlers or flushing the stdio and gtest state
    // copied from the parent.
    _exit(0);
  }
  // The parent must close its write end, or read would never see end of file after the child
  // exits.
  close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Reaps the child so no zombie is left behind.
  waitpid(pid, &status, 0);
  // A prefix test: substr(5) drops "SKIP ", so skip holds for example "unshare: Operation not
  // permitted"; out is still returned whole.
  if (out.rfind("SKIP ", 0) == 0) skip = out.substr(5);
  return out;
}

// Runs command through the shell with all output discarded; true only when the shell reports a
// zero exit status.
bool Sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool IsAddress(const std::string& text) {
  // 16 bytes fits an IPv6 address, the larger of the two forms; text counts only if it parses
  // whole as either.
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// GTEST_SKIP returns from the enclosing test body, so this must be used directly inside a TEST;
// the stderr line keeps skipped runs visible in logs.
#define SKIP_LOUDLY_IF(skip)                                                                       \
  if (!(skip).empty()) {                                                                           \
    std::fprintf(stderr, "*** SKIPPED: needs root for network namespaces (%s)\n", (skip).c_str()); \
    GTEST_SKIP() << "needs root for network namespaces: " << (skip);                               \
  }

}  // namespace

TEST(HostInfo, HostNameAndExecutableDir) {
  EXPECT_FALSE(GetSourceHostName().empty());
  const std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  // The directory comes back with a trailing slash, so appending the test binary's name gives its
  // path.
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(dir + "platform_tests"));
}

TEST(HostInfo, EmptyHostNameReadsAsLoopbackAddress) {
  std::string skip;
  const std::string name = InFreshNamespaces(
      [] { return sethostname("", 0) == 0 ? GetSourceHostName() : "SKIP sethostname"; }, skip);
  SKIP_LOUDLY_IF(skip);
  EXPECT_EQ(name, "127.0.0.1");
}

TEST(HostInfo, LocalAddressesOfTheHostName) {
  std::string skip;
  // "localhost" is answered from the hosts file; no query leaves the machine.
  const std::string ips = InFreshNamespaces(
      [] { return sethostname("localhost", 9) == 0 ? GetLocalIPs() : "SKIP sethostname"; }, skip);
  SKIP_LOUDLY_IF(skip);
  const auto lines = Base::SplitLines(ips);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_TRUE(IsAddress(line)) << "[" << line << "]";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "127.0.0.1"), lines.end()) << ips;
  // Each line break must be CRLF: every '\n' needs a '\r' right before it.
  for (size_t i = 0; i < ips.size(); ++i) {
    if (ips[i] == '\n') {
      EXPECT_TRUE(i > 0 && ips[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  // No break after the last address.
  EXPECT_NE(ips.back(), '\n');
  // Distinct addresses only.
  auto sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  // After sorting, duplicates would sit side by side, so adjacent_find finds none.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << ips;
}

// The line exists to show the machine's own network addresses; the resolver only knows
// what the hosts file says of the host name (127.0.1.1 on Debian). The addresses of the
// interfaces that are up and not loopback, IPv4 only, in the order the system lists them.
TEST(HostInfo, LocalAddressesAreThoseOfTheUpInterfaces) {
  std::string skip;
  const std::string ips = InFreshNamespaces(
      [] {
        // Builds lo up; v0 up with two IPv4 addresses and one IPv6 address (nodad makes it usable
        // at once); and d0 with an address but never brought up. Only v0's two IPv4 addresses may
        // appear, in the order they were added, joined by CRLF.
        for (const char* command :
             {"ip link set lo up", "ip link add v0 type veth peer name v1", "ip link set v1 up",
              "ip link set v0 up", "ip addr add 10.77.0.1/24 dev v0",
              "ip addr add 10.77.1.5/24 dev v0", "ip -6 addr add fd77::1/64 dev v0 nodad",
              "ip link add d0 type veth peer name d1", "ip addr add 10.88.0.1/24 dev d0"})
          if (!Sh(command)) return "FAILED " + std::string(command);
        return sethostname("localhost", 9) == 0 ? GetLocalIPs() : "SKIP sethostname";
      },
      skip);
  SKIP_LOUDLY_IF(skip);
  EXPECT_EQ(ips, "10.77.0.1\r\n10.77.1.5");
}

TEST(HostInfo, UnresolvableHostNameGivesTheZeroAddress) {
  std::string skip;
  // Inside an empty network namespace a name the hosts file does not know cannot be
  // resolved at all.
  const std::string ips = InFreshNamespaces(
      [] {
        const char name[] = "mtrk-no-such-host.invalid";
        // sizeof name - 1 drops the terminating NUL from the length.
        return sethostname(name, sizeof name - 1) == 0 ? GetLocalIPs() : "SKIP sethostname";
      },
      skip);
  SKIP_LOUDLY_IF(skip);
  EXPECT_EQ(ips, "0.0.0.0");
}

TEST(HostInfo, ConnectedNeedsAnInterfaceAndADefaultRoute) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    bool connected;
  };
  // The cases expect true only when an interface is up and a default route exists, over IPv4 or
  // IPv6 alike.
  const std::vector<Case> cases = {
      {"loopback only", {"ip link set lo up"}, false},
      {"veth with address, no default route",
       {"ip link set lo up", "ip link add v0 type veth peer name v1", "ip link set v1 up",
        "ip link set v0 up", "ip addr add 10.77.0.1/24 dev v0"},
       false},
      {"veth with address and IPv4 default route",
       {"ip link set lo up", "ip link add v0 type veth peer name v1", "ip link set v1 up",
        "ip link set v0 up", "ip addr add 10.77.0.1/24 dev v0",
        "ip route add default via 10.77.0.2 dev v0"},
       true},
      {"default route but the interface is down",
       {"ip link add v0 type veth peer name v1", "ip link set v1 up", "ip link set v0 up",
        "ip addr add 10.77.0.1/24 dev v0", "ip route add default via 10.77.0.2 dev v0",
        "ip link set v0 down"},
       false},
      {"IPv6 only with a default route",
       {"ip link add v0 type veth peer name v1", "ip link set v1 up", "ip link set v0 up",
        "ip -6 addr add fd77::1/64 dev v0 nodad", "ip -6 route add default via fd77::2 dev v0"},
       true},
  };
  // Each case gets its own fresh child, so interfaces and routes from one case never carry into
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string skip;
    const std::string result = InFreshNamespaces(
        [&c] {
          for (const auto& command : c.commands)
            if (!Sh(command)) return "FAILED " + command;
          return std::string(IsInternetConnected() ? "true" : "false");
        },
        skip);
    // The first case that cannot make namespaces skips the rest of the test.
    SKIP_LOUDLY_IF(skip);
    EXPECT_EQ(result, c.connected ? "true" : "false");
  }
}
