#pragma once
#include <string>
#include <vector>

// A small routed network of Linux network namespaces for tests that run the real mtr:
//
//   client --- router 1 --- router 2 --- ... --- router N --+-- target 1
//                                                            +-- target 2 ...
//
// Every link is a veth pair with its own /24; the left end takes .1, the right end .2
// (targets hang off the last router, which takes .1 on each target link). Routers
// forward, answer every probe (net.ipv4.icmp_ratelimit=0) and route both ways, so a
// trace from the client to a target shows router 1, ..., router N, target, each by
// the address of the interface that faces the client.
//
// Names are unique per process and harness ("mtrk-<pid>-<n>-..."), so test programs
// may run in parallel. The destructor deletes every namespace it made (the veth pairs
// go with them), also when the test failed; namespaces left by a test process that
// was killed are deleted by the next harness made on this machine.
//
// Traffic stays inside these namespaces: nothing is connected to the host's network.
//
// Running our own code's mtr inside the client: WriteMtrWrapper(dir) writes
// dir + "mtr/mtr", a script that does `exec ip netns exec <client> mtr "$@"`. With
// App::SetExeDir(dir), Trace::RunMtr finds it as the program's own mtr and runs
// unchanged; the real mtr then runs in the client namespace with the same process
// id (ip netns exec execs in place), so KillProcessesByName("mtr") still reaches it
// and its mtr-packet helper. Commands and wrappers need root.
namespace TestSupport {

struct CommandResult {
  bool Started = false;
  int ExitCode = -1;   // -1 when the command did not exit normally
  std::string Output;  // stdout and stderr together
};

// Runs argv (no shell) and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv);

// Whether namespaces can be made here; when not, why (for GTEST_SKIP).
bool NetNsAvailable(std::string* reason);
// Whether nft works inside a namespace; when not, why.
bool NftAvailable(std::string* reason);

struct NetNsLayout {
  int Routers = 2;
  int Targets = 1;
  // Three-octet prefixes ("10.1.2") of the links in order: client-router 1, router
  // 1-router 2, ..., router N-target 1, ... Empty: 10.X.<link>.0/24 with X chosen
  // per harness.
  std::vector<std::string> LinkPrefixes;
};

class NetNs {
 public:
  explicit NetNs(const NetNsLayout& layout = {});
  ~NetNs();
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;

  // False (with Error() set) when a step of the build failed.
  bool Ok() const { return m_ok; }
  const std::string& Error() const { return m_error; }

  // Namespace names. Routers and targets count from 1.
  const std::string& Client() const { return m_client; }
  std::string Router(int n) const { return m_routers.at(static_cast<size_t>(n - 1)); }
  std::string Target(int n = 1) const { return m_targets.at(static_cast<size_t>(n - 1)); }

  std::string ClientAddress() const;
  // The router's address on the link toward the client: the one mtr shows for it.
  std::string RouterAddress(int n) const;
  std::string TargetAddress(int n = 1) const;

  // Runs argv inside namespace ns through `ip netns exec`.
  CommandResult Exec(const std::string& ns, const std::vector<std::string>& argv) const;

  // Adds an nftables rule (text after "add rule ip mtrk <chain>") in a namespace;
  // chain "output" sees what the namespace itself sends (its ICMP errors), "forward"
  // what it passes on. The table and both chains are made on first use.
  bool AddNftRule(const std::string& ns, const std::string& chain, const std::string& rule);

  // Drops percent % of the ICMP time-exceeded replies router n sends (100: all of
  // them, so its hop shows "???"). Random drops vary from run to run. Counted drops
  // take the first replies of every block (3 of every 10 for 30, 25 of every 100 for
  // 25), so every run whose probe count is a multiple of the block sees the same loss.
  enum class Drop { Random, Counted };
  bool DropTimeExceeded(int router, int percent, Drop how);

  // Writes dir + "mtr/mtr" running the real mtr in the client namespace; returns
  // its path, empty on failure.
  std::string WriteMtrWrapper(const std::string& dir) const;

 private:
  bool Step(const std::vector<std::string>& argv);
  bool InNs(const std::string& ns, const std::vector<std::string>& argv);
  std::string LinkPrefix(size_t link) const;
  bool Build(const NetNsLayout& layout);

  bool m_ok = false;
  std::string m_error;
  std::string m_client;
  std::vector<std::string> m_routers;
  std::vector<std::string> m_targets;
  std::vector<std::string> m_created;
  std::vector<std::string> m_prefixes;
  std::vector<std::string> m_nftReady;
};

}  // namespace TestSupport
