// A run's targets in the history: recorded by the worker at the end of each target,
// nothing after a stop, and a history that cannot be written told once a run.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/CurrentValues.h"
#include "history/Database.h"
#include "history/HistoryTestSupport.h"
#include "history/Queries.h"
#include "support/HttpServers.h"
#include "support/TempDir.h"
#include "trace/TMTRThread.h"
#include "trace/TraceTestSupport.h"
#include "trace/WorkerTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

// A run against loopback services and a fake mtr that prints fixture reports.
class WorkerHistoryTest : public ::testing::Test {
 protected:
  // DataDir is created only after SetExeDir, so the history file and the cache files land in a
  // folder that exists under this test's own exe folder.
  void SetUp() override {
    App::SetExeDir(m_exeDir.Dir());
    std::filesystem::create_directories(App::RunOptions().DataDir);
    TraceTest::WriteFakeMtr(m_exeDir.Dir());
    auto& options = App::RunOptions();
    options.LossLow = 1.0f;
    options.LossHigh = 4.0f;
    options.SendReport = true;
    options.ForceSendReport = false;
    options.CheckPubHosts = false;
    options.QueryPublicIP = true;
    options.CycleCount = 0;
    options.CyclesLeft = 0;
    options.ReportURL = m_reportServer.Url();
    auto& services = App::Services();
    // Only the first IP-information service answers; the second and third point at a refused port,
    // so the address comes from the first one.
    services.IPInfoService1URL = m_ipInfo.Url("/json");
    services.IPInfoService2URL = m_refused.Url("/json");
    services.IPInfoService3URL = m_refused.Url("/");
    services.NetworkDbURL = m_networkDb.Url();
    // This is where the worker is expected to keep its history; the first test checks that
    // Values.HistoryFile equals it.
    path = App::RunOptions().DataDir + "history.sqlite";
  }

  // MaxSnt 10 is the Snt the recorded hops show. The Criteria text is stored unchanged in the run
  // record. FakeName supplies hop names such as gw.home.test.
  std::shared_ptr<Trace::TMTRThread> MakeWorker(const Lines& targets) {
    auto worker = Trace::TMTRThread::Create(m_steps, App::CurrentRunValues());
    worker->Targets = targets;
    worker->MaxSnt = 10;
    worker->Criteria = "Высокие ( Loss >= 1..4 % )";
    worker->SetNameResolver(TraceTest::FakeName);
    return worker;
  }

  // Matches on a substring of the history notice rather than its first letter, so any console line
  // mentioning the history is caught. The first test expects none.
  Lines HistoryLines() const {
    Lines found;
    for (const auto& line : m_steps->ConsoleLines())
      if (line.find("стори") != std::string::npos) found.push_back(line);
    return found;
  }

  // Declared first, so it is constructed before and destroyed after every other member, including
  // the servers whose URLs were put into the options.
  TraceTest::OptionsGuard m_guard;
  TestSupport::TempDir m_exeDir;
  TestSupport::RefusedPort m_refused;
  TestSupport::HttpServer m_ipInfo{[](httplib::Server& s) {
    s.Get("/json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ip":"5.6.7.8","asn_org":"User ISP"})", "application/json");
    });
  }};
  TraceTest::NetworkDb m_networkDb{TraceTest::DefaultNetworks()};
  TraceTest::ReportServer m_reportServer;
  std::shared_ptr<TraceTest::RecordingSteps> m_steps =
      std::make_shared<TraceTest::RecordingSteps>();
  // The expected history file: DataDir plus history.sqlite, fixed in SetUp.
  std::string path;
};

