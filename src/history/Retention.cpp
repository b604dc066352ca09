#include "history/Retention.h"

#include <sys/stat.h>

#include <utility>

#include "history/RunRecorder.h"

namespace History {
namespace {

constexpr int64_t kDay = 24 * 60 * 60;

}  // namespace

Retention::Retention(std::string path, int days, int64_t now)
    : m_path(std::move(path)),
      m_cutoff(now - static_cast<int64_t>(days) * kDay),
      m_done(days <= 0) {}

std::vector<std::string> Retention::Step() {
  std::vector<std::string> lines;
  if (m_done) return lines;
  if (!m_db.IsOpen()) {
    // No history yet: nothing to delete, and no file to create before the first run.
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0) {
      m_done = true;
      return lines;
    }
    const OpenOutcome opened = m_db.Open(m_path, Database::Role::Writer);
    if (!opened.MovedAside.empty()) lines.push_back(HistoryDamagedLine(opened.MovedAside));
    if (!opened.Ok) {
      lines.push_back(HistoryFailureLine(m_path, opened.Error));
      m_done = true;
    }
    return lines;
  }
  const int64_t deleted = m_db.DeleteTracesBefore(m_cutoff, kDay);
  if (deleted < 0) lines.push_back(HistoryFailureLine(m_path, m_db.LastError()));
  if (deleted > 0) m_deleted += deleted;
  else m_done = true;
  if (m_done) m_db.Close();
  return lines;
}

std::vector<std::string> ApplyRetention(const std::string& path, int days, int64_t now) {
  std::vector<std::string> lines;
  Retention retention(path, days, now);
  while (!retention.Done())
    for (std::string& line : retention.Step()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace History
