// The intake on loopback: what it answers to good and hostile posts, and that nothing
// it refuses reaches the store.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "server/PgCluster.h"
#include "server/ServerTestSupport.h"
#include "server/intake/ReportIntake.h"

namespace {

using ServerTest::FormBody;
using ServerTest::LiveServer;
using ServerTest::QueryInt;
using ServerTest::QueryText;
using ServerTest::Request;

const std::string kText =
    "Публичный IP источника : 5.6.7.8\r\nОбъект трассировки     : game.test\r\n";

// A raw connection to the server, for requests no HTTP client would send; -1 on failure.
int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it hangs up; closes the connection.
std::string ReadToEnd(int fd) {
  std::string answer;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  return answer;
}

int64_t Notices(const LiveServer& server) {
  return QueryInt(server.DataDir(), "SELECT count(*) FROM outbox");
}

TEST(IntakeTest, AcceptsAPostOnAnyPathAndRepliesWithTwoLines) {
  LiveServer server;
  ASSERT_TRUE(server.Started()) << server.StartError();
  for (const std::string path : {"/", "/report", "/a/b.php?x=1"}) {
    const auto reply = Request(server.Port(), "POST", path, FormBody("game.test", kText));
    EXPECT_EQ(reply.Status, 200) << path;
    // No channel configured: neither delivered; no trailing line break.
    EXPECT_EQ(reply.Body, "email:0\r\ntelegram:0") << path;
  }
  EXPECT_EQ(server.Reports(), 3);
  EXPECT_EQ(Notices(server), 0);
  EXPECT_EQ(Request(server.Port(), "HEAD", "/").Status, 200);
  EXPECT_EQ(Request(server.Port(), "HEAD", "/any/path").Status, 200);
  const auto health = Request(server.Port(), "GET", "/healthz");
  EXPECT_EQ(health.Status, 200);
  EXPECT_EQ(health.Body, "ok");
}

TEST(IntakeTest, ATextTheReaderCannotMakeSenseOfIsStoredWholeAndFlagged) {
  LiveServer server;
  ASSERT_TRUE(server.Started()) << server.StartError();
  std::string odd = "не отчёт\r\n\x01\xff<b>";
  odd += '\0';
  odd += "tail";
  EXPECT_EQ(Request(server.Port(), "POST", "/", FormBody("h", odd)).Status, 200);
  EXPECT_EQ(QueryText(server.DataDir(), "SELECT text FROM reports"), odd);
  EXPECT_EQ(QueryInt(server.DataDir(), "SELECT parsed FROM reports"), 0);
  EXPECT_EQ(QueryText(server.DataDir(), "SELECT host FROM reports"), "h");
}

TEST(IntakeTest, HostileBodiesAreRefusedAndLeaveTheStoreUnchanged) {
  LiveServer server;
  ASSERT_TRUE(server.Started()) << server.StartError();
  ASSERT_EQ(Request(server.Port(), "POST", "/", FormBody("game.test", kText)).Status, 200);
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"empty body", "", 400},
      {"no text", "host=game.test", 400},
      {"no host", "text=abc", 400},
      {"an extra field", "host=a&text=b&more=c", 400},
      {"a repeated field", "host=a&host=b&text=c", 400},
      {"no equals sign", "host&text=b", 400},
      {"a bad escape", "host=a&text=%G1", 400},
      {"a cut escape", "host=a&text=abc%4", 400},
      {"a lone percent", "host=a&text=%", 400},
      {"JSON instead of a form", "{\"host\":\"a\",\"text\":\"b\"}", 400},
      {"over the cap", FormBody("a", std::string(300 * 1024, 'x')), 413},
  };
  for (const Case& c : cases) {
    const auto reply = Request(server.Port(), "POST", "/", c.body);
    EXPECT_EQ(reply.Status, c.status) << c.what << ": " << reply.Body;
    EXPECT_EQ(server.Reports(), 1) << c.what;
  }
  EXPECT_EQ(QueryInt(server.DataDir(), "SELECT count(*) FROM incidents"), 1);
}

