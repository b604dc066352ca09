// Our Windows tracer (mtrkorvane-trace.exe under wine) against real routers in network
// namespaces the test makes, side by side with Linux mtr on the same network. It is run
// the way the worker runs mtr: Trace::RunMtr with the program's own mtr/mtr, here a
// script that starts the tracer under wine in the client namespace.
//
// Needs root, wine64 and the cross-built tracer, named by MTRK_WIN_TRACER (set by
// scripts/test-windows.sh); without them every case reports itself as not run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/RunOptions.h"
#include "support/NetNs.h"
#include "support/TempDir.h"
#include "trace/MtrReport.h"

using TestSupport::NetNs;

namespace {

constexpr const char* kWine = "/usr/lib/wine/wine64";
constexpr const char* kWineServer = "/usr/lib/wine/wineserver";

std::string TracerPath() {
  const char* p = std::getenv("MTRK_WIN_TRACER");
  return p && *p ? p : "";
}

struct Report {
  Trace::MtrReportResult Result;
  Trace::HopRows Rows;
  std::string Output;
};

Report ReadReport(const std::string& output) {
  Report r;
  r.Output = output;
  r.Result = Trace::ReadMtrReport(output, {}, {}, r.Rows);
  return r;
}

std::string Hosts(const Trace::HopRows& rows) {
  std::string s;
  for (const auto& r : rows) s += (s.empty() ? "" : " ") + r.Host;
  return s;
}

class WinTracerNetnsTest : public ::testing::Test {
 protected:
  // One wine prefix for the whole suite, made before any namespace exists; each test
  // copies it, so that its wineserver starts inside that test's client namespace.
  static void SetUpTestSuite() {
    if (TracerPath().empty() || access(kWine, X_OK) != 0) return;
    s_template = new TestSupport::TempDir();
    const std::string prefix = s_template->Dir() + "prefix";
    const std::string env = "WINEPREFIX=" + prefix;
    s_templateReady = TestSupport::RunCommand({"env", env, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
                                               kWine, "wineboot", "-i"})
                          .Started &&
                      TestSupport::RunCommand({"env", env, kWineServer, "-w"}).Started &&
                      std::filesystem::exists(prefix + "/system.reg");
  }
  static void TearDownTestSuite() {
    delete s_template;
    s_template = nullptr;
  }

  void SetUp() override {
    m_savedOptions = App::RunOptions();
    std::string why;
    if (TracerPath().empty()) GTEST_SKIP() << "NOT RUN: Windows tracer: MTRK_WIN_TRACER names no built tracer";
    if (access(kWine, X_OK) != 0) GTEST_SKIP() << "NOT RUN: Windows tracer: wine64 is not installed";
    if (!TestSupport::NetNsAvailable(&why)) GTEST_SKIP() << "NOT RUN: Windows tracer in namespaces: " << why;
    if (!TestSupport::NftAvailable(&why)) GTEST_SKIP() << "NOT RUN: Windows tracer in namespaces: " << why;
    ASSERT_TRUE(s_templateReady) << "the wine prefix could not be made";
    m_prefix = m_dir.Dir() + "prefix";
    ASSERT_EQ(0, TestSupport::RunCommand({"cp", "-a", s_template->Dir() + "prefix", m_prefix}).ExitCode);
  }

  void TearDown() override {
    // The prefix's wineserver and its helpers end before the namespaces go.
    if (!m_prefix.empty()) TestSupport::RunCommand({"env", "WINEPREFIX=" + m_prefix, kWineServer, "-k"});
    App::RunOptions() = m_savedOptions;
  }

  // The program's own folder gets mtr/mtr: the tracer under wine in the client namespace.
  void UseTracerIn(const NetNs& net) {
    const std::filesystem::path folder = m_dir.Path() / "exe" / "mtr";
    std::filesystem::create_directories(folder);
    const std::filesystem::path script = folder / "mtr";
    {
      std::ofstream out(script, std::ios::binary | std::ios::trunc);
      out << "#!/bin/sh\n"
             "PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH\n"
             "export WINEPREFIX='"
          << m_prefix
          << "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='\n"
             "exec ip netns exec '"
          << net.Client() << "' " << kWine << " '" << TracerPath() << "' \"$@\"\n";
    }
    ASSERT_EQ(0, chmod(script.c_str(), 0755));
    App::SetExeDir((m_dir.Path() / "exe").string() + "/");
  }

  Report RunTracer(const std::string& target, int count) {
    const auto run = Trace::RunMtr(target, count, App::RunOptions().ExeDir, {});
    EXPECT_TRUE(run.Started);
    return ReadReport(run.Output);
  }

  Report RunLinuxMtr(const NetNs& net, const std::string& target, int count) {
    auto r = net.Exec(net.Client(), {"mtr", "-4", "-n", "-r", "-w", "-c", std::to_string(count), "-j", target});
    return ReadReport(r.Output);
  }

