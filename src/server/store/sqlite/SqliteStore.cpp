// The embedded store over SQLite: one file in WAL mode with synchronous=FULL, written
// by one connection (the writer's batches and the sender's marks, under one lock) and
// read by another (the reply's and the crowd's questions).
#include <sys/statvfs.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "history/Sqlite.h"
#include "server/store/Cidr.h"
#include "server/store/NoticeRules.h"
#include "server/store/sqlite/SqliteSupport.h"
#include "server/store/Store.h"

namespace Server {

namespace {

using History::Connection;
using History::Statement;

const char* const kMigrations[] = {
    // 0 -> 1: reports, incidents with their players, and the outbox of notices.
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "INSERT INTO schema_version VALUES (0);"
    // Times are seconds since 1970-01-01 UTC.
    "CREATE TABLE reports ("
    " id INTEGER PRIMARY KEY,"
    " received_at INTEGER NOT NULL,"
    " remote_addr TEXT NOT NULL,"
    " host TEXT NOT NULL,"
    " text TEXT NOT NULL,"
    " parsed INTEGER NOT NULL,"
    " public_ip TEXT NOT NULL,"
    " public_ip_differs INTEGER NOT NULL,"
    " source_network TEXT NOT NULL,"
    " source_name TEXT NOT NULL,"
    " target TEXT NOT NULL,"
    " trace_date TEXT NOT NULL,"
    " criteria TEXT NOT NULL,"
    " client_version TEXT NOT NULL,"
    " forced INTEGER,"
    " hops TEXT NOT NULL,"
    " first_problem_hop TEXT NOT NULL,"
    " loss_stops_at_hop INTEGER NOT NULL,"
    " incident_id INTEGER NOT NULL);"
    "CREATE INDEX reports_by_sender ON reports (remote_addr, target, id);"
    // The generation of the incident now open for each key; a report 30 minutes or
    // more after the last one moves it on.
    "CREATE TABLE incident_heads ("
    " source_network TEXT NOT NULL,"
    " hop_network TEXT NOT NULL,"
    " target TEXT NOT NULL,"
    " rate_limited INTEGER NOT NULL,"
    " generation INTEGER NOT NULL,"
    " last_seen INTEGER NOT NULL,"
    " PRIMARY KEY (source_network, hop_network, target, rate_limited));"
    "CREATE TABLE incidents ("
    " id INTEGER PRIMARY KEY,"
    " source_network TEXT NOT NULL,"
    " hop_network TEXT NOT NULL,"
    " target TEXT NOT NULL,"
    " rate_limited INTEGER NOT NULL,"
    " generation INTEGER NOT NULL,"
    " opened_at INTEGER NOT NULL,"
    " last_seen INTEGER NOT NULL,"
    " reports INTEGER NOT NULL,"
    " players INTEGER NOT NULL,"
    " hop_address TEXT NOT NULL,"
    " first_report_id INTEGER,"
    " UNIQUE (source_network, hop_network, target, rate_limited, generation));"
    "CREATE TABLE incident_players ("
    " incident_id INTEGER NOT NULL,"
    " remote_addr TEXT NOT NULL,"
    " PRIMARY KEY (incident_id, remote_addr)) WITHOUT ROWID;"
    // Notices written per channel and hour, held-back ones included.
    "CREATE TABLE notice_hours ("
    " channel TEXT NOT NULL,"
    " hour INTEGER NOT NULL,"
    " notices INTEGER NOT NULL,"
    " PRIMARY KEY (channel, hour)) WITHOUT ROWID;"
    "CREATE TABLE outbox ("
    " id INTEGER PRIMARY KEY,"
    " channel TEXT NOT NULL,"
    " incident_id INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " hour INTEGER NOT NULL,"
    " state TEXT NOT NULL,"  // pending, sent, failed (tried, tried again later)
    " tries INTEGER NOT NULL,"
    " next_try_at INTEGER NOT NULL,"
    " last_error TEXT NOT NULL,"
    " sent_at INTEGER);"
    // Only the notices still to send, so that the sender's look stays small however
    // many have been sent.
    "CREATE INDEX outbox_due ON outbox (channel, next_try_at) WHERE state <> 'sent';"
    "CREATE INDEX outbox_by_incident ON outbox (incident_id, channel, state);",
    // 1 -> 2: what the support team's pages look up, their accounts, and leases on
    // notices so that several senders never take the same one.
    // IPv4 addresses and blocks also as numbers (first and last address), so that a
    // player's address or a provider's block is found by range.
    "ALTER TABLE reports ADD COLUMN sender_v4 INTEGER;"
    "ALTER TABLE reports ADD COLUMN public_v4 INTEGER;"
    "CREATE INDEX reports_by_incident ON reports (incident_id, received_at);"
    "CREATE INDEX reports_by_sender_v4 ON reports (sender_v4) WHERE sender_v4 IS NOT NULL;"
    "CREATE INDEX reports_by_public_v4 ON reports (public_v4) WHERE public_v4 IS NOT NULL;"
    "CREATE INDEX reports_by_public_ip ON reports (public_ip);"
    "ALTER TABLE incidents ADD COLUMN source_first INTEGER;"
    "ALTER TABLE incidents ADD COLUMN source_last INTEGER;"
    "ALTER TABLE incidents ADD COLUMN hop_first INTEGER;"
    "ALTER TABLE incidents ADD COLUMN hop_last INTEGER;"
    "CREATE INDEX incidents_by_last_seen ON incidents (last_seen, id);"
    "CREATE INDEX incidents_by_target ON incidents (target, last_seen);"
    "CREATE INDEX incidents_by_source ON incidents (source_first, source_last);"
    "CREATE INDEX incidents_by_hop ON incidents (hop_first, hop_last);"
    "CREATE INDEX incident_players_by_addr ON incident_players (remote_addr, incident_id);"
    "ALTER TABLE outbox ADD COLUMN lease_until INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE outbox ADD COLUMN leased_by TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX outbox_by_state ON outbox (state, id);"
    "CREATE TABLE users ("
    " name TEXT PRIMARY KEY,"
    " password_hash TEXT NOT NULL,"
    " created_at INTEGER NOT NULL);"
    "CREATE TABLE sessions ("
    " token_hash TEXT PRIMARY KEY,"
    " user_name TEXT NOT NULL,"
    " csrf_token TEXT NOT NULL,"
    " expires_at INTEGER NOT NULL);"
    "CREATE TABLE login_failures ("
    " key TEXT NOT NULL,"
    " at INTEGER NOT NULL);"
    "CREATE INDEX login_failures_by_key ON login_failures (key, at);",
    // 2 -> 3: the search of reports by network, newest first: the addresses' /16 and /24
    // with the id after them, so that a block is read in id order from an index range.
    "CREATE INDEX reports_by_sender_16 ON reports ((sender_v4 >> 16), id)"
    " WHERE sender_v4 IS NOT NULL;"
    "CREATE INDEX reports_by_sender_24 ON reports ((sender_v4 >> 8), id)"
    " WHERE sender_v4 IS NOT NULL;"
    "CREATE INDEX reports_by_public_16 ON reports ((public_v4 >> 16), id)"
    " WHERE public_v4 IS NOT NULL;"
    "CREATE INDEX reports_by_public_24 ON reports ((public_v4 >> 8), id)"
    " WHERE public_v4 IS NOT NULL;",
};
constexpr int kSchemaVersion = sizeof(kMigrations) / sizeof(kMigrations[0]);

// Below this much free space a batch of long reports would hardly fit: the store
// counts as unable to write before the last byte is gone.
constexpr uint64_t kMinFreeBytes = 1u << 20;

// An IPv4 block's first and last address at `index` and `index + 1`; NULL otherwise.
void BindRange(Statement& q, int index, const std::string& block) {
  if (const std::optional<IPv4Range> range = IPv4RangeOf(block)) {
    q.Bind(index, range->First);
    q.Bind(index + 1, range->Last);
  } else {
    q.BindNull(index);
    q.BindNull(index + 1);
  }
}

// A bare IPv4 address as its number; NULL for anything else.
void BindAddressNumber(Statement& q, int index, const std::string& address) {
  const std::optional<IPv4Range> range =
      address.find('/') == std::string::npos ? IPv4RangeOf(address) : std::nullopt;
  if (range)
    q.Bind(index, range->First);
  else
    q.BindNull(index);
}

bool Configure(Connection& db, std::string& error) {
  if (db.Exec("PRAGMA busy_timeout = 5000;") != SQLITE_OK ||
      db.Exec("PRAGMA journal_mode = WAL;") != SQLITE_OK ||
      db.Exec("PRAGMA synchronous = FULL;") != SQLITE_OK ||
      db.Exec("PRAGMA foreign_keys = OFF;") != SQLITE_OK) {
    error = db.ErrorText();
    return false;
  }
  return true;
}

class SqliteStore final : public IStore {
 public:
  explicit SqliteStore(std::string dataDir) : m_dataDir(std::move(dataDir)) {}