// Headers that announce a body far over the cap: the answer comes at once, without the
// server waiting to read what was announced, and what follows on the connection (here
// a whole second request) is never taken for a request of its own.
TEST(IntakeTest, AnOversizedBodyIsRefusedBeforeItIsRead) {
  LiveServer server;
  ASSERT_TRUE(server.Started()) << server.StartError();
  const int fd = ConnectLoopback(server.Port());
  ASSERT_GE(fd, 0);
  const std::string head =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 104857600\r\n\r\n"
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 21\r\n\r\nhost=a&text=smuggled";
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  const std::string answer = ReadToEnd(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
  EXPECT_EQ(server.Reports(), 0);
}

// A client that trickles its body is cut off once its time is up, and while it holds
// its connection other players' reports go through.
TEST(IntakeTest, ABodyTrickledTooSlowlyIsRefusedAndStarvesNoOne) {
  Server::ServerHooks hooks;
  hooks.BodyReadLimit = std::chrono::milliseconds(1000);
  LiveServer server({}, hooks);
  ASSERT_TRUE(server.Started()) << server.StartError();
  const int fd = ConnectLoopback(server.Port());
  ASSERT_GE(fd, 0);
  const std::string body = FormBody("slow.example", "slow");
  const std::string head =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));

  // One byte at a time, well within the per-read time-out, never the whole body in time.
  bool othersServed = false;
  for (size_t i = 0; i + 1 < body.size() && i < 12; ++i) {
    if (write(fd, body.data() + i, 1) != 1) break;  // the server has hung up
    if (i == 2)
      othersServed =
          Request(server.Port(), "POST", "/", FormBody("fast.example", "fast")).Status == 200;
    usleep(250 * 1000);
  }
  const std::string answer = ReadToEnd(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
  EXPECT_TRUE(othersServed);
  EXPECT_EQ(server.Reports(), 1);
  EXPECT_EQ(QueryText(server.DataDir(), "SELECT host FROM reports"), "fast.example");
}

TEST(IntakeTest, TheBudgetOfOneAddressEndsInTooManyRequests) {
  Server::ServerConfig config;
  config.RatePerMinute = 30;
  LiveServer server(config);
  ASSERT_TRUE(server.Started()) << server.StartError();
  int accepted = 0;
  for (int i = 0; i < 30; ++i)
    accepted += Request(server.Port(), "POST", "/", FormBody("g", kText)).Status == 200;
  EXPECT_EQ(accepted, 30);
  // Well within the minute nothing refills enough for more than a couple.
  int refused = 0;
  for (int i = 0; i < 5; ++i)
    refused += Request(server.Port(), "POST", "/", FormBody("g", kText)).Status == 429;
  EXPECT_GE(refused, 3);
  EXPECT_EQ(server.Reports(), 30 + (5 - refused));
  // The crowd question spends the same budget.
  EXPECT_EQ(Request(server.Port(), "GET", "/v1/crowd?target=game.test").Status, 429);
}

TEST(IntakeTest, ForwardedForIsBelievedOnlyFromATrustedProxy) {
  {
    LiveServer server;  // no trusted proxy
    ASSERT_TRUE(server.Started()) << server.StartError();
    Request(server.Port(), "POST", "/", FormBody("g", kText), {{"X-Forwarded-For", "5.6.7.8"}});
    EXPECT_EQ(QueryText(server.DataDir(), "SELECT remote_addr FROM reports"), "127.0.0.1");
  }
  Server::ServerConfig config;
  config.TrustedProxies = {"127.0.0.0/8"};
  LiveServer server(config);
  ASSERT_TRUE(server.Started()) << server.StartError();
  Request(server.Port(), "POST", "/", FormBody("g", kText),
          {{"X-Forwarded-For", "1.1.1.1, 5.6.7.8"}});
  EXPECT_EQ(QueryText(server.DataDir(), "SELECT remote_addr FROM reports"), "5.6.7.8");
  EXPECT_EQ(QueryInt(server.DataDir(), "SELECT public_ip_differs FROM reports"), 0);
  // A client's own line above the one the proxy appends: the proxy's line counts.
  Request(server.Port(), "POST", "/", FormBody("g", kText),
          {{"X-Forwarded-For", "203.0.113.9"}, {"X-Forwarded-For", "9.8.7.6"}});
  EXPECT_EQ(QueryText(server.DataDir(), "SELECT remote_addr FROM reports ORDER BY id DESC"),
            "9.8.7.6");
}

