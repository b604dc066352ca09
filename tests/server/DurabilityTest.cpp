// The built program as a child process: every report answered 2xx is on disk, even
// when the process is killed with SIGKILL right after; SIGTERM stops it cleanly; a store
// that cannot grow fails the health check as it fails the posts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "server/ServerTestSupport.h"

namespace {

using ServerTest::FormBody;
using ServerTest::QueryInt;
using ServerTest::QueryText;
using ServerTest::Request;

using ServerTest::FreePort;

// The program on the port, its data in dataDir.
class ServerProcess : public ServerTest::ServerProcess {
 public:
  // With fileBlocks, no file of the program may grow past that many 512-byte blocks (a
  // disk that fills up under the program alone, while the file system still shows room).
  ServerProcess(const std::filesystem::path& dataDir, int port, int fileBlocks = 0)
      : ServerTest::ServerProcess({"--listen", "127.0.0.1:" + std::to_string(port),
                                   "--support-listen", "127.0.0.1:0", "--data", dataDir.string(),
                                   "--rate-per-minute", "100000"},
                                  fileBlocks),
        m_port(port) {}
  bool Ready() { return ServerTest::ServerProcess::Ready(m_port); }

 private:
  int m_port;
};

TEST(DurabilityTest, AcknowledgedReportsSurviveSigkill) {
  TestSupport::TempDir dir;
  const int port = FreePort();
  ServerProcess server(dir.Path() / "data", port);
  ASSERT_TRUE(server.Ready());
  std::vector<std::thread> posts;
  std::atomic<int> acknowledged{0};
  for (int t = 0; t < 8; ++t)
    posts.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string text = "Объект трассировки     : game.test\r\nотчёт " +
                                 std::to_string(t) + "-" + std::to_string(i) + "\r\n";
        if (Request(port, "POST", "/", FormBody("game.test", text)).Status == 200) ++acknowledged;
      }
    });
  for (std::thread& t : posts) t.join();
  const int status = server.Signal(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(acknowledged.load(), 80);
  EXPECT_EQ(QueryInt(dir.Path() / "data", "SELECT count(*) FROM reports"), acknowledged.load());
  EXPECT_EQ(QueryInt(dir.Path() / "data", "SELECT count(DISTINCT text) FROM reports"), 80);
  EXPECT_EQ(QueryInt(dir.Path() / "data", "SELECT reports FROM incidents"), 80);
}

TEST(DurabilityTest, SigtermStopsCleanly) {
  TestSupport::TempDir dir;
  const int port = FreePort();
  ServerProcess server(dir.Path() / "data", port);
  ASSERT_TRUE(server.Ready());
  ASSERT_EQ(Request(port, "POST", "/", FormBody("g", "x")).Status, 200);
  const int status = server.Signal(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(QueryInt(dir.Path() / "data", "SELECT count(*) FROM reports"), 1);
}

// The store's file cannot grow, yet the file system has room: the writes fail, and the
// balancer's health check must say so as the players' posts do, until a write succeeds.
TEST(DurabilityTest, TheHealthCheckFailsWhileReportsCannotBeWritten) {
  TestSupport::TempDir dir;
  const int port = FreePort();
  ServerProcess server(dir.Path() / "data", port, 2048);  // 1 MiB a file
  ASSERT_TRUE(server.Ready());
  ASSERT_EQ(Request(port, "GET", "/healthz").Status, 200);
  const std::string big(100 * 1024, 'x');
  int status = 200, accepted = 0;
  for (int i = 0; i < 100 && status == 200; ++i) {
    status = Request(port, "POST", "/", FormBody("g", big + std::to_string(i))).Status;
    accepted += status == 200;
  }
  ASSERT_EQ(status, 503);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Request(port, "GET", "/healthz").Status, 503) << i;
  const int exit = server.Signal(SIGTERM);
  EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
  EXPECT_EQ(QueryInt(dir.Path() / "data", "SELECT count(*) FROM reports"), accepted);
}

}  // namespace