TEST_F(WorkerHistoryTest, EveryTargetIsRecordedWithItsVerdictSendOutcomeAndHops) {
  auto worker = MakeWorker({"public-middle", "clean", "unreadable"});
  EXPECT_EQ(worker->Values.HistoryFile, path);
  // When the window hears of a target, it is already in the history.
  std::vector<int64_t> seen;
  // Each callback counts the rows already in traces. Getting 1, 2, 3 proves every target is
  // written to the history before the window is told of it, not batched at the end of the run.
  worker->OnTargetResult = [&](const Trace::TargetResult&) {
    seen.push_back(HistoryTest::Count(path, "traces"));
  };
  worker->Execute();
  ASSERT_EQ(m_steps->Outline().back(), "RunFinished");
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
  // A run whose history writes succeed prints no history line at all.
  EXPECT_TRUE(HistoryLines().empty());

  History::Database db;
  ASSERT_TRUE(db.Open(path, History::Database::Role::Reader).Ok);
  EXPECT_EQ(HistoryTest::Count(path, "runs"), 1);
  // The range 0..INT64_MAX reads every trace of the target regardless of its time.
  const auto problem = History::ReadTraces(db, "public-middle", 0, INT64_MAX);
  ASSERT_EQ(problem.size(), 1u);
  EXPECT_EQ(problem[0].Trace.Destination, "public-middle");
  // The problem at hop 3 lies beyond the provider, so the verdict is Further, and with SendReport
  // on and no earlier marker the report is Sent.
  EXPECT_EQ(problem[0].Trace.TraceVerdict, History::Verdict::Further);
  EXPECT_EQ(problem[0].Trace.Send, History::SendOutcome::Sent);
  // Trace time is in epoch seconds; allowing 60 s keeps the check stable on a slow machine.
  EXPECT_NEAR(problem[0].Trace.Time, static_cast<int64_t>(std::time(nullptr)), 60);
  const auto hops = History::ReadHops(db, problem[0].Id);
  ASSERT_EQ(hops.size(), 4u);
  EXPECT_EQ(hops[0].Host, "192.168.1.1");
  EXPECT_EQ(hops[0].Name, "gw.home.test");
  EXPECT_EQ(hops[1].Name, "") << "a hop without a name keeps none";
  EXPECT_EQ(hops[2].Host, "11.0.0.1");
  EXPECT_EQ(hops[2].Name, "core.isp-b.test");
  // Hop 3's 6.0 % loss is flagged as a problem, while the last hop, which reached the target, is
  // not.
  EXPECT_DOUBLE_EQ(hops[2].Loss, 6.0);
  EXPECT_TRUE(hops[2].Problem);
  EXPECT_FALSE(hops[3].Problem);
  EXPECT_EQ(hops[3].Number, 4);
  EXPECT_EQ(hops[3].Snt, 10);
  EXPECT_DOUBLE_EQ(hops[3].Wrst, 2.0);
  // The summary's worst middle loss is hop 3's 6.0, since it is the only lossy hop between the
  // first and the last.
  EXPECT_DOUBLE_EQ(problem[0].Summary.WorstMiddleLoss, 6.0);

  const auto clean = History::ReadTraces(db, "clean", 0, INT64_MAX);
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_EQ(clean[0].Trace.TraceVerdict, History::Verdict::None);
  EXPECT_EQ(clean[0].Trace.Send, History::SendOutcome::NotNeeded);
  const auto unreadable = History::ReadTraces(db, "unreadable", 0, INT64_MAX);
  ASSERT_EQ(unreadable.size(), 1u);
  // A report that could not be read still gets a trace row, but with HasHops false and no hop
  // rows.
  EXPECT_FALSE(unreadable[0].Summary.HasHops);
  EXPECT_TRUE(History::ReadHops(db, unreadable[0].Id).empty());

  // The run row is reached through the trace's RunId and must hold the loss thresholds and the
  // address details of the run's start.
  const auto run = History::ReadRun(db, problem[0].RunId);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->Criteria, "Высокие ( Loss >= 1..4 % )");
  EXPECT_DOUBLE_EQ(run->LossLow, 1.0);
  EXPECT_DOUBLE_EQ(run->LossHigh, 4.0);
  EXPECT_EQ(run->PublicIP, "5.6.7.8");
  EXPECT_EQ(run->Network, "5.6.0.0/16");
  EXPECT_EQ(run->Provider, "Name of ORG-USER");
  // The run starts no later than its first trace is recorded.
  EXPECT_LE(run->StartTime, problem[0].Trace.Time);
}