  bool Open(std::string& error) override {
    std::error_code ec;
    std::filesystem::create_directories(m_dataDir, ec);
    if (ec) {
      error = "cannot create " + m_dataDir + ": " + ec.message();
      return false;
    }
    const std::string path = (std::filesystem::path(m_dataDir) / "reports.sqlite").string();
    std::scoped_lock lock(m_writeMutex, m_readMutex);
    if (m_write.Open(path) != SQLITE_OK || !Configure(m_write, error)) {
      if (error.empty()) error = m_write.ErrorText();
      return false;
    }
    if (!Migrate(error)) return false;
    if (m_read.Open(path) != SQLITE_OK || !Configure(m_read, error)) {
      if (error.empty()) error = m_read.ErrorText();
      return false;
    }
    return true;
  }

  std::optional<std::vector<WriteResult>> WriteBatch(const std::vector<ReportRow>& rows,
                                                     const NoticePolicy& policy,
                                                     std::string& error) override {
    std::lock_guard lock(m_writeMutex);
    if (m_write.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) {
      error = m_write.ErrorText();
      return std::nullopt;
    }
    std::vector<WriteResult> results;
    results.reserve(rows.size());
    for (const ReportRow& row : rows) {
      WriteResult result;
      if (!WriteOne(row, policy, result, error)) {
        m_write.Exec("ROLLBACK;");
        return std::nullopt;
      }
      results.push_back(result);
    }
    if (m_write.Exec("COMMIT;") != SQLITE_OK) {
      error = m_write.ErrorText();
      m_write.Exec("ROLLBACK;");
      return std::nullopt;
    }
    return results;
  }

