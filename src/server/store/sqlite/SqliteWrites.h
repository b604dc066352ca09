#pragma once
// The writer's side of the embedded store: a report into its incident, players and
// notices, and the notices due for sending. Each call runs inside the store's write
// transaction, under its lock; false means a statement failed (the connection's
// ErrorText says why) and the caller rolls back.
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "history/Sqlite.h"
#include "server/store/Store.h"

namespace Server::SqliteWrites {

// The writer's statements, prepared once and reset for each use. Destroy it before
// its connection.
class PreparedStatements {
 public:
  explicit PreparedStatements(History::Connection& db) : m_db(db) {}
  History::Statement& operator()(const char* sql);
  History::Connection& Db() { return m_db; }

 private:
  History::Connection& m_db;
  std::map<std::string, History::Statement> m_statements;
};

bool WriteReport(PreparedStatements& prepared, const ReportRow& row, const NoticePolicy& policy,
                 WriteResult& result);
// One notice of `kind` to the channel, within the hourly cap.
bool WriteNotice(PreparedStatements& prepared, Channel channel, NoticeKind kind,
                 int64_t incidentId, int64_t at, int cap);
// The channel's notices due at `now` and not leased to another sender, oldest first.
std::vector<DueNotice> DueNotices(PreparedStatements& prepared, Channel channel, std::time_t now,
                                  int limit);

}  // namespace Server::SqliteWrites
