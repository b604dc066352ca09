#pragma once
// Helpers of the report server's tests: rows as the intake makes them, and a look at
// the database file through a connection of the test's own.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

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

}  // namespace ServerTest
