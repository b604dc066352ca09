#pragma once
// The history file: opening it, its schema and the way from any earlier schema to the
// current one, and the faults of the file itself.
#include <cstdint>
#include <string>

#include "history/Sqlite.h"

namespace History {

// The history file of a data folder (which ends in a path separator).
std::string HistoryFilePath(const std::string& dataDir);

// The schema this program writes. Older files are brought up to it when opened; a
// file from a newer program is left untouched and not used.
int CurrentSchemaVersion();

struct OpenOutcome {
  bool Ok = false;
  std::string Error;       // why the file cannot be used (when not Ok)
  std::string MovedAside;  // where a damaged file was put; empty when none was
};

class Database {
 public:
  // A writer waits longer for a lock and syncs every commit to the disk; a reader
  // (the window) gives up quickly so that it never holds the window up.
  enum class Role { Writer, Reader };

  // Opens the file, creating it with the current schema when missing and migrating
  // an older one. A damaged file is moved aside under a dated name and a new one is
  // started in its place (MovedAside tells where it went).
  OpenOutcome Open(const std::string& path, Role role);
  // For looking only: opens as Open does for a reader, and where that cannot be done
  // (a folder or a disk that cannot be written) opens the file as it stands, read-only,
  // without changing anything. ReadOnly() tells which.
  OpenOutcome OpenForReading(const std::string& path);
  bool ReadOnly() const { return m_readOnly; }
  void Close() { m_connection.Close(); }
  bool IsOpen() const { return m_connection.IsOpen(); }
  const std::string& Path() const { return m_path; }

  Connection& Conn() { return m_connection; }

  // Moves the open file aside as damaged and starts a new one; the outcome as Open.
  OpenOutcome ReplaceDamaged();

  // Deletes the traces that ended before cutoff (seconds since the epoch), but only
  // those of the span seconds from the oldest on (one short transaction, however old
  // the file), with their hops and the runs whose every trace goes. Returns the number
  // of traces deleted (0: none older than cutoff is left), or -1 when the file could not
  // be written.
  int64_t DeleteTracesBefore(int64_t cutoff, int64_t span);
  // SQLite's (or our own) words for the last failure of DeleteTracesBefore.
  const std::string& LastError() const { return m_errorText; }

 private:
  int Prepare(Role role);
  int ReadVersion(int& version);
  int Migrate();

  Connection m_connection;
  std::string m_path;
  Role m_role = Role::Reader;
  bool m_readOnly = false;
  std::string m_errorText;  // a reason of our own, when SQLite's would mislead
};

// Folds the log of the history file at path into the file itself and empties the log,
// so that the file alone holds every committed trace (a user may copy just it). Nothing
// happens to a missing file. False when it could not be done now (a writer in the
// middle of a transaction, a file that cannot be written).
bool CheckpointFile(const std::string& path);

// The dated name a damaged file is moved to: "history-damaged-YYYY.MM.DD HH.MM.SS.sqlite"
// beside it (local time), with "-2", "-3" ... before the extension when taken.
std::string DamagedFileName(const std::string& path, int64_t now);

}  // namespace History
