// Notices through the real channel code: a real SMTP server (aiosmtpd) and a stand-in
// for the Telegram Bot API, both on loopback. The reply says 1 for a channel only once
// it accepted the incident's notice; a channel that is down, slow or refusing gets 0
// within 5 seconds, the report is kept and the notice goes out once the channel is back,
// also after a restart of the server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "server/ServerTestSupport.h"
#include "server/SmtpSink.h"
#include "support/HttpServers.h"


namespace {

using ServerTest::FormBody;
using ServerTest::LiveServer;
using ServerTest::QueryInt;
using ServerTest::Request;
using ServerTest::SmtpSink;

const std::string kText =
    "Публичный IP источника : 5.6.7.8\r\nCIDR источника         : 5.6.0.0/16\r\n"
    "Объект трассировки     : game.test\r\n";

// The Bot API stand-in: answers sendMessage as told.
enum class Bot { Accept, Refuse, Slow };
class BotApi {
 public:
  BotApi()
      : m_server([this](httplib::Server& s) {
          s.Post(R"(/bot[^/]+/sendMessage)",
                 [this](const httplib::Request&, httplib::Response& res) {
                   const Bot mode = Mode.load();
                   if (mode == Bot::Slow) std::this_thread::sleep_for(std::chrono::seconds(7));
                   if (mode == Bot::Refuse) {
                     res.status = 403;
                     res.set_content(R"({"ok":false,"error_code":403,"description":"Forbidden"})",
                                     "application/json");
                     return;
                   }
                   ++Accepted;
                   res.set_content(R"({"ok":true,"result":{"message_id":1}})", "application/json");
                 });
        }) {}
  std::string Url() const { return m_server.Url(""); }
  std::atomic<Bot> Mode{Bot::Accept};
  std::atomic<int> Accepted{0};

 private:
  TestSupport::HttpServer m_server;
};

// A port where nothing listens: a channel that is down.
int ClosedPort() {
  TestSupport::HttpServer gone;
  return gone.Port();
}

Server::ServerConfig Channels(const std::string& smtpUrl, const std::string& botUrl,
                              const std::string& dataDir = "server-data") {
  Server::ServerConfig config;
  config.DataDir = dataDir;
  config.Smtp.Url = smtpUrl;
  config.Smtp.From = "bot@example.test";
  config.Smtp.To = {"support@example.test"};
  config.Telegram.ApiUrl = botUrl;
  config.Telegram.Token = "123456:test-token";
  config.Telegram.ChatId = "-1001";
  return config;
}

// Waits (bounded) until the condition holds.
template <typename F>
bool Eventually(F condition, int seconds = 30) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

int64_t Sent(const LiveServer& server, const char* channel) {
  return QueryInt(server.DataDir(), std::string("SELECT count(*) FROM outbox WHERE state = 'sent'"
                                                " AND channel = '") +
                                        channel + "'");
}

TEST(NoticeDeliveryTest, BothChannelsAcceptingMakeTheReplyOneOne) {
  SmtpSink smtp;
  ASSERT_GT(smtp.Port(), 0) << "aiosmtpd did not start";
  BotApi bot;
  LiveServer server(Channels(smtp.Url(), bot.Url()));
  ASSERT_TRUE(server.Started()) << server.StartError();
  auto reply = Request(server.Port(), "POST", "/", FormBody("game.test", kText), {}, 5);
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, "email:1\r\ntelegram:1");
  EXPECT_EQ(smtp.Messages().size(), 1u);
  EXPECT_EQ(bot.Accepted.load(), 1);
  // The incident's notice covers the next report too; no second notice.
  reply = Request(server.Port(), "POST", "/", FormBody("game.test", kText), {}, 5);
  EXPECT_EQ(reply.Body, "email:1\r\ntelegram:1");
  EXPECT_EQ(smtp.Messages().size(), 1u);
  EXPECT_EQ(bot.Accepted.load(), 1);
}

TEST(NoticeDeliveryTest, ChannelsDownSlowOrRefusingAnswerZeroInTimeAndDeliverLater) {
  SmtpSink smtp;
  ASSERT_GT(smtp.Port(), 0) << "aiosmtpd did not start";
  struct Case {
    const char* what;
    bool smtpDown;
    Bot bot;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"SMTP down, bot refusing", true, Bot::Refuse, "email:0\r\ntelegram:0"},
      {"bot slow", false, Bot::Slow, "email:1\r\ntelegram:0"},
  };
  for (const Case& c : cases) {
    BotApi bot;
    bot.Mode = c.bot;
    LiveServer server(Channels(
        c.smtpDown ? "smtp://127.0.0.1:" + std::to_string(ClosedPort()) : smtp.Url(), bot.Url()));
    ASSERT_TRUE(server.Started()) << server.StartError();
    // The client gives up after 5 seconds: an answer at all is an answer in time.
    const auto reply = Request(server.Port(), "POST", "/", FormBody("game.test", kText), {}, 5);
    EXPECT_EQ(reply.Status, 200) << c.what;
    EXPECT_EQ(reply.Body, c.reply) << c.what;
    EXPECT_EQ(server.Reports(), 1) << c.what;
    // The channel comes back (or answers at last): the notice goes out.
    bot.Mode = Bot::Accept;
    EXPECT_TRUE(Eventually([&] { return Sent(server, "telegram") == 1; })) << c.what;
    EXPECT_GE(bot.Accepted.load(), 1) << c.what;
    if (c.smtpDown) {
      EXPECT_GE(QueryInt(server.DataDir(), "SELECT tries FROM outbox WHERE channel = 'email'"), 1);
    }
  }
}

TEST(NoticeDeliveryTest, APendingNoticeSurvivesARestartAndIsSentAfterIt) {
  TestSupport::TempDir dir;
  const std::string data = (dir.Path() / "data").string();
  BotApi bot;
  bot.Mode = Bot::Refuse;
  {
    LiveServer down(Channels("smtp://127.0.0.1:" + std::to_string(ClosedPort()), bot.Url(), data));
    ASSERT_TRUE(down.Started()) << down.StartError();
    const auto reply = Request(down.Port(), "POST", "/", FormBody("game.test", kText), {}, 5);
    EXPECT_EQ(reply.Body, "email:0\r\ntelegram:0");
  }
  EXPECT_EQ(QueryInt(data, "SELECT count(*) FROM outbox WHERE state <> 'sent'"), 2);
  SmtpSink smtp;
  ASSERT_GT(smtp.Port(), 0) << "aiosmtpd did not start";
  bot.Mode = Bot::Accept;
  LiveServer up(Channels(smtp.Url(), bot.Url(), data));
  ASSERT_TRUE(up.Started()) << up.StartError();
  EXPECT_TRUE(Eventually([&] { return Sent(up, "email") == 1 && Sent(up, "telegram") == 1; }));
  EXPECT_EQ(smtp.Messages().size(), 1u);
  EXPECT_EQ(bot.Accepted.load(), 1);
  // A later report of the same incident is covered at once.
  const auto reply = Request(up.Port(), "POST", "/", FormBody("game.test", kText), {}, 5);
  EXPECT_EQ(reply.Body, "email:1\r\ntelegram:1");
  EXPECT_EQ(QueryInt(data, "SELECT count(*) FROM outbox"), 2);
}

}  // namespace
