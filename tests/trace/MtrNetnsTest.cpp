// The real mtr, run by our own RunMtr, inside network namespaces made by the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/RunOptions.h"
#include "base/Text.h"
#include "platform/Process.h"
#include "support/NetNs.h"
#include "support/TempDir.h"
#include "trace/MtrReport.h"

using namespace std::chrono_literals;
using TestSupport::NetNs;

namespace {

// The process ids still in the client namespace once they are gone or the time is up.
std::string ProcessesLeftIn(const NetNs& net, std::chrono::seconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::string left;
  do {
    left = TestSupport::RunCommand({"ip", "netns", "pids", net.Client()}).Output;
    if (left.empty()) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return left;
}

class MtrNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedOptions = App::RunOptions();
    std::string why;
    if (!TestSupport::NetNsAvailable(&why))
      GTEST_SKIP() << "NOT RUN: real mtr in namespaces: " << why;
    if (!TestSupport::NftAvailable(&why))
      GTEST_SKIP() << "NOT RUN: real mtr in namespaces: " << why;
    auto probe = TestSupport::RunCommand({"mtr", "--version"});
    if (!probe.Started || probe.ExitCode != 0)
      GTEST_SKIP() << "NOT RUN: mtr is not installed (mtr-tiny)";
  }
  void TearDown() override { App::RunOptions() = m_savedOptions; }

  // Points the program's own folder at one whose mtr/mtr runs mtr in the client.
  void UseClientOf(const NetNs& net) {
    ASSERT_FALSE(net.WriteMtrWrapper(m_exeDir.Dir()).empty());
    App::SetExeDir(m_exeDir.Dir());
    ASSERT_EQ(Trace::MtrExecutable(App::RunOptions().ExeDir), m_exeDir.Dir() + "mtr/mtr");
  }

  TestSupport::TempDir m_exeDir;
  App::RunOptionsT m_savedOptions;
};

struct Recorded {
  int headers = 0;
  std::string source, destination;
  std::vector<std::pair<int, int>> hops;  // index, hop count
};

Trace::MtrReportResult Read(const std::string& output, Trace::HopRows& rows, Recorded& rec) {
  return Trace::ReadMtrReport(
      output,
      [&](const std::string& s, const std::string& d) {
        ++rec.headers;
        rec.source = s;
        rec.destination = d;
      },
      [&](int i, int n, Trace::MtrRow&) { rec.hops.emplace_back(i, n); }, rows);
}

}  // namespace

TEST_F(MtrNetnsTest, ReportShowsEveryHopAndTheLossMadeAtOneRouter) {
  NetNs net;  // client, two routers, one target
  ASSERT_TRUE(net.Ok()) << net.Error();
  // Counted drops: the first 3 of every 10 replies, the same in every run.
  ASSERT_TRUE(net.DropTimeExceeded(2, 30, NetNs::Drop::Counted)) << net.Error();
  UseClientOf(net);

  auto run = Trace::RunMtr(net.TargetAddress(), 10, App::RunOptions().ExeDir);
  ASSERT_TRUE(run.Started);
  ASSERT_FALSE(run.Output.empty());
  for (const auto& line : Base::SplitLines(run.Output))
    EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(run.Output.substr(run.Output.size() - 2), "\r\n");

  Trace::HopRows rows;
  Recorded rec;
  auto report = Read(run.Output, rows, rec);
  ASSERT_TRUE(report.Complete) << run.Output;
  EXPECT_EQ(report.Destination, net.TargetAddress());
  EXPECT_FALSE(report.Source.empty());
  EXPECT_EQ(rec.headers, 1);

  ASSERT_EQ(rows.size(), 3u) << run.Output;
  const std::string hosts[] = {net.RouterAddress(1), net.RouterAddress(2), net.TargetAddress()};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].Count, static_cast<int>(i) + 1);
    EXPECT_EQ(rows[i].Host, hosts[i]);
    EXPECT_EQ(rows[i].Snt, 10);
    EXPECT_EQ(rec.hops.at(i), std::make_pair(static_cast<int>(i), 3));
  }
  EXPECT_NEAR(rows[1].Loss, 30.0f, 0.01f) << run.Output;
  EXPECT_LE(rows[0].Loss, 10.0f) << run.Output;
  EXPECT_LE(rows[2].Loss, 10.0f) << run.Output;
}

