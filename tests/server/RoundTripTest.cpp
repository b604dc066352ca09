// The desktop program's own code composes reports (the worker's analysis of mtr
// reports, Cyrillic, CR LF, long tables) and posts them with its own sender to the
// real report server on loopback; the server keeps each text byte for byte and reads
// the fields back out of it.
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "app/CurrentValues.h"
#include "net/ProblemReport.h"
#include "server/ServerTestSupport.h"
#include "trace/HopAnalysis.h"
#include "trace/MtrReport.h"
#include "trace/TraceTestSupport.h"
#include "trace/WorkerText.h"

namespace {

using ServerTest::QueryInt;
using ServerTest::QueryText;

// An mtr report of `hops` hops where hop `lossy` loses 10% and the rest none, made from
// a fixture's hop records.
// `hops` rows with 10% loss at hop `lossy`, and on every hop after it when the loss
// reaches the target.
std::string LongReport(int hops, int lossy, bool reachesTarget = false) {
  nlohmann::json report = nlohmann::json::parse(TraceTest::Report("public-middle"));
  const nlohmann::json model = report["report"]["hubs"][0];
  nlohmann::json hubs = nlohmann::json::array();
  for (int i = 1; i <= hops; ++i) {
    nlohmann::json hub = model;
    hub["count"] = i;
    hub["host"] = "31.0." + std::to_string(i) + ".1";
    hub["Loss%"] = i == lossy || (reachesTarget && i > lossy) ? 10.0 : 0.0;
    hubs.push_back(hub);
  }
  report["report"]["hubs"] = hubs;
  report["report"]["mtr"]["dst"] = "long.test";
  return report.dump();
}

class RoundTripTest : public ::testing::Test {
 protected:
  RoundTripTest() {
    // Both channels configured, each accepting at once: the reply says 1 for both.
    Server::ServerConfig config;
    config.Smtp.Url = "smtp://127.0.0.1:9";
    config.Smtp.From = "bot@example.test";
    config.Smtp.To = {"support@example.test"};
    config.Telegram.Token = "1:x";
    config.Telegram.ChatId = "1";
    Server::ServerHooks hooks;
    hooks.Email = [](const Server::NoticeContent&, std::chrono::milliseconds) {
      return Server::Delivery{true, {}};
    };
    hooks.Telegram = hooks.Email;
    m_server = std::make_unique<ServerTest::LiveServer>(config, hooks);
  }

  void SetUp() override {
    ASSERT_TRUE(m_server->Started()) << m_server->StartError();
    TraceTest::UseAnalysisServices(m_dataDir.Dir(), m_server->Url("/report"), m_networkDb.Url());
    m_run.PublicIP.ip = "5.6.7.8";
    m_run.SourceNetwork = {"5.6.7.8", "5.6.0.0/16", "5.6.0.0", "5.6.255.255", "Провайдер «Юг»",
                           "ORG-USER"};
  }

  // One target through the worker's analysis; the report it posts goes to the server.
  void RunTarget(const std::string& mtrJson, const std::string& target) {
    Console::PendingLines lines;
    Trace::AnalysisHooks hooks;
    hooks.ResolvedName = TraceTest::FakeName;
    hooks.Today = [] { return std::string("2026.12.15"); };
    hooks.SendReport = [this](const std::string& host, const std::string& text) {
      m_posted.push_back({host, text});
      const std::string console = Net::SendProblemReport(host, text, m_server->Url("/report"), false);
      m_console.push_back(console);
      return console;
    };
    Trace::RunValues values = App::CurrentRunValues();
    values.QueryPublicIP = true;
    values.AppVersion = "0.1.0.141";
    Trace::TargetAnalysis analysis(values, m_run, lines, hooks);
    // The header lines as the worker adds them once mtr names source and destination.
    auto onHeader = [&](const std::string& source, const std::string& destination) {
      for (const auto& line : Trace::TargetHeader(
               m_run.PublicIP, m_run.SourceNetwork, values.QueryPublicIP, source, destination,
               "2026.12.15 20:31:05", "Высокие ( Loss >= 1..4 % )", values.AppVersion,
               values.ForceSendReport))
        lines.Add(line);
    };
    Trace::ReadMtrReport(
        mtrJson, onHeader,
        [&analysis](int i, int n, Trace::MtrRow& row) { analysis.JudgeHop(i, n, row); },
        analysis.Rows);
    analysis.PrintHopTable();
    analysis.ReportProblems(target, target);
    for (const std::string& line : lines.Entries()) m_lines.push_back(line);
  }

  std::string Column(int64_t id, const std::string& column) {
    return QueryText(m_server->DataDir(),
                     "SELECT " + column + " FROM reports WHERE id = " + std::to_string(id));
  }

