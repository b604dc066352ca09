// The embedded store over SQLite: one file in WAL mode with synchronous=FULL, written
// by one connection (the writer's batches and the sender's marks, under one lock) and
// read by another (the reply's and the crowd's questions).
#include <sys/statvfs.h>

#include <filesystem>
#include <mutex>

#include "history/Sqlite.h"
#include "server/store/NoticeRules.h"
#include "server/store/sqlite/SqliteSchema.h"
#include "server/store/sqlite/SqliteSupport.h"
#include "server/store/sqlite/SqliteWrites.h"
#include "server/store/Store.h"

namespace Server {

namespace {

using History::Connection;
using History::Statement;


// Below this much free space a batch of long reports would hardly fit: the store
// counts as unable to write before the last byte is gone.
constexpr uint64_t kMinFreeBytes = 1u << 20;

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

// Holds two connections to one file, each guarded by its own mutex. Every write goes through
// m_write under m_writeMutex, so this process writes one transaction at a time. Questions go
// through m_read under m_readMutex, so a slow page does not hold back the intake.
class SqliteStore final : public IStore {
 public:
  // Only keeps the directory; the connections stay unopened until Open.
  explicit SqliteStore(std::string dataDir) : m_dataDir(std::move(dataDir)) {}

  // Creates the directory and opens the writer. It migrates the schema through the writer, and
  // only then opens the reader, so the reader never sees a half-migrated schema.
  bool Open(std::string& error) override {
    std::error_code ec;
    std::filesystem::create_directories(m_dataDir, ec);
    if (ec) {
      error = "cannot create " + m_dataDir + ": " + ec.message();
      return false;
    }
    const std::string path = (std::filesystem::path(m_dataDir) / "reports.sqlite").string();
    // scoped_lock takes both mutexes without deadlock, so no other call can use a connection while
    // it is being opened.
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

  // BEGIN IMMEDIATE takes the write lock before the first row, so the batch cannot fail partway on
  // a lock it still had to upgrade. The first row that fails rolls back the whole batch, so a
  // failed batch keeps none of its rows. Results come back in row order; an empty batch commits
  // nothing and returns an empty vector.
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
      if (!SqliteWrites::WriteReport(m_prepared, row, policy, result)) {
        error = m_write.ErrorText();
        // The error text is read before ROLLBACK, because ROLLBACK becomes the connection's latest
        // call.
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

  // The due notices are read and leased inside one immediate transaction, so no other claimant can
  // lease the same rows between the read and the lease. Any failure rolls back and returns an
  // empty list, which looks the same as having nothing due.
  std::vector<DueNotice> ClaimNotices(Channel channel, const std::string& holder,
                                      std::time_t now, int limit) override {
    // One writer: the claim is a read and a lease in one write transaction.
    std::lock_guard lock(m_writeMutex);
    if (m_write.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return {};
    std::vector<DueNotice> due = SqliteWrites::DueNotices(m_prepared, channel, now, limit);
    for (const DueNotice& n : due) {
      Statement& q = m_prepared("UPDATE outbox SET lease_until = ?, leased_by = ? WHERE id = ?");
      // The lease lasts kNoticeLeaseSeconds from now and names the holder; MarkSent and MarkFailed
      // act only for the holder named here.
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

  // Returns the earliest moment a notice not yet sent could be claimed. A leased row counts from
  // the end of its lease. For example, rows (next_try_at 100, lease_until 160) and (130, 0) give
  // 160 and 130, so the answer is 130. No such row yields NULL, which becomes nullopt.
  std::optional<std::time_t> NextDue(Channel channel) override {
    std::lock_guard lock(m_readMutex);
    Statement q(m_read,
                "SELECT min(max(next_try_at, lease_until)) FROM outbox"
                " WHERE channel = ? AND state <> 'sent'");
    q.Bind(1, std::string_view(ChannelName(channel)));
    if (q.Step() != SQLITE_ROW || q.IsNull(0)) return std::nullopt;
    return static_cast<std::time_t>(q.Int(0));
  }

  // The update matches only while this holder's lease names the row and the row is not sent yet.
  // One changed row means this holder's send was recorded; zero means another holder took the row
  // or it was already sent.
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

  // Records the error and the retry time. lease_until is set to 0 so that NextDue reports
  // next_try_at for this row.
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

  // True once any notice for this incident on this channel has reached the sent state.
  bool IncidentNoticeSent(int64_t incidentId, Channel channel) override {
    std::lock_guard lock(m_readMutex);
    Statement q(m_read,
                "SELECT 1 FROM outbox WHERE incident_id = ? AND channel = ?"
                " AND state = 'sent' LIMIT 1");
    q.Bind(1, incidentId);
    q.Bind(2, std::string_view(ChannelName(channel)));
    return q.Step() == SQLITE_ROW;
  }

  // Finds the sender's latest report whose host or target matches, by highest id, then that
  // report's incident and the sender's player row. ?1 and ?2 are each bound once and used twice.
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
    // An incident whose last report is at least kIncidentGapSeconds old counts as over, so nothing
    // is answered.
    if (now - static_cast<std::time_t>(q.Int(3)) >= kIncidentGapSeconds) return answer;
    // A resolved incident, or a sender whose loss does not reach the target (reaches 0, or no
    // player row through the coalesce), gets the empty answer.
    if (q.Text(4) == "resolved" || q.Int(5) == 0) return answer;
    // The caller is one of the incident's players whose loss reaches the target.
    answer.Players = q.Int(0) > 0 ? q.Int(0) - 1 : 0;
    answer.OpenedAt = static_cast<std::time_t>(q.Int(1));
    answer.Hop = q.Text(2);
    return answer;
  }

  // Handles incidents flagged close_pending that have ended, either by going quiet for the gap or
  // by being resolved. For each one, it writes a Closed notice on every enabled channel that
  // already carries an opened notice for it. It clears the flag of every ended incident, even when
  // its channel is now switched off, so each incident is handled once. Everything runs in one
  // transaction and returns the number of notices written.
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
      Statement& q = m_prepared(
          "SELECT i.id, coalesce((SELECT group_concat(DISTINCT o.channel) FROM outbox o"
          "  WHERE o.incident_id = i.id AND o.kind = 'opened'), '')"
          " FROM incidents i WHERE i.close_pending = 1"
          " AND (i.last_seen <= ? OR i.state = 'resolved') ORDER BY i.id");
      // With now 10000 and a gap of 3600, incidents last seen at or before 6400 count as ended.
      q.Bind(1, static_cast<int64_t>(now - kIncidentGapSeconds));
      int rc;
      while ((rc = q.Step()) == SQLITE_ROW) {
        ended.push_back(q.Int(0));
        const std::string channels = q.Text(1);
        // group_concat gives a comma-separated list such as "email,telegram"; each name found in
        // it adds one owed pair.
        for (const char* name : {"email", "telegram"})
          if (channels.find(name) != std::string::npos) owed.emplace_back(q.Int(0), name);
      }
      if (rc != SQLITE_DONE) return rollback();
    }
    int written = 0;
    for (const auto& [incident, name] : owed) {
      // The names come from the fixed list above, both of which ChannelFromName is expected to
      // know.
      const Channel channel = *ChannelFromName(name);
      const bool on = channel == Channel::Email ? policy.EmailOn : policy.TelegramOn;
      if (!on) continue;
      if (!SqliteWrites::WriteNotice(m_prepared, channel, NoticeKind::Closed, incident,
                                     static_cast<int64_t>(now), policy.CapPerHour))
        return rollback();
      ++written;
    }
    for (int64_t incident : ended) {
      Statement& q = m_prepared("UPDATE incidents SET close_pending = 0 WHERE id = ?");
      q.Bind(1, incident);
      if (q.Step() != SQLITE_DONE) return rollback();
    }
    if (m_write.Exec("COMMIT;") != SQLITE_OK) return rollback();
    return written;
  }

  // The state change and its commit either both succeed or are rolled back together.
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
  // Runs without an explicit transaction of its own, under the write lock only.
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
  // Account and session changes go through the writer under its lock; their lookups go through the
  // reader.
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
    // f_bavail times f_frsize is the space left to unprivileged writers. For example, 200 blocks
    // of 4096 bytes make 819200, which is below the 1 MiB floor, so this returns false.
    if (::statvfs(m_dataDir.c_str(), &disk) != 0 ||
        static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < kMinFreeBytes)
      return false;
    std::lock_guard lock(m_writeMutex);
    // Fails when another process holds the write lock past busy_timeout; the ROLLBACK gives the
    // lock back without writing.
    if (m_write.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return false;
    return m_write.Exec("ROLLBACK;") == SQLITE_OK;
  }

  // RetentionCut turns now, the newest incident time and the retention days into the time before
  // which data is dropped.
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
    // The write lock is taken for each round and released after it, so a WriteBatch can run
    // between rounds. Each DELETE commits on its own.
    for (;;) {
      std::lock_guard lock(m_writeMutex);
      // Only the 2000 lowest ids are looked at. If 300 of them are older than the cut, those 300
      // go; the next round's lowest ids are all kept, nothing changes, and the loop ends.
      Statement& q = m_prepared(
          "DELETE FROM reports WHERE id IN (SELECT id FROM reports ORDER BY id LIMIT 2000)"
          " AND received_at < ?");
      q.Bind(1, cut);
      if (q.Step() != SQLITE_DONE) return Fail(error);
      if (sqlite3_changes(m_write.Handle()) == 0) break;
    }
    // Incidents that ended before the cut, with their players and notices.
    std::lock_guard lock(m_writeMutex);
    if (m_write.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return Fail(error);
    // Rows that belong to incidents are deleted before the incidents, since they find their
    // incidents by last_seen. With foreign_keys off, nothing cascades. notice_hours counts hours
    // since the epoch: a cut of 7200 drops hours below 2.
    for (const char* sql :
         {"DELETE FROM incident_players WHERE incident_id IN"
          " (SELECT id FROM incidents WHERE last_seen < ?)",
          "DELETE FROM outbox WHERE incident_id IN (SELECT id FROM incidents WHERE last_seen < ?)",
          "DELETE FROM incident_notes WHERE incident_id IN"
          " (SELECT id FROM incidents WHERE last_seen < ?)",
          "DELETE FROM incidents WHERE last_seen < ?",
          "DELETE FROM notice_hours WHERE hour < ? / 3600"}) {
      Statement& q = m_prepared(sql);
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
  // A missing schema_version table leaves version at 0, so every migration runs. Each migration
  // and its version bump commit together, so the stored version always matches the migrations
  // applied. A database from a newer schema is refused.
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

  // Copies the writer's error and returns false, so a failing step can return Fail(error)
  // directly.
  bool Fail(std::string& error) {
    error = m_write.ErrorText();
    return false;
  }

  // The directory holds the database file and is the path statvfs checks in CanWrite.
  std::string m_dataDir;
  // Each mutex guards the connection of the same role, and every use of a connection takes its
  // mutex first.
  std::mutex m_writeMutex;
  std::mutex m_readMutex;
  Connection m_write;
  Connection m_read;
  // The writer's statements, prepared once; declared after the connection, so that they
  // are finalized before it closes.
  SqliteWrites::PreparedStatements m_prepared{m_write};
};

}  // namespace

// Returns an unopened store; Open has to succeed before any other call.
std::unique_ptr<IStore> MakeSqliteStore(const std::string& dataDir) {
  return std::make_unique<SqliteStore>(dataDir);
}

}  // namespace Server
