/*
 * Builds and tears down the namespace network described in NetNs.h by running ip, sysctl and nft
 * as child processes through RunCommand, which every other function here uses. Construction checks
 * once per process that namespaces work and deletes namespaces of dead test processes. It then
 * creates namespaces, veth links, addresses and routes in that order, recording each namespace in
 * m_created as soon as it exists so the destructor deletes it even after a failed step. Step and
 * InNs turn a failed command into the first message of Error(); Exec returns the raw result
 * instead.
 */
#include "support/NetNs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>

// The process environment, handed to posix_spawnp so children see the same PATH and variables as
// the test.
extern char** environ;

namespace TestSupport {
namespace {

// Every namespace name starts with this prefix followed by the creating process id, which is what
// DeleteStaleNamespaces parses back.
constexpr const char* kPrefix = "mtrk-";

// Rebuilds the command line with single spaces, only for error messages; arguments that contain
// spaces are not quoted.
std::string Join(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

// Namespaces named after a test process that no longer exists were left by a test
// that was killed; nothing else uses our prefix.
void DeleteStaleNamespaces() {
  // Runs at most once per process, before the first harness names its namespaces.
  static std::once_flag once;
  std::call_once(once, [] {
    DIR* dir = opendir("/run/netns");
    if (!dir) return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.rfind(kPrefix, 0) != 0) continue;
      std::string rest = name.substr(std::char_traits<char>::length(kPrefix));
      size_t digits = 0;
      while (digits < rest.size() && isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
      // For mtrk-1234-5-c the rest is 1234-5-c: four digits followed by '-', so pid 1234; a name
      // with no digits, or no '-' after them, is skipped.
      if (digits == 0 || digits >= rest.size() || rest[digits] != '-') continue;
      pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, digits)));
      // kill with signal 0 only tests whether the process exists; ESRCH means it does not, while
      // EPERM means it exists under another user, so such namespaces are kept.
      if (pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    closedir(dir);
    // Deleting waits until the folder is closed; failures are ignored.
    for (const auto& name : stale) RunCommand({"ip", "netns", "del", name});
  });
}

// Numbers harnesses within a process from 1, so two harnesses of one process get different names
// and prefixes; atomic so threads may build at the same time.
int NextHarnessNumber() {
  static std::atomic<int> counter{0};
  return ++counter;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  // An empty argv returns Started false and ExitCode -1 without running anything.
  if (argv.empty()) return result;
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except where dup2 copies the write end onto
  // descriptors 1 and 2, which do not inherit the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child reads /dev/null, so a command that reads its input ends instead of waiting.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  // Closes every other inherited descriptor in the child, so no test socket or file is held open
  // by the command.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must close its write end, else read never sees end of file and the loop below hangs
  // once the child exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    result.Output = "cannot start " + argv[0];
    return result;
  }
  result.Started = true;
  char buf[4096];
  // The pipe is drained fully before waitpid: a child writing more than the pipe holds would
  // otherwise block forever.
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.Output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool NetNsAvailable(std::string* reason) {
  static std::once_flag once;
  static bool ok = false;
  static std::string why;
  // The check runs once per process; its outcome and reason stay in statics, and reason is written
  // only on failure.
  std::call_once(once, [] {
    if (geteuid() != 0) {
      why = "network namespaces need root; this test runs as uid " + std::to_string(geteuid());
      return;
    }
    // The probe name carries this process id, so a probe left by a killed run is removed later by
    // DeleteStaleNamespaces.
    std::string probe = std::string(kPrefix) + std::to_string(getpid()) + "-probe";
    auto add = RunCommand({"ip", "netns", "add", probe});
    if (!add.Started || add.ExitCode != 0) {
      why = "`ip netns add` does not work here: " + add.Output;
      return;
    }
    auto up = RunCommand({"ip", "-n", probe, "link", "set", "lo", "up"});
    // The probe is deleted before the result is judged, so it never outlives the check; a command
    // that did not start has ExitCode -1 and fails too.
    RunCommand({"ip", "netns", "del", probe});
    if (up.ExitCode != 0) {
      why = "`ip -n <ns> link` does not work here: " + up.Output;
      return;
    }
    ok = true;
  });
  if (!ok && reason) *reason = why;
  return ok;
}

bool NftAvailable(std::string* reason) {
  static std::once_flag once;
  static bool ok = false;
  static std::string why;
  std::call_once(once, [] {
    // NetNsAvailable writes its own reason into why, so missing namespace support is reported with
    // that reason.
    if (!NetNsAvailable(&why)) return;
    std::string probe = std::string(kPrefix) + std::to_string(getpid()) + "-nftprobe";
    RunCommand({"ip", "netns", "add", probe});
    // Only this nft command decides; a failed add of the probe namespace shows up here as a
    // failing exec.
    auto r = RunCommand({"ip", "netns", "exec", probe, "nft", "add", "table", "ip", "probe"});
    RunCommand({"ip", "netns", "del", probe});
    if (!r.Started || r.ExitCode != 0) {
      why = "nft does not work in a namespace here: " + r.Output;
      return;
    }
    ok = true;
  });
  if (!ok && reason) *reason = why;
  return ok;
}

NetNs::NetNs(const NetNsLayout& layout) {
  // The whole build runs in the constructor; callers check Ok() and Error() instead of catching.
  m_ok = Build(layout);
}

NetNs::~NetNs() {
  // Deletes in reverse creation order; deleting a namespace also removes the veth ends inside it,
  // so links need no separate cleanup.
  for (auto it = m_created.rbegin(); it != m_created.rend(); ++it) RunCommand({"ip", "netns", "del", *it});
}

bool NetNs::Step(const std::vector<std::string>& argv) {
  auto r = RunCommand(argv);
  if (r.Started && r.ExitCode == 0) return true;
  // Only the first failure is kept, so Error() names the step that broke the build, not the ones
  // after it.
  if (m_error.empty()) m_error = Join(argv) + ": " + r.Output;
  return false;
}

// Like Exec, but failures go through Step into Error(), so it cannot be const.
bool NetNs::InNs(const std::string& ns, const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  return Step(full);
}

// at() throws std::out_of_range for a link index past the layout.
std::string NetNs::LinkPrefix(size_t link) const { return m_prefixes.at(link); }

std::string NetNs::ClientAddress() const { return LinkPrefix(0) + ".1"; }

// Router n is the right end (.2) of link n-1, the link facing the client; n = 0 or a number past
// the router count throws.
std::string NetNs::RouterAddress(int n) const { return LinkPrefix(static_cast<size_t>(n - 1)) + ".2"; }

// Target links follow the router links: with 2 routers, target 1 is .2 on link 2.
std::string NetNs::TargetAddress(int n) const {
  return LinkPrefix(m_routers.size() + static_cast<size_t>(n - 1)) + ".2";
}

bool NetNs::Build(const NetNsLayout& layout) {
  // Zero routers are allowed: the targets then hang off the client directly.
  if (layout.Routers < 0 || layout.Targets < 1) {
    m_error = "a network needs at least one target";
    return false;
  }
  if (!NetNsAvailable(&m_error)) return false;
  DeleteStaleNamespaces();

  const int number = NextHarnessNumber();
  const std::string base = std::string(kPrefix) + std::to_string(getpid()) + "-" + std::to_string(number);
  // One link per router (its link toward the client) plus one per target.
  const size_t links = static_cast<size_t>(layout.Routers + layout.Targets);
  if (!layout.LinkPrefixes.empty()) {
    if (layout.LinkPrefixes.size() != links) {
      m_error = "LinkPrefixes needs one prefix per link";
      return false;
    }
    m_prefixes = layout.LinkPrefixes;
  } else {
    // x falls in 16..215; for pid 1000 and harness 1, (31000 + 1) % 200 = 1, so x = 17 and the
    // links are 10.17.0, 10.17.1, and so on.
    const int x = 16 + static_cast<int>((static_cast<unsigned>(getpid()) * 31u + static_cast<unsigned>(number)) % 200u);
    for (size_t k = 0; k < links; ++k) m_prefixes.push_back("10." + std::to_string(x) + "." + std::to_string(k));
  }

  m_client = base + "-c";
  for (int i = 1; i <= layout.Routers; ++i) m_routers.push_back(base + "-r" + std::to_string(i));
  for (int j = 1; j <= layout.Targets; ++j) m_targets.push_back(base + "-t" + std::to_string(j));

  std::vector<std::string> all = {m_client};
  all.insert(all.end(), m_routers.begin(), m_routers.end());
  all.insert(all.end(), m_targets.begin(), m_targets.end());
  // Each namespace joins m_created right after it exists, before the loopback step that may fail,
  // so the destructor deletes it either way.
  for (const auto& ns : all) {
    if (!Step({"ip", "netns", "add", ns})) return false;
    m_created.push_back(ns);
    if (!Step({"ip", "-n", ns, "link", "set", "lo", "up"})) return false;
  }

  // chain[0] is the client, chain[i] router i.
  std::vector<std::string> chain = {m_client};
  chain.insert(chain.end(), m_routers.begin(), m_routers.end());
  // Link k joins left and right with a veth pair named e<k> at both ends, each end in its own
  // namespace; left takes prefix.1 and right prefix.2.
  auto link = [&](size_t k, const std::string& left, const std::string& right) {
    const std::string dev = "e" + std::to_string(k);
    const std::string prefix = LinkPrefix(k);
    return Step({"ip", "link", "add", dev, "netns", left, "type", "veth", "peer", "name", dev, "netns", right}) &&
           Step({"ip", "-n", left, "addr", "add", prefix + ".1/24", "dev", dev}) &&
           Step({"ip", "-n", right, "addr", "add", prefix + ".2/24", "dev", dev}) &&
           Step({"ip", "-n", left, "link", "set", dev, "up"}) && Step({"ip", "-n", right, "link", "set", dev, "up"});
  };
  const size_t routers = m_routers.size();
  for (size_t k = 0; k < routers; ++k)
    if (!link(k, chain[k], chain[k + 1])) return false;
  // Target links all start at chain[routers]: the last router, or the client when there are no
  // routers.
  for (size_t j = 0; j < m_targets.size(); ++j)
    if (!link(routers + j, chain[routers], m_targets[j])) return false;

  // Toward the targets: every node but the last router sends on to the next one.
  for (size_t i = 0; i < routers; ++i)
    if (!Step({"ip", "-n", chain[i], "route", "add", "default", "via", LinkPrefix(i) + ".2"})) return false;
  // Back toward the client: every router reaches the links behind its left neighbour.
  for (size_t i = 2; i <= routers; ++i)
    for (size_t k = 0; k + 1 < i; ++k)
      if (!Step({"ip", "-n", chain[i], "route", "add", LinkPrefix(k) + ".0/24", "via", LinkPrefix(i - 1) + ".1"}))
        return false;
  // With two routers the client defaults via router 1, router 1 via router 2, router 2 reaches
  // link 0 via router 1's .1 on link 1, and each target defaults via the .1 end of its own link.
  for (size_t j = 0; j < m_targets.size(); ++j)
    if (!Step({"ip", "-n", m_targets[j], "route", "add", "default", "via", LinkPrefix(routers + j) + ".1"}))
      return false;

  for (const auto& r : m_routers) {
    // Routers must forward, or probes stop at router 1.
    if (!InNs(r, {"sysctl", "-qw", "net.ipv4.ip_forward=1"})) return false;
    // icmp_ratelimit=0 lifts the kernel's limit on ICMP errors, so every probe that expires here
    // gets its time-exceeded reply.
    if (!InNs(r, {"sysctl", "-qw", "net.ipv4.icmp_ratelimit=0"})) return false;
  }
  return true;
}

// Returns the raw result and leaves Error() untouched.
CommandResult NetNs::Exec(const std::string& ns, const std::vector<std::string>& argv) const {
  std::vector<std::string> full = {"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  return RunCommand(full);
}

bool NetNs::AddNftRule(const std::string& ns, const std::string& chain, const std::string& rule) {
  bool ready = false;
  // m_nftReady lists namespaces whose table and chains exist; a namespace is added only after all
  // three setup commands succeed.
  for (const auto& n : m_nftReady) ready = ready || n == ns;
  if (!ready) {
    // Each nft command is one argv word; with no shell in between, braces and semicolons reach nft
    // as written, and both chains accept by default.
    if (!InNs(ns, {"nft", "add", "table", "ip", "mtrk"}) ||
        !InNs(ns, {"nft", "add chain ip mtrk output { type filter hook output priority 0 ; policy accept ; }"}) ||
        !InNs(ns, {"nft", "add chain ip mtrk forward { type filter hook forward priority 0 ; policy accept ; }"}))
      return false;
    m_nftReady.push_back(ns);
  }
  // The rule text follows the chain name unquoted, e.g. chain output with rule icmp type
  // time-exceeded drop.
  return InNs(ns, {"nft", "add rule ip mtrk " + chain + " " + rule});
}

bool NetNs::DropTimeExceeded(int router, int percent, Drop how) {
  const std::string p = std::to_string(percent);
  std::string match;
  // Counted 30 gives numgen inc mod 10 < 3, dropping values 0, 1 and 2 of every ten; 25 gives mod
  // 100 < 25; Random 40 gives numgen random mod 100 < 40; 100 or more drops every reply.
  if (percent >= 100)
    match = "";
  else if (how == Drop::Random)
    match = "numgen random mod 100 < " + p;
  else if (percent % 10 == 0)
    match = "numgen inc mod 10 < " + std::to_string(percent / 10);
  else
    match = "numgen inc mod 100 < " + p;
  // The rule goes in output because the router itself sends the time-exceeded reply; Router throws
  // for a number outside 1..N.
  return AddNftRule(Router(router), "output", "icmp type time-exceeded " + match + (match.empty() ? "" : " ") + "drop");
}

std::string NetNs::WriteMtrWrapper(const std::string& dir) const {
  std::filesystem::path folder = std::filesystem::path(dir) / "mtr";
  std::error_code ec;
  // A failed create_directories is left to show up as a failed write below.
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path script = folder / "mtr";
  {
    // The inner block closes the stream, flushing the script, before chmod and before the path is
    // returned.
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    // The PATH line puts the sbin folders first, so ip is found even when the caller's PATH lacks
    // them; the client name is single-quoted in the script.
    out << "#!/bin/sh\n"
           "PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH\n"
           "exec ip netns exec '"
        << m_client << "' mtr \"$@\"\n";
    if (!out) return {};
  }
  // 0755 makes the script executable, since it is run as a program.
  if (chmod(script.c_str(), 0755) != 0) return {};
  return script.string();
}

}  // namespace TestSupport
