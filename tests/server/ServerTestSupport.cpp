#include "server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include "history/Sqlite.h"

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

}  // namespace ServerTest
