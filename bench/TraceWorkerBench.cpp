// Cost of the trace worker per target over a long run, and of one target whose hops
// have no names while the resolver does not answer.
//
// The resolver parts run inside a private mount and network namespace made for this
// benchmark (root and unshare needed): /etc/resolv.conf is replaced there by a file
// naming either 127.0.0.1, where nothing listens (every name query fails at once), or
// an address behind a veth link whose far end drops everything (every query runs
// into the resolver's time-out). No name query leaves that namespace. Without root
// the long run uses a resolver that asks nothing and the time-out part is skipped.
//
//   build-*/bench/traceworkerbench     prints the figures
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/CurrentValues.h"
#include "app/RunOptions.h"
#include "base/Text.h"
#include "trace/ReverseLookup.h"
#include "trace/TMTRThread.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTargets = 200;
constexpr int kHops = 30;
constexpr int kWindow = 20;
constexpr int kResolverTimeoutSeconds = 2;

// Remembers when each target started; does nothing else.
class TimingSteps : public Trace::IMainThreadSteps {
 public:
  std::vector<Clock::time_point> TargetStarts;
  Clock::time_point Finished;

  void ShowCurrentObject(Trace::TMTRThread& worker) override {
    if (worker.CurrentObject.rfind("t", 0) == 0) TargetStarts.push_back(Clock::now());
  }
  void AppendPendingLines(Trace::TMTRThread&) override {}
  void ShowProblemsIndicator(Trace::TMTRThread&) override {}
  void ShowNoProblemsIndicator(Trace::TMTRThread&) override {}
  void ShowTraceFailedIndicator(Trace::TMTRThread&) override {}
  void RunFinished(Trace::TMTRThread&) override { Finished = Clock::now(); }
};

std::string ReportJson(const std::string& target, int index) {
  std::string hubs;
  for (int h = 0; h < kHops; ++h) {
    if (h) hubs += ",";
    hubs += Base::Format(
        R"({"count":%d,"host":"10.%d.%d.%d","Loss%%":0.0,"Snt":10,"Last":1.5,"Avg":1.5,)"
        R"("Best":1.0,"Wrst":2.0,"StDev":0.2})",
        h + 1, 100 + index / 250, index % 250, h + 1);
  }
  return R"({"report":{"mtr":{"src":"bench","dst":")" + target + R"("},"hubs":[)" + hubs + "]}}\n";
}

// An mtr that prints a prepared report at once.
std::string PrepareExeDir(int targets) {
  char pattern[] = "/tmp/mtrk-tracebench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return {};
  const fs::path dir = made;
  fs::create_directories(dir / "mtr");
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "reports");
  for (int i = 0; i < targets; ++i) {
    const std::string name = "t" + std::to_string(i);
    std::ofstream(dir / "reports" / (name + ".json")) << ReportJson(name, i);
  }
  const fs::path script = dir / "mtr" / "mtr";
  std::ofstream(script) << "#!/bin/sh\nfor last; do :; done\nexec cat \""
                        << (dir / "reports").string() << "/$last.json\"\n";
  chmod(script.c_str(), 0755);
  return dir.string() + "/";
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct RunResult {
  std::vector<double> TargetMs;
  double TotalMs = 0;
};

RunResult RunWorker(int targets, bool systemResolver) {
  const std::string exeDir = PrepareExeDir(targets);
  App::SetExeDir(exeDir);
  auto& options = App::RunOptions();
  options.CheckPubHosts = false;
  options.QueryPublicIP = false;
  options.SendReport = false;
  options.ForceSendReport = false;
  options.CycleCount = 0;

  auto steps = std::make_shared<TimingSteps>();
  auto worker = Trace::TMTRThread::Create(steps, App::CurrentRunValues());
  for (int i = 0; i < targets; ++i) worker->Targets.push_back("t" + std::to_string(i));
  worker->MaxSnt = 10;
  worker->Criteria = "bench";
  if (!systemResolver) worker->SetNameResolver([](const std::string& host) { return host; });

  const auto start = Clock::now();
  worker->Execute();
  RunResult result;
  result.TotalMs = Ms(steps->Finished - start);
  auto& starts = steps->TargetStarts;
  for (size_t i = 0; i < starts.size(); ++i)
    result.TargetMs.push_back(
        Ms((i + 1 < starts.size() ? starts[i + 1] : steps->Finished) - starts[i]));
  fs::remove_all(exeDir);
  return result;
}

