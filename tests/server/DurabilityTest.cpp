// The built program as a child process: every report answered 2xx is on disk, even
// when the process is killed with SIGKILL right after; SIGTERM stops it cleanly.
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
  ServerProcess(const std::filesystem::path& dataDir, int port)
      : ServerTest::ServerProcess({"--listen", "127.0.0.1:" + std::to_string(port),
                                   "--support-listen", "127.0.0.1:0", "--data", dataDir.string(),
                                   "--rate-per-minute", "100000"}),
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

}  // namespace
