#include <gtest/gtest.h>

#include <filesystem>

#include "app/CurrentValues.h"
#include "support/NetNs.h"
#include "support/TempDir.h"
#include "trace/TMTRThread.h"
#include "trace/TraceTestSupport.h"
#include "trace/WorkerTestSupport.h"

namespace {

// The real mtr, run by the worker inside namespaces this test builds:
// client - router 1 - router 2 - router 3 - target, router 3 dropping half of its
// time-exceeded replies, so the third of four hops (a middle hop) shows the loss.
TEST(WorkerNetnsTest, LossAtMiddleHopIsFoundAndListed) {
  std::string reason;
  if (!TestSupport::NetNsAvailable(&reason))
    GTEST_SKIP() << "SKIPPED LOUDLY: network namespaces unavailable: " << reason;
  if (!TestSupport::NftAvailable(&reason))
    GTEST_SKIP() << "SKIPPED LOUDLY: nftables unavailable in a namespace: " << reason;

  TestSupport::NetNsLayout layout;
  layout.Routers = 3;
  TestSupport::NetNs net(layout);
  ASSERT_TRUE(net.Ok()) << net.Error();
  ASSERT_TRUE(net.DropTimeExceeded(3, 50, TestSupport::NetNs::Drop::Counted));

  TraceTest::OptionsGuard guard;
  TestSupport::TempDir exeDir;
  App::SetExeDir(exeDir.Dir());
  std::filesystem::create_directories(App::RunOptions().DataDir);
  ASSERT_FALSE(net.WriteMtrWrapper(exeDir.Dir()).empty());
  auto& options = App::RunOptions();
  options.CheckPubHosts = false;
  options.QueryPublicIP = false;
  options.SendReport = false;
  options.ForceSendReport = false;
  options.CycleCount = 0;
  options.LossLow = 1.0f;
  options.LossHigh = 4.0f;

  auto steps = std::make_shared<TraceTest::RecordingSteps>();
  auto worker = Trace::TMTRThread::Create(steps, App::CurrentRunValues());
  const std::string target = net.TargetAddress();
  worker->Targets = {target};
  worker->MaxSnt = 10;
  worker->Criteria = "Высокие ( Loss >= 1..4 % )";
  // Hop names stay inside the test: the namespaces' addresses have none.
  worker->SetNameResolver([](const std::string& host) { return host; });
  worker->Execute();

  const auto lines = steps->ConsoleLines();
  const std::string problem = std::string(Trace::DarkRedSpan) + "#   3 Loss: ";
  const long at = TraceTest::FindPrefix(lines, problem);
  ASSERT_NE(at, -1) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[static_cast<size_t>(at)].find(" " + net.RouterAddress(3) + "</span>"),
            std::string::npos)
      << lines[static_cast<size_t>(at)];
  EXPECT_TRUE(TraceTest::Contains(lines, "Объект трассировки     : " + target));
  EXPECT_TRUE(TraceTest::Contains(lines, "<span style=\"color:#FF0000;\">" + target + "</span>"))
      << "the summary lists the target";
  EXPECT_EQ(steps->Count("ShowProblemsIndicator"), 1u);
  EXPECT_EQ(steps->Outline().back(), "RunFinished");
}

}  // namespace