TEST(IntakeTest, CrowdTellsHowManyOthersShareTheCallersIncident) {
  Server::ServerConfig config;
  config.TrustedProxies = {"127.0.0.1"};
  LiveServer server(config);
  ASSERT_TRUE(server.Started()) << server.StartError();
  const std::string text =
      "Публичный IP источника : 5.6.7.8\r\nCIDR источника         : 5.6.0.0/16\r\n"
      "Объект трассировки     : game.test\r\n";
  for (const char* player : {"5.6.7.8", "5.6.7.9", "5.6.7.10"})
    ASSERT_EQ(Request(server.Port(), "POST", "/", FormBody("game.test", text),
                      {{"X-Forwarded-For", player}})
                  .Status,
              200);
  const auto crowd = Request(server.Port(), "GET", "/v1/crowd?target=game.test", {},
                             {{"X-Forwarded-For", "5.6.7.8"}});
  EXPECT_EQ(crowd.Status, 200);
  const std::string opened =
      QueryText(server.DataDir(),
                "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', opened_at, 'unixepoch')"
                " FROM incidents");
  EXPECT_EQ(crowd.Body, "{\"players\":2,\"opened_at\":\"" + opened + "\",\"hop\":\"\"}");
  EXPECT_EQ(Request(server.Port(), "GET", "/v1/crowd?target=game.test", {},
                    {{"X-Forwarded-For", "9.9.9.9"}})
                .Body,
            "{\"players\":0}");
  EXPECT_EQ(Request(server.Port(), "GET", "/v1/crowd?target=other.test", {},
                    {{"X-Forwarded-For", "5.6.7.8"}})
                .Body,
            "{\"players\":0}");
  EXPECT_EQ(Request(server.Port(), "GET", "/v1/crowd").Status, 400);
}

// The server's clock moved by the test: a report half an hour after the last one of its
// key opens a new incident, and the crowd then counts only the new one.
TEST(IntakeTest, HalfAnHourOfQuietOpensANewIncident) {
  Server::ServerConfig config;
  config.TrustedProxies = {"127.0.0.1"};
  std::atomic<std::time_t> now{1797366660};
  Server::ServerHooks hooks;
  hooks.Now = [&now] { return now.load(); };
  LiveServer server(config, hooks);
  ASSERT_TRUE(server.Started()) << server.StartError();
  const auto post = [&](const char* player) {
    return Request(server.Port(), "POST", "/", FormBody("game.test", kText),
                   {{"X-Forwarded-For", player}})
        .Status;
  };
  const auto crowd = [&](const char* player) {
    return Request(server.Port(), "GET", "/v1/crowd?target=game.test", {},
                   {{"X-Forwarded-For", player}})
        .Body;
  };
  EXPECT_EQ(post("5.6.7.8"), 200);
  now += 29 * 60;
  EXPECT_EQ(post("5.6.7.9"), 200);
  EXPECT_EQ(crowd("5.6.7.8").rfind("{\"players\":1,", 0), 0u) << crowd("5.6.7.8");
  now += 30 * 60;
  EXPECT_EQ(crowd("5.6.7.8"), "{\"players\":0}");  // the incident has closed
  EXPECT_EQ(post("5.6.7.10"), 200);
  EXPECT_EQ(QueryInt(server.DataDir(), "SELECT count(*) FROM incidents"), 2);
  EXPECT_EQ(QueryInt(server.DataDir(), "SELECT max(players) FROM incidents"), 2);
  EXPECT_EQ(crowd("5.6.7.10"), "{\"players\":0}");  // alone in the new one
}

