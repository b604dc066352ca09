// Settings from the TOML file and the command line, the line winning; secrets from
// files only; the sender's address behind trusted proxies; the per-address budget.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/intake/Budget.h"
#include "server/store/Cidr.h"
#include "server/Config.h"
#include "support/TempDir.h"

namespace {

using Server::ConfigOutcome;
using Server::ReadConfig;

// ReadConfig takes argc and argv as main does, so the program name goes in front as argv[0]. The
// pointers stay valid because `args` outlives the call.
ConfigOutcome Read(std::vector<std::string> args) {
  args.insert(args.begin(), "mtrkorvane-server");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ReadConfig(static_cast<int>(argv.size()), argv.data());
}

// With no file and no flags, ReadConfig returns these built-in values. The SMTP address is empty,
// so no mail is set up.
TEST(ConfigTest, DefaultsWithoutAnything) {
  const ConfigOutcome out = Read({});
  ASSERT_TRUE(out.Ok) << out.Message;
  EXPECT_EQ(out.Config.ListenHost, "127.0.0.1");
  EXPECT_EQ(out.Config.ListenPort, 8080);
  EXPECT_EQ(out.Config.DataDir, "server-data");
  EXPECT_EQ(out.Config.Telegram.ApiUrl, "https://api.telegram.org");
  EXPECT_EQ(out.Config.RatePerMinute, 60);
  EXPECT_EQ(out.Config.NoticeCapPerHour, 20);
  EXPECT_TRUE(out.Config.Smtp.Url.empty());
}

TEST(ConfigTest, FileValuesAndCommandLineOverrides) {
  TestSupport::TempDir dir;
  const auto password = dir.Path() / "smtp.pass";
  const auto token = dir.Path() / "bot.token";
  TestSupport::WriteFile(password, "s3cret-pass\n");
  TestSupport::WriteFile(token, "123:ABC\r\n");
  const auto dbPassword = dir.Path() / "db.pass";
  // This file and the SMTP password get mode 0600. Only the token file is left readable by others,
  // so exactly one warning is expected further down.
  TestSupport::WriteFile(dbPassword, "db-s3cret\n");
  ::chmod(dbPassword.c_str(), 0600);
  ::chmod(password.c_str(), 0600);
  ::chmod(token.c_str(), 0644);  // readable by others: a warning
  // Every key is set here; the command line below then replaces some of them. `telegram_chat` is
  // written as a TOML integer.
  const auto file = dir.Path() / "server.toml";
  TestSupport::WriteFile(file,
                         "listen = \"127.0.0.1:9000\"\n"
                         "data = \"/var/lib/x\"\n"
                         "smtp_url = \"smtp://127.0.0.1:2525\"\n"
                         "smtp_from = \"bot@example.test\"\n"
                         "smtp_to = [\"a@example.test\", \"b@example.test\"]\n"
                         "smtp_user = \"bot\"\n"
                         "smtp_password_file = \"" + password.string() + "\"\n"
                         "telegram_token_file = \"" + token.string() + "\"\n"
                         "telegram_chat = -100123\n"
                         "trusted_proxy = [\"10.0.0.0/8\"]\n"
                         "rate_per_minute = 120\n"
                         "notice_cap_per_hour = 5\n"
                         "database = \"postgresql://mtrk@db.internal/reports\"\n"
                         "database_password_file = \"" + dbPassword.string() + "\"\n"
                         "retention_days = 90\n");
  // These flags win over the file. The line's two `--trusted-proxy` values replace the file's list
  // rather than adding to it. The comma-separated `--smtp-to` becomes a list with the spaces
  // trimmed.
  const ConfigOutcome out = Read({"--config", file.string(), "--listen", "[::1]:9001",
                                  "--smtp-to", "c@example.test, d@example.test",
                                  "--trusted-proxy", "127.0.0.1", "--trusted-proxy", "::1"});
  ASSERT_TRUE(out.Ok) << out.Message;
  const Server::ServerConfig& c = out.Config;
  // The brackets around an IPv6 host are dropped: "[::1]:9001" becomes host "::1" and port 9001.
  EXPECT_EQ(c.ListenHost, "::1");
  EXPECT_EQ(c.ListenPort, 9001);
  EXPECT_EQ(c.DataDir, "/var/lib/x");
  EXPECT_EQ(c.Smtp.Url, "smtp://127.0.0.1:2525");
  EXPECT_EQ(c.Smtp.To, (std::vector<std::string>{"c@example.test", "d@example.test"}));
  EXPECT_EQ(c.Smtp.User, "bot");
  // Secrets come from their files with the line end removed, both "\n" here and "\r\n" for the
  // token.
  EXPECT_EQ(c.Smtp.Password, "s3cret-pass");
  EXPECT_EQ(c.Telegram.Token, "123:ABC");
  // The integer chat id from the file is kept as the string "-100123".
  EXPECT_EQ(c.Telegram.ChatId, "-100123");
  EXPECT_EQ(c.TrustedProxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(c.RatePerMinute, 120);
  EXPECT_EQ(c.NoticeCapPerHour, 5);
  EXPECT_EQ(c.Database, "postgresql://mtrk@db.internal/reports");
  EXPECT_EQ(c.DatabasePassword, "db-s3cret");
  EXPECT_EQ(c.RetentionDays, 90);
  // The one warning is for the token file that others can read. It names the file's path but never
  // the token itself.
  ASSERT_EQ(out.Warnings.size(), 1u);
  EXPECT_NE(out.Warnings[0].find(token.string()), std::string::npos);
  EXPECT_EQ(out.Warnings[0].find("123:ABC"), std::string::npos);
}

TEST(ConfigTest, MistakesAreErrorsWithAClearMessage) {
  TestSupport::TempDir dir;
  int files = 0;
  // Each call writes a new file (c1.toml, c2.toml, …) through the counter taken by reference, so
  // no case overwrites another. All of them are written while `cases` is being built, before the
  // loop runs.
  const auto file = [&dir, &files](const std::string& text) {
    const auto path = dir.Path() / ("c" + std::to_string(++files) + ".toml");
    TestSupport::WriteFile(path, text);
    return path.string();
  };
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // `says` is a fragment the error message must contain. A TOML syntax error and a missing file
  // give the same message. Port 99999 is out of range, and a rate of 29 per minute is refused.
  const std::vector<Case> cases = {
      {{"--no-such-flag"}, "no-such-flag"},
      {{"--smtp-password", "x"}, "smtp-password"},  // secrets never on the line
      {{"--config", file("smtp_pasword_file = \"x\"\n")}, "unknown key 'smtp_pasword_file'"},
      {{"--config", file("listen = 8080\n")}, "'listen' must be a string"},
      {{"--config", file("listen = \n")}, "cannot read the config file"},
      {{"--config", (dir.Path() / "missing.toml").string()}, "cannot read the config file"},
      {{"--listen", "8080"}, "ADDR:PORT"},
      {{"--listen", "127.0.0.1:99999"}, "ADDR:PORT"},
      {{"--rate-per-minute", "29"}, "rate-per-minute"},
      {{"--notice-cap-per-hour", "0"}, "notice-cap-per-hour"},
      {{"--trusted-proxy", "10.0.0.0/33"}, "not a CIDR"},
      {{"--smtp-url", "http://x"}, "smtp://"},
      {{"--smtp-url", "smtp://127.0.0.1:25"}, "needs smtp-from and smtp-to"},
      {{"--telegram-token-file", (dir.Path() / "none").string()}, "cannot read the Telegram"},
      // The database's password never in its address (logs and process lists show it).
      {{"--database", "postgresql://mtrk:pw@db.internal/reports"}, "database-password-file"},
      {{"--database", "postgresql://db.internal/r?password=pw"}, "database-password-file"},
      {{"--database-password-file", (dir.Path() / "none").string()},
       "cannot read the database password"},
      // The token travels in the Bot API's path: refused at start, not at the first notice.
      {{"--telegram-api", "http://bot-gw.example.net"}, "telegram-api"},
      {{"--config", file("telegram_api = \"http://bot-gw.example.net\"\n")}, "https://"},
      {{"--telegram-api", "ftp://127.0.0.1/"}, "telegram-api"},
      {{"--telegram-api", "bot-gw.example.net"}, "telegram-api"},
  };
  // Every case must fail. The failure output prints only args[0], so several `--config` cases show
  // the same label.
  for (const Case& c : cases) {
    const ConfigOutcome out = Read(c.args);
    EXPECT_FALSE(out.Ok) << c.args[0];
    EXPECT_NE(out.Message.find(c.says), std::string::npos)
        << c.args[0] << ": " << out.Message;
  }
}

TEST(ConfigTest, TheBotApiMayBeHttpsAnywhereOrPlainHttpOnThisMachine) {
  for (const char* url : {"https://api.telegram.org", "https://bot-gw.example.net:8443/x",
                          "http://127.0.0.1:8081", "http://localhost:9000", "http://[::1]:9000"}) {
    const ConfigOutcome out = Read({"--telegram-api", url});
    EXPECT_TRUE(out.Ok) << url << ": " << out.Message;
  }
}

// The server belongs behind a reverse proxy: a listener open to other machines without
// one is said at start.
TEST(ConfigTest, AListenerOnANonLoopbackAddressWithoutAProxyIsWarnedOf) {
  // An empty `warnings` list means the settings must produce none.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;  // what each warning starts with
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--listen", "127.0.0.2:8080", "--support-listen", "[::1]:8081"}, {}},
      {{"--listen", "localhost:8080"}, {}},
      {{"--listen", "0.0.0.0:8080"}, {"listen 0.0.0.0 "}},
      {{"--listen", "[::]:8080"}, {"listen :: "}},
      {{"--listen", "203.0.113.5:8080", "--support-listen", "10.0.0.5:8081"},
       {"listen 203.0.113.5 ", "support-listen 10.0.0.5 "}},
      {{"--listen", "0.0.0.0:8080", "--trusted-proxy", "10.0.0.10/32"}, {}},
  };
  for (const Case& c : cases) {
    const ConfigOutcome out = Read(c.args);
    ASSERT_TRUE(out.Ok) << out.Message;
    // The label is args[1], the first flag's value; the empty case prints nothing.
    ASSERT_EQ(out.Warnings.size(), c.warnings.size()) << (c.args.empty() ? "" : c.args[1]);
    for (size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_EQ(out.Warnings[i].rfind(c.warnings[i], 0), 0u) << out.Warnings[i];
      // Each warning also points the operator to trusted-proxy.
      EXPECT_NE(out.Warnings[i].find("trusted-proxy"), std::string::npos) << out.Warnings[i];
    }
  }
}

TEST(SenderAddressTest, ForwardedForCountsOnlyBehindATrustedProxy) {
  // A bare address such as "::1" parses as a CIDR of that single address.
  std::vector<Server::Cidr> trusted = {*Server::ParseCidr("127.0.0.0/8"),
                                       *Server::ParseCidr("10.1.0.0/16"),
                                       *Server::ParseCidr("::1")};
  struct Case {
    std::string peer, forwarded, sender;
  };
  // X-Forwarded-For is read from the right. Entries from trusted proxies are skipped, and the
  // first untrusted one is the sender. If only proxies remain, or the header cannot be parsed, the
  // peer itself is the sender. An IPv4-mapped peer is unmapped for both the trust check and the
  // result.
  const std::vector<Case> cases = {
      {"5.6.7.8", "", "5.6.7.8"},
      {"5.6.7.8", "9.9.9.9", "5.6.7.8"},  // an untrusted peer cannot name another
      {"127.0.0.1", "9.9.9.9", "9.9.9.9"},
      {"127.0.0.1", "1.1.1.1, 9.9.9.9", "9.9.9.9"},  // the left one is the client's claim
      {"127.0.0.1", "9.9.9.9, 10.1.2.3", "9.9.9.9"},  // proxies in a chain are skipped
      {"127.0.0.1", "10.1.2.3", "127.0.0.1"},          // nothing but proxies
      {"127.0.0.1", "garbage", "127.0.0.1"},
      {"::1", "2001:db8::7", "2001:db8::7"},
      {"::ffff:127.0.0.1", "9.9.9.9", "9.9.9.9"},  // a mapped IPv4 peer
      {"::ffff:5.6.7.8", "", "5.6.7.8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Server::SenderAddress(c.peer, c.forwarded, trusted), c.sender)
        << c.peer << " / " << c.forwarded;
  // Slash24 gives the IPv4 /24 network of an address. An incomplete address or an IPv6 one gives
  // "".
  EXPECT_EQ(Server::Slash24("80.1.2.99"), "80.1.2.0/24");
  EXPECT_EQ(Server::Slash24("80.1.2"), "");
  EXPECT_EQ(Server::Slash24("::1"), "");
  // A prefix with nothing after the slash is refused, and so is one above 128 bits.
  EXPECT_FALSE(Server::ParseCidr("1.2.3.4/"));
  EXPECT_FALSE(Server::ParseCidr("::1/129"));
  EXPECT_TRUE(Server::Contains(*Server::ParseCidr("2001:db8::/32"), "2001:db8:1::1"));
}

TEST(BudgetTest, AMinutesWorthPerAddressRefillingOverTime) {
  // 30 per minute per address: a full bucket holds 30 requests and refills at one every 2 s.
  Server::Budget budget(30);
  // A fixed made-up time, so the test never depends on the real clock.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(budget.Take("5.6.7.8", t0)) << i;
  EXPECT_FALSE(budget.Take("5.6.7.8", t0));
  EXPECT_TRUE(budget.Take("5.6.7.9", t0));  // another address has its own
  // Two seconds after the bucket ran empty, exactly one request has come back: 30 per 60 s is one
  // per 2 s.
  EXPECT_TRUE(budget.Take("5.6.7.8", t0 + std::chrono::seconds(2)));  // one a 2 s
  EXPECT_FALSE(budget.Take("5.6.7.8", t0 + std::chrono::seconds(2)));
  // After five idle minutes all 30 requests pass again.
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(budget.Take("5.6.7.8", t0 + std::chrono::minutes(5)));
}

// An IPv6 subscriber holds a whole /64 and may send from any address of it.
TEST(BudgetTest, IPv6AddressesOfOneSlash64ShareOneBudget) {
  // IPv6 addresses are grouped by their /64 prefix, so one subscriber cannot gain budget by
  // changing the host part.
  Server::Budget budget(30);
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // Thirty different addresses, ::1 to ::1e, all in 2001:db8:1:2::/64, together use up the single
  // shared budget.
  for (int i = 0; i < 30; ++i)
    EXPECT_TRUE(budget.Take("2001:db8:1:2::" + std::to_string(i + 1), t0)) << i;
  struct Case {
    const char* address;
    bool takes;
  };
  // Any host part in the exhausted /64 is refused. A neighbouring /64 and IPv4 senders still have
  // their own budgets.
  const std::vector<Case> cases = {
      {"2001:db8:1:2::ffff", false},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", false},
      {"2001:db8:1:3::1", true},  // the next /64
      {"5.6.7.8", true},
      {"::ffff:5.6.7.9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(budget.Take(c.address, t0), c.takes) << c.address;
  // IPv4 as written either way is one address.
  for (int i = 0; i < 29; ++i) EXPECT_TRUE(budget.Take("5.6.7.8", t0));
  EXPECT_FALSE(budget.Take("::ffff:5.6.7.8", t0));
}

}  // namespace