  TraceTest::OptionsGuard m_guard;
  TestSupport::TempDir m_dataDir;
  TraceTest::NetworkDb m_networkDb{TraceTest::DefaultNetworks()};
  std::unique_ptr<ServerTest::LiveServer> m_server;
  Trace::RunState m_run;
  std::vector<TraceTest::ReportServer::Post> m_posted;
  std::vector<std::string> m_console;
  std::vector<std::string> m_lines;
};

TEST_F(RoundTripTest, ComposedReportsAreStoredByteForByteWithTheirFields) {
  RunTarget(TraceTest::Report("public-middle"), "game.test");
  RunTarget(TraceTest::Report("two-middle-problems"), "other.test");
  RunTarget(LongReport(30, 20), "long.test");
  RunTarget(LongReport(30, 20, true), "long.test");
  ASSERT_EQ(m_posted.size(), 4u);
  ASSERT_EQ(m_server->Reports(), 4);
  for (size_t i = 0; i < m_posted.size(); ++i) {
    const int64_t id = static_cast<int64_t>(i + 1);
    const std::string& text = m_posted[i].Text;
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    EXPECT_NE(text.find("Объект трассировки"), std::string::npos);
    EXPECT_EQ(Column(id, "text"), text) << "report " << id;
    EXPECT_EQ(Column(id, "host"), m_posted[i].Host);
    EXPECT_EQ(Column(id, "parsed"), "1");
    EXPECT_EQ(Column(id, "remote_addr"), "127.0.0.1");
    EXPECT_EQ(Column(id, "public_ip"), "5.6.7.8");
    EXPECT_EQ(Column(id, "public_ip_differs"), "1");  // posted from 127.0.0.1
    EXPECT_EQ(Column(id, "source_network"), "5.6.0.0/16");
    EXPECT_EQ(Column(id, "source_name"), "client.test");  // mtr's source
    EXPECT_EQ(Column(id, "trace_date"), "2026.12.15 20:31:05");
    EXPECT_EQ(Column(id, "criteria"), "Высокие ( Loss >= 1..4 % )");
    EXPECT_EQ(Column(id, "client_version"), "0.1.0.141");
    EXPECT_EQ(Column(id, "forced"), "0");
    EXPECT_NE(QueryInt(m_server->DataDir(),
                       "SELECT incident_id FROM reports WHERE id = " + std::to_string(id)),
              0);
    // The client's own reading of the reply: both channels delivered a notice for the
    // report whose loss reaches the target; a loss that stops at a hop is worth none.
    const bool reaches = Column(id, "loss_stops_at_hop") == "0";
    EXPECT_EQ(reaches, id == 4) << "report " << id;
    EXPECT_NE(m_console[i].find(reaches ? "Отчёт отправлен</span> (200)" : "не отправлен</span>\r\n200"),
              std::string::npos)
        << m_console[i];
    EXPECT_NE(m_console[i].find(std::string("   Email  : <span style=\"color:#") +
                                (reaches ? "67E667;\">OK" : "FF0000;\">Error")),
              std::string::npos);
    EXPECT_NE(m_console[i].find(std::string(" Telegram : <span style=\"color:#") +
                                (reaches ? "67E667;\">OK" : "FF0000;\">Error")),
              std::string::npos);
  }
  // The two runs over one fault, one stopping at the hop and one reaching the target,
  // are one incident.
  EXPECT_EQ(QueryInt(m_server->DataDir(), "SELECT count(DISTINCT incident_id) FROM reports"
                                          " WHERE id IN (3, 4)"),
            1);
  // The destination mtr traced, as the header names it.
  EXPECT_EQ(Column(1, "target"), "target.test");
  EXPECT_EQ(Column(2, "target"), "target.test");
  EXPECT_EQ(Column(3, "target"), "long.test");
  EXPECT_EQ(Column(4, "target"), "long.test");
  EXPECT_EQ(Column(1, "first_problem_hop").find("11.0.0.1") != std::string::npos ||
                Column(1, "first_problem_hop") == "core.isp-b.test",
            true)
      << Column(1, "first_problem_hop");
  EXPECT_EQ(Column(3, "first_problem_hop"), "31.0.20.1");
  const nlohmann::json hops = nlohmann::json::parse(Column(3, "hops"));
  ASSERT_EQ(hops.size(), 30u);
  EXPECT_EQ(hops[19]["host"], "31.0.20.1");
  EXPECT_EQ(hops[19]["problem"], true);
  EXPECT_FLOAT_EQ(hops[19]["loss"].get<float>(), 10.0f);
  // The long table's incident is keyed by the user's block and the lossy hop's /24.
  EXPECT_EQ(QueryText(m_server->DataDir(),
                      "SELECT source_network || ' ' || hop_network || ' ' || target FROM incidents"
                      " WHERE id = (SELECT incident_id FROM reports WHERE id = 3)"),
            "5.6.0.0/16 31.0.20.0/24 long.test");
}

}  // namespace