double Mean(const std::vector<double>& v, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count && i < v.size(); ++i) sum += v[i];
  return count ? sum / static_cast<double>(count) : 0;
}

void LongRun(bool systemResolver) {
  RunResult r = RunWorker(kTargets, systemResolver);
  const double first = Mean(r.TargetMs, 0, kWindow);
  const double last = Mean(r.TargetMs, r.TargetMs.size() - kWindow, kWindow);
  std::printf("long run: %d targets x %d hops, resolver: %s\n", kTargets, kHops,
              systemResolver ? "system (refusing, inside namespace)" : "none (no namespace)");
  std::printf("  per target, first %d: %.2f ms\n", kWindow, first);
  std::printf("  per target, last %d:  %.2f ms\n", kWindow, last);
  std::printf("  last / first: %.2f (goal <= 1.20)  %s\n", last / first,
              last <= 1.2 * first ? "OK" : "OVER");
  std::printf("  whole run: %.0f ms\n", r.TotalMs);
}

void TimeoutRun() {
  const auto single = Clock::now();
  const std::string name = Trace::ResolveIPToName("10.250.9.9");
  const double oneTimeout = Ms(Clock::now() - single);
  RunResult r = RunWorker(1, true);
  const double target = r.TargetMs.empty() ? 0 : r.TargetMs[0];
  std::printf("unreachable resolver (options timeout:%d attempts:1):\n", kResolverTimeoutSeconds);
  std::printf("  one lookup: %.0f ms (answer \"%s\")\n", oneTimeout, name.c_str());
  std::printf(
      "  one target of %d unnamed hops: %.0f ms = %.2f resolver time-outs "
      "(serial lookups would take about %.0f ms)\n",
      kHops, target, target / oneTimeout, kHops * oneTimeout);
}

// Runs this program again inside a fresh namespace whose resolv.conf names server.
int RunInNamespace(const std::string& self, const std::string& phase, const std::string& server) {
  char pattern[] = "/tmp/mtrk-tracebench-rc-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string rc = std::string(made) + "/resolv.conf";
  std::ofstream(rc) << "nameserver " << server << "\noptions timeout:" << kResolverTimeoutSeconds
                    << " attempts:1\n";
  // The veth's far end has no address and answers nothing; the static neighbour entry
  // makes the queries leave at once, so they meet the resolver's time-out, not ARP's.
  const std::string script =
      "ip link set lo up || exit 90\n"
      "ip link add mtrkb0 type veth peer name mtrkb1 || exit 91\n"
      "ip addr add 10.250.0.1/24 dev mtrkb0 && ip link set mtrkb0 up && ip link set mtrkb1 up || "
      "exit 92\n"
      "ip neigh add 10.250.0.2 lladdr 02:00:00:00:00:02 dev mtrkb0 || exit 93\n"
      "mount --bind \"$1\" /etc/resolv.conf || exit 94\n"
      "exec \"$2\" --inside \"$3\"\n";
  const pid_t child = fork();
  if (child == 0) {
    execlp("unshare", "unshare", "-m", "-n", "sh", "-c", script.c_str(), "sh", rc.c_str(),
           self.c_str(), phase.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  fs::remove_all(made);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--inside") {
    if (std::string(argv[2]) == "long") LongRun(true);
    if (std::string(argv[2]) == "timeout") TimeoutRun();
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  if (geteuid() != 0 || RunInNamespace(self, "long", "127.0.0.1") != 0) {
    std::printf(
        "(no private namespace: the long run uses no resolver; the time-out part is skipped)\n");
    LongRun(false);
    return 0;
  }
  RunInNamespace(self, "timeout", "10.250.0.2");
  return 0;
}
