#include "history/Retention.h"

#include <sys/stat.h>

#include "history/Database.h"
#include "history/RunRecorder.h"

namespace History {

std::vector<std::string> ApplyRetention(const std::string& path, int days, int64_t now) {
  std::vector<std::string> lines;
  if (days <= 0) return lines;
  // No history yet: nothing to delete, and no file to create before the first run.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return lines;
  Database db;
  const OpenOutcome opened = db.Open(path, Database::Role::Writer);
  if (!opened.MovedAside.empty()) lines.push_back(HistoryDamagedLine(opened.MovedAside));
  if (!opened.Ok) {
    lines.push_back(HistoryFailureLine(path, opened.Error));
    return lines;
  }
  constexpr int64_t kDay = 24 * 60 * 60;
  if (db.DeleteTracesBefore(now - static_cast<int64_t>(days) * kDay) < 0)
    lines.push_back(HistoryFailureLine(path, db.LastError()));
  return lines;
}

}  // namespace History