// Targets are clean, public-middle, clean. The stop lands after public-middle's problem indicator,
// before that target ends. So only the first clean is recorded, and the third target is never
// traced.
TEST_F(WorkerHistoryTest, StopBeforeTheEndOfATargetRecordsNothingOfIt) {
  // Stop once the problem target's report has been judged, before its end.
  m_steps->AfterStep = [](Trace::TMTRThread& worker, const TraceTest::StepEvent& event) {
    if (event.Step == "ShowProblemsIndicator") worker.RequestStop();
  };
  MakeWorker({"clean", "public-middle", "clean"})->Execute();
  EXPECT_EQ(HistoryTest::Count(path, "traces"), 1);
  EXPECT_EQ(HistoryTest::Scalar(path, "SELECT target FROM traces"), "clean");

  // Stopped before the first target ended: no file at all.
  TestSupport::TempDir other;
  // Second half: a new exe folder gives a fresh DataDir, so the file written by the first half
  // does not count.
  App::SetExeDir(other.Dir());
  std::filesystem::create_directories(App::RunOptions().DataDir);
  TraceTest::WriteFakeMtr(other.Dir());
  auto steps = std::make_shared<TraceTest::RecordingSteps>();
  steps->AfterStep = [](Trace::TMTRThread& worker, const TraceTest::StepEvent& event) {
    if (event.Step == "ShowProblemsIndicator") worker.RequestStop();
  };
  auto worker = Trace::TMTRThread::Create(steps, App::CurrentRunValues());
  worker->Targets = {"public-middle"};
  worker->SetNameResolver(TraceTest::FakeName);
  worker->Execute();
  // The only target is stopped before its end, so no history file is created at all; the file
  // appears only when the first target is recorded.
  EXPECT_FALSE(std::filesystem::exists(App::RunOptions().DataDir + "history.sqlite"));
}

TEST_F(WorkerHistoryTest, HistoryThatCannotBeWrittenIsToldOnceAndTheRunGoesOn) {
  // A folder where the file should be: it can be neither opened nor created.
  std::filesystem::create_directories(path);
  MakeWorker({"clean", "public-middle", "clean"})->Execute();
  ASSERT_EQ(m_steps->Outline().back(), "RunFinished");
  const Lines told = HistoryLines();
  // Three targets fail to be recorded, yet the notice is printed once per run.
  ASSERT_EQ(told.size(), 1u);
  // rfind with position 0 is a prefix test: the notice names the path followed by ": " and the
  // error text, which is not compared.
  EXPECT_EQ(told[0].rfind("<span style=\"color:#FF0000;\">История трассировок не записана</span> " +
                              path + ": ",
                          0),
            0u)
      << told[0];
  // It follows the first target's lines, and the later targets were traced as usual.
  const Lines lines = m_steps->ConsoleLines();
  // FindPrefix gives the index of the first line starting with the prefix, or -1. Comparing
  // indices places the notice after clean's block and before public-middle's, that is, when the
  // first target ended.
  const long toldAt = TraceTest::FindPrefix(lines, "<span style=\"color:#FF0000;\">История");
  EXPECT_GT(toldAt, TraceTest::FindPrefix(lines, "Объект трассировки     : clean"));
  EXPECT_LT(toldAt, TraceTest::FindPrefix(lines, "Объект трассировки     : public-middle"));
  // All three targets still ran mtr: a history failure does not end the run.
  EXPECT_EQ(TraceTest::FakeMtrCalls(m_exeDir.Dir()).size(), 3u);

  // The next run tells it again, once.
  auto steps = std::make_shared<TraceTest::RecordingSteps>();
  auto worker = Trace::TMTRThread::Create(steps, App::CurrentRunValues());
  worker->Targets = {"clean", "clean"};
  worker->SetNameResolver(TraceTest::FakeName);
  worker->Execute();
  size_t again = 0;
  // The bool adds 0 or 1, counting the lines that contain the notice.
  for (const auto& line : steps->ConsoleLines())
    again += line.find("История трассировок не записана") != std::string::npos;
  EXPECT_EQ(again, 1u);
}

}  // namespace
