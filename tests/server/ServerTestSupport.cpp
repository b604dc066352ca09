#include "server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include "history/Sqlite.h"
#include "server/Log.h"

namespace ServerTest {

Server::ReportRow Row(const std::string& sender, const std::string& sourceNetwork,
                      const std::string& hopNetwork, const std::string& target, std::time_t at,
                      bool lossStopsAtHop) {
  Server::ReportRow row;
  row.ReceivedAt = at;
  row.RemoteAddr = sender;
  row.Host = target;
  row.Text = "report of " + sender;
  row.Target = target;
  row.LossStopsAtHop = lossStopsAtHop;
  row.IncidentSourceNetwork = sourceNetwork;
  row.IncidentHopNetwork = hopNetwork;
  row.IncidentHopAddress = hopNetwork.substr(0, hopNetwork.rfind('.')) + ".5";
  row.IncidentTarget = target;
  return row;
}

namespace {
History::Statement Query(History::Connection& db, const std::filesystem::path& dataDir,
                         const std::string& sql) {
  EXPECT_EQ(db.Open((dataDir / "reports.sqlite").string()), SQLITE_OK);
  db.Exec("PRAGMA busy_timeout = 5000;");
  History::Statement q(db, sql);
  EXPECT_TRUE(q.Ok()) << sql << ": " << db.ErrorText();
  return q;
}
}  // namespace

int64_t QueryInt(const std::filesystem::path& dataDir, const std::string& sql) {
  History::Connection db;
  History::Statement q = Query(db, dataDir, sql);
  if (!q.Ok() || q.Step() != SQLITE_ROW) return -1;
  return q.Int(0);
}

std::string QueryText(const std::filesystem::path& dataDir, const std::string& sql) {
  History::Connection db;
  History::Statement q = Query(db, dataDir, sql);
  if (!q.Ok() || q.Step() != SQLITE_ROW) return "<no row>";
  return q.Text(0);
}

LiveServer::LiveServer(Server::ServerConfig config, Server::ServerHooks hooks) {
  Server::SetLogQuiet(true);
  config.ListenHost = "127.0.0.1";
  config.ListenPort = 0;
  config.Listen = "127.0.0.1:0";
  // The support listener too, so that tests running side by side never meet on a port.
  config.SupportHost = "127.0.0.1";
  config.SupportPort = 0;
  config.SupportListen = "127.0.0.1:0";
  if (config.DataDir == "server-data") config.DataDir = (m_tmp.Path() / "data").string();
  m_dataDir = config.DataDir;
  m_server = std::make_unique<Server::ReportServer>(config, hooks);
  m_started = m_server->Start(m_error);
}

LiveServer::~LiveServer() { m_server->Stop(); }

std::string LiveServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

Reply Request(int port, const std::string& method, const std::string& path,
              const std::string& body,
              const std::vector<std::pair<std::string, std::string>>& headers,
              int timeoutSeconds) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(timeoutSeconds, 0);
  client.set_connection_timeout(timeoutSeconds, 0);
  httplib::Headers h;
  for (const auto& [name, value] : headers) h.emplace(name, value);
  httplib::Result result =
      method == "POST"   ? client.Post(path, h, body, "application/x-www-form-urlencoded")
      : method == "HEAD" ? client.Head(path, h)
                         : client.Get(path, h);
  if (!result) return {};
  return {result->status, result->body};
}

std::string FormBody(const std::string& host, const std::string& text) {
  const auto encode = [](const std::string& value) {
    static const std::string kPass =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$'()*,";
    std::string out;
    for (unsigned char c : value) {
      if (kPass.find(static_cast<char>(c)) != std::string::npos) {
        out += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  };
  return "host=" + encode(host) + "&text=" + encode(text);
}

}  // namespace ServerTest
