// The question to the report server after an accepted report: how many other players of
// the same network have the same problem.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/Crowd.h"
#include "net/NetTestEnv.h"
#include "net/ProblemReport.h"
#include "support/HttpServers.h"

namespace {

using TestSupport::HttpServer;

// The local zone of the program's clock for one test: MSK-3 is three hours east of UTC
// and needs no zone database.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (m_old)
      setenv("TZ", m_old->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> m_old;
};

TEST(CrowdTest, AddressIsTheReportServersWithTheTargetEncoded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://reports.korvane.test", "https://reports.korvane.test/v1/crowd?target=t"},
      {"https://reports.korvane.test/", "https://reports.korvane.test/v1/crowd?target=t"},
      {"http://127.0.0.1:8080/report/in?x=1#y", "http://127.0.0.1:8080/v1/crowd?target=t"},
      {"HTTP://127.0.0.1:8080", "http://127.0.0.1:8080/v1/crowd?target=t"},
      {"http://[::1]:8080/r", "http://[::1]:8080/v1/crowd?target=t"},
      {"https://user:secret@reports.korvane.test/r",
       "https://reports.korvane.test/v1/crowd?target=t"},
      {"reports.korvane.test/r", ""},
      {"ftp://reports.korvane.test/", ""},
      {"http:///path", ""},
      {"", ""},
  };
  for (const auto& [reportUrl, expected] : cases)
    EXPECT_EQ(Net::CrowdUrl(reportUrl, "t"), expected) << reportUrl;
  EXPECT_EQ(Net::CrowdUrl("http://127.0.0.1:1/", "игра.рф&x=1 2"),
            "http://127.0.0.1:1/v1/crowd?target=%D0%B8%D0%B3%D1%80%D0%B0.%D1%80%D1%84%26x%3D1%202");
}

TEST(CrowdTest, RepliesAreReadOnlyInTheirOwnFormat) {
  struct Reply {
    std::string Body;
    std::optional<int> Players;  // nothing: refused
    std::string Hop;
  };
  const std::string at = R"("opened_at":"2026-12-15T20:31:05Z")";
  const std::vector<Reply> cases = {
      {R"({"players":2,)" + at + R"(,"hop":"203.0.113.5"})", 2, "203.0.113.5"},
      {R"({"hop":"203.0.113.5",)" + at + R"(,"players":1,"more":[1,2]})", 1, "203.0.113.5"},
      {R"({"players":0})", 0, ""},
      {R"({"players":3,)" + at + "}", 3, ""},  // no hop: the line leaves it out
      {R"({"players":3,)" + at + R"(,"hop":"2001:db8::1"})", 3, ""},
      {R"({"players":3,)" + at + R"(,"hop":"<b>10.0.0.1</b>"})", 3, ""},
      {R"({"players":3,)" + at + R"(,"hop":"10.0.0.256"})", 3, ""},
      {R"({"players":3,)" + at + R"(,"hop":5})", 3, ""},
      {R"({"players":2})", std::nullopt, ""},  // players without a time
      {R"({"players":2,"opened_at":"2026-12-15 20:31:05"})", std::nullopt, ""},
      {R"({"players":2,"opened_at":"2026-02-30T20:31:05Z"})", std::nullopt, ""},
      {R"({"players":2,"opened_at":"2026-12-15T24:31:05Z"})", std::nullopt, ""},
      {R"({"players":2,"opened_at":20261215})", std::nullopt, ""},
      {R"({"players":-1})", std::nullopt, ""},
      {R"({"players":2.5,)" + at + "}", std::nullopt, ""},
      {R"({"players":"2",)" + at + "}", std::nullopt, ""},
      {R"({"players":99999999999,)" + at + "}", std::nullopt, ""},
      {R"({})", std::nullopt, ""},
      {R"([{"players":2}])", std::nullopt, ""},
      {"email:1\r\ntelegram:1\r\n", std::nullopt, ""},  // a server that knows no crowd
      {"", std::nullopt, ""},
      {R"({"players":2,)" + at + "} trailing", std::nullopt, ""},
      {R"({"players":2,)" + at + R"(,"x":)" + std::string(40, '[') + std::string(40, ']') + "}",
       std::nullopt, ""},  // too deep
      {R"({"players":2,)" + at + R"(,"x":")" + std::string(5000, 'x') + R"("})", std::nullopt,
       ""},  // too large
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body.substr(0, 120));
    const auto reply = Net::ReadCrowdReply(c.Body);
    ASSERT_EQ(reply.has_value(), c.Players.has_value());
    if (!reply) continue;
    EXPECT_EQ(reply->Players, *c.Players);
    EXPECT_EQ(reply->Hop, c.Hop);
  }
}

