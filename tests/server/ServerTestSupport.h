#pragma once
// Helpers of the report server's tests: rows as the intake makes them, and a look at
// the database file through a connection of the test's own.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/ReportServer.h"
#include "server/store/Store.h"
#include "support/TempDir.h"

namespace ServerTest {

// A report row of one player (sender) about one key.
Server::ReportRow Row(const std::string& sender, const std::string& sourceNetwork,
                      const std::string& hopNetwork, const std::string& target, std::time_t at,
                      bool lossStopsAtHop = false);

// The first column of the first row of a query on the database in dataDir.
int64_t QueryInt(const std::filesystem::path& dataDir, const std::string& sql);
std::string QueryText(const std::filesystem::path& dataDir, const std::string& sql);

// The report server in this process on a free loopback port, its data in a fresh
// folder unless the config names one.
class LiveServer {
 public:
  explicit LiveServer(Server::ServerConfig config = {}, Server::ServerHooks hooks = {});
  ~LiveServer();
  bool Started() const { return m_started; }
  const std::string& StartError() const { return m_error; }
  int Port() const { return m_server->Port(); }
  int SupportPort() const { return m_server->SupportPort(); }
  std::string Url(const std::string& path = "/") const;
  const std::filesystem::path& DataDir() const { return m_dataDir; }
  int64_t Reports() const { return QueryInt(m_dataDir, "SELECT count(*) FROM reports"); }
  void Stop() { m_server->Stop(); }

 private:
  TestSupport::TempDir m_tmp;
  std::filesystem::path m_dataDir;
  std::unique_ptr<Server::ReportServer> m_server;
  bool m_started = false;
  std::string m_error;
};

struct Reply {
  int Status = 0;  // 0: no answer
  std::string Body;
};
// A request to 127.0.0.1:port; the client gives up after timeoutSeconds.
Reply Request(int port, const std::string& method, const std::string& path,
              const std::string& body = {}, const std::vector<std::pair<std::string, std::string>>& headers = {},
              int timeoutSeconds = 10);
// A form body as the desktop program writes it.
std::string FormBody(const std::string& host, const std::string& text);

// A loopback port free at the moment of asking.
int FreePort();
// A TCP connection to 127.0.0.1:port from the local address `from` (any 127.x.y.z, so
// that one test can be many clients); -1 on failure.
int ConnectFrom(const std::string& from, int port);
// Everything the server sends until it closes or `timeout` passes; the connection stays
// open. Empty when nothing came.
std::string ReadAnswer(int fd, std::chrono::milliseconds timeout);
// A request sent from `from` on a connection of its own, its whole answer read.
std::string RawRequest(const std::string& from, int port, const std::string& request,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The status of a raw answer ("HTTP/1.1 431 ..." gives 431); 0 when there is none.
int StatusOf(const std::string& answer);

// The built program (mtrkorvane-server) as a child process, given the arguments after
// its name; its standard error goes to a file the test can read.
class ServerProcess {
 public:
  // With fileBlocks > 0, no file of the program may grow past that many 512-byte blocks.
  explicit ServerProcess(std::vector<std::string> args, int fileBlocks = 0);
  ~ServerProcess();  // SIGKILL when still running
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // Waits (bounded) until HEAD / on the port answers 200.
  bool Ready(int port);
  // The exit status once it exits within `timeout`; nullopt while it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  // Sends the signal and returns the exit status.
  int Signal(int sig);
  pid_t Pid() const { return m_pid; }
  std::string Errors() const;
  // The peak of the process's resident memory (VmHWM), in KiB; -1 when unknown.
  int64_t PeakKiB() const;

 private:
  TestSupport::TempDir m_tmp;
  pid_t m_pid = -1;
};

}  // namespace ServerTest
