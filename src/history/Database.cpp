#include "history/Database.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "console/Stamps.h"
#include "history/Schema.h"
#include "platform/Files.h"

namespace History {
namespace {

constexpr int kWriterBusyMs = 1500;
constexpr int kReaderBusyMs = 250;

bool Exists(const std::string& path) { return Platform::ExistsNoFollow(path); }

std::string ErrorOf(Connection& connection, int code) {
  std::string text = connection.ErrorText();
  if (text.empty() || text == "not an error") text = sqlite3_errstr(code);
  return text;
}

}  // namespace

std::string HistoryFilePath(const std::string& dataDir) { return dataDir + "history.sqlite"; }

int CurrentSchemaVersion() { return static_cast<int>(kMigrationCount); }

std::string DamagedFileName(const std::string& path, int64_t now) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  const std::string base =
      folder + stem + "-damaged-" +
      Console::DateTimeStamp(".", Console::LocalTime(static_cast<std::time_t>(now)));
  std::string candidate = base + ext;
  for (int n = 2; Exists(candidate) || Exists(candidate + "-wal"); ++n)
    candidate = base + "-" + std::to_string(n) + ext;
  return candidate;
}

OpenOutcome Database::Open(const std::string& path, Role role) {
  m_path = path;
  m_role = role;
  OpenOutcome outcome;
  int code = m_connection.Open(path);
  if (code == SQLITE_OK) code = Prepare(role);
  if (code == SQLITE_OK) code = Migrate();
  if (code == SQLITE_OK) {
    outcome.Ok = true;
    return outcome;
  }
  if (IsDamageCode(code)) return ReplaceDamaged();
  outcome.Error = m_errorText.empty() ? ErrorOf(m_connection, code) : m_errorText;
  m_connection.Close();
  return outcome;
}

OpenOutcome Database::OpenForReading(const std::string& path) {
  m_readOnly = false;
  OpenOutcome outcome = Open(path, Role::Reader);
  if (outcome.Ok || !outcome.MovedAside.empty()) return outcome;
  // The file's log may hold traces the file does not have yet: read with it where
  // SQLite can, and the file alone where not even that can be done.
  for (bool immutable : {false, true}) {
    m_errorText.clear();
    int code = m_connection.OpenReadOnly(path, immutable);
    if (code == SQLITE_OK) sqlite3_busy_timeout(m_connection.Handle(), kReaderBusyMs);
    int version = 0;
    if (code == SQLITE_OK) code = ReadVersion(version);
    if (code == SQLITE_OK && version != CurrentSchemaVersion()) {
      // An older file is brought up to date only by a program that can write it.
      m_errorText = "файл записан другой версией программы (схема " + std::to_string(version) + ")";
      code = SQLITE_ERROR;
    }
    if (code == SQLITE_OK) {
      m_readOnly = true;
      return OpenOutcome{true, {}, {}};
    }
    m_connection.Close();
  }
  return outcome;
}

OpenOutcome Database::ReplaceDamaged() {
  OpenOutcome outcome;
  m_connection.Close();
  const std::string aside = DamagedFileName(m_path, static_cast<int64_t>(std::time(nullptr)));
  // The log of a damaged file belongs to it: replayed into a new file it would
  // damage that one too. The index file is rebuilt from the log and can go.
  if (!Platform::ReplaceByRename(m_path, aside)) {
    outcome.Error = "не удалось переименовать повреждённый файл";
    return outcome;
  }
  if (Exists(m_path + "-wal")) Platform::ReplaceByRename(m_path + "-wal", aside + "-wal");
  Platform::RemoveFile(m_path + "-shm");
  outcome.MovedAside = aside;

  int code = m_connection.Open(m_path);
  if (code == SQLITE_OK) code = Prepare(m_role);
  if (code == SQLITE_OK) code = Migrate();
  if (code != SQLITE_OK) {
    outcome.Error = m_errorText.empty() ? ErrorOf(m_connection, code) : m_errorText;
    m_connection.Close();
    return outcome;
  }
  outcome.Ok = true;
  return outcome;
}

int Database::Prepare(Role role) {
  m_errorText.clear();
  sqlite3_busy_timeout(m_connection.Handle(), role == Role::Writer ? kWriterBusyMs : kReaderBusyMs);
  // Readers go on while the worker writes; a killed writer leaves only its
  // unfinished transaction behind.
  int code = m_connection.Exec("PRAGMA journal_mode=WAL;");
  if (code != SQLITE_OK) return code;
  // Each target's transaction reaches the disk before the next target starts.
  return m_connection.Exec(role == Role::Writer ? "PRAGMA synchronous=FULL;"
                                                : "PRAGMA synchronous=NORMAL;");
}