// The database on a small file system of its own that the test fills up: posts are
// answered 503 and nothing is kept; once there is room again the next post goes in.
TEST(IntakeTest, AFullDatabaseAnswers503AndRecovers) {
  TestSupport::TempDir dir;
  const auto mount = dir.Path() / "small";
  std::filesystem::create_directories(mount);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "SKIPPED LOUDLY: cannot mount a small tmpfs (needs root): "
                 << std::strerror(errno);
  }
  struct Unmount {
    std::filesystem::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount};
  Server::ServerConfig config;
  config.DataDir = (mount / "data").string();
  auto server = std::make_unique<LiveServer>(config);
  ASSERT_TRUE(server->Started()) << server->StartError();
  ASSERT_EQ(Request(server->Port(), "POST", "/", FormBody("g", kText)).Status, 200);
  // Fill what is left.
  const auto filler = mount / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(64 * 1024, 'f');
    while (out.write(block.data(), block.size())) {
    }
  }
  const std::string big(100 * 1024, 'x');
  for (int i = 0; i < 3; ++i) {
    const auto reply = Request(server->Port(), "POST", "/", FormBody("g", big));
    EXPECT_EQ(reply.Status, 503) << reply.Body;
  }
  // The balancer's question gets the same answer as the players, however often asked.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Request(server->Port(), "GET", "/healthz").Status, 503);
  std::filesystem::remove(filler);
  EXPECT_EQ(Request(server->Port(), "POST", "/", FormBody("g", kText)).Status, 200);
  EXPECT_EQ(Request(server->Port(), "GET", "/healthz").Status, 200);
  server->Stop();
  EXPECT_EQ(QueryInt(config.DataDir, "SELECT count(*) FROM reports"), 2);
  EXPECT_EQ(QueryInt(config.DataDir, "SELECT count(*) FROM reports WHERE length(text) > 1000"), 0);
  server.reset();
}

// A balancer asks /healthz every second or more often: the answer must cost the
// database no commit of its own (each would be a disk sync on the shared database, and a
// flood of them halved the intake). The database's write-ahead log tells.
TEST(IntakeTest, HealthChecksOnPostgresWriteNothing) {
  if (!ServerTest::PgCluster::Installed()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
  std::string error;
  ServerTest::PgCluster* cluster = ServerTest::PgCluster::Shared(error);
  ASSERT_TRUE(cluster) << error;
  Server::ServerConfig config;
  config.Database = cluster->NewDatabase(error);
  ASSERT_FALSE(config.Database.empty()) << error;
  LiveServer server(config);
  ASSERT_TRUE(server.Started()) << server.StartError();
  ASSERT_EQ(Request(server.Port(), "POST", "/", FormBody("g", kText)).Status, 200);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the start's housekeeping done
  const std::string before = ServerTest::PgQueryText(config.Database, "SELECT pg_current_wal_lsn()");
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Request(server.Port(), "GET", "/healthz").Status, 200);
  // A commit of a row is some hundred bytes of log; the database's own idle records
  // are far fewer than 200 of them.
  EXPECT_LT(ServerTest::PgQueryInt(config.Database,
                                   "SELECT pg_wal_lsn_diff(pg_current_wal_lsn(), '" + before +
                                       "')::bigint"),
            2000);
}

// IPv6 senders: one subscriber's line is a /64, and a provider's site a /48. Many
// addresses of one /64 share one budget, and the players of one /48 one incident.
TEST(IntakeTest, IPv6SendersAreBudgetedBySlash64AndGroupedBySlash48) {
  Server::ServerConfig config;
  config.TrustedProxies = {"127.0.0.1"};
  config.RatePerMinute = 30;
  LiveServer server(config);
  ASSERT_TRUE(server.Started()) << server.StartError();
  const std::string text = "Объект трассировки     : game.test\r\n";
  const auto post = [&](const std::string& sender) {
    return Request(server.Port(), "POST", "/", FormBody("game.test", text),
                   {{"X-Forwarded-For", sender}})
        .Status;
  };
  int accepted = 0, refused = 0;
  for (int i = 1; i <= 100; ++i) {
    const int status = post("2001:db8:1:2::" + std::to_string(i));
    accepted += status == 200;
    refused += status == 429;
  }
  EXPECT_EQ(accepted, 30);
  EXPECT_EQ(refused, 70);
  EXPECT_EQ(post("2001:db8:1:3::1"), 200);  // the next /64 of the site: a budget of its own
  EXPECT_EQ(post("2001:db8:2::1"), 200);    // another site
  EXPECT_EQ(QueryInt(server.DataDir(), "SELECT count(*) FROM incidents"), 2);
  EXPECT_EQ(QueryText(server.DataDir(), "SELECT source_network FROM incidents ORDER BY id LIMIT 1"),
            "2001:db8:1::/48");
  EXPECT_EQ(QueryInt(server.DataDir(), "SELECT players FROM incidents ORDER BY id LIMIT 1"), 31);
}

