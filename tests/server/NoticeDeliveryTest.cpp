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

#include "server/Log.h"
#include "server/ServerTestSupport.h"
#include "server/SmtpSink.h"
#include "support/HttpServers.h"


namespace {

using ServerTest::FormBody;
using ServerTest::LiveServer;
using ServerTest::QueryInt;
using ServerTest::QueryText;
using ServerTest::Request;
using ServerTest::SmtpSink;

const std::string kText =
    "Публичный IP источника : 5.6.7.8\r\nCIDR источника         : 5.6.0.0/16\r\n"
    "Объект трассировки     : game.test\r\n";

// The Bot API stand-in: answers sendMessage as told. Refuse is the Bot API's final word
// on the message (403: the bot was removed from the chat); Busy a passing failure.
enum class Bot { Accept, Refuse, Busy, Slow };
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
                   if (mode == Bot::Busy) {
                     res.status = 502;
                     res.set_content("<html>Bad Gateway</html>", "text/html");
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
      {"SMTP down, bot failing", true, Bot::Busy, "email:0\r\ntelegram:0"},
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
  bot.Mode = Bot::Busy;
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
  // The first server kept trying the busy bot until it stopped, so on a loaded machine the
  // telegram notice may wait out a whole back-off step (60 seconds at most) first.
  EXPECT_TRUE(Eventually([&] { return Sent(up, "email") == 1 && Sent(up, "telegram") == 1; },
                         75));
  EXPECT_EQ(smtp.Messages().size(), 1u);
  EXPECT_EQ(bot.Accepted.load(), 1);
  // A later report of the same incident is covered at once.
  const auto reply = Request(up.Port(), "POST", "/", FormBody("game.test", kText), {}, 5);
  EXPECT_EQ(reply.Body, "email:1\r\ntelegram:1");
  EXPECT_EQ(QueryInt(data, "SELECT count(*) FROM outbox"), 2);
}

// A notice the channel refused for good is not hammered every minute: it waits an
// hour, the outbox says why in Russian beside the channel's words, and the log says it
// once an hour for the channel, however many notices were refused.
TEST(NoticeDeliveryTest, ARefusedNoticeIsTriedHourlyAndLoggedOnceAnHour) {
  BotApi bot;
  bot.Mode = Bot::Refuse;
  std::atomic<std::time_t> now{1797366660};
  Server::ServerHooks hooks;
  hooks.Now = [&now] { return now.load(); };
  LiveServer server(Channels("", bot.Url()), hooks);
  ASSERT_TRUE(server.Started()) << server.StartError();
  const auto refused = [&](int tries) {
    return QueryInt(server.DataDir(), "SELECT count(*) FROM outbox WHERE tries = " +
                                          std::to_string(tries) + " AND state = 'failed'");
  };
  Server::SetLogQuiet(false);
  testing::internal::CaptureStderr();
  for (const char* target : {"a.test", "b.test", "c.test"})
    ASSERT_EQ(Request(server.Port(), "POST", "/", FormBody(target, "x"), {}, 5).Body,
              "email:0\r\ntelegram:0");
  EXPECT_TRUE(Eventually([&] { return refused(1) == 3; }));
  EXPECT_EQ(QueryInt(server.DataDir(), "SELECT count(*) FROM outbox WHERE next_try_at = " +
                                           std::to_string(now.load() + 3600)),
            3);
  const std::string error = QueryText(server.DataDir(), "SELECT last_error FROM outbox LIMIT 1");
  EXPECT_EQ(error.rfind("Канал отказал, следующая попытка через час: бот не может писать в этот "
                        "чат (403",
                        0),
            0u)
      << error;
  EXPECT_NE(error.find(" — telegram: HTTP 403: Forbidden"), std::string::npos) << error;

  // A minute, then most of the hour: no try.
  for (const std::time_t step : {60, 3500}) {
    now += step;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(refused(1), 3) << step;
  }
  // The hour is up: tried again, refused again, one more line.
  now += 40;
  EXPECT_TRUE(Eventually([&] { return refused(2) == 3; }));
  // Then the operator mends the chat: the next hour's try goes out.
  bot.Mode = Bot::Accept;
  now += 3600;
  EXPECT_TRUE(Eventually([&] { return Sent(server, "telegram") == 3; }));
  const std::string log = testing::internal::GetCapturedStderr();
  Server::SetLogQuiet(true);
  size_t lines = 0;
  for (size_t at = log.find("refused by the channel"); at != std::string::npos;
       at = log.find("refused by the channel", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_NE(log.find("(and 2 more refusal(s) in the last hour)"), std::string::npos) << log;
  EXPECT_EQ(log.find("failed (try"), std::string::npos) << log;
}

}  // namespace