  static inline TestSupport::TempDir* s_template = nullptr;
  static inline bool s_templateReady = false;
  TestSupport::TempDir m_dir;
  std::string m_prefix;
  App::RunOptionsT m_savedOptions;
};

TEST_F(WinTracerNetnsTest, ReportMatchesLinuxMtrWithLossAtOneRouter) {
  NetNs net({3, 1, {}});
  ASSERT_TRUE(net.Ok()) << net.Error();
  // Counted drops: 3 of every 10 replies of router 2, the same for both programs.
  ASSERT_TRUE(net.DropTimeExceeded(2, 30, NetNs::Drop::Counted));
  UseTracerIn(net);
  constexpr int kCount = 10;
  const Report mtr = RunLinuxMtr(net, net.TargetAddress(), kCount);
  const Report ours = RunTracer(net.TargetAddress(), kCount);
  ASSERT_TRUE(mtr.Result.Complete) << mtr.Output;
  ASSERT_TRUE(ours.Result.Complete) << ours.Output;

  EXPECT_EQ(net.TargetAddress(), ours.Result.Destination);
  const std::string expected = net.RouterAddress(1) + " " + net.RouterAddress(2) + " " + net.RouterAddress(3) +
                               " " + net.TargetAddress();
  EXPECT_EQ(expected, Hosts(mtr.Rows));
  EXPECT_EQ(expected, Hosts(ours.Rows));
  ASSERT_EQ(ours.Rows.size(), 4u);
  for (size_t i = 0; i < ours.Rows.size(); ++i) {
    const auto& hop = ours.Rows[i];
    SCOPED_TRACE("hop " + std::to_string(i + 1));
    EXPECT_EQ(static_cast<int32_t>(i + 1), hop.Count);
    EXPECT_EQ(kCount, hop.Snt);
    EXPECT_FLOAT_EQ(mtr.Rows[i].Loss, hop.Loss);
    EXPECT_FLOAT_EQ(i == 1 ? 30.0f : 0.0f, hop.Loss);
    // The figures hang together and are milliseconds (a unit slip would show thousands).
    EXPECT_LE(hop.Best, hop.Avg);
    EXPECT_LE(hop.Avg, hop.Wrst);
    EXPECT_GE(hop.StDev, 0.0f);
    EXPECT_LT(hop.Wrst, 1000.0f);
    RecordProperty("hop" + std::to_string(i + 1) + "_avg_ours_vs_mtr",
                   std::to_string(hop.Avg) + " / " + std::to_string(mtr.Rows[i].Avg));
  }
}

TEST_F(WinTracerNetnsTest, RouterThatNeverAnswersShowsAsUnknownHop) {
  NetNs net({2, 1, {}});
  ASSERT_TRUE(net.Ok()) << net.Error();
  ASSERT_TRUE(net.DropTimeExceeded(1, 100, NetNs::Drop::Counted));
  UseTracerIn(net);
  constexpr int kCount = 5;
  const Report mtr = RunLinuxMtr(net, net.TargetAddress(), kCount);
  const Report ours = RunTracer(net.TargetAddress(), kCount);
  ASSERT_TRUE(ours.Result.Complete) << ours.Output;
  const std::string expected = "??? " + net.RouterAddress(2) + " " + net.TargetAddress();
  EXPECT_EQ(expected, Hosts(mtr.Rows));
  EXPECT_EQ(expected, Hosts(ours.Rows));
  ASSERT_EQ(ours.Rows.size(), 3u);
  const float loss[] = {100.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(loss[i], ours.Rows[i].Loss) << "hop " << i + 1;
    EXPECT_EQ(kCount, ours.Rows[i].Snt) << "hop " << i + 1;
  }
}

TEST_F(WinTracerNetnsTest, UnreachableTargetEndsAtTheLastRouterThatAnswered) {
  NetNs net({2, 1, {}});
  ASSERT_TRUE(net.Ok()) << net.Error();
  ASSERT_TRUE(net.AddNftRule(net.Router(2), "forward", "ip daddr " + net.TargetAddress() + " drop"));
  UseTracerIn(net);
  const Report mtr = RunLinuxMtr(net, net.TargetAddress(), 2);
  const Report ours = RunTracer(net.TargetAddress(), 2);
  ASSERT_TRUE(ours.Result.Complete) << ours.Output;
  EXPECT_EQ(net.RouterAddress(1) + " " + net.RouterAddress(2), Hosts(ours.Rows));
  // mtr shows the same routers, possibly with silent hops after them.
  EXPECT_EQ(0u, Hosts(mtr.Rows).find(Hosts(ours.Rows))) << Hosts(mtr.Rows);
}

TEST_F(WinTracerNetnsTest, NameThatDoesNotResolvePrintsNoReport) {
  NetNs net({1, 1, {}});
  ASSERT_TRUE(net.Ok()) << net.Error();
  UseTracerIn(net);
  const auto run = Trace::RunMtr("nosuch.invalid", 1, App::RunOptions().ExeDir, {});
  EXPECT_TRUE(run.Started);
  EXPECT_EQ("", run.Output);
}

}  // namespace