// A report's "CIDR источника" is the player's own word: an outsider who names another
// provider's block neither joins its incident nor learns its players from /v1/crowd.
TEST(IntakeTest, AClaimedNetworkCountsOnlyWhenItHoldsTheSender) {
  Server::ServerConfig config;
  config.TrustedProxies = {"127.0.0.1"};
  LiveServer server(config);
  ASSERT_TRUE(server.Started()) << server.StartError();
  const auto text = [](const std::string& publicIP) {
    return "Публичный IP источника : " + publicIP +
           "\r\nCIDR источника         : 5.6.0.0/16\r\n"
           "Объект трассировки     : game.test\r\n";
  };
  for (const char* player : {"5.6.7.8", "5.6.200.9"})
    ASSERT_EQ(Request(server.Port(), "POST", "/", FormBody("game.test", text(player)),
                      {{"X-Forwarded-For", player}})
                  .Status,
              200);
  const auto outsider = [&](const std::string& publicIP) {
    return Request(server.Port(), "POST", "/", FormBody("game.test", text(publicIP)),
                   {{"X-Forwarded-For", "203.0.113.9"}})
        .Status;
  };
  ASSERT_EQ(outsider("203.0.113.9"), 200);
  EXPECT_EQ(QueryInt(server.DataDir(),
                     "SELECT players FROM incidents WHERE source_network = '5.6.0.0/16'"),
            2);
  EXPECT_EQ(QueryText(server.DataDir(), "SELECT source_network FROM incidents ORDER BY id DESC"),
            "203.0.113.0/24");
  // Alone in his own incident: nobody's count, opening or hop.
  EXPECT_EQ(Request(server.Port(), "GET", "/v1/crowd?target=game.test", {},
                    {{"X-Forwarded-For", "203.0.113.9"}})
                .Body,
            "{\"players\":0}");
}

TEST(PlayersNetworkTest, AClaimIsBelievedWhenTheSenderOrThePublicAddressLiesInIt) {
  struct Case {
    std::string claimed, publicIP, sender, network;
  };
  const std::vector<Case> cases = {
      {"5.6.0.0/16", "5.6.7.8", "5.6.7.8", "5.6.0.0/16"},
      {"5.6.0.0/16", "", "5.6.9.9", "5.6.0.0/16"},             // the sender inside
      {"5.6.0.0/16", "5.6.3.3", "198.51.100.7", "5.6.0.0/16"},  // the trace's address inside
      {"5.6.0.0/16", "", "203.0.113.9", "203.0.113.0/24"},      // an outsider's claim
      {"5.6.0.0/16", "203.0.113.9", "203.0.113.9", "203.0.113.0/24"},
      {"", "5.6.7.8", "203.0.113.9", "203.0.113.0/24"},  // no claim: the sender's own
      {"garbage", "", "5.6.7.8", "5.6.7.0/24"},
      {"5.6.7.8", "", "5.6.7.8", "5.6.7.0/24"},  // an address is no block
      {"2001:db8:5::/48", "", "2001:db8:5:6::1", "2001:db8:5::/48"},
      {"2001:db8:5::/48", "", "2001:db8:9:1::1", "2001:db8:9::/48"},
      {"", "", "2001:db8:1:2:3:4:5:6", "2001:db8:1::/48"},
      {"", "", "::ffff:5.6.7.8", "5.6.7.0/24"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Server::PlayersNetwork(c.claimed, c.publicIP, c.sender), c.network)
        << c.claimed << " / " << c.publicIP << " / " << c.sender;
}

}  // namespace