int Database::ReadVersion(int& version) {
  version = 0;
  Statement hasTable(m_connection,
                     "SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                     "name='schema_version'");
  if (!hasTable.Ok()) return hasTable.PrepareCode();
  int code = hasTable.Step();
  if (code != SQLITE_ROW) return code;
  if (hasTable.Int(0) == 0) return SQLITE_OK;
  Statement read(m_connection, "SELECT max(version) FROM schema_version");
  if (!read.Ok()) return read.PrepareCode();
  code = read.Step();
  if (code != SQLITE_ROW) return code;
  version = static_cast<int>(read.Int(0));
  return SQLITE_OK;
}

int Database::Migrate() {
  int version = 0;
  int code = ReadVersion(version);
  if (code != SQLITE_OK) return code;
  if (version == CurrentSchemaVersion()) return SQLITE_OK;
  if (version > CurrentSchemaVersion()) {
    m_errorText =
        "файл записан более новой версией программы (схема " + std::to_string(version) + ")";
    return SQLITE_ERROR;
  }

  code = m_connection.Exec("BEGIN IMMEDIATE;");
  if (code != SQLITE_OK) return code;
  // Another connection may have migrated it while this one waited for the lock.
  code = ReadVersion(version);
  for (int v = version; code == SQLITE_OK && v < CurrentSchemaVersion(); ++v)
    code = m_connection.Exec(kMigrations[v]);
  if (code == SQLITE_OK && version < CurrentSchemaVersion()) {
    Statement clear(m_connection, "DELETE FROM schema_version");
    code = clear.Step() == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    Statement write(m_connection, "INSERT INTO schema_version (version) VALUES (?1)");
    write.Bind(1, CurrentSchemaVersion());
    if (code == SQLITE_OK) code = write.Step();
    if (code == SQLITE_DONE) code = SQLITE_OK;
  }
  if (code == SQLITE_OK) code = m_connection.Exec("COMMIT;");
  if (code != SQLITE_OK) {
    const std::string reason = ErrorOf(m_connection, code);
    m_connection.Exec("ROLLBACK;");
    m_errorText = reason;
  }
  return code;
}

bool CheckpointFile(const std::string& path) {
  if (!Exists(path)) return true;
  Connection connection;
  if (connection.Open(path) != SQLITE_OK) return false;
  sqlite3_busy_timeout(connection.Handle(), kReaderBusyMs);
  return connection.Exec("PRAGMA wal_checkpoint(TRUNCATE);") == SQLITE_OK;
}

int64_t Database::DeleteTracesBefore(int64_t cutoff, int64_t span) {
  m_errorText.clear();
  if (!IsOpen()) return -1;
  // Every statement below reaches only the old traces and their runs through these
  // indexes, so a step costs what it deletes, not what the file holds; mostly there is
  // nothing old, and then one look in the time index is all.
  if (m_connection.Exec(kRetentionIndexes) != SQLITE_OK) {
    m_errorText = m_connection.ErrorText();
    return -1;
  }
  Statement oldest(m_connection, kRetention.Oldest);
  if (oldest.Step() != SQLITE_ROW) {
    m_errorText = m_connection.ErrorText();
    return -1;
  }
  if (oldest.IsNull(0) || oldest.Int(0) >= cutoff) return 0;
  cutoff = std::min(cutoff, oldest.Int(0) + span);
  oldest.Reset();
  if (m_connection.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) {
    m_errorText = m_connection.ErrorText();
    return -1;
  }
  // The runs go before the traces that name them (a run's traces can fall on both
  // sides of the cutoff).
  Statement hops(m_connection, kRetention.Hops);
  Statement runs(m_connection, kRetention.Runs);
  Statement traces(m_connection, kRetention.Traces);
  hops.Bind(1, cutoff);
  runs.Bind(1, cutoff);
  traces.Bind(1, cutoff);
  bool ok = hops.Step() == SQLITE_DONE && runs.Step() == SQLITE_DONE &&
            traces.Step() == SQLITE_DONE;
  const int64_t deleted = ok ? sqlite3_changes64(m_connection.Handle()) : 0;
  // Rollup buckets that began before the cutoff go; the one the cutoff falls into is
  // summed again from the traces it still has.
  Statement oldBuckets(m_connection, "DELETE FROM chart_rollup WHERE bucket < ?1");
  oldBuckets.Bind(1, cutoff);
  ok = ok && oldBuckets.Step() == SQLITE_DONE;
  for (size_t i = 0; ok && i < kRollupLevelCount; ++i) {
    const int64_t level = kRollupLevels[i];
    if (cutoff % level == 0) continue;
    Statement refill(m_connection, std::string("INSERT INTO chart_rollup SELECT target, ?2, "
                                               "(time / ?2) * ?2,") +
                                       kRollupSums +
                                       " FROM traces WHERE time >= ?1 AND time < ?3 "
                                       "GROUP BY target");
    refill.Bind(1, cutoff);
    refill.Bind(2, level);
    refill.Bind(3, cutoff / level * level + level);
    ok = refill.Step() == SQLITE_DONE;
  }
  if (ok && m_connection.Exec("COMMIT;") == SQLITE_OK) return deleted;
  m_errorText = m_connection.ErrorText();
  m_connection.Exec("ROLLBACK;");
  return -1;
}

}  // namespace History
