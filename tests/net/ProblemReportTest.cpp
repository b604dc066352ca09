/*
 * Tests SendReportNow against loopback report servers. It posts host and text as a form to
 * RunOptions().ReportURL, or to Services().DefaultReportURL when that is empty. When CheckPubHosts
 * is set it first probes the URL with HEAD. It returns console HTML built from the reply. The
 * fixture's server answers with a status and body the test sets under a mutex and records each
 * request, and SettingsGuard restores the settings each test changes.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/RunOptions.h"
#include "app/Services.h"
#include "net/NetTestEnv.h"
#include "net/ProblemReport.h"
#include "net/ReportSending.h"
#include "support/HttpServers.h"

namespace {

using TestSupport::CannedServer;
using TestSupport::HttpServer;
using TestSupport::RefusedPort;

// These are the exact console lines for each channel and for the head; the leading spaces align
// the two labels.
const std::string kEmailOk = "   Email  : <span style=\"color:#67E667;\">OK</span>";
const std::string kEmailError = "   Email  : <span style=\"color:#FF0000;\">Error</span>";
const std::string kTelegramOk = " Telegram : <span style=\"color:#67E667;\">OK</span>";
const std::string kTelegramError = " Telegram : <span style=\"color:#FF0000;\">Error</span>";
const std::string kSentHead = "<span style=\"color:#269926;\">Отчёт отправлен</span>";
const std::string kNotSentHead = "<span style=\"color:#FF0000;\">Отчёт не отправлен</span>";

// A report server whose answer the test sets; it records every request.
class ReportServerTest : public ::testing::Test {
 protected:
  // Takes the lock because the server's handler reads these fields while serving requests.
  void Answer(int status, std::string body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
    m_body = std::move(body);
  }

  NetTest::SettingsGuard m_guard;
  std::mutex m_mutex;
  int m_status = 200;
  std::string m_body = "email:1\r\ntelegram:1\r\n";
  // The server is declared after the mutex, status and body, so those exist before the handler can
  // run and, with reverse-order destruction, outlive the server.
  HttpServer m_server{[this](httplib::Server& s) {
    auto reply = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(m_mutex);
      // A 302 redirects to /moved, and the test checks that this path is never requested.
      if (m_status == 302) res.set_redirect("/moved");
      res.status = m_status;
      res.set_content(m_body, "text/plain");
    };
    s.Post("/", reply);
    s.Post("/submit", reply);
    // The GET routes also serve the HEAD probe.
    s.Get("/", reply);
    s.Get("/submit", reply);
  }};
};

TEST_F(ReportServerTest, BodyIsTheTwoEncodedFieldsExactly) {
  App::RunOptions().ReportURL = m_server.Url("/submit");
  App::RunOptions().CheckPubHosts = false;
  // CheckPubHosts is off, so the single recorded request is the POST itself.
  SendReportNow("game1.korvane.net", "Хоп 5: потери 6 %\r\nвторая строка");

  ASSERT_EQ(m_server.RequestCount(), 1u);
  const auto request = m_server.LastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  // host comes first, then text, joined by '&'. text is percent-encoded byte by byte: space
  // becomes %20, ':' becomes %3A, '%' becomes %25 and CRLF becomes %0D%0A. The dots in the host
  // need no escaping.
  EXPECT_EQ(request.body,
            "host=game1.korvane.net&text="
            "%D0%A5%D0%BE%D0%BF%205%3A%20%D0%BF%D0%BE%D1%82%D0%B5%D1%80%D0%B8%206%20%25%0D%0A"
            "%D0%B2%D1%82%D0%BE%D1%80%D0%B0%D1%8F%20%D1%81%D1%82%D1%80%D0%BE%D0%BA%D0%B0");
}

TEST_F(ReportServerTest, TargetUrlIsReportUrlAsWrittenElseTheDefaultWithSlash) {
  // With the probe on, each send makes a HEAD and then a POST to the same target.
  App::RunOptions().CheckPubHosts = true;

  App::RunOptions().ReportURL = m_server.Url("/submit");
  SendReportNow("h", "t");
  App::RunOptions().ReportURL.clear();
  // An empty ReportURL falls back to the default, and the requests show path / for it.
  App::Services().DefaultReportURL = m_server.Url("");
  SendReportNow("h", "t");

  const auto requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "HEAD /submit");
  EXPECT_EQ(requests[1].method + " " + requests[1].path, "POST /submit");
  EXPECT_EQ(requests[2].method + " " + requests[2].path, "HEAD /");
  EXPECT_EQ(requests[3].method + " " + requests[3].path, "POST /");
}

TEST_F(ReportServerTest, ReplyDecidesTheConsoleText) {
  App::RunOptions().ReportURL = m_server.Url("/submit");
  App::RunOptions().CheckPubHosts = false;
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const std::string both = kEmailOk + "\r\n" + kTelegramOk + "\r\n\r\n";
  const std::string emailOnly = kEmailOk + "\r\n" + kTelegramError + "\r\n\r\n";
  const std::string telegramOnly = kEmailError + "\r\n" + kTelegramOk + "\r\n\r\n";
  const std::string neither = kEmailError + "\r\n" + kTelegramError + "\r\n\r\n";
  // Any 2xx status counts as answered, 201 included. A channel is OK only when the body has
  // exactly two lines, in any line ending, and that channel's line is a label, one colon and
  // exactly 1; "e:1" passes, "email:1 " and "email:1:later" do not. Both OK gives the sent head
  // with the status in brackets. One OK gives the sent head, the status on its own line and
  // per-channel lines. None gives the not-sent head. A non-2xx status gives an error span with the
  // status and the body's lines re-joined with CRLF.
  const std::vector<Case> cases = {
      {200, "email:1\r\ntelegram:1\r\n", kSentHead + " (200)\r\n" + both},
      {200, "email:1\ntelegram:1", kSentHead + " (200)\r\n" + both},
      {201, "e:1\rt:1", kSentHead + " (201)\r\n" + both},
      {200, "email:1 \r\ntelegram:1\r\n", kSentHead + "\r\n200\r\n" + telegramOnly},
      {200, "email:1\r\ntelegram:1 \r\n", kSentHead + "\r\n200\r\n" + emailOnly},
      {200, "email:1:later\r\ntelegram:1\r\n", kSentHead + "\r\n200\r\n" + telegramOnly},
      {200, "email 1\r\ntelegram:1\r\n", kSentHead + "\r\n200\r\n" + telegramOnly},
      {200, "email:0\r\ntelegram:0\r\n", kNotSentHead + "\r\n200\r\n" + neither},
      {200, "email:1\r\ntelegram:1\r\nextra:1\r\n", kNotSentHead + "\r\n200\r\n" + neither},
      {200, "email:1\r\n", kNotSentHead + "\r\n200\r\n" + neither},
      {200, "", kNotSentHead + "\r\n200\r\n" + neither},
      {302, "moved\n",
       kNotSentHead + "\r\n<span style=\"color:#FF0000;\">302\r\nmoved\r\n</span>\r\n\r\n"},
      {404, "Not here\rat all",
       kNotSentHead +
           "\r\n<span style=\"color:#FF0000;\">404\r\nNot here\r\nat all\r\n</span>\r\n\r\n"},
      {500, "", kNotSentHead + "\r\n<span style=\"color:#FF0000;\">500\r\n</span>\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    Answer(c.status, c.body);
    EXPECT_EQ(SendReportNow("h", "t"), c.text);
  }
  for (const auto& r : m_server.Requests()) EXPECT_NE(r.path, "/moved");
}

TEST(ProblemReport, UnreachableServerGetsNoPostWhenTheCheckIsOn) {
  NetTest::SettingsGuard guard;
  // Answers a POST, but closes the connection of a HEAD without a word.
  std::mutex mutex;
  std::vector<std::string> methods;
  // Logs each request's method, the text before the first space, under the lock that the test's
  // checks also take.
  CannedServer server([&](const std::string& received) -> std::string {
    std::lock_guard<std::mutex> lock(mutex);
    methods.push_back(received.substr(0, received.find(' ')));
    if (methods.back() == "HEAD") return "";
    // The length 19 is 7 for "email:1", 2 for CRLF and 10 for "telegram:1", so the whole body is
    // declared.
    return "HTTP/1.0 200 OK\r\nContent-Length: 19\r\n\r\nemail:1\r\ntelegram:1";
  });
  App::RunOptions().ReportURL = server.Url("/submit");

  App::RunOptions().CheckPubHosts = true;
  // A failed probe gives the not-sent head with a trailing period and a line naming the
  // unreachable URL, and no POST follows.
  EXPECT_EQ(SendReportNow("h", "t"),
            "<span style=\"color:#FF0000;\">Отчёт не отправлен.</span>\r\n"
            "Не доступен адрес: <span style=\"color:#FF0000;\">" +
                server.Url("/submit") + "</span>\r\n\r\n");
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(methods, std::vector<std::string>{"HEAD"});
  }

  // With the check off the POST goes out without a probe, so the log gains a single POST.
  App::RunOptions().CheckPubHosts = false;
  EXPECT_EQ(SendReportNow("h", "t"),
            kSentHead + " (200)\r\n" + kEmailOk + "\r\n" + kTelegramOk + "\r\n\r\n");
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(methods, (std::vector<std::string>{"HEAD", "POST"}));
}

TEST(ProblemReport, ServerAnnouncingALargeLengthToTheProbeIsReachable) {
  NetTest::SettingsGuard guard;
  std::mutex mutex;
  std::vector<std::string> methods;
  CannedServer server([&](const std::string& received) -> std::string {
    std::lock_guard<std::mutex> lock(mutex);
    methods.push_back(received.substr(0, received.find(' ')));
    // The probe's announced 52428800 bytes have no body behind them, yet the URL counts as
    // reachable and the POST follows.
    if (methods.back() == "HEAD") return "HTTP/1.0 200 OK\r\nContent-Length: 52428800\r\n\r\n";
    return "HTTP/1.0 200 OK\r\nContent-Length: 19\r\n\r\nemail:1\r\ntelegram:1";
  });
  App::RunOptions().ReportURL = server.Url("/submit");
  App::RunOptions().CheckPubHosts = true;
  EXPECT_EQ(SendReportNow("h", "t"),
            kSentHead + " (200)\r\n" + kEmailOk + "\r\n" + kTelegramOk + "\r\n\r\n");
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(methods, (std::vector<std::string>{"HEAD", "POST"}));
}

TEST(ProblemReport, RefusedServerWithTheCheckOffShowsStatus500) {
  NetTest::SettingsGuard guard;
  RefusedPort port;
  App::RunOptions().ReportURL = port.Url();
  App::RunOptions().CheckPubHosts = false;
  // A refused POST reports status 500 with an empty body, and that status fills the error span.
  EXPECT_EQ(SendReportNow("h", "t"),
            kNotSentHead + "\r\n<span style=\"color:#FF0000;\">500\r\n</span>\r\n\r\n");
}

}  // namespace
