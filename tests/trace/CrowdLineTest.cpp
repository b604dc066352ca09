// The line about other players after a report the server took: asked of the server the
// report went to, after the outcome lines, and never part of the report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "app/CurrentValues.h"
#include "console/PendingLines.h"
#include "support/HttpServers.h"
#include "support/TempDir.h"
#include "trace/HopAnalysis.h"
#include "trace/MtrReport.h"
#include "trace/TraceTestSupport.h"

namespace {

const char* const kCrowdReply =
    R"({"players":2,"opened_at":"2026-12-15T20:31:05Z","hop":"11.0.0.1"})";

// One local HTTP server stands in for both the report address and the crowd address. Each test
// picks its answers with Answers, and RunTarget drives one target from reading the report to the
// outcome lines.
class CrowdLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone of the expected time; no zone database needed.
    if (const char* old = std::getenv("TZ")) m_oldZone = old;
    setenv("TZ", "UTC0", 1);
    // tzset makes the C library reread TZ at once, so the time shown in kLine does not depend on
    // the machine's zone.
    tzset();
    // The report URL is this fixture's server, and the crowd question is expected at /v1/crowd on
    // that same server.
    TraceTest::UseAnalysisServices(m_dataDir.Dir(), m_server.Url("/report"), m_networkDb.Url());
    // The user gets a network of their own, so the fixture's public middle hop falls outside it
    // and is reported rather than blamed on the provider.
    m_run.SourceNetwork = {"5.6.7.8", "5.6.0.0/16", "5.6.0.0", "5.6.255.255", "User", "ORG-USER"};
  }
  void TearDown() override {
    // An empty saved value is treated as no TZ at all, so the variable is removed rather than set
    // to an empty string.
    if (m_oldZone.empty())
      unsetenv("TZ");
    else
      setenv("TZ", m_oldZone.c_str(), 1);
    tzset();
  }

  void Answers(int postStatus, std::string postBody, std::string crowdBody) {
    // The server's handlers read these fields while serving, so the writes take the same mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_postStatus = postStatus;
    m_postBody = std::move(postBody);
    m_crowdBody = std::move(crowdBody);
  }

  // The order matters: each hop is judged as it is read, the table builds the digest, and
  // ReportProblems then posts and may ask the crowd question. The lines of every step are
  // returned. By default the stop hook never stops.
  std::vector<std::string> RunTarget(const std::function<bool()>& stopped = [] { return false; }) {
    Console::PendingLines lines;
    Trace::AnalysisHooks hooks;
    hooks.ResolvedName = TraceTest::FakeName;
    hooks.StopRequested = stopped;
    const Trace::RunValues values = App::CurrentRunValues();
    Trace::TargetAnalysis analysis(values, m_run, lines, hooks);
    Trace::ReadMtrReport(
        TraceTest::Report("public-middle"), [](const std::string&, const std::string&) {},
        [&analysis](int i, int n, Trace::MtrRow& row) { analysis.JudgeHop(i, n, row); },
        analysis.Rows);
    analysis.PrintHopTable();
    // The digest is copied before ReportProblems, so tests can check that the crowd line never
    // enters it.
    m_digestText = analysis.DigestText;
    // The first name is the one the crowd handler expects as its target parameter.
    analysis.ReportProblems("game.test", "target.test");
    return lines.Entries();
  }

  size_t Count(const std::string& method) const {
    size_t n = 0;
    // Each logged request adds 1 when its method matches, since the bool converts to 0 or 1.
    for (const auto& request : m_server.Requests()) n += request.method == method;
    return n;
  }

  std::string m_oldZone;
  TraceTest::OptionsGuard m_guard;
  TestSupport::TempDir m_dataDir;
  TraceTest::NetworkDb m_networkDb{TraceTest::DefaultNetworks()};
  Trace::RunState m_run;
  std::string m_digestText;
  // These flags are written from the server's handler and read by the stop hook during RunTarget,
  // hence atomic.
  std::atomic<bool> m_stopOnPost{false};
  std::atomic<bool> m_stopped{false};
  std::mutex m_mutex;
  int m_postStatus = 200;
  std::string m_postBody = "email:1\r\ntelegram:1\r\n";
  std::string m_crowdBody = kCrowdReply;
  TestSupport::HttpServer m_server{[this](httplib::Server& s) {
    s.Post("/report", [this](const httplib::Request&, httplib::Response& res) {
      // When armed, the flag turns true inside the post. The stop hook therefore sees it only
      // after the report has gone out and before any crowd question.
      if (m_stopOnPost) m_stopped = true;
      std::lock_guard<std::mutex> lock(m_mutex);
      res.status = m_postStatus;
      res.set_content(m_postBody, "text/plain");
    });
    s.Get("/v1/crowd", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The crowd question must name the report's host, not the traced target.
      EXPECT_EQ(req.get_param_value("target"), "game.test");
      res.set_content(m_crowdBody, "application/json");
    });
  }};
};

