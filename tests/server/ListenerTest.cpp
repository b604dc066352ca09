// Both listeners of the built program against hostile clients: slow heads from many
// addresses, floods of header lines, slow connections to the support pages, a port that
// is already taken. Clients come from several 127.x addresses, as they would from many
// machines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "server/ServerTestSupport.h"

namespace {

using namespace std::chrono_literals;
using ServerTest::ConnectFrom;
using ServerTest::FormBody;
using ServerTest::FreePort;
using ServerTest::QueryInt;
using ServerTest::RawRequest;
using ServerTest::ReadAnswer;
using ServerTest::Request;
using ServerTest::ServerProcess;
using ServerTest::StatusOf;
using Clock = std::chrono::steady_clock;

const std::string kText =
    "Публичный IP источника : 5.6.7.8\r\nОбъект трассировки     : game.test\r\n";

// The program on two fresh ports with its data in a fresh folder.
struct Program {
  TestSupport::TempDir dir;
  int port = FreePort();
  int supportPort = FreePort();
  ServerProcess process{{"--listen", "127.0.0.1:" + std::to_string(port), "--support-listen",
                         "127.0.0.1:" + std::to_string(supportPort), "--data",
                         (dir.Path() / "data").string(), "--rate-per-minute", "100000"}};
  int64_t Reports() const { return QueryInt(dir.Path() / "data", "SELECT count(*) FROM reports"); }
  // Both listeners answer (the support pages open a moment after the intake).
  bool Ready() {
    if (!process.Ready(port)) return false;
    for (int i = 0; i < 100; ++i) {
      if (Request(supportPort, "GET", "/login", {}, {}, 1).Status == 200) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

std::string Address(int n) { return "127.0.0." + std::to_string(n); }

// Connections that send the start of a request head and then one byte now and then,
// never finishing it; each is reopened at once when the server closes it, as an
// attacker would.
class Tricklers {
 public:
  Tricklers(int port, int firstAddress, int addresses, int perAddress, const std::string& start)
      : m_port(port), m_start(start) {
    for (int a = 0; a < addresses; ++a)
      for (int i = 0; i < perAddress; ++i) m_conns.push_back({Address(firstAddress + a), -1});
    for (Conn& c : m_conns) Open(c);
  }
  ~Tricklers() {
    for (Conn& c : m_conns)
      if (c.fd >= 0) close(c.fd);
  }
  // One byte on every connection; a connection the server closed is opened again.
  void Tick() {
    for (Conn& c : m_conns) {
      if (c.fd < 0 || send(c.fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        if (c.fd >= 0) close(c.fd);
        ++m_reopened;
        Open(c);
      }
    }
  }
  int Open() const {
    int open = 0;
    for (const Conn& c : m_conns) open += c.fd >= 0;
    return open;
  }

 private:
  struct Conn {
    std::string from;
    int fd;
  };
  void Open(Conn& c) {
    c.fd = ConnectFrom(c.from, m_port);
    if (c.fd >= 0) send(c.fd, m_start.data(), m_start.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  int m_port;
  std::string m_start;
  std::vector<Conn> m_conns;
  int m_reopened = 0;
};

// Fault 1. 300 connections from 30 addresses trickle their heads, one byte a second on
// each, for eight seconds; meanwhile honest players post from another address. Every
// honest report is answered within 5 s and stored once.
TEST(SlowClientTest, TricklingHeadsFromManyAddressesStarveNoHonestReport) {
  Program program;
  ASSERT_TRUE(program.Ready()) << program.process.Errors();
  Tricklers tricklers(program.port, 2, 30, 10, "POST / HTTP/1.1\r\nHost: a\r\nX-Slow: ");
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      tricklers.Tick();
      std::this_thread::sleep_for(1s);
    }
  });
  std::this_thread::sleep_for(1500ms);  // every trickler is in, holding what it can
  std::atomic<int> answered{0}, slow{0};
  std::vector<std::thread> players;
  for (int p = 0; p < 4; ++p)
    players.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const auto started = Clock::now();
        const auto reply = Request(program.port, "POST", "/", FormBody("game.test", kText), {}, 10);
        answered += reply.Status == 200;
        slow += Clock::now() - started > 5s;
        std::this_thread::sleep_for(300ms);
      }
    });
  for (std::thread& t : players) t.join();
  done = true;
  trickle.join();
  EXPECT_EQ(answered.load(), 20);
  EXPECT_EQ(slow.load(), 0);
  EXPECT_EQ(program.Reports(), answered.load());
}

// Fault 1. One address may hold 16 connections to the intake; more are refused at once,
// while another address is still served.
TEST(SlowClientTest, OneAddressHoldsAtMostSixteenConnections) {
  Program program;
  ASSERT_TRUE(program.Ready()) << program.process.Errors();
  std::vector<int> fds;
  for (int i = 0; i < 24; ++i) fds.push_back(ConnectFrom(Address(40), program.port));
  std::this_thread::sleep_for(300ms);
  int refused = 0;
  for (int fd : fds) {
    const std::string answer = ReadAnswer(fd, 50ms);
    refused += StatusOf(answer) == 429;
  }
  EXPECT_EQ(refused, 24 - 16);
  EXPECT_EQ(StatusOf(RawRequest(Address(41), program.port,
                                "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n")),
            200);
  for (int fd : fds) close(fd);
}

// Fault 1. A head that is still not complete at its deadline is answered 408 and closed,
// however steadily its bytes come; so is a body (in-process, with short deadlines).
TEST(SlowClientTest, AHeadOrBodyPastItsDeadlineIsCutOff) {
  Server::ServerHooks hooks;
  hooks.HeadReadLimit = 1000ms;
  hooks.BodyReadLimit = 1000ms;
  ServerTest::LiveServer server({}, hooks);
  ASSERT_TRUE(server.Started()) << server.StartError();
  const std::string body = FormBody("slow.example", "slow");
  struct Case {
    const char* what;
    std::string sent;     // at once
    std::string trickle;  // one byte every 200 ms after it
  };
  const std::vector<Case> cases = {
      {"head", "POST / HTTP/1.1\r\nHost: a\r\n", "X-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"body",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n",
       body.substr(0, body.size() - 1)},
  };
  for (const Case& c : cases) {
    const int fd = ConnectFrom("127.0.0.1", server.Port());
    ASSERT_GE(fd, 0);
    const auto started = Clock::now();
    send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
    std::string answer;
    for (char byte : c.trickle) {
      if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
      answer += ReadAnswer(fd, 200ms);
      if (!answer.empty()) break;
    }
    answer += ReadAnswer(fd, 2s);
    close(fd);
    EXPECT_EQ(StatusOf(answer), 408) << c.what << ": " << answer;
    EXPECT_LT(Clock::now() - started, 2500ms) << c.what;
  }
  EXPECT_EQ(server.Reports(), 0);
}

// Fault 2. The head is capped at 100 header lines and 16 KiB on both listeners: past
// either the answer is 431 and nothing of the request is kept; at the cap it is served.
TEST(HeaderFloodTest, TooManyHeaderLinesOrBytesAre431OnBothListeners) {
  Program program;
  ASSERT_TRUE(program.Ready()) << program.process.Errors();
  const std::string body = FormBody("game.test", kText);
  const auto post = [&](const std::string& extra) {
    return "POST / HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const auto lines = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "X-" + std::to_string(i) + ": a\r\n";
    return out;
  };
  struct Case {
    const char* what;
    bool support;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"intake, 100 lines in all", false, post(lines(97)), 200},
      {"intake, 101 lines", false, post(lines(98)), 431},
      {"intake, 10,000 lines", false, post(lines(10000)), 431},
      {"intake, one line of 20 KiB", false, post("X-Long: " + std::string(20 * 1024, 'a') + "\r\n"),
       431},
      {"intake, a path of 20 KiB", false,
       "GET /" + std::string(20 * 1024, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 431},
      {"support, 100 lines", true, "GET /login HTTP/1.1\r\nHost: a\r\n" + lines(99) + "\r\n", 200},
      {"support, 101 lines", true, "GET /login HTTP/1.1\r\nHost: a\r\n" + lines(100) + "\r\n", 431},
      {"support, one line of 20 KiB", true,
       "GET /login HTTP/1.1\r\nHost: a\r\nCookie: " + std::string(20 * 1024, 'a') + "\r\n\r\n", 431},
  };
  int stored = 0;
  for (const Case& c : cases) {
    const std::string answer =
        RawRequest("127.0.0.1", c.support ? program.supportPort : program.port, c.request);
    EXPECT_EQ(StatusOf(answer), c.status) << c.what << ": " << answer.substr(0, 200);
    stored += !c.support && c.status == 200;
    EXPECT_EQ(program.Reports(), stored) << c.what;
  }
}

// Fault 2. A million short header lines on four connections: the server's memory stays
// where it was (the head is refused at its cap and the connection closed).
TEST(HeaderFloodTest, AMillionHeaderLinesCostNoMemory) {
  Program program;
  ASSERT_TRUE(program.Ready()) << program.process.Errors();
  ASSERT_EQ(Request(program.port, "POST", "/", FormBody("game.test", kText)).Status, 200);
  const int64_t before = program.process.PeakKiB();
  ASSERT_GT(before, 0);
  std::vector<std::thread> floods;
  std::string block = "POST / HTTP/1.1\r\nHost: a\r\n";
  for (int i = 0; i < 25000; ++i) block += "a:b\r\n";  // 125 KB a send
  for (int t = 0; t < 4; ++t)
    floods.emplace_back([&, t] {
      const int fd = ConnectFrom(Address(50 + t), program.port);
      if (fd < 0) return;
      const timeval limit{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      for (int sent = 0; sent < 10; ++sent)  // 250,000 lines a connection
        if (send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
      close(fd);
    });
  for (std::thread& t : floods) t.join();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(Request(program.port, "POST", "/", FormBody("game.test", kText)).Status, 200);
  const int64_t after = program.process.PeakKiB();
  EXPECT_LT(after - before, 32 * 1024) << "peak " << before << " KiB before, " << after
                                       << " KiB after";
  EXPECT_EQ(program.Reports(), 2);
}

// The login form's token (its cookie) from GET /login.
std::string LoginToken(int supportPort) {
  const std::string answer =
      RawRequest("127.0.0.1", supportPort, "GET /login HTTP/1.1\r\nHost: a\r\n\r\n");
  const size_t at = answer.find("mtrk_login=");
  if (at == std::string::npos) return {};
  return answer.substr(at + 11, 64);
}

std::string WrongLogin(const std::string& token, const std::string& name) {
  const std::string body = "csrf=" + token + "&name=" + name + "&password=wrong-password";
  return "POST /login HTTP/1.1\r\nHost: a\r\nCookie: mtrk_login=" + token +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Fault 3. Eight connections from four addresses trickle their heads to the support
// listener (it has four workers): the login page still opens at once.
TEST(SlowClientTest, SlowConnectionsDoNotDenyTheSupportPages) {
  Program program;
  ASSERT_TRUE(program.Ready()) << program.process.Errors();
  Tricklers tricklers(program.supportPort, 60, 4, 2, "GET /login HTTP/1.1\r\nX-Slow: ");
  std::this_thread::sleep_for(500ms);
  for (int round = 0; round < 3; ++round) {
    tricklers.Tick();
    const auto started = Clock::now();
    const std::string answer = RawRequest("127.0.0.1", program.supportPort,
                                          "GET /login HTTP/1.1\r\nHost: a\r\n\r\n", 5s);
    EXPECT_EQ(StatusOf(answer), 200) << "round " << round;
    EXPECT_LT(Clock::now() - started, 1s) << "round " << round;
  }
  EXPECT_EQ(tricklers.Open(), 8);
}

// Fault 3. A wrong password is still answered a second late, but the wait holds no
// worker: with four wrong guesses at once (as many as the support listener's workers),
// the login page is answered before any of them. Were the second spent on a worker, the
// page could start only once a guess had been answered. Each guess's answer comes no
// sooner than a second after it was sent, however fast the hash.
TEST(SlowClientTest, TheWrongPasswordDelayHoldsNoWorker) {
  Program program;
  ASSERT_TRUE(program.Ready()) << program.process.Errors();
  const std::string token = LoginToken(program.supportPort);
  ASSERT_EQ(token.size(), 64u);
  // A request on a connection of its own: when it was sent, when its first byte of
  // answer came, and the answer.
  struct Asked {
    Clock::time_point sent, answered;
    std::string answer;
  };
  const auto ask = [&](const std::string& request, Asked& out) {
    const int fd = ConnectFrom("127.0.0.1", program.supportPort);
    if (fd < 0) return;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    out.sent = Clock::now();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) == 1) {
      out.answered = Clock::now();
      out.answer = ReadAnswer(fd, 2s);  // the rest, until the server closes
    }
    close(fd);
  };
  std::vector<Asked> guesses(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < guesses.size(); ++i)
    threads.emplace_back([&, i] { ask(WrongLogin(token, "user" + std::to_string(i)), guesses[i]); });
  std::this_thread::sleep_for(200ms);  // the guesses are in, ahead of the page
  Asked page;
  ask("GET /login HTTP/1.1\r\nHost: a\r\n\r\n", page);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(StatusOf(page.answer), 200);
  for (const Asked& g : guesses) {
    EXPECT_EQ(StatusOf(g.answer), 401) << g.answer.substr(0, 200);
    EXPECT_LT(page.answered, g.answered) << "a wrong guess was answered before the page";
    EXPECT_GE(g.answered - g.sent, 1s) << "the wrong-password delay is kept";
  }
}

// A body of exactly 256 KiB is taken, one byte more is refused with 413, whether its
// length is announced or it comes in chunks (the cap counts the decoded body, not the
// chunk framing).
TEST(BodyCapTest, TheCapIsExactForAnnouncedAndChunkedBodies) {
  Program program;
  ASSERT_TRUE(program.Ready()) << program.process.Errors();
  constexpr size_t kCap = 256 * 1024;
  const size_t bare = FormBody("game.test", kText).size();
  const auto body = [&](size_t size) { return FormBody("game.test", kText + std::string(size - bare, 'x')); };
  ASSERT_EQ(body(kCap).size(), kCap);
  const std::string head =
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  const auto announced = [&](const std::string& b) {
    return head + "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
  };
  const auto chunked = [&](const std::string& b) {
    std::string out = head + "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < b.size(); at += 5000) {
      const std::string piece = b.substr(at, 5000);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"announced, exactly 256 KiB", announced(body(kCap)), 200},
      {"announced, one byte more", announced(body(kCap + 1)), 413},
      {"chunked, exactly 256 KiB", chunked(body(kCap)), 200},
      {"chunked, one byte more", chunked(body(kCap + 1)), 413},
  };
  int stored = 0;
  for (const Case& c : cases) {
    const std::string answer = RawRequest(Address(70), program.port, c.request);
    EXPECT_EQ(StatusOf(answer), c.status) << c.what << ": " << answer.substr(0, 200);
    stored += c.status == 200;
    EXPECT_EQ(program.Reports(), stored) << c.what;
  }
}

// Fault 4. A port in use is never shared: the second program exits at once with a
// Russian error that names the address, and the first one keeps every report.
TEST(PortTest, AnAddressInUseStopsTheStart) {
  Program first;
  ASSERT_TRUE(first.Ready()) << first.process.Errors();
  // A plain listening socket of the test's own, without SO_REUSEPORT.
  const int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(held, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len);
  const int heldPort = ntohs(addr.sin_port);
  const auto at = [](int port) { return "127.0.0.1:" + std::to_string(port); };
  const int freeA = FreePort();
  struct Case {
    const char* what;
    std::string listen, support;
    std::string named;  // the address the error must name
  };
  const std::vector<Case> cases = {
      {"intake on a running server's intake", at(first.port), at(FreePort()), at(first.port)},
      {"support on a running server's support", at(FreePort()), at(first.supportPort),
       at(first.supportPort)},
      {"intake on a running server's support", at(first.supportPort), at(FreePort()),
       at(first.supportPort)},
      {"support on a running server's intake", at(FreePort()), at(first.port), at(first.port)},
      {"intake on another program's socket", at(heldPort), at(FreePort()), at(heldPort)},
      {"the same address for both", at(freeA), at(freeA), at(freeA)},
  };
  for (const Case& c : cases) {
    TestSupport::TempDir dir;
    ServerProcess second({"--listen", c.listen, "--support-listen", c.support, "--data",
                          (dir.Path() / "data").string()});
    const std::optional<int> status = second.WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << c.what << ": the second server started";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << c.what;
    const std::string errors = second.Errors();
    EXPECT_NE(errors.find(c.named), std::string::npos) << c.what << ": " << errors;
    EXPECT_NE(errors.find("адрес"), std::string::npos) << c.what << ": " << errors;
    EXPECT_EQ(errors.find("started"), std::string::npos) << c.what << ": " << errors;
  }
  close(held);
  // Every report still reaches the first server.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(Request(first.port, "POST", "/", FormBody("game.test", kText)).Status, 200);
  EXPECT_EQ(first.Reports(), 20);
}

}  // namespace
