// The built program as a child process: every report answered 2xx is on disk, even
// when the process is killed with SIGKILL right after; SIGTERM stops it cleanly; a store
// that cannot grow fails the health check as it fails the posts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "server/ServerTestSupport.h"

extern char** environ;

namespace {

using ServerTest::FormBody;
using ServerTest::QueryInt;
using ServerTest::QueryText;
using ServerTest::Request;

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class ServerProcess {
 public:
  // With fileBlocks, no file of the program may grow past that many 512-byte blocks (a
  // disk that fills up under the program alone, while the file system still shows room).
  ServerProcess(const std::filesystem::path& dataDir, int port, int fileBlocks = 0)
      : m_port(port) {
    std::vector<std::string> args = {MTRK_SERVER_PROGRAM, "--listen",
                                     "127.0.0.1:" + std::to_string(port), "--support-listen",
                                     "127.0.0.1:0", "--data",
                                     dataDir.string(), "--rate-per-minute", "100000"};
    if (fileBlocks > 0)
      args.insert(args.begin(), {"/bin/sh", "-c",
                                 "trap '' XFSZ; ulimit -f " + std::to_string(fileBlocks) +
                                     " && exec \"$0\" \"$@\""});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
  }
  ~ServerProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  // Waits (bounded) until the listener answers.
  bool Ready() {
    for (int i = 0; i < 200 && m_pid > 0; ++i) {
      if (Request(m_port, "HEAD", "/", {}, {}, 1).Status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Sends the signal and returns the exit status.
  int Signal(int sig) {
    kill(m_pid, sig);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid = -1;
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