// This is the expected last console entry, one entry holding a CRLF break. Its count and hop come
// from kCrowdReply, and its time is opened_at as hour:minute in UTC.
const std::string kLine =
    "Игроков вашей сети с той же проблемой: ещё 2 (с 20:31),\r\nпотери начинаются на узле 11.0.0.1";

TEST_F(CrowdLineTest, AcceptedReportIsFollowedByTheLine) {
  const auto lines = RunTarget();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), kLine);
  // rfind from position 0 is a starts-with test on the second-to-last entry.
  EXPECT_EQ(lines[lines.size() - 2].rfind("<span style=\"color:#269926;\">Отчёт отправлен", 0), 0u);
  EXPECT_EQ(Count("GET"), 1u);

  // Not in the report, not in its digest.
  std::string posted;
  // Only one post is made, so this keeps its text field.
  for (const auto& request : m_server.Requests())
    if (request.method == "POST") posted = TraceTest::FormField(request.body, "text");
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.find("Игроков"), std::string::npos);
  EXPECT_EQ(m_digestText.find("Игроков"), std::string::npos);
}

TEST_F(CrowdLineTest, AcceptedWithoutChannelsStillAsks) {
  // Both channel counts at zero still make an accepted report, so the question is still asked.
  Answers(200, "email:0\r\ntelegram:0\r\n", kCrowdReply);
  const auto lines = RunTarget();
  EXPECT_EQ(lines.back(), kLine);
}

TEST_F(CrowdLineTest, RejectedReportAsksNothing) {
  // A 404 is not accepted, so the post stays the only request.
  Answers(404, "no", kCrowdReply);
  const auto lines = RunTarget();
  EXPECT_EQ(Count("POST"), 1u);
  EXPECT_EQ(Count("GET"), 0u);
  EXPECT_NE(lines.back().find("Отчёт не отправлен"), std::string::npos);
}

TEST_F(CrowdLineTest, NoOtherPlayerOrAnOldServerChangesNothing) {
  Answers(200, "email:1\r\ntelegram:1\r\n", R"({"players":0})");
  const auto withNone = RunTarget();
  EXPECT_EQ(withNone.back().rfind("<span style=\"color:#269926;\">Отчёт отправлен", 0), 0u);

  // A server without the crowd address: the same lines as with no other player.
  TestSupport::HttpServer old([](httplib::Server& s) {
    s.Post("/report", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("email:1\r\ntelegram:1\r\n", "text/plain");
    });
  });
  // The crowd question follows the report URL, so it now goes to old, which has no crowd route.
  App::RunOptions().ReportURL = old.Url("/report");
  // The file written for game.test by the first run is removed, so the second run posts again; the
  // count of two requests relies on that post.
  std::filesystem::remove_all(m_dataDir.Path() / "game.test.md5");
  EXPECT_EQ(RunTarget(), withNone);
  EXPECT_EQ(old.RequestCount(), 2u);  // the post and the unanswered question
}

TEST_F(CrowdLineTest, StopDuringThePostAsksNothing) {
  // A stop requested during the post ends the run without asking the crowd question.
  m_stopOnPost = true;
  RunTarget([this] { return m_stopped.load(); });
  EXPECT_EQ(Count("POST"), 1u);
  EXPECT_EQ(Count("GET"), 0u);
}

}  // namespace