TEST_F(MtrNetnsTest, RouterThatNeverAnswersIsShownAsUnknownHop) {
  NetNs net;
  ASSERT_TRUE(net.Ok()) << net.Error();
  ASSERT_TRUE(net.DropTimeExceeded(1, 100, NetNs::Drop::Counted)) << net.Error();
  UseClientOf(net);

  auto run = Trace::RunMtr(net.TargetAddress(), 5, App::RunOptions().ExeDir);
  ASSERT_TRUE(run.Started);
  Trace::HopRows rows;
  Recorded rec;
  ASSERT_TRUE(Read(run.Output, rows, rec).Complete) << run.Output;
  ASSERT_EQ(rows.size(), 3u) << run.Output;
  EXPECT_EQ(rows[0].Host, "???");
  EXPECT_EQ(rows[0].Loss, 100.0f);
  EXPECT_EQ(rows[1].Host, net.RouterAddress(2));
  EXPECT_EQ(rows[2].Host, net.TargetAddress());
}

TEST_F(MtrNetnsTest, StopEndsTheRunningMtrAndItsHelper) {
  NetNs net;
  ASSERT_TRUE(net.Ok()) << net.Error();
  UseClientOf(net);

  auto run =
      std::async(std::launch::async, [&] { return Trace::RunMtr(net.TargetAddress(), 600, App::RunOptions().ExeDir); });
  // Wait until mtr and its probe helper run in the client namespace.
  auto end = std::chrono::steady_clock::now() + 10s;
  size_t running = 0;
  while (std::chrono::steady_clock::now() < end) {
    running =
        Base::SplitLines(TestSupport::RunCommand({"ip", "netns", "pids", net.Client()}).Output)
            .size();
    if (running >= 2) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(running, 2u) << "mtr did not start in the client namespace";

  EXPECT_TRUE(Platform::KillProcessesByName("MTR"));
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(run.get().Started);

  const std::string left = ProcessesLeftIn(net, 5s);
  EXPECT_EQ(left, "") << "processes left in the client namespace";
}

// The program killed outright (SIGKILL: no handler, no close of the window) must not
// leave its mtr tracing on: the mtr and its probe helper end with it. Here the program
// is a forked copy of this test that runs mtr as the worker does.
TEST_F(MtrNetnsTest, MtrEndsWhenTheProgramIsKilledOutright) {
  NetNs net;
  ASSERT_TRUE(net.Ok()) << net.Error();
  UseClientOf(net);

  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    Trace::RunMtr(net.TargetAddress(), 600, App::RunOptions().ExeDir);
    _exit(0);
  }
  auto end = std::chrono::steady_clock::now() + 10s;
  std::vector<std::string> running;
  while (std::chrono::steady_clock::now() < end) {
    running =
        Base::SplitLines(TestSupport::RunCommand({"ip", "netns", "pids", net.Client()}).Output);
    if (running.size() >= 2) break;
    std::this_thread::sleep_for(50ms);
  }
  const bool started = running.size() >= 2;
  kill(program, SIGKILL);
  int status = 0;
  waitpid(program, &status, 0);
  ASSERT_TRUE(started) << "mtr did not start in the client namespace";

  const std::string left = ProcessesLeftIn(net, 10s);
  EXPECT_EQ(left, "") << "processes left in the client namespace";
  // What a failed run left must not trace on after the test.
  for (const auto& pid : Base::SplitLines(left)) kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
}