TEST(CrowdTest, LineTellsCountLocalTimeAndHop) {
  LocalZone zone("MSK-3");
  const auto reply = Net::ReadCrowdReply(
      R"({"players":2,"opened_at":"2026-12-15T22:31:05Z","hop":"203.0.113.5"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(Net::CrowdLine(*reply),
            "Игроков вашей сети с той же проблемой: ещё 2 (с 01:31), потери начинаются на узле "
            "203.0.113.5");
  Net::CrowdReply withoutHop = *reply;
  withoutHop.Hop.clear();
  EXPECT_EQ(Net::CrowdLine(withoutHop), "Игроков вашей сети с той же проблемой: ещё 2 (с 01:31)");
  EXPECT_EQ(Net::CrowdLine(Net::CrowdReply{}), "");
}

TEST(CrowdTest, OutcomeAcceptedOnlyForATwoHundredReply) {
  struct Outcome {
    int Status;
    std::string Body;
    bool Accepted;
  };
  const std::vector<Outcome> cases = {
      {200, "email:1\r\ntelegram:1", true},
      {200, "email:1\r\ntelegram:0", true},
      {201, "email:0\r\ntelegram:1", true},
      {299, "email:0\r\ntelegram:0", true},
      {200, "", true},
      {100, "email:1\r\ntelegram:1", false},
      {302, "email:1\r\ntelegram:1", false},
      {404, "200\r\n", false},
      {500, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Net::ReportReplyAccepted(Net::ReportReplyText(c.Status, c.Body)), c.Accepted)
        << c.Status << " " << c.Body;
  EXPECT_FALSE(Net::ReportReplyAccepted(""));
  EXPECT_FALSE(Net::ReportReplyAccepted(
      "<span style=\"color:#FF0000;\">Отчёт не отправлен.</span>\r\n"
      "Не доступен адрес: <span style=\"color:#FF0000;\">x</span>\r\n\r\n"));
}

// A report server on loopback whose crowd answer the test sets.
class CrowdServerTest : public ::testing::Test {
 protected:
  void Answer(int status, std::string body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
    m_body = std::move(body);
  }
  std::string Ask(const std::string& target = "game.test") {
    return Net::AskCrowd(m_server.Url("/report"), target, [] { return false; });
  }

  NetTest::SettingsGuard m_guard;
  std::mutex m_mutex;
  int m_status = 200;
  std::string m_body;
  HttpServer m_server{[this](httplib::Server& s) {
    s.Get("/v1/crowd", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(m_mutex);
      res.status = m_status;
      res.set_content(m_body, "application/json");
    });
  }};
};

TEST_F(CrowdServerTest, OtherPlayersGiveTheLine) {
  LocalZone zone("UTC0");
  Answer(200, R"({"players":2,"opened_at":"2026-12-15T20:31:05Z","hop":"203.0.113.5"})");
  EXPECT_EQ(Ask("игра.рф"),
            "Игроков вашей сети с той же проблемой: ещё 2 (с 20:31), потери начинаются на узле "
            "203.0.113.5");
  ASSERT_EQ(m_server.RequestCount(), 1u);
  const auto request = m_server.LastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/v1/crowd");
  EXPECT_TRUE(request.body.empty());
}

TEST_F(CrowdServerTest, TheTargetGoesAsItsQuery) {
  std::string target;
  HttpServer server([&target](httplib::Server& s) {
    s.Get("/v1/crowd", [&target](const httplib::Request& req, httplib::Response& res) {
      target = req.get_param_value("target");
      res.set_content(R"({"players":0})", "application/json");
    });
  });
  EXPECT_EQ(Net::AskCrowd(server.Url("/any/path"), "игра.рф & co", [] { return false; }), "");
  EXPECT_EQ(target, "игра.рф & co");
}

TEST_F(CrowdServerTest, NothingToTellAddsNothing) {
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const std::vector<std::pair<int, std::string>> answers = {
      {200, R"({"players":0})"},
      {404, "404 Not Found"},
      {500, R"({"players":2,"opened_at":"2026-12-15T20:31:05Z"})"},
      {200, "garbage"},
      {200, R"({"players":2,"opened_at":"2026-12-15T20:31:05Z","x":)" + deep + "}"},
      {200, R"({"players":2,"opened_at":"2026-12-15T20:31:05Z","x":")" + std::string(1 << 20, 'x') +
                "\"}"},
  };
  for (const auto& [status, body] : answers) {
    Answer(status, body);
    EXPECT_EQ(Ask(), "") << status << " " << body.substr(0, 80);
  }
}

TEST_F(CrowdServerTest, ServersThatDoNotAnswerAddNothing) {
  TestSupport::BlackHoleServer silent;
  EXPECT_EQ(Net::AskCrowd(silent.Url("/report"), "t", [] { return false; }), "");
  EXPECT_GE(silent.ConnectionCount(), 1u);
  TestSupport::RefusedPort refused;
  EXPECT_EQ(Net::AskCrowd(refused.Url("/report"), "t", [] { return false; }), "");
}

TEST_F(CrowdServerTest, NothingIsAskedAfterAStop) {
  Answer(200, R"({"players":2,"opened_at":"2026-12-15T20:31:05Z"})");
  EXPECT_EQ(Net::AskCrowd(m_server.Url("/report"), "t", [] { return true; }), "");
  EXPECT_EQ(m_server.RequestCount(), 0u);
}

}  // namespace