  std::vector<DueNotice> ClaimNotices(Channel channel, const std::string& holder,
                                      std::time_t now, int limit) override {
    // One writer: the claim is a read and a lease in one write transaction.
    std::lock_guard lock(m_writeMutex);
    std::vector<DueNotice> due;
    if (m_write.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return due;
    {
      Statement& q = Prepared(
          "SELECT o.id, o.kind, o.tries, i.id, i.target, i.source_network, i.hop_address,"
          " i.hop_network, i.rate_limited, i.players, i.reports, i.opened_at, i.last_seen,"
          " coalesce(r.text, ''),"
          " CASE WHEN o.kind = 'summary' THEN"
          "  (SELECT notices FROM notice_hours WHERE channel = o.channel AND hour = o.hour)"
          "  - (SELECT count(*) FROM outbox x WHERE x.channel = o.channel"
          "     AND x.hour = o.hour AND x.kind <> 'summary') ELSE 0 END"
          " FROM outbox o JOIN incidents i ON i.id = o.incident_id"
          " LEFT JOIN reports r ON r.id = i.first_report_id"
          " WHERE o.channel = ? AND o.state <> 'sent' AND o.next_try_at <= ?"
          " AND o.lease_until <= ?"
          " ORDER BY o.next_try_at, o.id LIMIT ?");
      q.Bind(1, std::string_view(ChannelName(channel)));
      q.Bind(2, static_cast<int64_t>(now));
      q.Bind(3, static_cast<int64_t>(now));
      q.Bind(4, limit);
      while (q.Step() == SQLITE_ROW) {
        DueNotice n;
        n.Id = q.Int(0);
        n.Via = channel;
        n.Tries = static_cast<int>(q.Int(2));
        NoticeContent& c = n.Content;
        c.Kind = KindFromName(q.Text(1));
        c.IncidentId = q.Int(3);
        c.Target = q.Text(4);
        c.SourceNetwork = q.Text(5);
        c.HopAddress = q.Text(6);
        c.HopNetwork = q.Text(7);
        c.LossStopsAtHop = q.Int(8) != 0;
        c.Players = q.Int(9);
        c.Reports = q.Int(10);
        c.FirstSeen = static_cast<std::time_t>(q.Int(11));
        c.LastSeen = static_cast<std::time_t>(q.Int(12));
        c.FirstReportText = q.Text(13);
        c.HeldBack = q.Int(14);
        due.push_back(std::move(n));
      }
    }
    for (const DueNotice& n : due) {
      Statement& q = Prepared("UPDATE outbox SET lease_until = ?, leased_by = ? WHERE id = ?");
      q.Bind(1, static_cast<int64_t>(now + kNoticeLeaseSeconds));
      q.Bind(2, std::string_view(holder));
      q.Bind(3, n.Id);
      if (q.Step() != SQLITE_DONE) {
        m_write.Exec("ROLLBACK;");
        return {};
      }
    }
    if (m_write.Exec("COMMIT;") != SQLITE_OK) {
      m_write.Exec("ROLLBACK;");
      return {};
    }
    return due;
  }

  std::optional<std::time_t> NextDue(Channel channel) override {
    std::lock_guard lock(m_readMutex);
    Statement q(m_read,
                "SELECT min(max(next_try_at, lease_until)) FROM outbox"
                " WHERE channel = ? AND state <> 'sent'");
    q.Bind(1, std::string_view(ChannelName(channel)));
    if (q.Step() != SQLITE_ROW || q.IsNull(0)) return std::nullopt;
    return static_cast<std::time_t>(q.Int(0));
  }

  bool MarkSent(int64_t noticeId, const std::string& holder, std::time_t now) override {
    std::lock_guard lock(m_writeMutex);
    Statement q(m_write,
                "UPDATE outbox SET state = 'sent', sent_at = ?, tries = tries + 1,"
                " last_error = '', lease_until = 0 WHERE id = ? AND leased_by = ?"
                " AND state <> 'sent'");
    q.Bind(1, static_cast<int64_t>(now));
    q.Bind(2, noticeId);
    q.Bind(3, std::string_view(holder));
    return q.Step() == SQLITE_DONE && sqlite3_changes(m_write.Handle()) == 1;
  }

  bool MarkFailed(int64_t noticeId, const std::string& holder, const std::string& error,
                  std::time_t nextTry) override {
    std::lock_guard lock(m_writeMutex);
    Statement q(m_write,
                "UPDATE outbox SET state = 'failed', tries = tries + 1,"
                " last_error = ?, next_try_at = ?, lease_until = 0"
                " WHERE id = ? AND leased_by = ? AND state <> 'sent'");
    q.Bind(1, std::string_view(error));
    q.Bind(2, static_cast<int64_t>(nextTry));
    q.Bind(3, noticeId);
    q.Bind(4, std::string_view(holder));
    return q.Step() == SQLITE_DONE && sqlite3_changes(m_write.Handle()) == 1;
  }

  bool IncidentNoticeSent(int64_t incidentId, Channel channel) override {
    std::lock_guard lock(m_readMutex);
    Statement q(m_read,
                "SELECT 1 FROM outbox WHERE incident_id = ? AND channel = ?"
                " AND state = 'sent' LIMIT 1");
    q.Bind(1, incidentId);
    q.Bind(2, std::string_view(ChannelName(channel)));
    return q.Step() == SQLITE_ROW;
  }

  CrowdAnswer Crowd(const std::string& sender, const std::string& target,
                    std::time_t now) override {
    std::lock_guard lock(m_readMutex);
    Statement q(m_read,
                "SELECT i.players, i.opened_at, i.hop_address, i.last_seen FROM incidents i"
                " WHERE i.id = (SELECT incident_id FROM reports WHERE remote_addr = ?"
                "  AND (host = ? OR target = ?) ORDER BY id DESC LIMIT 1)");
    q.Bind(1, std::string_view(sender));
    q.Bind(2, std::string_view(target));
    q.Bind(3, std::string_view(target));
    CrowdAnswer answer;
    if (q.Step() != SQLITE_ROW) return answer;
    if (now - static_cast<std::time_t>(q.Int(3)) >= kIncidentGapSeconds) return answer;
    // The caller is one of the incident's players.
    answer.Players = q.Int(0) > 0 ? q.Int(0) - 1 : 0;
    answer.OpenedAt = static_cast<std::time_t>(q.Int(1));
    answer.Hop = q.Text(2);
    return answer;
  }

  // The support team's pages read through the reading connection; the accounts write
  // through the writer's.
  std::vector<IncidentSummary> ListIncidents(const IncidentFilter& filter) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::ListIncidents(m_read, filter);
  }
  std::optional<IncidentSummary> GetIncident(int64_t id) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::GetIncident(m_read, id);
  }
  std::vector<TimelineBucket> IncidentTimeline(int64_t id, int bucketSeconds) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::IncidentTimeline(m_read, id, bucketSeconds);
  }
  std::vector<StoredReport> ListReports(const ReportFilter& filter) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::ListReports(m_read, filter);
  }
  std::optional<StoredReport> GetReport(int64_t id) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::GetReport(m_read, id);
  }
  std::vector<OutboxEntry> ListOutbox(const std::string& state, int limit,
                                      int64_t beforeId) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::ListOutbox(m_read, state, limit, beforeId);
  }
  bool PutUser(const std::string& name, const std::string& passwordHash) override {
    std::lock_guard lock(m_writeMutex);
    return SqliteSupport::PutUser(m_write, name, passwordHash);
  }
  std::optional<std::vector<SupportUser>> ListUsers() override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::ListUsers(m_read);
  }
  std::optional<bool> RemoveUser(const std::string& name) override {
    std::lock_guard lock(m_writeMutex);
    return SqliteSupport::RemoveUser(m_write, name);
  }
  std::optional<std::string> UserPasswordHash(const std::string& name) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::UserPasswordHash(m_read, name);
  }
  bool CreateSession(const std::string& tokenHash, const SupportSession& session) override {
    std::lock_guard lock(m_writeMutex);
    return SqliteSupport::CreateSession(m_write, tokenHash, session);
  }
  std::optional<SupportSession> FindSession(const std::string& tokenHash,
                                            std::time_t now) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::FindSession(m_read, tokenHash, now);
  }
  bool DeleteSession(const std::string& tokenHash) override {
    std::lock_guard lock(m_writeMutex);
    return SqliteSupport::DeleteSession(m_write, tokenHash);
  }
  int64_t NoteLoginFailure(const std::string& key, std::time_t now, std::time_t window) override {
    std::lock_guard lock(m_writeMutex);
    return SqliteSupport::NoteLoginFailure(m_write, key, now, window);
  }
  int64_t LoginFailures(const std::string& key, std::time_t now, std::time_t window) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::LoginFailures(m_read, key, now, window);
  }
  void ClearLoginFailures(const std::string& key) override {
    std::lock_guard lock(m_writeMutex);
    SqliteSupport::ClearLoginFailures(m_write, key);
  }

  bool CanWrite() override {
    // A commit here would cost a disk sync per check and pass on a full disk anyway
    // (SQLite reuses the pages its WAL already holds): the free space is what counts,
    // and a write lock that can be taken and given back without writing.
    struct statvfs disk {};
    if (::statvfs(m_dataDir.c_str(), &disk) != 0 ||
        static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < kMinFreeBytes)
      return false;
    std::lock_guard lock(m_writeMutex);
    if (m_write.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return false;
    return m_write.Exec("ROLLBACK;") == SQLITE_OK;
  }

  bool Maintain(std::time_t now, int retentionDays, std::string& error) override {
    // Old reports go in small transactions, so that the intake waits for one of them
    // at most; the one writer gives reports ids in the order they arrive, so the oldest
    // are the first ids and each round ends as soon as it reaches a kept one.
    std::optional<std::time_t> newest;
    {
      std::lock_guard lock(m_readMutex);
      Statement q(m_read, "SELECT max(last_seen) FROM incidents");
      if (q.Step() == SQLITE_ROW && !q.IsNull(0)) newest = static_cast<std::time_t>(q.Int(0));
    }
    const int64_t cut = RetentionCut(now, newest, retentionDays);
    for (;;) {
      std::lock_guard lock(m_writeMutex);
      Statement& q = Prepared(
          "DELETE FROM reports WHERE id IN (SELECT id FROM reports ORDER BY id LIMIT 2000)"
          " AND received_at < ?");
      q.Bind(1, cut);
      if (q.Step() != SQLITE_DONE) return Fail(error);
      if (sqlite3_changes(m_write.Handle()) == 0) break;
    }
    // Incidents that ended before the cut, with their players and notices.
    std::lock_guard lock(m_writeMutex);
    if (m_write.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return Fail(error);
    for (const char* sql :
         {"DELETE FROM incident_players WHERE incident_id IN"
          " (SELECT id FROM incidents WHERE last_seen < ?)",
          "DELETE FROM outbox WHERE incident_id IN (SELECT id FROM incidents WHERE last_seen < ?)",
          "DELETE FROM incidents WHERE last_seen < ?",
          "DELETE FROM notice_hours WHERE hour < ? / 3600"}) {
      Statement& q = Prepared(sql);
      q.Bind(1, cut);
      if (q.Step() != SQLITE_DONE) {
        Fail(error);
        m_write.Exec("ROLLBACK;");
        return false;
      }
    }
    if (m_write.Exec("COMMIT;") != SQLITE_OK) {
      Fail(error);
      m_write.Exec("ROLLBACK;");
      return false;
    }
    return true;
  }

 private:
  bool Migrate(std::string& error) {
    int version = 0;
    {
      Statement q(m_write, "SELECT version FROM schema_version");
      if (q.Ok() && q.Step() == SQLITE_ROW) version = static_cast<int>(q.Int(0));
    }
    if (version > kSchemaVersion) {
      error = "the database was written by a newer server (schema " + std::to_string(version) + ")";
      return false;
    }
    for (int v = version; v < kSchemaVersion; ++v) {
      if (m_write.Exec("BEGIN IMMEDIATE;") != SQLITE_OK ||
          m_write.Exec(kMigrations[v]) != SQLITE_OK) {
        error = m_write.ErrorText();
        m_write.Exec("ROLLBACK;");
        return false;
      }
      Statement set(m_write, "UPDATE schema_version SET version = ?");
      set.Bind(1, v + 1);
      if (set.Step() != SQLITE_DONE || m_write.Exec("COMMIT;") != SQLITE_OK) {
        error = m_write.ErrorText();
        m_write.Exec("ROLLBACK;");
        return false;
      }
    }
    return true;
  }

  bool Fail(std::string& error) {
    error = m_write.ErrorText();
    return false;
  }

  bool WriteOne(const ReportRow& row, const NoticePolicy& policy, WriteResult& result,
                std::string& error) {
    const int64_t at = static_cast<int64_t>(row.ReceivedAt);
    const std::string_view src(row.IncidentSourceNetwork), hop(row.IncidentHopNetwork),
        target(row.IncidentTarget);
    const int limited = row.LossStopsAtHop ? 1 : 0;
    int64_t generation = 0;
    {
      Statement& q = Prepared(
          "INSERT INTO incident_heads (source_network, hop_network, target, rate_limited,"
          " generation, last_seen) VALUES (?, ?, ?, ?, 1, ?)"
          " ON CONFLICT (source_network, hop_network, target, rate_limited) DO UPDATE SET"
          " generation = CASE WHEN excluded.last_seen - incident_heads.last_seen >= ?"
          "  THEN incident_heads.generation + 1 ELSE incident_heads.generation END,"
          " last_seen = max(incident_heads.last_seen, excluded.last_seen)"
          " RETURNING generation");
      q.Bind(1, src);
      q.Bind(2, hop);
      q.Bind(3, target);
      q.Bind(4, limited);
      q.Bind(5, at);
      q.Bind(6, static_cast<int64_t>(kIncidentGapSeconds));
      if (q.Step() != SQLITE_ROW) return Fail(error);
      generation = q.Int(0);
      if (q.Step() != SQLITE_DONE) return Fail(error);
    }
    int64_t reports = 0;
    {
      Statement& q = Prepared(
          "INSERT INTO incidents (source_network, hop_network, target, rate_limited,"
          " generation, opened_at, last_seen, reports, players, hop_address,"
          " source_first, source_last, hop_first, hop_last)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, 1, 0, ?, ?, ?, ?, ?)"
          " ON CONFLICT (source_network, hop_network, target, rate_limited, generation)"
          " DO UPDATE SET reports = reports + 1,"
          " last_seen = max(last_seen, excluded.last_seen)"
          " RETURNING id, reports");
      q.Bind(1, src);
      q.Bind(2, hop);
      q.Bind(3, target);
      q.Bind(4, limited);
      q.Bind(5, generation);
      q.Bind(6, at);
      q.Bind(7, at);
      q.Bind(8, std::string_view(row.IncidentHopAddress));
      BindRange(q, 9, row.IncidentSourceNetwork);
      BindRange(q, 11, row.IncidentHopNetwork);
      if (q.Step() != SQLITE_ROW) return Fail(error);
      result.IncidentId = q.Int(0);
      reports = q.Int(1);
      if (q.Step() != SQLITE_DONE) return Fail(error);
    }
    {
      Statement& q = Prepared(
          "INSERT INTO reports (received_at, remote_addr, host, text, parsed, public_ip,"
          " public_ip_differs, source_network, source_name, target, trace_date, criteria,"
          " client_version, forced, hops, first_problem_hop, loss_stops_at_hop,"
          " incident_id, sender_v4, public_v4)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      q.Bind(1, at);
      q.Bind(2, std::string_view(row.RemoteAddr));
      q.Bind(3, std::string_view(row.Host));
      q.Bind(4, std::string_view(row.Text));
      q.Bind(5, row.Parsed ? 1 : 0);
      q.Bind(6, std::string_view(row.PublicIP));
      q.Bind(7, row.PublicIPDiffers ? 1 : 0);
      q.Bind(8, std::string_view(row.SourceNetwork));
      q.Bind(9, std::string_view(row.SourceName));
      q.Bind(10, std::string_view(row.Target));
      q.Bind(11, std::string_view(row.TraceDate));
      q.Bind(12, std::string_view(row.Criteria));
      q.Bind(13, std::string_view(row.ClientVersion));
      if (row.Forced)
        q.Bind(14, *row.Forced ? 1 : 0);
      else
        q.BindNull(14);
      q.Bind(15, std::string_view(row.HopsJson));
      q.Bind(16, std::string_view(row.FirstProblemHop));
      q.Bind(17, limited);
      q.Bind(18, result.IncidentId);
      BindAddressNumber(q, 19, row.RemoteAddr);
      BindAddressNumber(q, 20, row.PublicIP);
      if (q.Step() != SQLITE_DONE) return Fail(error);
      result.ReportId = m_write.LastInsertRowId();
    }
    if (reports == 1) {
      Statement& q = Prepared("UPDATE incidents SET first_report_id = ? WHERE id = ?");
      q.Bind(1, result.ReportId);
      q.Bind(2, result.IncidentId);
      if (q.Step() != SQLITE_DONE) return Fail(error);
    }
    int64_t players = 0;
    {
      Statement& q = Prepared(
          "INSERT INTO incident_players (incident_id, remote_addr) VALUES (?, ?)"
          " ON CONFLICT DO NOTHING");
      q.Bind(1, result.IncidentId);
      q.Bind(2, std::string_view(row.RemoteAddr));
      if (q.Step() != SQLITE_DONE) return Fail(error);
      if (sqlite3_changes(m_write.Handle()) == 1) {
        Statement& u = Prepared(
            "UPDATE incidents SET players = players + 1 WHERE id = ?"
            " RETURNING players");
        u.Bind(1, result.IncidentId);
        if (u.Step() != SQLITE_ROW) return Fail(error);
        players = u.Int(0);
        if (u.Step() != SQLITE_DONE) return Fail(error);
      }
    }
    const std::optional<NoticeKind> kind = NoticeFor(reports, players);
    if (!kind) return true;
    for (Channel channel : {Channel::Email, Channel::Telegram}) {
      const bool on = channel == Channel::Email ? policy.EmailOn : policy.TelegramOn;
      if (on && !WriteNotice(channel, *kind, result.IncidentId, at, policy.CapPerHour, error))
        return false;
    }
    return true;
  }

  bool WriteNotice(Channel channel, NoticeKind kind, int64_t incidentId, int64_t at, int cap,
                   std::string& error) {
    const int64_t hour = NoticeHour(at);
    int64_t written = 0;
    {
      Statement& q = Prepared(
          "INSERT INTO notice_hours (channel, hour, notices) VALUES (?, ?, 1)"
          " ON CONFLICT (channel, hour) DO UPDATE SET notices = notices + 1"
          " RETURNING notices");
      q.Bind(1, std::string_view(ChannelName(channel)));
      q.Bind(2, hour);
      if (q.Step() != SQLITE_ROW) return Fail(error);
      written = q.Int(0);
      if (q.Step() != SQLITE_DONE) return Fail(error);
    }
    const std::optional<CappedNotice> notice = ApplyHourlyCap(kind, written, cap, at);
    if (!notice) return true;  // held back; the hour's summary counts it
    Statement& q = Prepared(
        "INSERT INTO outbox (channel, incident_id, kind, created_at, hour, state,"
        " tries, next_try_at, last_error) VALUES (?, ?, ?, ?, ?, 'pending', 0, ?, '')");
    q.Bind(1, std::string_view(ChannelName(channel)));
    q.Bind(2, incidentId);
    q.Bind(3, std::string_view(KindName(notice->Kind)));
    q.Bind(4, at);
    q.Bind(5, hour);
    q.Bind(6, static_cast<int64_t>(notice->DueAt));
    if (q.Step() != SQLITE_DONE) return Fail(error);
    return true;
  }

  // The writer's statements, prepared once and reset for each use.
  Statement& Prepared(const char* sql) {
    Statement& statement = m_prepared[sql];
    if (!statement.Ok()) statement = Statement(m_write, sql);
    statement.Reset();
    return statement;
  }

  std::string m_dataDir;
  std::mutex m_writeMutex;
  std::mutex m_readMutex;
  Connection m_write;
  Connection m_read;
  // Declared after the connection, so that the statements are finalized before it closes.
  std::map<std::string, Statement> m_prepared;
};

}  // namespace

std::unique_ptr<IStore> MakeSqliteStore(const std::string& dataDir) {
  return std::make_unique<SqliteStore>(dataDir);
}

}  // namespace Server
