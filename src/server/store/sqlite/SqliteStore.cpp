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
#include "server/store/sqlite/SqliteSchema.h"
#include "server/store/sqlite/SqliteSupport.h"
#include "server/store/Store.h"

namespace Server {

namespace {

using History::Connection;
using History::Statement;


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
          "     AND x.hour = o.hour AND x.kind <> 'summary') ELSE 0 END,"
          " i.reach_reports, i.state, i.assignee, coalesce(r.remote_addr, ''),"
          " coalesce(r.public_ip, ''), coalesce(r.source_name, '')"
          " FROM outbox o JOIN incidents i ON i.id = o.incident_id"
          // The quoted report is the first whose loss reaches the target.
          " LEFT JOIN reports r ON r.id = coalesce(i.first_reach_report_id, i.first_report_id)"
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
        c.ReachReports = q.Int(15);
        c.LossStopsAtHop = c.ReachReports == 0;
        c.Players = q.Int(9);
        c.Reports = q.Int(10);
        c.FirstSeen = static_cast<std::time_t>(q.Int(11));
        c.LastSeen = static_cast<std::time_t>(q.Int(12));
        c.FirstReportText = q.Text(13);
        c.HeldBack = q.Int(14);
        c.Resolved = q.Text(16) == "resolved";
        c.Assignee = q.Text(17);
        c.FirstReportSender = q.Text(18);
        c.FirstReportPublicIP = q.Text(19);
        c.FirstReportSourceName = q.Text(20);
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
                "SELECT i.reach_players, i.opened_at, i.hop_address, i.last_seen, i.state,"
                " coalesce(p.reaches, 0) FROM incidents i"
                " LEFT JOIN incident_players p ON p.incident_id = i.id AND p.remote_addr = ?1"
                " WHERE i.id = (SELECT incident_id FROM reports WHERE remote_addr = ?1"
                "  AND (host = ?2 OR target = ?2) ORDER BY id DESC LIMIT 1)");
    q.Bind(1, std::string_view(sender));
    q.Bind(2, std::string_view(target));
    CrowdAnswer answer;
    if (q.Step() != SQLITE_ROW) return answer;
    if (now - static_cast<std::time_t>(q.Int(3)) >= kIncidentGapSeconds) return answer;
    if (q.Text(4) == "resolved" || q.Int(5) == 0) return answer;
    // The caller is one of the incident's players whose loss reaches the target.
    answer.Players = q.Int(0) > 0 ? q.Int(0) - 1 : 0;
    answer.OpenedAt = static_cast<std::time_t>(q.Int(1));
    answer.Hop = q.Text(2);
    return answer;
  }

  std::optional<int> WriteClosingNotices(std::time_t now, const NoticePolicy& policy,
                                         std::string& error) override {
    std::lock_guard lock(m_writeMutex);
    if (m_write.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) {
      Fail(error);
      return std::nullopt;
    }
    auto rollback = [&]() -> std::optional<int> {
      Fail(error);
      m_write.Exec("ROLLBACK;");
      return std::nullopt;
    };
    std::vector<std::pair<int64_t, std::string>> owed;  // incident, channel
    std::vector<int64_t> ended;
    {
      Statement& q = Prepared(
          "SELECT i.id, coalesce((SELECT group_concat(DISTINCT o.channel) FROM outbox o"
          "  WHERE o.incident_id = i.id AND o.kind = 'opened'), '')"
          " FROM incidents i WHERE i.close_pending = 1"
          " AND (i.last_seen <= ? OR i.state = 'resolved') ORDER BY i.id");
      q.Bind(1, static_cast<int64_t>(now - kIncidentGapSeconds));
      int rc;
      while ((rc = q.Step()) == SQLITE_ROW) {
        ended.push_back(q.Int(0));
        const std::string channels = q.Text(1);
        for (const char* name : {"email", "telegram"})
          if (channels.find(name) != std::string::npos) owed.emplace_back(q.Int(0), name);
      }
      if (rc != SQLITE_DONE) return rollback();
    }
    int written = 0;
    for (const auto& [incident, name] : owed) {
      const Channel channel = *ChannelFromName(name);
      const bool on = channel == Channel::Email ? policy.EmailOn : policy.TelegramOn;
      if (!on) continue;
      if (!WriteNotice(channel, NoticeKind::Closed, incident, static_cast<int64_t>(now),
                       policy.CapPerHour, error))
        return rollback();
      ++written;
    }
    for (int64_t incident : ended) {
      Statement& q = Prepared("UPDATE incidents SET close_pending = 0 WHERE id = ?");
      q.Bind(1, incident);
      if (q.Step() != SQLITE_DONE) return rollback();
    }
    if (m_write.Exec("COMMIT;") != SQLITE_OK) return rollback();
    return written;
  }

  bool SetIncidentState(int64_t id, IncidentState state, const std::string& user,
                        std::time_t now) override {
    std::lock_guard lock(m_writeMutex);
    if (m_write.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return false;
    const bool ok = SqliteSupport::SetIncidentState(m_write, id, state, user, now);
    if (!ok || m_write.Exec("COMMIT;") != SQLITE_OK) {
      m_write.Exec("ROLLBACK;");
      return false;
    }
    return true;
  }
  bool AddIncidentNote(int64_t id, const std::string& user, const std::string& text,
                       std::time_t now) override {
    std::lock_guard lock(m_writeMutex);
    return SqliteSupport::AddIncidentNote(m_write, id, user, std::nullopt, text, now);
  }
  std::vector<IncidentNote> IncidentNotes(int64_t id) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::IncidentNotes(m_read, id);
  }
  std::vector<HopNetworkView> ListHopNetworks(std::time_t now, const std::string& hopNetwork,
                                              const std::string& target) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::ListHopNetworks(m_read, now, hopNetwork, target);
  }
  std::vector<ProviderView> ListProviders(std::time_t now) override {
    std::lock_guard lock(m_readMutex);
    return SqliteSupport::ListProviders(m_read, now);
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
          "DELETE FROM incident_notes WHERE incident_id IN"
          " (SELECT id FROM incidents WHERE last_seen < ?)",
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
    if (version > SqliteSchema::kSchemaVersion) {
      error = "the database was written by a newer server (schema " + std::to_string(version) + ")";
      return false;
    }
    for (int v = version; v < SqliteSchema::kSchemaVersion; ++v) {
      if (m_write.Exec("BEGIN IMMEDIATE;") != SQLITE_OK ||
          m_write.Exec(SqliteSchema::kMigrations[v]) != SQLITE_OK) {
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
    const int reach = row.LossStopsAtHop ? 0 : 1;
    int64_t generation = 0;
    {
      // The head moves on after a gap or after the team resolved its incident.
      Statement& q = Prepared(
          "INSERT INTO incident_heads (source_network, hop_network, target, rate_limited,"
          " generation, last_seen, resolved) VALUES (?, ?, ?, 0, 1, ?, 0)"
          " ON CONFLICT (source_network, hop_network, target, rate_limited) DO UPDATE SET"
          " generation = CASE WHEN excluded.last_seen - incident_heads.last_seen >= ?"
          "  OR incident_heads.resolved = 1"
          "  THEN incident_heads.generation + 1 ELSE incident_heads.generation END,"
          " last_seen = max(incident_heads.last_seen, excluded.last_seen), resolved = 0"
          " RETURNING generation");
      q.Bind(1, src);
      q.Bind(2, hop);
      q.Bind(3, target);
      q.Bind(4, at);
      q.Bind(5, static_cast<int64_t>(kIncidentGapSeconds));
      if (q.Step() != SQLITE_ROW) return Fail(error);
      generation = q.Int(0);
      if (q.Step() != SQLITE_DONE) return Fail(error);
    }
    int64_t reports = 0, reachReports = 0;
    bool resolved = false;
    {
      Statement& q = Prepared(
          "INSERT INTO incidents (source_network, hop_network, target, rate_limited,"
          " generation, opened_at, last_seen, reports, players, hop_address,"
          " source_first, source_last, hop_first, hop_last, reach_reports, previous_id)"
          " VALUES (?1, ?2, ?3, 0, ?4, ?5, ?5, 1, 0, ?6, ?7, ?8, ?9, ?10, ?11,"
          "  (SELECT id FROM incidents WHERE source_network = ?1 AND hop_network = ?2"
          "   AND target = ?3 AND rate_limited = 0 AND generation < ?4"
          "   ORDER BY generation DESC LIMIT 1))"
          " ON CONFLICT (source_network, hop_network, target, rate_limited, generation)"
          " DO UPDATE SET reports = reports + 1, reach_reports = reach_reports + ?11,"
          " last_seen = max(last_seen, excluded.last_seen)"
          " RETURNING id, reports, reach_reports, state");
      q.Bind(1, src);
      q.Bind(2, hop);
      q.Bind(3, target);
      q.Bind(4, generation);
      q.Bind(5, at);
      q.Bind(6, std::string_view(row.IncidentHopAddress));
      BindRange(q, 7, row.IncidentSourceNetwork);
      BindRange(q, 9, row.IncidentHopNetwork);
      q.Bind(11, reach);
      if (q.Step() != SQLITE_ROW) return Fail(error);
      result.IncidentId = q.Int(0);
      reports = q.Int(1);
      reachReports = q.Int(2);
      resolved = q.Text(3) == "resolved";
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
      q.Bind(17, 1 - reach);
      q.Bind(18, result.IncidentId);
      BindAddressNumber(q, 19, row.RemoteAddr);
      BindAddressNumber(q, 20, row.PublicIP);
      if (q.Step() != SQLITE_DONE) return Fail(error);
      result.ReportId = m_write.LastInsertRowId();
    }
    if (reports == 1 || (reach && reachReports == 1)) {
      Statement& q = Prepared(
          "UPDATE incidents SET first_report_id = coalesce(first_report_id, ?1),"
          " first_reach_report_id = CASE WHEN ?2 = 1"
          "  THEN coalesce(first_reach_report_id, ?1) ELSE first_reach_report_id END"
          " WHERE id = ?3");
      q.Bind(1, result.ReportId);
      q.Bind(2, reach);
      q.Bind(3, result.IncidentId);
      if (q.Step() != SQLITE_DONE) return Fail(error);
    }
    int64_t players = 0;
    {
      Statement& q = Prepared(
          "INSERT INTO incident_players (incident_id, remote_addr, reaches) VALUES (?, ?, ?)"
          " ON CONFLICT DO NOTHING");
      q.Bind(1, result.IncidentId);
      q.Bind(2, std::string_view(row.RemoteAddr));
      q.Bind(3, reach);
      if (q.Step() != SQLITE_DONE) return Fail(error);
      const bool fresh = sqlite3_changes(m_write.Handle()) == 1;
      bool newReach = fresh && reach;
      if (!fresh && reach) {
        // A player seen before whose loss now reaches the target.
        Statement& r = Prepared(
            "UPDATE incident_players SET reaches = 1"
            " WHERE incident_id = ? AND remote_addr = ? AND reaches = 0");
        r.Bind(1, result.IncidentId);
        r.Bind(2, std::string_view(row.RemoteAddr));
        if (r.Step() != SQLITE_DONE) return Fail(error);
        newReach = sqlite3_changes(m_write.Handle()) == 1;
      }
      if (fresh || newReach) {
        Statement& u = Prepared(
            "UPDATE incidents SET players = players + ?, reach_players = reach_players + ?"
            " WHERE id = ? RETURNING players");
        u.Bind(1, fresh ? 1 : 0);
        u.Bind(2, newReach ? 1 : 0);
        u.Bind(3, result.IncidentId);
        if (u.Step() != SQLITE_ROW) return Fail(error);
        if (fresh) players = u.Int(0);
        if (u.Step() != SQLITE_DONE) return Fail(error);
      }
    }
    const std::optional<NoticeKind> kind = NoticeFor(reach, reachReports, players, resolved);
    if (!kind) return true;
    if (*kind == NoticeKind::Opened && (policy.EmailOn || policy.TelegramOn)) {
      Statement& q = Prepared("UPDATE incidents SET close_pending = 1 WHERE id = ?");
      q.Bind(1, result.IncidentId);
      if (q.Step() != SQLITE_DONE) return Fail(error);
    }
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
